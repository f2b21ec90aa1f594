// The way to a web server: direct or through the environment's proxy.
#include "timeproto/ProxyChoice.h"

#include "common/TextRules.h"

#include <QHostAddress>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <utility>

namespace {

// ProcessProxyEnvironment copies only these names, and they are the only ones that ChooseProxy and
// Bypassed look up.
constexpr std::array<const char*, 5> kNames = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                               "no_proxy", "NO_PROXY"};

// The first of the names that is set and not empty; nothing when none is.
std::optional<std::pair<std::string, std::string>>
Variable(const ProxyEnvironment& environment, std::initializer_list<std::string_view> names) {
    // Names are tried in the order given, so a set lowercase name wins over the uppercase one,
    // while an empty lowercase one falls through to the next name.
    for (const std::string_view name : names) {
        const auto found = environment.find(name);
        if (found != environment.end() && !found->second.empty())
            return *found;
    }
    return std::nullopt;
}

// Lowers ASCII A–Z only, whatever the locale; every other byte is kept as it is.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return lower;
}

// Blanks and tabs are stripped from both ends; an entry of blanks only becomes empty, which Covers
// rejects because its host is empty.
std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A host and the port written after it: "name", "name:port", "1.2.3.4:port", "[v6]",
// "[v6]:port", and a bare IPv6 address (more than one colon, no port).
struct HostPort {
    std::string_view host;
    std::optional<std::string_view> port;
    bool bracketed = false;
};

// Examples: "[::1]:8080" gives host "::1", port "8080", bracketed; "[::1]x" gives nothing;
// "fe80::1" has two colons, so it is all host with no port; "example.org:443" gives host
// "example.org" and port "443".
std::optional<HostPort> SplitHostPort(std::string_view text) {
    HostPort split;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        split.host = text.substr(1, close - 1);
        split.bracketed = true;
        text.remove_prefix(close + 1);
        if (text.empty())
            return split;
        if (text.front() != ':')
            return std::nullopt;
        split.port = text.substr(1);
        return split;
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
        split.host = text;
        return split;
    }
    split.host = text.substr(0, colon);
    split.port = text.substr(colon + 1);
    return split;
}

std::optional<QHostAddress> Address(std::string_view text) {
    QHostAddress address;
    if (text.empty() || !address.setAddress(QString::fromUtf8(text.data(), qsizetype(text.size()))))
        return std::nullopt;
    return address;
}

// Whether one no_proxy entry covers host:port.
bool Covers(std::string_view entry, std::string_view host, std::uint16_t port) {
    if (entry == "*")
        return true;
    const auto split = SplitHostPort(entry);
    if (!split || split->host.empty())
        return false;
    // The port is checked before the host; an entry port that ParsePort rejects is an empty
    // optional, which never equals a port, so that entry covers nothing.
    if (split->port && ParsePort(*split->port) != port)
        return false;

    const auto address = Address(host);
    // A slash marks a network; parseSubnet reports a failed parse with a negative prefix length,
    // and a host that is a name has no address, so neither case is covered.
    if (split->host.find('/') != std::string_view::npos) {
        const auto subnet = QHostAddress::parseSubnet(
            QString::fromUtf8(split->host.data(), qsizetype(split->host.size())));
        return address && subnet.second >= 0 && address->isInSubnet(subnet);
    }
    // An address entry covers only the same address, never a name.
    if (const auto entryAddress = Address(split->host))
        return address && *address == *entryAddress;
    if (address)
        return false; // a name never covers an address

    std::string_view domain = split->host;
    if (domain.starts_with("*."))
        domain.remove_prefix(1);
    if (domain.front() == '.')
        domain.remove_prefix(1);
    if (!domain.empty() && domain.back() == '.')
        domain.remove_suffix(1);
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (domain.empty())
        return false;
    const std::string name = Lower(host);
    const std::string suffix = Lower(domain);
    return name == suffix || (name.size() > suffix.size() && name.ends_with(suffix) &&
                              name[name.size() - suffix.size() - 1] == '.');
}

// Empty entries, as in "a,,b" or a trailing comma, trim to nothing and cover no host.
bool Bypassed(const ProxyEnvironment& environment, std::string_view host, std::uint16_t port) {
    const auto noProxy = Variable(environment, {"no_proxy", "NO_PROXY"});
    if (!noProxy)
        return false;
    std::string_view list = noProxy->second;
    for (;;) {
        const std::size_t comma = list.find(',');
        if (Covers(Trimmed(list.substr(0, comma)), host, port))
            return true;
        if (comma == std::string_view::npos)
            return false;
        list.remove_prefix(comma + 1);
    }
}

// A character that may stand in a host name of a proxy URL.
bool IsHostCharacter(char c) {
    // Control bytes, blank, DEL and the characters that delimit credentials, brackets, path, query
    // and fragment are refused.
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F && c != '@' && c != '[' && c != ']' && c != '/' && c != '?' &&
           c != '#';
}

// The proxy of a variable's value, or why it cannot be read.
ProxyChoice ReadProxy(const std::string& name, std::string_view url) {
    // The value stays out of the text: it may hold a password.
    const auto unreadable = [&](const std::string& why) {
        ProxyChoice choice;
        choice.way = ProxyChoice::Way::Unreadable;
        choice.problem = name + " cannot be read as a proxy: " + why;
        return choice;
    };
    // A value without "://" is read as http; the scheme is compared without regard to case.
    std::string_view rest = url;
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        if (Lower(rest.substr(0, scheme)) != "http")
            return unreadable("only http:// proxies are supported");
        rest.remove_prefix(scheme + 3);
    }
    // The authority ends at the first '/'; the last '@' ends the credentials, so a password
    // containing '@' is dropped whole.
    std::string_view authority = rest.substr(0, rest.find('/'));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1); // credentials are not sent
    const auto split = SplitHostPort(authority);
    if (!split || split->host.empty())
        return unreadable("no host");
    // Brackets must hold an IPv6 address; an unbracketed host may hold no ':', so a bare IPv6
    // proxy address, which SplitHostPort leaves whole as the host, is refused.
    if (split->bracketed) {
        const auto address = Address(split->host);
        if (!address || address->protocol() != QAbstractSocket::IPv6Protocol)
            return unreadable("no IPv6 address in the brackets");
    } else if (!std::all_of(split->host.begin(), split->host.end(), IsHostCharacter) ||
               split->host.find(':') != std::string_view::npos) {
        return unreadable("no host");
    }
    std::uint16_t port = 80;
    if (split->port) {
        const auto number = ParsePort(*split->port);
        if (!number)
            return unreadable("no port");
        port = *number;
    }
    ProxyChoice choice;
    choice.way = ProxyChoice::Way::Proxy;
    choice.host = std::string(split->host);
    choice.port = port;
    return choice;
}

} // namespace

// A variable that is set but empty is still copied; Variable ignores it later.
ProxyEnvironment ProcessProxyEnvironment() {
    ProxyEnvironment environment;
    for (const char* name : kNames)
        if (const char* value = std::getenv(name))
            environment.emplace(name, value);
    return environment;
}

ProxyChoice ChooseProxy(const ProxyEnvironment& environment, ProxyScheme scheme,
                        std::string_view host, std::uint16_t port) {
    const auto proxy = scheme == ProxyScheme::Http
                           ? Variable(environment, {"http_proxy"})
                           : Variable(environment, {"https_proxy", "HTTPS_PROXY"});
    // Brackets are removed so that Address and the no_proxy entries see a bare IPv6 address.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // The default ProxyChoice is Direct; bypass is decided before the proxy value is read, so a
    // host that no_proxy covers goes direct even when the proxy variable cannot be read.
    if (!proxy || Bypassed(environment, host, port))
        return {};
    return ReadProxy(proxy->first, proxy->second);
}
