// GotoURL: the desktop's handler opens the address; when it cannot, the open
// command registered for web pages is started with the address as its own
// argument. Addresses that are not web links never reach either.
#include <QProcess>
#include <QUrl>
#include <mutex>

#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "setupres/setupres.h"

namespace qxres {

namespace {

std::mutex gStarterLock;
ProcessStarter gStarter;

// A key's default value, read into a buffer of 260 bytes: a value of 260
// bytes or more is refused.
std::optional<std::string> defaultValue(std::string_view key)
{
    constexpr std::size_t kValueBuffer = 260;
    auto v = qx::Registry::instance().getString(qx::Hive::ClassesRoot, key, "");
    if (!v || v->size() >= kValueBuffer)
        return std::nullopt;
    return v;
}

std::size_t placeholderCut(std::string_view command)
{
    if (const std::size_t quoted = command.find("\"%1\""); quoted != std::string_view::npos)
        return quoted;
    return command.find("%1");
}

bool startProcess(const QString& program, const QStringList& args)
{
    ProcessStarter starter;
    {
        std::lock_guard<std::mutex> lock(gStarterLock);
        starter = gStarter;
    }
    return starter ? starter(program, args) : QProcess::startDetached(program, args);
}

}  // namespace

std::string composeOpenCommand(std::string_view openCommand, std::string_view address)
{
    std::string line(openCommand.substr(0, std::min(placeholderCut(openCommand), openCommand.size())));
    line += ' ';
    line += address;
    return line;
}

bool gotoUrl(std::string_view address)
{
    const QString text = QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()));
    switch (qx::openUrl(text)) {
        case qx::OpenUrlResult::Opened:
            return true;
        case qx::OpenUrlResult::NotAllowed:
            return false;  // not a web link: handed to nothing
        case qx::OpenUrlResult::Failed:
            break;
    }
    const auto type = defaultValue(".htm");
    if (!type || type->empty())
        return false;
    const auto command = defaultValue(*type + "\\shell\\open\\command");
    if (!command)
        return false;
    // The command before its placeholder, split into program and arguments;
    // the address follows as one argument of its own.
    const std::string head(command->substr(0, std::min(placeholderCut(*command), command->size())));
    QStringList args = QProcess::splitCommand(QString::fromStdString(head));
    if (args.isEmpty())
        return false;
    const QString program = args.takeFirst();
    args << text.trimmed();
    return startProcess(program, args);
}

ProcessStarter setProcessStarter(ProcessStarter starter)
{
    std::lock_guard<std::mutex> lock(gStarterLock);
    std::swap(gStarter, starter);
    return starter;
}

}  // namespace qxres

extern "C" int GotoURL(const char* address)
{
    if (!address)
        return 0;
    return qxres::gotoUrl(address) ? 1 : 0;
}
