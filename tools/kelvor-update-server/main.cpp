// kelvor-update-server: the reference server of the update protocol. It serves the files of one
// folder: GETBUILD answers the build number given at start, GETDATE the day of the file's last
// write, GETFILE the file's size and bytes. Many clients are served at once, within the limits
// UpdateServer.h describes.
#include "ServerRequest.h"
#include "UpdateServer.h"

#include "common/TextRules.h"
#include "platform/Descriptor.h"
#include "platform/Minisign.h"
#include "update/UpdateProtocol.h"

#include <QCoreApplication>
#include <QNetworkProxy>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Prints the message and the usage to stderr and returns 2 so callers can return it as the exit
// status; --help calls it too but exits with 0.
int Usage(const std::string& message) {
    std::cerr << "kelvor-update-server: " << message
              << "\nUsage: kelvor-update-server --root DIR --build N [--port 4995] [--bind ADDR]"
                 " [--idle-timeout MS] [--max-clients N]\n";
    return 2;
}

// Warns about every signature in the folder that clients would refuse for its words.
void WarnAboutSignatures(const ServedFolder& folder, std::int32_t build) {
    constexpr std::string_view kSuffix = ".minisig";
    std::vector<std::string> names = folder.Names();
    // Sorted so the warnings come out in name order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // A name that is exactly ".minisig" is skipped, because it must be longer than the suffix.
        if (name.size() <= kSuffix.size() ||
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
            continue;
        std::optional<ServedFile> file;
        // A signature that cannot be opened is skipped without a warning.
        if (folder.Open(name, file) != ServedFolder::Lookup::Found)
            continue;
        // One byte past kMaxSignatureFileBytes is read, so a file over the limit yields a longer
        // text than any allowed file; the text is then cut to the bytes ReadAll actually read.
        std::string text(kMaxSignatureFileBytes + 1, '\0');
        text.resize(ReadAll(file->Descriptor(), text.data(), text.size()).done);
        const std::string warning = SignatureWarning(name, text, build);
        if (!warning.empty())
            std::cerr << "kelvor-update-server: " << warning << std::endl;
    }
}

// Room for two descriptors per session (the socket and the file) and a few more.
void AllowDescriptorsFor(int maxClients) {
    // Only raises the soft limit, capped at the hard limit, and ignores any failure: with 256
    // clients it asks for 2 * 256 + 64 = 576 descriptors.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted =
        std::min<rlim_t>(limit.rlim_max, 2 * static_cast<rlim_t>(maxClients) + 64);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Sets Qt's application-wide proxy to none, so no proxy from settings applies to sockets Qt
    // makes.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // A client that goes away mid-transfer is an error of that session, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    std::string root;
    ServerOptions options;
    options.idleMs = kUpdateReadTimeoutMs;
    std::uint16_t port = kUpdatePort;
    std::string bind = "0.0.0.0";
    bool haveBuild = false;
    // Every option takes a value, so options and values alternate; --help is checked first so it
    // works without one.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage("the reference server of the update protocol");
            return 0;
        }
        if (i + 1 >= argc)
            return Usage("'" + a + "' needs a value");
        const std::string value = argv[++i];
        if (a == "--root") {
            root = value;
        } else if (a == "--build") {
            // Negative build numbers are refused; any value from 0 to the largest int32 is
            // accepted.
            const auto n = ParseNumberIn<std::int32_t>(value, 0, 2147483647);
            if (!n)
                return Usage("--build needs a whole number");
            options.build = *n;
            haveBuild = true;
        } else if (a == "--port") {
            // Port 0 lets Listen pick a free port, which the start message reports.
            const auto n = ParseNumberIn<std::uint16_t>(value, 0, 65535);
            if (!n)
                return Usage("--port needs a port from 0 (any free port) to 65535");
            port = *n;
        } else if (a == "--bind") {
            bind = value;
        } else if (a == "--idle-timeout") {
            // From 1 ms up to one day (86400000 ms).
            const auto n = ParseNumberIn<int>(value, 1, 86400000);
            if (!n)
                return Usage("--idle-timeout needs milliseconds");
            options.idleMs = *n;
        } else if (a == "--max-clients") {
            const auto n = ParseNumberIn<int>(value, 1, 1000000);
            if (!n)
                return Usage("--max-clients needs a number from 1 to 1000000");
            options.maxClients = *n;
        } else {
            return Usage("unknown option '" + a + "'");
        }
    }
    if (root.empty())
        return Usage("--root needs a folder");
    if (!haveBuild)
        return Usage("--build is missing");
    QHostAddress address;
    // setAddress takes only a numeric IPv4 or IPv6 address, so a host name is refused here.
    if (!address.setAddress(QString::fromStdString(bind)))
        return Usage("--bind needs a numeric address");
    std::optional<ServedFolder> folder;
    try {
        // The ServedFolder constructor throws std::runtime_error when the root cannot be served,
        // which is reported as a usage error.
        folder.emplace(root);
    } catch (const std::runtime_error&) {
        return Usage("--root needs a folder");
    }

    // Raised before Listen, so the limit already holds when sessions open descriptors.
    AllowDescriptorsFor(options.maxClients);
    WarnAboutSignatures(*folder, options.build);
    // The folder is moved into the server and is not used in main afterwards.
    UpdateServer server(std::move(*folder), options);
    std::string error;
    if (!server.Listen(address, port, error)) {
        std::cerr << "kelvor-update-server: " << error << "\n";
        return 1;
    }
    std::cout << "kelvor-update-server: serving " << root << " (build " << options.build << ") on "
              << bind << ":" << server.Port() << std::endl;
    // Runs the event loop that accepts and serves clients; its result becomes the exit status.
    return QCoreApplication::exec();
}
