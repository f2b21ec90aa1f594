#pragma once
// A folder for the files a fuzz target writes: in memory where there is one (every save
// flushes its files to the disk), removed when the fuzzer ends.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

inline const std::string& FuzzFolder() {
    struct Folder {
        Folder() {
            std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/kelvor-fuzz-XXXXXX"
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
