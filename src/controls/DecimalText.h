#pragma once
// Numbers as the controls show them: a fixed number of decimals with the user's separator.

#include <string>

// The value with exactly `decimals` digits after the user's decimal separator (none and no
// separator for 0) and at least one before it, as the pattern "0.00" writes it. The value is
// first taken to 15 significant digits, then rounded half away from zero, so 2.675 gives 2.68.
std::string FormatFixed(double value, int decimals);
