// Feeds arbitrary bytes, as an update server sends them, to the client's line reader in pieces
// whose sizes the first byte picks: the lines, a line that is too long and the bytes left over
// come out the same as from the whole at once, and no line is longer than the limit.
#include "update/UpdateProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::vector<std::string> lines;
    bool tooLong = false;
    std::string rest;
};

Outcome ReadAll(const std::uint8_t* data, std::size_t size, std::size_t piece) {
    Outcome out;
    std::string buffer, line;
    for (std::size_t at = 0; at < size && !out.tooLong; at += piece) {
        buffer.append(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at));
        for (;;) {
            const LineCut cut = CutLine(buffer, line);
            if (cut == LineCut::Incomplete)
                break;
            if (cut == LineCut::TooLong) {
                out.tooLong = true;
                break;
            }
            if (line.size() > kMaxUpdateLineBytes || line.find('\n') != std::string::npos)
                __builtin_trap();
            out.lines.push_back(line);
        }
    }
    out.rest = out.tooLong ? std::string() : buffer;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const Outcome whole = ReadAll(data + 1, size - 1, size);
    const Outcome pieces = ReadAll(data + 1, size - 1, piece);
    if (whole.tooLong != pieces.tooLong || whole.rest != pieces.rest || whole.lines != pieces.lines)
        __builtin_trap();
    return 0;
}
