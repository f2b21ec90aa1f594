// The words a release's signature vouches for.
#include "update/ReleaseComment.h"

#include <charconv>

namespace {

// The value of the only word "key:...", or nothing when there is none or more than one.
std::optional<std::string_view> OnlyValue(std::string_view text, std::string_view key) {
    std::optional<std::string_view> found;
    bool twice = false;
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            break;
        text.remove_prefix(start);
        const std::size_t end = text.find_first_of(" \t");
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(word.size());
        if (word.size() > key.size() && word.substr(0, key.size()) == key &&
            word[key.size()] == ':') {
            twice = twice || found.has_value();
            found = word.substr(key.size() + 1);
        }
    }
    return twice ? std::nullopt : found;
}

} // namespace

ReleaseWords ParseReleaseWords(std::string_view trustedComment) {
    ReleaseWords words;
    if (const auto file = OnlyValue(trustedComment, "file"))
        words.file = std::string(*file);
    if (const auto build = OnlyValue(trustedComment, "build")) {
        std::int32_t value = 0;
        const auto [end, error] =
            std::from_chars(build->data(), build->data() + build->size(), value);
        if (error == std::errc() && end == build->data() + build->size() && value >= 0 &&
            build->find_first_not_of("0123456789") == std::string_view::npos)
            words.build = value;
    }
    return words;
}

std::string ReleaseWordsText(std::string_view file, std::int32_t build) {
    return "file:" + std::string(file) + " build:" + std::to_string(build);
}
