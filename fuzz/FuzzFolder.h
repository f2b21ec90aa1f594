#pragma once
// A folder for the files a fuzz target writes: in KELVOR_FUZZ_TMP when that names a folder
// (scripts/fuzz gives each run one and removes it: libFuzzer ends a timed run without running
// destructors), else in memory where there is one (every save flushes its files to the disk);
// removed when the fuzzer ends normally.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

inline const std::string& FuzzFolder() {
    struct Folder {
        Folder() {
            const char* parent = std::getenv("KELVOR_FUZZ_TMP");
            std::string pattern = parent && *parent ? std::string(parent) + "/kelvor-fuzz-XXXXXX"
                                  : access("/dev/shm", W_OK) == 0 ? "/dev/shm/kelvor-fuzz-XXXXXX"
                                                                  : "/tmp/kelvor-fuzz-XXXXXX";
            if (!mkdtemp(pattern.data()))
                std::abort();
            path = pattern;
        }
        ~Folder() { std::filesystem::remove_all(path); }
        std::string path;
    };
    static const Folder folder;
    return folder.path;
}
