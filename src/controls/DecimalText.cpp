// Numbers with a fixed number of decimals.
#include "controls/DecimalText.h"

#include "common/Text.h"
#include "common/TextRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

std::string FormatFixed(double value, int decimals) {
    if (!std::isfinite(value))
        return FloatToText(value);
    decimals = std::max(decimals, 0);
    // The 15 significant digits d0.d1...d14 and the power of ten of d0 (to_chars writes a '.',
    // whatever the process's global locale says).
    char buffer[32];
    *std::to_chars(buffer, buffer + sizeof buffer - 1, std::fabs(value),
                   std::chars_format::scientific, 14)
         .ptr = '\0';
    std::string digits;
    for (const char* p = buffer; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits += *p;
    // Digits before the point: the power after the 'e' (a sign and at least two digits), plus one.
    int point = ParseWholeNumber(std::strchr(buffer, 'e') + 1).value_or(0) + 1;
    // Keep the digits up to the last decimal, rounding half up on the next one.
    const int keep = point + decimals;
    if (keep < 0) {
        digits.clear();
    } else if (keep < static_cast<int>(digits.size())) {
        const bool up = digits[static_cast<std::size_t>(keep)] >= '5';
        digits.resize(static_cast<std::size_t>(keep));
        if (up) {
            int i = keep - 1;
            for (; i >= 0 && digits[static_cast<std::size_t>(i)] == '9'; --i)
                digits[static_cast<std::size_t>(i)] = '0';
            if (i >= 0) {
                ++digits[static_cast<std::size_t>(i)];
            } else {
                digits.insert(digits.begin(), '1');
                ++point;
            }
        }
    }
    const auto digitAt = [&](int index) {
        return index >= 0 && index < static_cast<int>(digits.size())
                   ? digits[static_cast<std::size_t>(index)]
                   : '0';
    };
    std::string whole;
    for (int i = 0; i < point; ++i)
        whole += digitAt(i);
    if (whole.empty())
        whole.push_back('0');
    std::string fraction;
    for (int i = point; i < point + decimals; ++i)
        fraction += digitAt(i);
    const bool zero = whole.find_first_not_of('0') == std::string::npos &&
                      fraction.find_first_not_of('0') == std::string::npos;
    std::string out = (value < 0 && !zero) ? "-" : "";
    out += whole;
    if (decimals > 0)
        out += DecimalSeparator() + fraction;
    return out;
}
