// Helpers of the internet update tests.
#include "UpdateTestSupport.h"

#include "platform/Clock.h"

#include <QTcpSocket>

#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>

bool UpdateServerPeer::Start(const std::string& root, int build,
                             const std::vector<std::string>& extra,
                             const std::vector<std::string>& launcher) {
    std::vector<std::string> args = {
        "--root", root,    "--build", std::to_string(build), "--port", std::to_string(FPort),
        "--bind", FAddress};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string program = BuiltProgram("kelvor-update-server");
    if (!launcher.empty()) {
        args.insert(args.begin(), program);
        args.insert(args.begin(), launcher.begin() + 1, launcher.end());
        program = launcher.front();
    }
    return StartAndWait(program, args, {}, [this] { return TcpPortAccepts(FAddress, FPort); });
}

ScriptedUpdateServer::ScriptedUpdateServer(std::vector<Answer> answers)
    : FAnswers(std::move(answers)) {
    FServer.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&FServer, &QTcpServer::newConnection, &FServer, [this] {
        while (QTcpSocket* socket = FServer.nextPendingConnection()) {
            const std::size_t index = FRequests.size();
            FRequests.emplace_back();
            const Answer answer = index < FAnswers.size() ? FAnswers[index] : Answer{};
            auto buffer = std::make_shared<std::string>();
            auto answered = std::make_shared<bool>(false);
            const auto reply = [socket, answer, answered] {
                if (*answered)
                    return;
                *answered = true;
                socket->write(answer.bytes.data(), static_cast<qint64>(answer.bytes.size()));
                if (answer.close)
                    socket->disconnectFromHost();
            };
            QObject::connect(socket, &QIODevice::readyRead, socket,
                             [this, socket, index, buffer, reply] {
                                 buffer->append(socket->readAll().toStdString());
                                 std::size_t lf;
                                 while ((lf = buffer->find('\n')) != std::string::npos) {
                                     FRequests[index].push_back(buffer->substr(0, lf + 1));
                                     buffer->erase(0, lf + 1);
                                 }
                                 if (FRequests[index].size() >= 3)
                                     reply();
                             });
            if (!answer.readRequest)
                reply();
        }
    });
}

ScriptedUpdateServer::~ScriptedUpdateServer() {
    for (QTcpSocket* socket : FServer.findChildren<QTcpSocket*>())
        socket->abort();
}

UpdateEndpoint LoopbackEndpoint(std::uint16_t port, int readTimeoutMs) {
    UpdateEndpoint endpoint;
    endpoint.Host = "127.0.0.1";
    endpoint.Port = port;
    endpoint.ConnectTimeout = 2000;
    endpoint.ReadTimeout = readTimeoutMs;
    return endpoint;
}

namespace {
std::string NumberText(double value) {
    std::ostringstream s;
    s << value;
    return s.str();
}
} // namespace

void RecordingUpdateOwner::SetBarCaption(const std::string& caption) {
    Events.push_back("caption|" + caption);
}

void RecordingUpdateOwner::SetBarPosition(double position) {
    Events.push_back("pos|" + NumberText(position));
}

void RecordingUpdateOwner::SetBarMax(double max) {
    Events.push_back("max|" + NumberText(max));
}

QCoro::Task<std::optional<std::string>>
RecordingUpdateOwner::ChooseSavePath(std::string proposedPath) {
    Events.push_back("save|" + proposedPath);
    // A copy: QCoro moves from an lvalue that co_return names.
    co_return std::optional<std::string>(SavePath);
}

QCoro::Task<bool> RecordingUpdateOwner::Confirm(std::string question) {
    Events.push_back("confirm|" + question);
    co_return Answer;
}

bool RecordingUpdateOwner::StartProgram(const std::string& path) {
    Events.push_back("start|" + path);
    return ReallyStart ? UpdateOwner::StartProgram(path) : true;
}

std::vector<std::string> RecordingUpdateOwner::Only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& e : Events)
        if (e.rfind(prefix, 0) == 0)
            out.push_back(e.substr(prefix.size()));
    return out;
}

std::string RecordingUpdateOwner::LastCaption() const {
    const std::vector<std::string> captions = Only("caption|");
    return captions.empty() ? std::string() : captions.back();
}

SigningKey::SigningKey(const std::string& minisign) : FMinisign(minisign) {
    const RunResult made =
        RunProgram(minisign, {"-G", "-W", "-p", FDir.File("key.pub"), "-s", FDir.File("key.sec")});
    if (made.exitCode != 0)
        return;
    const std::string text = ReadFileBytes(FDir.File("key.pub"));
    // The key file's second line is the key.
    const std::size_t lf = text.find('\n');
    if (lf != std::string::npos)
        FPublicKeyLine = text.substr(lf + 1, text.find('\n', lf + 1) - lf - 1);
}

bool SigningKey::Sign(const std::string& file, bool legacy,
                      const std::string& trustedComment) const {
    std::vector<std::string> args = {"-S", "-s", FDir.File("key.sec"), "-m",
                                     file, "-t", trustedComment};
    if (legacy)
        args.push_back("-l");
    return RunProgram(FMinisign, args).exitCode == 0;
}

void SetLastWrite(const std::string& path, int year, int month, int day, int hour, int minute,
                  int second) {
    SystemTime local;
    local.year = year;
    local.month = month;
    local.day = day;
    local.hour = hour;
    local.minute = minute;
    local.second = second;
    const timespec when{static_cast<time_t>(LocalToUnix(local)), 0};
    const timespec times[2] = {when, when};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}
