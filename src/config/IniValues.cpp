// The value rules of the settings file.
#include "config/IniValues.h"

#include "common/TextRules.h"

namespace {

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

// The blanks the INI reader takes off the ends of a value.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

} // namespace

std::string_view UnquotedIniValue(std::string_view value) {
    if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::string QuotedIniValue(std::string_view value) {
    const bool quoted = UnquotedIniValue(value).size() != value.size();
    if (value.empty() || (!quoted && !IsBlank(value.front()) && !IsBlank(value.back())))
        return std::string(value);
    return "\"" + std::string(value) + "\"";
}

std::string BoolText(bool value) {
    return value ? "1" : "0";
}

bool ReadBool(std::string_view text, bool fallback) {
    const std::optional<std::int32_t> number = ParseWholeNumber(text);
    return number ? *number != 0 : fallback;
}

std::string DelimitedText(const std::vector<std::string>& list, char delimiter) {
    if (list.size() == 1 && list[0].empty())
        return "\"\"";
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += delimiter;
        const std::string& entry = list[i];
        bool quote = false;
        for (const char c : entry) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (u <= ' ' || u == 0x7F || c == '"' || c == delimiter)
                quote = true;
        }
        if (!quote) {
            out += entry;
            continue;
        }
        out += '"';
        for (const char c : entry) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::string WithoutUnclosedSections(std::string_view text) {
    // The reader's own steps: a leading byte-order mark is taken off; blanks and line ends
    // are skipped before an entry; a "[" there opens a section, whose name (after more blanks
    // and line ends) runs to "]" or, for a line that is skipped, to a line end or a NUL byte.
    const std::size_t start = text.substr(0, 3) == kByteOrderMark ? 3 : 0;
    std::string out(text.substr(0, start));
    out.reserve(text.size());
    bool entryStart = true;
    for (std::size_t at = start; at < text.size();) {
        const char c = text[at];
        if (entryStart && c == '[') {
            std::size_t end = text.find_first_not_of(" \t\r\n", at + 1);
            if (end != std::string_view::npos)
                end = text.find_first_of(std::string_view("]\r\n\0", 4), end);
            if (end == std::string_view::npos || text[end] != ']') {
                at = end == std::string_view::npos ? text.size() : end;
                continue;
            }
        }
        if (c == '\r' || c == '\n')
            entryStart = true;
        else if (c != ' ' && c != '\t')
            entryStart = false;
        out += c;
        ++at;
    }
    return out;
}

std::string GuardLeadingMark(std::string text) {
    // UTF-8's mark, and UTF-16's in either order, which would make the whole file UTF-16.
    if (text.starts_with(kByteOrderMark) || text.starts_with("\xFF\xFE") ||
        text.starts_with("\xFE\xFF"))
        text.insert(0, "\n");
    return text;
}
