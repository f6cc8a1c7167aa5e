// GotoURL: the desktop's handler opens the address; when it cannot (or for a
// bare web address such as "www.tarnwell.example", which it does not take),
// the open command of web pages is started with the address as its own
// argument: the one registered for ".htm", else the desktop's default
// browser. Texts that are no web addresses reach neither.
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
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

// A web address without its scheme: a host name with a dot (letters,
// digits, '-' and '.', beginning with a letter or digit), an optional port,
// then an optional path, query or fragment that make a valid http address.
bool isBareWebAddress(const QString& text)
{
    if (text.isEmpty() || !text.front().isLetterOrNumber() || text.front().unicode() > 0x7F)
        return false;
    static const QRegularExpression pathStart(QStringLiteral("[/?#]"));
    const qsizetype end = text.indexOf(pathStart);
    const QString authority = end < 0 ? text : text.left(end);
    static const QRegularExpression host(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9-]*(\\.[A-Za-z0-9-]+)+(:[0-9]{1,5})?$"));
    if (!host.match(authority).hasMatch())
        return false;
    const QUrl url(QStringLiteral("http://") + text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

// The open command of web pages before its placeholder, as an argument
// vector: the command registered for ".htm", else the desktop's default
// browser; empty when there is none.
QStringList openCommandOfWebPages()
{
    if (const auto type = defaultValue(".htm"); type && !type->empty()) {
        if (const auto command = defaultValue(*type + "\\shell\\open\\command"))
            return QProcess::splitCommand(
                QString::fromStdString(command->substr(0, std::min(placeholderCut(*command), command->size()))));
        return {};
    }
    return qx::defaultBrowserCommand();
}

bool startProcess(const QString& program, const QStringList& args)
{
    ProcessStarter starter;
    {
        std::lock_guard<std::mutex> lock(gStarterLock);
        starter = gStarter;
    }
    return starter ? starter(program, args) : qx::startDetached(program, args);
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
    const QString text = QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())).trimmed();
    switch (qx::openUrl(text)) {
        case qx::OpenUrlResult::Opened:
            return true;
        case qx::OpenUrlResult::NotAllowed:
            if (!isBareWebAddress(text))
                return false;  // not a web address: handed to nothing
            break;
        case qx::OpenUrlResult::Failed:
            break;
    }
    // The address follows the command as one argument of its own.
    QStringList args = openCommandOfWebPages();
    if (args.isEmpty())
        return false;
    const QString program = args.takeFirst();
    args << text;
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
