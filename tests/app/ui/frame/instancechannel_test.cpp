// The instance channel: the lines it takes, where its socket lies when the
// settings folder's path is too long for one, and that only processes of
// the same user reach it or are reached through it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLocalSocket>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/core/programnames.h"
#include "app/ui/frame/instancechannel.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_home.h"

namespace {

namespace fs = std::filesystem;

// Sets (or, with nullopt, unsets) an environment variable for a scope.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvironmentValue()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class InstanceChannel : public qxtest::GuiTest {
protected:
    QStringList received;
    QxInstanceServer server{[this](const QString& command) { received << command; }};
};

// A client that writes `bytes` in one go and stays connected.
std::unique_ptr<QLocalSocket> clientWriting(const QString& name, const QByteArray& bytes)
{
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(name);
    EXPECT_TRUE(socket->waitForConnected(5000));
    socket->write(bytes);
    EXPECT_TRUE(socket->waitForBytesWritten(5000));
    return socket;
}

// A line of up to 8,191 bytes is a command; a longer one is refused whole,
// with everything after it, and its connection dropped, whether it came in
// one piece or in several.
TEST_F(InstanceChannel, LinesUpToTheLimitAreTakenALongerOneDropsTheConnection)
{
    ASSERT_TRUE(server.Listen(QStringLiteral("QxMainFrame Lines")));
    const QString name = server.FullName();
    const QByteArray longest(8191, 'a');

    auto whole = clientWriting(name, "activate\n" + longest + "\r\n" + longest.left(8190) + "\r\n");
    ASSERT_TRUE(qxtest::spinUntil([&] { return received.size() == 3; }, 5000));
    EXPECT_EQ(received[0], "activate");
    EXPECT_EQ(received[1].size(), 8191);
    EXPECT_EQ(received[2].size(), 8190);
    EXPECT_EQ(whole->state(), QLocalSocket::ConnectedState);

    received.clear();
    auto over = clientWriting(name, "first\n" + QByteArray(8192, 'b') + "\nclose\n");
    EXPECT_TRUE(qxtest::spinUntil([&] { return over->state() == QLocalSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(received, QStringList{"first"});

    // Over the limit before its end arrives, in two pieces.
    received.clear();
    auto pieces = clientWriting(name, QByteArray(5000, 'c'));
    pieces->write(QByteArray(3192, 'c') + "\nclose\n");
    pieces->waitForBytesWritten(5000);
    EXPECT_TRUE(qxtest::spinUntil([&] { return pieces->state() == QLocalSocket::UnconnectedState; }, 5000));
    EXPECT_TRUE(received.isEmpty());

    // The connection that kept to the limit still takes commands.
    whole->write("close\n");
    ASSERT_TRUE(whole->waitForBytesWritten(5000));
    EXPECT_TRUE(qxtest::spinUntil([&] { return received == QStringList{"close"}; }, 5000));
}

// A settings folder whose path is too long for a socket: the socket lies in
// $XDG_RUNTIME_DIR when only the user may enter it, else in a folder of the
// user's own in the temporary folder; a folder of another user, or a link,
// is never used (then there is no channel), and the channel of each
// settings folder keeps its own name.
TEST_F(InstanceChannel, ATooLongSettingsPathPutsTheSocketInAFolderOnlyTheUserEnters)
{
    const fs::path base = qxtest::freshDir("instancechannel-long");
    const fs::path deep = base / std::string(120, 'd');
    fs::create_directories(deep);
    const fs::path temp = base / "tmp";
    const fs::path runtime = base / "run";
    fs::create_directories(temp);
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    const EnvironmentValue home(quillscan::kHomeVariable, deep.string());
    const EnvironmentValue tmpdir("TMPDIR", temp.string());
    const std::string own = (temp / ("quillscan-" + std::to_string(::geteuid()))).string();
    const auto folderOf = [](const QString& name) { return fs::path(name.toStdString()).parent_path().string(); };

    {
        const EnvironmentValue run("XDG_RUNTIME_DIR", runtime.string());
        EXPECT_EQ(folderOf(QxInstanceSocketName("QxMainFrame")), runtime.string());
        ::chmod(runtime.c_str(), 0755);
        EXPECT_EQ(folderOf(QxInstanceSocketName("QxMainFrame")), own);
    }
    const EnvironmentValue run("XDG_RUNTIME_DIR", std::nullopt);
    const QString name = QxInstanceSocketName("QxMainFrame");
    EXPECT_EQ(folderOf(name), own);
    EXPECT_TRUE(fs::path(name.toStdString()).filename().string().starts_with("QxMainFrame "));
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The channel works through it.
    ASSERT_TRUE(server.Listen(QStringLiteral("QxMainFrame")));
    EXPECT_EQ(server.FullName(), name);
    ASSERT_TRUE(QxSendInstanceCommand(QStringLiteral("QxMainFrame"), QStringLiteral("activate")));
    EXPECT_TRUE(qxtest::spinUntil([&] { return received == QStringList{"activate"}; }, 5000));

    // Another settings folder: another name.
    {
        const EnvironmentValue other(quillscan::kHomeVariable, (base / std::string(121, 'e')).string());
        EXPECT_NE(QxInstanceSocketName("QxMainFrame"), name);
    }

    // The user's folder made wider is made private again; a link in its
    // place is not followed.
    ::chmod(own.c_str(), 0777);
    EXPECT_EQ(QxInstanceSocketName("QxMainFrame"), name);
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::remove_all(own);
    fs::create_directory_symlink(runtime, own);
    EXPECT_EQ(QxInstanceSocketName("QxMainFrame"), QString());
    EXPECT_FALSE(QxSendInstanceCommand(QStringLiteral("QxMainFrame"), QStringLiteral("close")));
    QxInstanceServer none([](const QString&) {});
    EXPECT_FALSE(none.Listen(QStringLiteral("QxMainFrame")));
}

// A socket in a folder of the tests' own with mode 0777, so that another
// user can bind or reach it.
struct SharedFolder {
    fs::path dir;
    EnvironmentValue home;
    explicit SharedFolder(const fs::path& d) : dir(d), home(quillscan::kHomeVariable, d.string())
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0777);
    }
};

sockaddr_un socketAddress(const QString& name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = name.toStdString();
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof address.sun_path - 1));
    return address;
}

// In a forked child: becomes the user "nobody"; only system calls from here
// on.
bool becomeNobody()
{
    return ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, 65534, 65534, 65534) == 0 &&
           ::syscall(SYS_setresuid, 65534, 65534, 65534) == 0;
}

// Whether `fd` sees the end of its connection (or a reset) within 5 s.
bool seesTheEnd(int fd)
{
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 5000) == 1) {
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return true;
    }
    return false;
}

// The child's exit code (-1 when it did not end by itself), while the
// parent's event loop runs.
int exitCodeOf(pid_t child)
{
    int status = 0;
    if (!qxtest::spinUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another user's listener under this user's socket name gets no command
// (a "close" once went to it), and another user's command is not taken
// even where the socket lets that user connect.
TEST_F(InstanceChannel, OnlyTheSameUserIsReachedOrHeard)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const fs::path home = qxtest::home();
    const SharedFolder shared(home / "t" / "instancechannel-users");
    ::chmod(home.c_str(), 0711);
    ::chmod((home / "t").c_str(), 0711);

    {
        const QString name = QxInstanceSocketName(QStringLiteral("QxMainFrame"));
        const sockaddr_un address = socketAddress(name);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Another user's listener: 0 when it received nothing.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (!becomeNobody() || fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) ||
                ::listen(fd, 4))
                ::_exit(2);
            if (::write(ready[1], "1", 1) != 1)
                ::_exit(4);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                ::_exit(3);
            const int peer = ::accept(fd, nullptr, nullptr);
            char buffer[64];
            pollfd q{peer, POLLIN, 0};
            ::_exit(::poll(&q, 1, 5000) == 1 && ::read(peer, buffer, sizeof buffer) > 0 ? 1 : 0);
        }
        char c = 0;
        pollfd p{ready[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        EXPECT_FALSE(QxSendInstanceCommand(QStringLiteral("QxMainFrame"), QStringLiteral("close")));
        EXPECT_EQ(exitCodeOf(child), 0);
        fs::remove(name.toStdString());
    }

    {
        ASSERT_TRUE(server.Listen(QStringLiteral("QxMainFrame")));
        ::chmod(server.FullName().toStdString().c_str(), 0777);
        const sockaddr_un address = socketAddress(server.FullName());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Another user's command: 0 when the channel dropped it.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (!becomeNobody() || fd < 0 ||
                ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::write(fd, "close\n", 6) != 6)
                ::_exit(2);
            ::_exit(seesTheEnd(fd) ? 0 : 1);
        }
        EXPECT_EQ(exitCodeOf(child), 0);
        EXPECT_TRUE(received.isEmpty());
        // This user's command is taken.
        ASSERT_TRUE(QxSendInstanceCommand(QStringLiteral("QxMainFrame"), QStringLiteral("activate")));
        EXPECT_TRUE(qxtest::spinUntil([&] { return received == QStringList{"activate"}; }, 5000));
    }
    ::chmod((home / "t").c_str(), 0700);
    ::chmod(home.c_str(), 0700);
}

}  // namespace
