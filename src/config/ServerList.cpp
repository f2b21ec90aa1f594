// The server list file.
#include "config/ServerList.h"

#include "common/Defaults.h"
#include "common/Text.h"
#include "common/TextRules.h"
#include "config/FileText.h"
#include "platform/SafeFile.h"

#include <algorithm>

ServerList ParseServerList(const std::string& text) {
    return SplitLines(text);
}

std::string ServerListText(const ServerList& list) {
    std::string text;
    for (const std::string& entry : list) {
        text += entry;
        text += "\r\n";
    }
    return text;
}

std::optional<ServerListFile> LoadServerList(const std::string& path) {
    const std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes)
        return std::nullopt;
    ServerListFile file;
    for (std::string& entry : ParseServerList(DecodeFileText(*bytes).text)) {
        if (entry.find('\0') == std::string::npos)
            file.entries.push_back(std::move(entry));
        else
            file.leftOut.push_back(std::move(entry));
    }
    return file;
}

std::string LeftOutEntriesText(const std::string& path, const std::vector<std::string>& leftOut) {
    // A binary file can have thousands: the first few name the fault well enough.
    constexpr std::size_t kShown = 5;
    constexpr std::size_t kShownBytes = 64;
    const std::size_t count = leftOut.size();
    std::string text = "Left out of " + path + ": " + IntToText(static_cast<std::int64_t>(count)) +
                       (count == 1 ? " entry holds" : " entries hold") + " a NUL byte: ";
    for (std::size_t i = 0; i < std::min(count, kShown); ++i) {
        std::string shown;
        for (const char c : leftOut[i].substr(0, kShownBytes))
            shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        if (leftOut[i].size() > kShownBytes)
            shown += "...";
        text += (i > 0 ? ", \"" : "\"") + shown + "\"";
    }
    if (count > kShown)
        text += " and " + IntToText(static_cast<std::int64_t>(count - kShown)) + " more";
    return text + ".";
}

void SaveServerList(const std::string& path, const ServerList& list) {
    WriteFileAtomically(path, ServerListText(list));
}

ServerList DefaultServerList() {
    return ServerList(kDefaultTimeServers.begin(), kDefaultTimeServers.end());
}
