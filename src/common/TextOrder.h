#pragma once
// The order of the server list: alphabetical without regard to case. One comparison and one
// sorted insert, used by the list file, the list box and the command line alike.

#include <algorithm>
#include <string>
#include <vector>

// <0, 0, >0 as a sorts before, with or after b; letters compare without regard to case
// (a-z and å ä ö ü as their capitals), everything else by its bytes.
int CompareTextNoCase(const std::string& a, const std::string& b);

inline bool TextLessNoCase(const std::string& a, const std::string& b) {
    return CompareTextNoCase(a, b) < 0;
}

// Where a new entry goes in a list kept in that order: after every entry that compares equal,
// so entries that differ only in case keep the order they were added in.
template <class List> std::size_t SortedInsertIndex(const List& list, const std::string& value) {
    const auto it = std::upper_bound(list.begin(), list.end(), value,
                                     [](const std::string& v, const auto& entry) {
                                         return TextLessNoCase(v, std::string(entry));
                                     });
    return static_cast<std::size_t>(it - list.begin());
}

// Sorts a whole list in that order, keeping equal entries in their order.
void SortNoCase(std::vector<std::string>& list);
