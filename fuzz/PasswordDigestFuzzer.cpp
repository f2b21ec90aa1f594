// Feeds arbitrary text to the stored password parser: a text it takes as a digest is the
// scheme, a count in range and the very salt and key it returns, in lower-case hex.
#include "config/PasswordDigest.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

template <std::size_t N> std::string Hex(const std::array<std::uint8_t, N>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string stored(reinterpret_cast<const char*>(data), size);
    const auto digest = ParsePasswordDigest(stored);
    if (!digest)
        return 0;
    const std::string tail = "$" + Hex(digest->salt) + "$" + Hex(digest->key);
    const std::string head = "pbkdf2-sha256$";
    if (digest->iterations < kPasswordDigestMinIterations ||
        digest->iterations > kPasswordDigestMaxIterations ||
        stored.size() <= head.size() + tail.size() || stored.compare(0, head.size(), head) != 0 ||
        stored.compare(stored.size() - tail.size(), tail.size(), tail) != 0 ||
        std::stoi(stored.substr(head.size(), stored.size() - head.size() - tail.size())) !=
            digest->iterations)
        __builtin_trap();
    return 0;
}
