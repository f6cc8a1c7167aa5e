#include "app/ui/frame/instancechannel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/paths/paths.h"

namespace {

constexpr char kLockFileName[] = "QXWIN_Unique_Mutex.lock";
// Longest command accepted from a client, without its line end. A longer
// line is refused whole and its connection dropped.
constexpr qsizetype kMaxCommandBytes = 8191;

// Whether the other end of a connected local socket runs as this user.
bool peerIsThisUser(qintptr fd)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    return fd >= 0 && ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 &&
           length == sizeof cred && cred.uid == ::geteuid();
}

// Whether `dir` is a folder (not a link) of this user that nobody else may
// enter; with `repair`, a folder of this user that others may enter is made
// private first.
bool isPrivateFolder(const std::string& dir, bool repair)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
                    ((st.st_mode & 077) == 0 || (repair && ::fchmod(fd, 0700) == 0));
    ::close(fd);
    return ok;
}

// A folder only this user may enter, for a socket whose path in the
// settings folder is too long: $XDG_RUNTIME_DIR when it is such a folder,
// else "quillscan-<uid>" in the temporary folder (made with mode 0700); ""
// when neither is (another user made the latter first).
std::string privateSocketFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && runtime[0] == '/' && isPrivateFolder(runtime, false))
        return runtime;
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec || temp.empty())
        temp = "/tmp";
    const std::string dir = (temp / ("quillscan-" + std::to_string(::geteuid()))).string();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return isPrivateFolder(dir, true) ? dir : std::string();
}

}  // namespace

QString QxMainFrameClassName(bool demo, bool advancedDemo)
{
    if (advancedDemo)
        return QStringLiteral("QxMainFrame Quillscan Advanced Demo");
    if (demo)
        return QStringLiteral("QxMainFrame Quillscan Demo");
    return QStringLiteral("QxMainFrame");
}

QString QxInstanceSocketName(const QString& className)
{
    std::filesystem::path dir;
    try {
        dir = qx::settingsDir();
    } catch (const std::exception&) {}
    if (!dir.empty()) {
        const std::string path = (dir / className.toStdString()).string();
        if (path.size() < sizeof(sockaddr_un{}.sun_path))
            return QString::fromStdString(path);
    }
    // Named after the settings folder too, so that instances of two
    // settings folders keep their own channels.
    const std::string folder = privateSocketFolder();
    if (folder.empty())
        return {};
    const QByteArray settings = QByteArray::fromStdString(dir.string());
    const QString tag =
        QString::fromLatin1(QCryptographicHash::hash(settings, QCryptographicHash::Sha1).toHex().left(16));
    const std::string path = folder + '/' + (className + QLatin1Char(' ') + tag).toStdString();
    if (path.size() >= sizeof(sockaddr_un{}.sun_path))
        return {};
    return QString::fromStdString(path);
}

QxInstanceLock::~QxInstanceLock() { Close(); }

bool QxInstanceLock::Open(std::string* reason)
{
    if (m_fd >= 0)
        return true;
    try {
        const std::filesystem::path folder = qx::settingsDir();
        const std::filesystem::path file = folder / kLockFileName;
        m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0 && reason)
            *reason = folder.string() + "\n(" + std::strerror(errno) + ")";
    } catch (const std::filesystem::filesystem_error& e) {
        m_fd = -1;
        if (reason)
            *reason = e.path1().string() + "\n(" + e.code().message() + ")";
    } catch (const std::exception& e) {
        m_fd = -1;
        if (reason)
            *reason = std::string("(") + e.what() + ")";
    }
    return m_fd >= 0;
}

bool QxInstanceLock::TryLock()
{
    if (m_fd < 0)
        return false;
    if (!m_locked)
        m_locked = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    return m_locked;
}

void QxInstanceLock::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);  // drops the lock
    m_fd = -1;
    m_locked = false;
}

bool QxSendInstanceCommand(const QString& className, const QString& command, int timeoutMs)
{
    const QString name = QxInstanceSocketName(className);
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Only to an instance of this user.
    if (!peerIsThisUser(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    socket.write(command.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

QxInstanceServer::QxInstanceServer(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &QxInstanceServer::OnConnection);
}

QxInstanceServer::~QxInstanceServer() { m_server->close(); }

bool QxInstanceServer::Listen(const QString& className)
{
    const QString name = QxInstanceSocketName(className);
    if (name.isEmpty())
        return false;
    if (m_server->listen(name))
        return true;
    // A socket left by an instance that died: nobody answers on it.
    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(200))
            return false;  // a live instance of the same mode
        QLocalServer::removeServer(name);
        return m_server->listen(name);
    }
    return false;
}

bool QxInstanceServer::IsListening() const { return m_server->isListening(); }

QString QxInstanceServer::FullName() const { return m_server->fullServerName(); }

void QxInstanceServer::OnConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Commands only from this user's processes.
        if (!peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QPointer<QLocalSocket> guard(socket);
        // The bytes of the line not yet ended: at most the limit and a line
        // end ("\r\n").
        auto pending = std::make_shared<QByteArray>();
        auto drain = [this, guard, pending] {
            const auto refuse = [&] {
                pending->clear();
                guard->abort();
            };
            while (guard && guard->bytesAvailable() > 0) {
                pending->append(guard->read(kMaxCommandBytes + 2 - pending->size()));
                qsizetype start = 0;
                for (qsizetype end; (end = pending->indexOf('\n', start)) >= 0; start = end + 1) {
                    QByteArrayView line(pending->constData() + start, end - start);
                    if (line.endsWith('\r'))
                        line.chop(1);
                    if (line.size() > kMaxCommandBytes)
                        return refuse();
                    const QString command = QString::fromUtf8(line).trimmed();
                    if (!command.isEmpty() && m_handler)
                        m_handler(command);
                    if (!guard)
                        return;
                }
                pending->remove(0, start);
                // What is left has no end yet: over the limit, it is refused
                // whole, with everything after it.
                if (pending->size() > kMaxCommandBytes + (pending->endsWith('\r') ? 1 : 0))
                    return refuse();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, drain);
        drain();
    }
}
