// Every number rule beside the others, and the line rule.
#include "common/TextRules.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// What a rule made of a text: the number, or "-" for nothing.
template <class T> std::string Shown(const std::optional<T>& value) {
    if (!value)
        return "-";
    if constexpr (std::is_floating_point_v<T>) {
        char text[32];
        std::snprintf(text, sizeof text, "%.15g", *value);
        return text;
    } else {
        return std::to_string(*value);
    }
}

// The rules in the order of the table's columns.
constexpr std::array<const char*, 13> kRules = {
    "DigitsValue(9)",     "ParseWholeNumber",   "ParseWholeNumberAfterBlanks",
    "ParseWholeNumber64", "LeadingWholeNumber", "ParseNumberIn<int32>",
    "ParsePort",          "ParseShortPort",     "ParseHexNumber",
    "ParseDecimal(.)",    "ParseDecimal(,)",    "ParsePlainDecimal(.)",
    "ParseDeltaSeconds"};

std::array<std::string, 13> Results(std::string_view text) {
    return {Shown(DigitsValue(text, 9)),
            Shown(ParseWholeNumber(text)),
            Shown(ParseWholeNumberAfterBlanks(text)),
            Shown(ParseWholeNumber64(text)),
            std::to_string(LeadingWholeNumber(text)),
            Shown(ParseNumberIn<std::int32_t>(text)),
            Shown(ParsePort(text)),
            Shown(ParseShortPort(text)),
            Shown(ParseHexNumber(text)),
            Shown(ParseDecimal(text, ".")),
            Shown(ParseDecimal(text, ",")),
            Shown(ParsePlainDecimal(text, ".")),
            Shown(ParseDeltaSeconds(text))};
}

struct Row {
    std::string_view text;
    std::array<const char*, 13> expected; // in the order of kRules
};

// clang-format off
// digits | whole | after blanks | whole64 | leading | from_chars int32 | port | short port | hex |
// decimal '.' | decimal ',' | plain decimal '.' | delta-seconds
const Row kTable[] = {
    {"",           {"-", "-", "-", "-", "0", "-", "-", "-", "-", "-", "-", "-", "-"}},
    {"0",          {"0", "0", "0", "0", "0", "0", "-", "-", "0", "0", "0", "0", "0"}},
    {"007",        {"7", "7", "7", "7", "7", "7", "7", "7", "7", "7", "7", "7", "7"}},
    {"000080",     {"80", "80", "80", "80", "80", "80", "80", "-", "128", "80", "80", "80", "80"}},
    {"+5",         {"-", "5", "5", "5", "5", "-", "-", "-", "-", "5", "5", "5", "-"}},
    {"-5",         {"-", "-5", "-5", "-5", "-5", "-5", "-", "-", "-", "-5", "-5", "-5", "-"}},
    {"-0",         {"-", "0", "0", "0", "0", "0", "-", "-", "-", "-0", "-0", "-0", "-"}},
    {"+-5",        {"-", "-", "-", "-", "0", "-", "-", "-", "-", "-", "-", "-", "-"}},
    {"  12",       {"-", "-", "12", "-", "12", "-", "-", "-", "-", "-", "-", "-", "-"}},
    {"  -12",      {"-", "-", "-12", "-", "-12", "-", "-", "-", "-", "-", "-", "-", "-"}},
    {"12 ",        {"-", "-", "-", "-", "12", "-", "-", "-", "-", "-", "-", "-", "-"}},
    {"\t12",       {"-", "-", "-", "-", "0", "-", "-", "-", "-", "-", "-", "-", "-"}},
    {"1 2",        {"-", "-", "-", "-", "1", "-", "-", "-", "-", "-", "-", "-", "-"}},
    {"90s",        {"-", "-", "-", "-", "90", "-", "-", "-", "-", "-", "-", "-", "-"}},
    {"ff",         {"-", "-", "-", "-", "0", "-", "-", "-", "255", "-", "-", "-", "-"}},
    {"FF",         {"-", "-", "-", "-", "0", "-", "-", "-", "255", "-", "-", "-", "-"}},
    {"0x10",       {"-", "-", "-", "-", "0", "-", "-", "-", "-", "-", "-", "-", "-"}},
    {"65535",      {"65535", "65535", "65535", "65535", "65535", "65535", "65535", "65535", "415029",
                    "65535", "65535", "65535", "65535"}},
    {"65536",      {"65536", "65536", "65536", "65536", "65536", "65536", "-", "-", "415030",
                    "65536", "65536", "65536", "65536"}},
    {"123456789",  {"123456789", "123456789", "123456789", "123456789", "123456789", "123456789",
                    "-", "-", "4886718345", "123456789", "123456789", "123456789", "123456789"}},
    {"2147483647", {"-", "2147483647", "2147483647", "2147483647", "2147483647", "2147483647",
                    "-", "-", "142929835591", "2147483647", "2147483647", "2147483647", "2147483647"}},
    {"2147483648", {"-", "-", "-", "2147483648", "2147483648", "-", "-", "-", "142929835592",
                    "2147483648", "2147483648", "2147483648", "2147483648"}},
    {"-2147483648", {"-", "-2147483648", "-2147483648", "-2147483648", "-2147483648",
                     "-2147483648", "-", "-", "-", "-2147483648", "-2147483648", "-2147483648", "-"}},
    {"-2147483649", {"-", "-", "-", "-2147483649", "-2147483649", "-", "-", "-", "-",
                     "-2147483649", "-2147483649", "-2147483649", "-"}},
    {"99999999999", {"-", "-", "-", "99999999999", "9999999999", "-", "-", "-", "10555311626649",
                     "99999999999", "99999999999", "99999999999", "2147483648"}},
    {"-9223372036854775808", {"-", "-", "-", "-9223372036854775808", "-9223372036", "-", "-", "-",
                              "-", "-9.22337203685478e+18", "-9.22337203685478e+18",
                              "-9.22337203685478e+18", "-"}},
    {"9223372036854775808", {"-", "-", "-", "-", "9223372036", "-", "-", "-", "-",
                             "9.22337203685478e+18", "9.22337203685478e+18",
                             "9.22337203685478e+18", "2147483648"}},
    {"ffffffffffffffff", {"-", "-", "-", "-", "0", "-", "-", "-", "18446744073709551615", "-", "-",
                          "-", "-"}},
    {"10000000000000000", {"-", "-", "-", "10000000000000000", "10000000000", "-", "-", "-", "-",
                           "1e+16", "1e+16", "1e+16", "2147483648"}},
    {"1.5",        {"-", "-", "-", "-", "1", "-", "-", "-", "-", "1.5", "-", "1.5", "-"}},
    {"1,5",        {"-", "-", "-", "-", "1", "-", "-", "-", "-", "-", "1.5", "-", "-"}},
    {"1.2.3",      {"-", "-", "-", "-", "1", "-", "-", "-", "-", "-", "-", "-", "-"}},
    {"-.5",        {"-", "-", "-", "-", "0", "-", "-", "-", "-", "-0.5", "-", "-0.5", "-"}},
    {"5.",         {"-", "-", "-", "-", "5", "-", "-", "-", "-", "5", "-", "5", "-"}},
    {".",          {"-", "-", "-", "-", "0", "-", "-", "-", "-", "-", "-", "-", "-"}},
    {"1e3",        {"-", "-", "-", "-", "1", "-", "-", "-", "483", "1000", "1000", "-", "-"}},
    {"1E-2",       {"-", "-", "-", "-", "1", "-", "-", "-", "-", "0.01", "0.01", "-", "-"}},
    {"+2,5e1",     {"-", "-", "-", "-", "2", "-", "-", "-", "-", "-", "25", "-", "-"}},
    {"1e",         {"-", "-", "-", "-", "1", "-", "-", "-", "30", "-", "-", "-", "-"}},
    {"1e400",      {"-", "-", "-", "-", "1", "-", "-", "-", "123904", "-", "-", "-", "-"}},
    {"inf",        {"-", "-", "-", "-", "0", "-", "-", "-", "-", "-", "-", "-", "-"}},
    {"nan",        {"-", "-", "-", "-", "0", "-", "-", "-", "-", "-", "-", "-", "-"}},
    {"\xd9\xa3",   {"-", "-", "-", "-", "0", "-", "-", "-", "-", "-", "-", "-", "-"}}, // Arabic-Indic 3
};
// clang-format on

TEST(TextRules, EveryInputThroughEveryRule) {
    for (const Row& row : kTable) {
        const std::array<std::string, 13> got = Results(row.text);
        for (std::size_t rule = 0; rule < kRules.size(); ++rule)
            EXPECT_EQ(got[rule], row.expected[rule])
                << kRules[rule] << " of \"" << row.text << "\"";
    }
}

TEST(TextRules, LimitsOfTheirOwn) {
    // The digit limit of DigitsValue, at most 9 whatever is asked.
    EXPECT_EQ(DigitsValue("12", 2), 12);
    EXPECT_EQ(DigitsValue("123", 2), std::nullopt);
    EXPECT_EQ(DigitsValue("1234567890", 12), std::nullopt);
    // A range of ParseNumberIn, and "-0" for an unsigned type.
    EXPECT_EQ(ParseNumberIn<int>("0", 1, 10), std::nullopt);
    EXPECT_EQ(ParseNumberIn<int>("10", 1, 10), 10);
    EXPECT_EQ(ParseNumberIn<int>("11", 1, 10), std::nullopt);
    EXPECT_EQ(ParseNumberIn<unsigned>("-0"), std::nullopt);
    // A separator of more than one byte (U+066B, the Arabic decimal separator).
    EXPECT_EQ(ParseDecimal("1\xd9\xab"
                           "5",
                           "\xd9\xab"),
              1.5);
    EXPECT_EQ(ParseDecimal("1.5", "\xd9\xab"), std::nullopt);
    // delta-seconds stay at 2^31 however many digits follow, beyond 64 bits too.
    EXPECT_EQ(ParseDeltaSeconds(std::string(40, '9')), std::int64_t{1} << 31);
}

TEST(TextRules, DottedNumbers) {
    using Fields = std::array<int, 3>;
    static_assert(DottedNumbers("1.2.0") == Fields{1, 2, 0});
    EXPECT_EQ(DottedNumbers(""), (Fields{0, 0, 0}));
    EXPECT_EQ(DottedNumbers("10.20"), (Fields{10, 20, 0}));
    EXPECT_EQ(DottedNumbers("1.2.3.4"), (Fields{1, 2, 3}));
    EXPECT_EQ(DottedNumbers("v1.2-rc3"), (Fields{1, 23, 0}));
    EXPECT_EQ(DottedNumbers("..7"), (Fields{0, 0, 7}));
}

TEST(TextRules, SplitLinesAtCrLfCrAndLf) {
    using Lines = std::vector<std::string>;
    const std::pair<std::string_view, Lines> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r", {"a"}},
        {"\n", {""}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\n\rb", {"a", "", "b"}}, // LF CR is two ends
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\n\nb", {"", "", "b"}},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(SplitLines(text), lines) << '"' << text << '"';
}

} // namespace
