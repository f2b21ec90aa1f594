#pragma once
// The words a release's signature vouches for: its trusted comment names the file and the build
// it was signed for, "file:KelvorInstall.exe build:17". Words are separated by blanks, each a
// key, a colon and a value; other words may stand among them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ReleaseWords {
    // Nothing when the word is missing or stands more than once.
    std::optional<std::string> file;
    // Nothing also when its value is not a whole number from 0 to 2147483647.
    std::optional<std::int32_t> build;
};

ReleaseWords ParseReleaseWords(std::string_view trustedComment);

// The trusted comment to sign a release with: "file:NAME build:N".
std::string ReleaseWordsText(std::string_view file, std::int32_t build);
