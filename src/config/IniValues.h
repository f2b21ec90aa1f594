#pragma once
// How the values of the settings file are read and written: the rules of the Windows INI form
// the file keeps (quotes, booleans, delimited lists, sections). Whole and decimal numbers are
// read by the rules of common/TextRules.h.

#include <string>
#include <string_view>
#include <vector>

// A value as Windows' INI reader returns it: with one pair of matching double or single quotes
// around the whole value taken off (the reader has already taken off the blanks around it).
std::string_view UnquotedIniValue(std::string_view value);
// A value as it is written so that it reads back unchanged: in double quotes when the reader
// would otherwise take quotes or blanks off its ends, as it stands otherwise.
std::string QuotedIniValue(std::string_view value);

// Booleans: written "1" or "0"; read as true for any whole number other than 0, and as the
// fallback for anything that is not a whole number ("yes" gives the fallback, "2" true).
std::string BoolText(bool value);
bool ReadBool(std::string_view text, bool fallback);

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
// reader takes a mark at the very start as the file's own (UTF-8's off the first name, UTF-16's
// as the form of the whole file), so a text that begins with one (the name of a key before any
// section may) gets a line break in front, which the reader skips.
std::string GuardLeadingMark(std::string text);
