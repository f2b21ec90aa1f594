#pragma once
// How the values of the settings file are read and written: the rules of the Windows INI form
// the file keeps (whole numbers, booleans, decimal numbers, delimited lists).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A value as Windows' INI reader returns it: with one pair of matching double or single quotes
// around the whole value taken off (the reader has already taken off the blanks around it).
std::string_view UnquotedIniValue(std::string_view value);
// A value as it is written so that it reads back unchanged: in double quotes when the reader
// would otherwise take quotes or blanks off its ends, as it stands otherwise.
std::string QuotedIniValue(std::string_view value);

// An optional sign and decimal digits whose value fits in 32 bits; nothing otherwise.
std::optional<std::int32_t> ParseWholeNumber(std::string_view text);

// Booleans: written "1" or "0"; read as true for any whole number other than 0, and as the
// fallback for anything that is not a whole number ("yes" gives the fallback, "2" true).
std::string BoolText(bool value);
bool ReadBool(std::string_view text, bool fallback);

// A decimal number written with the given decimal separator: an optional sign, digits with
// at most one separator, an optional exponent. Nothing for anything else, for a '.' when the
// separator is another one, and for values beyond the range of a double.
std::optional<double> ParseDecimal(std::string_view text, std::string_view separator);

// The entries joined with the delimiter. An entry that holds a blank, a control character, a
// double quote or the delimiter is put in double quotes with each inner double quote doubled.
// An empty list gives an empty text; a list whose only entry is empty gives "".
std::string DelimitedText(const std::vector<std::string>& list, char delimiter);

// The text of an INI file less the lines that open a section without closing it: a "[" first
// on its line (after blanks) and no "]" before the line ends. The INI reader means to skip such
// a line, but it files the keys after it under a section named after the text that follows,
// and every save writes that name back one line longer.
std::string WithoutUnclosedSections(std::string_view text);

// The text of an INI file as it is to be written without a byte-order mark of its own. The
// reader takes a mark at the very start off the first name, so a text that begins with one (the
// name of a key before any section does) gets a line break in front, which the reader skips.
std::string GuardLeadingMark(std::string text);
