// Feeds arbitrary bytes, as a signature file from an update server, to the signature check of
// a small file under a fixed key: nothing crashes and nothing verifies.
#include "FuzzFolder.h"
#include "common/Defaults.h"
#include "platform/Minisign.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string& SignedFile() {
    static const std::string path = [] {
        std::string name = FuzzFolder() + "/signed";
        if (FILE* file = std::fopen(name.c_str(), "wb")) {
            std::fputs("installer\n", file);
            std::fclose(file);
        }
        return name;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const MinisignPublicKey key = *ParseMinisignPublicKey(kMakerUpdateKey);
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (VerifyMinisign(SignedFile(), text, key).verdict == SignatureVerdict::Valid)
        __builtin_trap(); // nobody holds the maker's secret key here
    (void)ParseMinisignPublicKey(text);
    return 0;
}
