#pragma once
// The server list file: one host entry per line, each followed by CR LF, no byte-order mark.
// Entries are taken exactly as they stand: no trimming, no check for duplicates or valid names.
//
// The list in memory is kept in the order of TextOrder.h (alphabetical without regard to
// case); the file keeps whatever order it was given.

#include <optional>
#include <string>
#include <vector>

using ServerList = std::vector<std::string>;

// The file's text as entries: CR LF, a lone CR and a lone LF each end a line, the last line
// needs no break, an empty line is an empty entry, and an empty text is an empty list.
ServerList ParseServerList(const std::string& text);
// The entries, each followed by CR LF.
std::string ServerListText(const ServerList& list);

struct ServerListFile {
    ServerList entries;
    // The entries left out since they hold a NUL byte, in the file's order.
    std::vector<std::string> leftOut;
};
// The file's entries, or nothing when it cannot be read (missing, a folder, no right). A file
// that opens with a UTF-16 byte-order mark is converted (FileText.h); any other entry that
// holds a NUL byte is left out, since no host name can hold one.
std::optional<ServerListFile> LoadServerList(const std::string& path);
// The message that names the entries left out of the file at path.
std::string LeftOutEntriesText(const std::string& path, const std::vector<std::string>& leftOut);
// Replaces the file as a whole (never half written); throws std::system_error.
void SaveServerList(const std::string& path, const ServerList& list);

// The six entries used when there is no list file to load, in their built-in order.
ServerList DefaultServerList();
