#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <vector>

#include "platform/shell/shell.h"

namespace qx {

namespace {

// Writes the whole value, retrying interrupted writes (async-signal-safe).
void writeErrno(int fd, int value)
{
    const char* p = reinterpret_cast<const char*>(&value);
    std::size_t left = sizeof value;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

QString findProgram(const QString& program)
{
    if (program.isEmpty())
        return {};
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

bool startDetached(const QString& program, const QStringList& arguments, const QString& workingFolder, QString* error)
{
    const auto fail = [error](int code) {
        if (error)
            *error = QString::fromStdString(std::generic_category().message(code));
        return false;
    };
    const QString path = findProgram(program);
    if (path.isEmpty())
        return fail(ENOENT);
    if (!workingFolder.isEmpty() && !QFileInfo(workingFolder).isDir())
        return fail(ENOTDIR);

    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in the child of a threaded process.
    const std::string file = path.toStdString();
    const std::string folder = workingFolder.toStdString();
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    args.push_back(file);
    for (const QString& a : arguments)
        args.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The exec's outcome comes back through a pipe closed on exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail(errno);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        // A second child runs the program, so that nobody has to wait for it.
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
            writeErrno(report[1], errno);
            ::_exit(127);
        }
        // No descriptor of this process goes to the program but the standard
        // ones (the report pipe closes on exec).
        if (report[1] > 3)
            ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
        ::close_range(static_cast<unsigned>(report[1]) + 1, UINT_MAX, 0);
        ::execv(file.c_str(), argv.data());
        writeErrno(report[1], errno);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return fail(forkError);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    int failure = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        return fail(EAGAIN);
    if (got != 0)
        return fail(got == static_cast<ssize_t>(sizeof failure) ? failure : EIO);
    return true;
}

}  // namespace qx
