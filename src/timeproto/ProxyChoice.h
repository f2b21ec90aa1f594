#pragma once
// Which way a request to a web server goes: straight to the host, or through the proxy that the
// environment names, read as the command-line tools of Linux read it.
//
// - `http_proxy` serves http, `https_proxy` (else `HTTPS_PROXY`) serves https. `HTTP_PROXY` is
//   not read: a CGI program finds a client's "Proxy:" request header under that name. An empty
//   variable counts as unset.
// - The proxy is written `[http://][user:password@]host[:port][/]`; the port is 80 when left
//   out, an IPv6 address stands in brackets. Credentials are not sent. Anything else (another
//   scheme, a port that is no port, no host) cannot be read, and the request is not sent at all,
//   neither to the proxy nor straight to the host.
// - `no_proxy` (else `NO_PROXY`) lists the hosts reached directly, separated by commas, blanks
//   around an entry ignored: `*` (every host); a domain name, which covers itself and every name
//   under it (`example.org` and `.example.org` alike cover `example.org` and
//   `www.example.org`, and so does `*.example.org`), in any case; an IPv4 or IPv6 address (`::1` or
//   `[::1]`), or a network of them (`10.0.0.0/8`, `fe80::/10`), which covers a host written as such
//   an address, never a name; any of these with `:port`, which covers that port alone. Names are
//   not looked up.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Environment variables by name; a name that is not there is unset.
using ProxyEnvironment = std::map<std::string, std::string, std::less<>>;

// The variables of this process's environment that the choice reads.
ProxyEnvironment ProcessProxyEnvironment();

enum class ProxyScheme { Http, Https };

struct ProxyChoice {
    enum class Way { Direct, Proxy, Unreadable };
    Way way = Way::Direct;
    // Way::Proxy: the proxy's host (an IPv6 address without brackets) and port.
    std::string host;
    std::uint16_t port = 0;
    // Way::Unreadable: which variable, and what is wrong with it.
    std::string problem;
};

// The way to host:port (the host as the list has it: a name, an IPv4 address, an IPv6 address
// with or without brackets) for the scheme.
ProxyChoice ChooseProxy(const ProxyEnvironment& environment, ProxyScheme scheme,
                        std::string_view host, std::uint16_t port);
