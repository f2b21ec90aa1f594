// The server list file.
#include "config/ServerList.h"

#include "common/Defaults.h"
#include "platform/SafeFile.h"

ServerList ParseServerList(const std::string& text) {
    ServerList list;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            list.push_back(text.substr(start));
            break;
        }
        list.push_back(text.substr(start, end - start));
        start =
            end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return list;
}

std::string ServerListText(const ServerList& list) {
    std::string text;
    for (const std::string& entry : list) {
        text += entry;
        text += "\r\n";
    }
    return text;
}

std::optional<ServerList> LoadServerList(const std::string& path) {
    const std::optional<std::string> text = ReadWholeFile(path);
    if (!text)
        return std::nullopt;
    return ParseServerList(*text);
}

void SaveServerList(const std::string& path, const ServerList& list) {
    WriteFileAtomically(path, ServerListText(list));
}

ServerList DefaultServerList() {
    return ServerList(kDefaultTimeServers.begin(), kDefaultTimeServers.end());
}
