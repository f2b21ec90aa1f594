// The words a release's signature vouches for.
#include "update/ReleaseComment.h"

#include "common/TextRules.h"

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
    // Digits only (unsigned: no '-', so not even "-0"), within the range of a build number.
    if (const auto build = OnlyValue(trustedComment, "build"))
        if (const auto value = ParseNumberIn<std::uint32_t>(*build, 0, INT32_MAX))
            words.build = static_cast<std::int32_t>(*value);
    return words;
}

std::string ReleaseWordsText(std::string_view file, std::int32_t build) {
    return "file:" + std::string(file) + " build:" + std::to_string(build);
}
