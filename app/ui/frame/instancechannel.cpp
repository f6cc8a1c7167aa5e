#include "app/ui/frame/instancechannel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <filesystem>

#include "platform/paths/paths.h"

namespace {

constexpr char kLockFileName[] = "QXWIN_Unique_Mutex.lock";
// Longest command line accepted from a client.
constexpr qint64 kMaxCommandBytes = 8192;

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
    return className + QStringLiteral(" ") + QString::number(::getuid());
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
    QLocalSocket socket;
    socket.connectToServer(QxInstanceSocketName(className));
    if (!socket.waitForConnected(timeoutMs))
        return false;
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
        QPointer<QLocalSocket> guard(socket);
        auto drain = [this, guard] {
            while (guard && guard->canReadLine()) {
                const QString line = QString::fromUtf8(guard->readLine(kMaxCommandBytes)).trimmed();
                if (!line.isEmpty() && m_handler)
                    m_handler(line);
            }
            if (guard && guard->bytesAvailable() > kMaxCommandBytes)
                guard->abort();
        };
        connect(socket, &QLocalSocket::readyRead, this, drain);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        drain();
    }
}
