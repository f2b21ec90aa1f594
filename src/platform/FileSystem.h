#pragma once
// Files, folders and the file systems they lie on: the last write of the first entry a
// wildcard path matches, the user's desktop, documents, menu and autostart folders (XDG), and
// a file system's serial and whether it is a local disk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Whether name matches pattern, where '*' stands for any run of characters and '?' for any one
// character; everything else stands for itself.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The last-write time (whole seconds since 1970, UTC) of the first entry that path names: with
// '*' or '?' in its last element, the first matching entry of that folder in name order (files,
// folders and every other kind alike; "." and ".." never); nothing when none matches.
std::optional<std::int64_t> LastWriteOfFirstMatch(const std::string& path);

enum class UserFolderKind { Desktop, Documents, Applications, Autostart };

// The user's folder of that kind, as the XDG user folders and base directories name it:
// "user-dirs.dirs" for the desktop ($HOME/Desktop when it names none) and documents ($HOME), the
// menu's "applications" folder under $XDG_DATA_HOME, the "autostart" folder under
// $XDG_CONFIG_HOME. Empty when that folder does not exist.
std::string UserFolder(UserFolderKind kind);

// The 32-bit serial of the file system that holds path (the low half of its identifier);
// nothing when it cannot be read.
std::optional<std::uint32_t> FileSystemSerial(const std::string& path);
// A serial as exactly 8 upper-case hexadecimal digits.
std::string SerialText(std::uint32_t serial);

// Whether path (or, for a path that does not exist, the nearest folder above it that does) lies
// on a local disk: false for network, optical and memory file systems, and when nothing can be
// read.
bool IsLocalFileSystem(const std::string& path);
