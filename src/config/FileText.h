#pragma once
// The text of the settings and list files. A file is its bytes as they stand (the system's
// code page, UTF-8 here), except a file that opens with a UTF-16 byte-order mark, which
// Windows' readers take as UTF-16 text ("Unicode" in Notepad): its text is converted to UTF-8
// on reading, and back to UTF-16 with the same mark where it is written back in its own form.

#include <string>

enum class FileEncoding { Bytes, Utf16LE, Utf16BE };

struct FileText {
    std::string text; // UTF-8 for a UTF-16 file, without the byte-order mark
    FileEncoding encoding = FileEncoding::Bytes;
};

// Characters that are no valid UTF-16 become U+FFFD.
FileText DecodeFileText(const std::string& bytes);
// The text in that encoding, a UTF-16 one with its byte-order mark.
std::string EncodeFileText(const std::string& text, FileEncoding encoding);
