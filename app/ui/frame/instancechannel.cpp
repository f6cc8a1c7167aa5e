#include "app/ui/frame/instancechannel.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QCryptographicHash>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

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

// Pending connections a listening socket keeps.
constexpr int kBacklog = 50;
// How long a start or a look waits for another instance's claim of the
// socket folder; the claim itself takes no longer than a few system calls.
constexpr auto kClaimWait = std::chrono::milliseconds(50);

// A file descriptor, closed at the end of its scope unless released.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The bracket in which an instance removes a dead socket and binds its own:
// an exclusive flock of the socket's folder, so that two instances never
// both take a name (one removing the socket the other just bound). Waits
// at most kClaimWait for another instance's bracket; where the file system
// has no flock, it goes on without.
class FolderClaim {
public:
    explicit FolderClaim(const std::filesystem::path& folder)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd.get() < 0)
            return;
        const auto end = std::chrono::steady_clock::now() + kClaimWait;
        for (;;) {
            if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0) {
                m_held = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                m_held = errno != EBADF;  // no flock here
                return;
            }
            if (std::chrono::steady_clock::now() >= end)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~FolderClaim()
    {
        if (m_held && m_fd.get() >= 0)
            ::flock(m_fd.get(), LOCK_UN);
    }
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;
    explicit operator bool() const { return m_held; }

private:
    Descriptor m_fd;
    bool m_held = false;
};

// The socket address of a path; false when the path is too long for one.
bool toAddress(const std::string& path, sockaddr_un* address)
{
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return false;
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.c_str(), path.size());
    return true;
}

// Whether a listening socket is bound to the file `file` (its device and
// inode), as the kernel's table of local sockets tells (the table of the
// network namespace this program runs in); nullopt when the table cannot
// be read.
std::optional<bool> listenerBoundTo(const struct stat& file)
{
    const Descriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0)
        return std::nullopt;
    // The kernel answers at once; a second is the bound of the wait.
    const timeval limit{1, 0};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_UNIX;
    constexpr int kListening = 10;  // the state of a listening socket in the table
    query.request.udiag_states = 1u << kListening;
    query.request.udiag_show = UDIAG_SHOW_VFS;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof query))
        return std::nullopt;
    // The table names a file's device as the kernel keeps it (20 bits of
    // minor number), and the low 32 bits of its inode.
    const std::uint32_t device = (::major(file.st_dev) << 20) | ::minor(file.st_dev);
    const auto inode = static_cast<std::uint32_t>(file.st_ino);
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t received = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return std::nullopt;
        int left = static_cast<int>(received);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return false;
            if (h->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
                continue;
            auto* attribute =
                reinterpret_cast<rtattr*>(static_cast<char*>(NLMSG_DATA(h)) + NLMSG_ALIGN(sizeof(unix_diag_msg)));
            int length = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
            for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
                unix_diag_vfs vfs{};
                if (attribute->rta_type != UNIX_DIAG_VFS || RTA_PAYLOAD(attribute) < sizeof vfs)
                    continue;
                std::memcpy(&vfs, RTA_DATA(attribute), sizeof vfs);
                if (vfs.udiag_vfs_dev == device && vfs.udiag_vfs_ino == inode)
                    return true;
            }
        }
    }
}

// Whether a server listens at the address, whose socket file is `file`: a
// refused connection (or none at all) says that nobody does. Where the
// file's mode keeps this user from connecting (another user's socket), the
// kernel's table of listening sockets tells. A full queue, or an answer
// that cannot be judged, counts as a live one, never to be removed.
bool answers(const sockaddr_un& address, const struct stat& file)
{
    const Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        return true;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno == EACCES || errno == EPERM)
        return listenerBoundTo(file).value_or(true);
    return errno != ECONNREFUSED && errno != ENOENT;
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
    : QObject(parent), m_handler(std::move(handler)), m_watch(new QTimer(this))
{
    m_watch->setInterval(kWatchIntervalMs);
    connect(m_watch, &QTimer::timeout, this, &QxInstanceServer::Watch);
}

QxInstanceServer::~QxInstanceServer() { Release(); }

bool QxInstanceServer::Listen(const QString& className)
{
    Release();
    m_watch->stop();
    m_name = QxInstanceSocketName(className);
    if (m_name.isEmpty())
        return false;
    m_watch->start();
    return Claim();
}

bool QxInstanceServer::IsListening() const { return m_fd >= 0; }

QString QxInstanceServer::FullName() const { return m_fd >= 0 ? m_name : QString(); }

void QxInstanceServer::SetWatchInterval(int ms) { m_watch->setInterval(ms); }

// Binds a new socket under the name, in the folder's claim bracket: where
// nothing lies, or where a socket lies that nobody answers on, whoever's it
// is (it is removed first). A live instance's socket, or anything that is
// not a socket, is left alone. Where the folder does not let this user
// remove a dead socket, the instance says so once and runs without the
// channel: it stops watching the name.
bool QxInstanceServer::Claim()
{
    const std::string path = m_name.toStdString();
    sockaddr_un address{};
    if (!toAddress(path, &address))
        return false;
    const FolderClaim claim(std::filesystem::path(path).parent_path());
    if (!claim)
        return false;
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // The socket file takes this mode when it is bound: only its user may
    // reach it.
    if (fd.get() < 0 || ::fchmod(fd.get(), 0700) != 0)
        return false;
    const auto bind = [&] {
        return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    };
    if (!bind()) {
        struct stat st {};
        if (errno != EADDRINUSE || ::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || answers(address, st))
            return false;
        // A program that died left it, this user's or another's.
        if (::unlink(path.c_str()) != 0) {
            if (errno == EACCES || errno == EPERM) {
                std::fprintf(stderr,
                             "quillscan: the instance channel is off: %s, left by a program that ended, may not "
                             "be removed by this user (%s)\n",
                             path.c_str(), std::strerror(errno));
                m_watch->stop();
            }
            return false;
        }
        if (!bind())
            return false;
    }
    // Nobody else binds or removes the name inside the bracket: the file
    // is this socket's.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) || ::listen(fd.get(), kBacklog) != 0) {
        ::unlink(path.c_str());
        return false;
    }
    m_device = st.st_dev;
    m_inode = st.st_ino;
    m_fd = fd.release();
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QxInstanceServer::OnConnection);
    return true;
}

// Stops listening; the socket file goes only while it is still the one this
// instance bound (while the socket is open its file's inode is not reused).
void QxInstanceServer::Release()
{
    if (m_fd < 0)
        return;
    // Not deleted here: Release may run inside the notifier's own signal.
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    if (OwnsName())
        ::unlink(m_name.toStdString().c_str());
    ::close(m_fd);
    m_fd = -1;
}

bool QxInstanceServer::OwnsName() const
{
    struct stat st {};
    return m_fd >= 0 && ::lstat(m_name.toStdString().c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
           st.st_dev == m_device && st.st_ino == m_inode;
}

// The name taken by another instance, or removed: this instance is out of
// reach and lets its socket go. A name that is free (or whose socket nobody
// answers on) it takes.
void QxInstanceServer::Watch()
{
    if (OwnsName()) {
        m_notifier->setEnabled(true);
        return;
    }
    Release();
    const std::string path = m_name.toStdString();
    sockaddr_un address{};
    struct stat st {};
    if (!toAddress(path, &address) ||
        (::lstat(path.c_str(), &st) == 0 && (!S_ISSOCK(st.st_mode) || answers(address, st))))
        return;
    Claim();
}

void QxInstanceServer::OnConnection()
{
    while (m_fd >= 0) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            Serve(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        // Out of descriptors or the like: asked again at the next look.
        if (errno != EAGAIN && errno != EWOULDBLOCK && m_notifier)
            m_notifier->setEnabled(false);
        return;
    }
}

void QxInstanceServer::Serve(qintptr fd)
{
    // Commands only from this user's processes.
    if (!peerIsThisUser(fd)) {
        ::close(static_cast<int>(fd));
        return;
    }
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
        ::close(static_cast<int>(fd));
        delete socket;
        return;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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
