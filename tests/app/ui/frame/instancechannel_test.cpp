// The instance channel: the lines it takes, where its socket lies when the
// settings folder's path is too long for one, that only processes of the
// same user reach it or are reached through it, that of several
// instances of a kind one answers on it while any runs, and that a socket
// nobody answers on is replaced whoever left it.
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
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
            // Another user's command: 0 when the channel dropped it (it may
            // have done so before the command was written).
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (!becomeNobody() || fd < 0 ||
                ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                ::_exit(2);
            if (::send(fd, "close\n", 6, MSG_NOSIGNAL) != 6)
                ::_exit(errno == EPIPE || errno == ECONNRESET ? 0 : 2);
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

namespace {

// An instance's end of the channel, what it received, and how often it
// looked at its socket's name (quickly here, so that tests run fast).
struct Instance {
    QStringList received;
    int looks = 0;
    QxInstanceServer server{[this](const QString& command) { received << command; }};
    Instance()
    {
        server.SetWatchInterval(5);
        QObject::connect(server.findChild<QTimer*>(), &QTimer::timeout, [this] { ++looks; });
    }
};

// Whether the instance looked at its name `n` more times.
bool looksAgain(const Instance& instance, int n)
{
    const int target = instance.looks + n;
    return qxtest::spinUntil([&] { return instance.looks >= target; }, 5000);
}

std::optional<ino_t> inodeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? std::optional<ino_t>(st.st_ino) : std::nullopt;
}

// Sends each command on the channel of `kind` and waits until `instance`
// received them all.
void expectAnswers(const QString& kind, const Instance& instance)
{
    const QStringList commands{"activate", "open /tmp/answered.sig", "close"};
    for (const QString& command : commands)
        ASSERT_TRUE(QxSendInstanceCommand(kind, command)) << command.toStdString();
    EXPECT_TRUE(qxtest::spinUntil([&] { return instance.received == commands; }, 5000))
        << instance.received.join(',').toStdString();
}

// A listening socket bound under a path by someone else (another program,
// or an instance of an earlier version).
struct ForeignListener {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    explicit ForeignListener(const QString& name)
    {
        const sockaddr_un address = socketAddress(name);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    // Ends as a crashed program does, leaving its socket file behind.
    void Die()
    {
        ::close(fd);
        fd = -1;
    }
    ~ForeignListener()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Two instances of a kind on one settings folder (the emulator modes run
// side by side): the second never takes the socket of the first, which
// answers alone; whichever ends first, the one left answers "activate",
// "open" and "close", and the last one takes its socket file with it.
TEST_F(InstanceChannel, WhicheverOfTwoInstancesEndsTheOtherStillAnswers)
{
    const QString kind = QStringLiteral("QxMainFrame Pair");
    for (const bool firstEnds : {false, true}) {
        SCOPED_TRACE(firstEnds ? "the first ends" : "the second ends");
        auto first = std::make_unique<Instance>();
        ASSERT_TRUE(first->server.Listen(kind));
        const std::string path = first->server.FullName().toStdString();
        const std::optional<ino_t> bound = inodeOf(path);
        ASSERT_TRUE(bound);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        auto second = std::make_unique<Instance>();
        EXPECT_FALSE(second->server.Listen(kind));
        ASSERT_TRUE(looksAgain(*second, 3));
        EXPECT_FALSE(second->server.IsListening());
        EXPECT_EQ(second->server.FullName(), QString());
        EXPECT_EQ(inodeOf(path), bound);
        ASSERT_TRUE(QxSendInstanceCommand(kind, QStringLiteral("activate")));
        ASSERT_TRUE(qxtest::spinUntil([&] { return first->received.size() == 1; }, 5000));
        EXPECT_TRUE(second->received.isEmpty());
        first->received.clear();

        (firstEnds ? first : second).reset();
        Instance& left = firstEnds ? *second : *first;
        ASSERT_TRUE(qxtest::spinUntil([&] { return left.server.IsListening(); }, 5000));
        EXPECT_EQ(left.server.FullName().toStdString(), path);
        expectAnswers(kind, left);
        first.reset();
        second.reset();
        EXPECT_FALSE(inodeOf(path));
    }
}

// Instances waiting for a name that comes free: one takes it, and none
// takes it from another afterwards.
TEST_F(InstanceChannel, OfSeveralWaitingInstancesOneTakesTheNameAndKeepsIt)
{
    const QString kind = QStringLiteral("QxMainFrame Several");
    auto holder = std::make_unique<Instance>();
    ASSERT_TRUE(holder->server.Listen(kind));
    const std::string path = holder->server.FullName().toStdString();
    std::vector<std::unique_ptr<Instance>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<Instance>());
        EXPECT_FALSE(waiting.back()->server.Listen(kind));
    }
    const auto listening = [&] {
        return std::count_if(waiting.begin(), waiting.end(), [](const auto& i) { return i->server.IsListening(); });
    };
    holder.reset();
    ASSERT_TRUE(qxtest::spinUntil([&] { return listening() > 0; }, 5000));
    const std::optional<ino_t> taken = inodeOf(path);
    for (const auto& instance : waiting)
        ASSERT_TRUE(looksAgain(*instance, 3));
    EXPECT_EQ(listening(), 1);
    EXPECT_EQ(inodeOf(path), taken);
    const auto owner =
        std::find_if(waiting.begin(), waiting.end(), [](const auto& i) { return i->server.IsListening(); });
    ASSERT_NE(owner, waiting.end());
    expectAnswers(kind, **owner);
    for (const auto& instance : waiting)
        EXPECT_TRUE(instance.get() == owner->get() || instance->received.isEmpty());
}

// An instance removes only the socket it bound itself: neither a socket nor
// a file put in its place, not even when it ends. It takes its name back
// once the name is gone, or once nobody answers on the socket there (its
// program died).
TEST_F(InstanceChannel, AnInstanceRemovesOnlyItsOwnSocketAndTakesAFreeNameBack)
{
    const QString kind = QStringLiteral("QxMainFrame Own");
    auto mine = std::make_unique<Instance>();
    ASSERT_TRUE(mine->server.Listen(kind));
    const QString name = mine->server.FullName();
    const std::string path = name.toStdString();

    // Removed: bound again.
    ASSERT_TRUE(fs::remove(path));
    ASSERT_TRUE(qxtest::spinUntil([&] { return inodeOf(path) && mine->server.IsListening(); }, 5000));
    expectAnswers(kind, *mine);
    mine->received.clear();

    // Another program's live socket in its place: left to it, while this
    // instance runs and when it ends.
    ASSERT_TRUE(fs::remove(path));
    auto other = std::make_unique<ForeignListener>(name);
    const std::optional<ino_t> others = inodeOf(path);
    ASSERT_TRUE(qxtest::spinUntil([&] { return !mine->server.IsListening(); }, 5000));
    ASSERT_TRUE(looksAgain(*mine, 3));
    EXPECT_FALSE(mine->server.IsListening());
    EXPECT_EQ(inodeOf(path), others);
    // Its program dies: the dead socket is replaced.
    other->Die();
    ASSERT_TRUE(qxtest::spinUntil([&] { return mine->server.IsListening(); }, 5000));
    expectAnswers(kind, *mine);

    for (const bool file : {false, true}) {
        SCOPED_TRACE(file ? "a file" : "a live socket");
        ASSERT_TRUE(mine->server.IsListening());
        ASSERT_TRUE(fs::remove(path));
        std::unique_ptr<ForeignListener> live;
        if (file)
            std::ofstream(path) << "not a socket";
        else
            live = std::make_unique<ForeignListener>(name);
        const std::optional<ino_t> put = inodeOf(path);
        ASSERT_TRUE(qxtest::spinUntil([&] { return !mine->server.IsListening(); }, 5000));
        ASSERT_TRUE(looksAgain(*mine, 3));
        EXPECT_EQ(inodeOf(path), put);
        mine.reset();
        EXPECT_EQ(inodeOf(path), put);
        ASSERT_TRUE(fs::remove(path));
        mine = std::make_unique<Instance>();
        ASSERT_TRUE(mine->server.Listen(kind));
    }
}

std::optional<uid_t> ownerOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? std::optional<uid_t>(st.st_uid) : std::nullopt;
}

// A socket of another user that nobody answers on (that user's run of the
// program was killed) is replaced, at the start or by the watch once that
// program ends; while it answers it is left alone.
TEST_F(InstanceChannel, AnotherUsersDeadSocketIsReplacedAtTheStartOrByTheWatch)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the socket to another user";
    const QString kind = QStringLiteral("QxMainFrame Foreign");
    const QString name = QxInstanceSocketName(kind);
    const std::string path = name.toStdString();
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "dead at the start" : "dies while the instance watches");
        fs::remove(path);
        ForeignListener other(name);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
        if (atStart)
            other.Die();
        Instance mine;
        EXPECT_EQ(mine.server.Listen(kind), atStart);
        if (!atStart) {
            const std::optional<ino_t> put = inodeOf(path);
            ASSERT_TRUE(looksAgain(mine, 3));
            EXPECT_FALSE(mine.server.IsListening());
            EXPECT_EQ(inodeOf(path), put);
            EXPECT_EQ(ownerOf(path), uid_t{65534});
            other.Die();
            ASSERT_TRUE(qxtest::spinUntil([&] { return mine.server.IsListening(); }, 5000));
        }
        EXPECT_EQ(ownerOf(path), ::geteuid());
        expectAnswers(kind, mine);
    }
}

// What a start of the user "nobody" (a forked child) made of the channel:
// whether it listens and still watches the name, and what it said on
// standard error; `done` is false when the child failed.
struct NobodysStart {
    bool done = false;
    bool listening = false;
    bool watching = false;
    std::string said;
};

NobodysStart startAsNobody(const QString& kind)
{
    NobodysStart start;
    int said[2];
    if (::pipe2(said, O_CLOEXEC) != 0)
        return start;
    const pid_t child = ::fork();
    if (child < 0)
        return start;
    if (child == 0) {
        if (::dup2(said[1], STDERR_FILENO) < 0 || !becomeNobody())
            ::_exit(1);
        QxInstanceServer server([](const QString&) {});
        const bool listening = server.Listen(kind);
        const auto* watch = server.findChild<QTimer*>();
        ::_exit(16 | (listening ? 1 : 0) | (watch && watch->isActive() ? 2 : 0));
    }
    ::close(said[1]);
    const int code = exitCodeOf(child);
    char buffer[512];
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;)
        start.said.append(buffer, static_cast<std::size_t>(n));
    ::close(said[0]);
    start.done = code >= 16 && code < 20;
    start.listening = (code & 1) != 0;
    start.watching = (code & 2) != 0;
    return start;
}

// Another user's start, on a dead socket of this user (mode 0700, so that
// user cannot connect to find out): replaced where the folder lets that
// user remove it; where it does not (a sticky folder of another owner),
// the start says so once on standard error and runs without the channel,
// no longer watching. A live socket it cannot connect to is left alone.
TEST_F(InstanceChannel, AnotherUsersStartReplacesADeadSocketWhereTheFolderLetsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const fs::path home = qxtest::home();
    ::chmod(home.c_str(), 0711);
    ::chmod((home / "t").c_str(), 0711);
    const QString kind = QStringLiteral("QxMainFrame Left");
    struct Case {
        const char* what;
        mode_t folderMode;
        bool live;
        bool taken;
        bool watching;
        bool said;
    };
    const Case cases[] = {
        {"a dead socket, folder open to all", 0777, false, true, true, false},
        {"a live socket, folder open to all", 0777, true, false, true, false},
        {"a dead socket, sticky folder", 01777, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SharedFolder shared(home / "t" / "instancechannel-left");
        ASSERT_EQ(::chmod(shared.dir.c_str(), c.folderMode), 0);
        const QString name = QxInstanceSocketName(kind);
        const std::string path = name.toStdString();
        ForeignListener mine(name);
        ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
        if (!c.live)
            mine.Die();
        const std::optional<ino_t> put = inodeOf(path);

        const NobodysStart start = startAsNobody(kind);
        ASSERT_TRUE(start.done);
        EXPECT_EQ(start.listening, c.taken);
        EXPECT_EQ(start.watching, c.watching);
        EXPECT_EQ(ownerOf(path), c.taken ? uid_t{65534} : uid_t{0});
        if (!c.taken) {
            EXPECT_EQ(inodeOf(path), put);
        }
        if (c.said) {
            EXPECT_NE(start.said.find(path), std::string::npos) << start.said;
            EXPECT_EQ(std::count(start.said.begin(), start.said.end(), '\n'), 1) << start.said;
        } else {
            EXPECT_EQ(start.said, "");
        }
    }
    ::chmod((home / "t").c_str(), 0700);
    ::chmod(home.c_str(), 0700);
}

}  // namespace
