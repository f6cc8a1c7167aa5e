/*
 * Runs one Xvfb child for the whole test process and points the GUI at it. The first
 * useOwnXServer() call forks the server, which reports its display number through a pipe. That
 * number becomes DISPLAY before the "xcb" platform is chosen. An empty display string marks a
 * failed start, and the error text then becomes the test failure.
 */
#include "tests/support/x_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "tests/support/gui_test.h"
#include "tests/support/test_home.h"

namespace qxtest {

namespace {

constexpr int kDisplayFd = 3;
constexpr auto kStartBound = std::chrono::seconds(30);

class XServer {
public:
    XServer() { start(); }
    // waitpid() follows the signal so that the ended child is reaped and does not stay behind as a
    // zombie.
    ~XServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

private:
    void start()
    {
        int fds[2];
        // Close-on-exec keeps both pipe ends out of the server program; the copy that dup2() makes
        // on kDisplayFd does not inherit the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            error_ = "no pipe for the display number";
            return;
        }
        const std::string log = (home() / "xvfb.log").string();
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // The server goes when the test process goes, however it ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The parent may die between fork() and prctl(), and then no death signal would come.
            // A changed parent id shows that case.
            if (::getppid() != parent)
                ::_exit(127);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
            }
            ::dup2(fds[1], kDisplayFd);
            const char* argv[] = {"Xvfb", "-displayfd",   "3",    "-nolisten", "tcp", "-screen",
                                  "0",    "1280x1024x24", nullptr};
            ::execvp(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            error_ = "fork failed";
            return;
        }
        // The server writes its display number and a newline once it takes
        // clients; it ends at once when it cannot start.
        std::string number;
        const auto end = std::chrono::steady_clock::now() + kStartBound;
        // The parent has closed its write end, so a server that exits early ends the loop through
        // a read of 0 bytes instead of using up the 30 seconds.
        while (number.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fds[0], POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            // A signal is no failure: the next round waits for just the time still left.
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            char buf[16];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos || number.size() < 2) {
            error_ = "Xvfb did not start (is the package xvfb installed? see " + log + ")";
            return;
        }
        // "99\n" becomes ":99"; the newline proves that the number arrived whole.
        display_ = ":" + number.substr(0, number.find('\n'));
    }

    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace

bool useOwnXServer()
{
    // Built on the first call and kept until exit, so a failed start is not tried again and later
    // calls report the same error.
    static XServer server;
    if (server.display().empty()) {
        ADD_FAILURE() << server.error();
        return false;
    }
    ::setenv("DISPLAY", server.display().c_str(), 1);
    if (!setGuiPlatform("xcb")) {
        ADD_FAILURE() << "the application of this process runs already, on its first platform";
        return false;
    }
    return true;
}

}  // namespace qxtest
