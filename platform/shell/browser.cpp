// The desktop's default web browser, by the desktop's association files:
// the first mimeapps.list (the user's configuration folder, the system's
// configuration folders, then the applications folders of the user's and
// the system's data folders) whose [Default Applications] names a handler
// of web links, and that handler's desktop entry in the applications
// folders.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/sendto.h"
#include "platform/shell/shell.h"

namespace qx {

namespace {

namespace fs = std::filesystem;

// An XDG folder variable: its absolute entries, else the default.
std::vector<fs::path> folders(const char* variable, const std::vector<fs::path>& fallback)
{
    std::vector<fs::path> out;
    const char* value = std::getenv(variable);
    std::string_view rest = value ? value : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (!entry.empty() && entry.front() == '/')
            out.emplace_back(entry);
    }
    return out.empty() ? fallback : out;
}

fs::path homeFolder()
{
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? fs::path(home) : fs::path();
}

std::vector<fs::path> configFolders()
{
    const fs::path home = homeFolder();
    std::vector<fs::path> out =
        folders("XDG_CONFIG_HOME", home.empty() ? std::vector<fs::path>{} : std::vector<fs::path>{home / ".config"});
    for (fs::path& dir : folders("XDG_CONFIG_DIRS", {"/etc/xdg"}))
        out.push_back(std::move(dir));
    return out;
}

std::vector<fs::path> dataFolders()
{
    const fs::path home = homeFolder();
    std::vector<fs::path> out = folders(
        "XDG_DATA_HOME", home.empty() ? std::vector<fs::path>{} : std::vector<fs::path>{home / ".local" / "share"});
    for (fs::path& dir : folders("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"}))
        out.push_back(std::move(dir));
    return out;
}

// A desktop file id as a file name: "name.desktop", no folder.
bool isDesktopFileId(const std::string& id)
{
    constexpr std::string_view suffix = ".desktop";
    return id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           id.find('/') == std::string::npos && id.front() != '.';
}

// The desktop file ids named for `type` by the first list that names any.
std::vector<std::string> defaultHandlers(const std::string& type)
{
    std::vector<fs::path> lists;
    for (const fs::path& dir : configFolders())
        lists.push_back(dir / "mimeapps.list");
    for (const fs::path& dir : dataFolders())
        lists.push_back(dir / "applications" / "mimeapps.list");
    for (const fs::path& list : lists) {
        const auto group = readDesktopFileGroup(list, "Default Applications");
        if (!group)
            continue;
        const auto it = group->find(type);
        if (it == group->end())
            continue;
        std::vector<std::string> ids;
        std::string_view rest = it->second;
        while (!rest.empty()) {
            const std::size_t semicolon = rest.find(';');
            const std::string id(rest.substr(0, semicolon));
            rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
            if (isDesktopFileId(id))
                ids.push_back(id);
        }
        if (!ids.empty())
            return ids;
    }
    return {};
}

// The command of a desktop entry for one link: its Exec up to the first
// field code of a URL or file, without the words of other field codes
// ("%%" is a percent sign); empty when the entry is not a usable
// application.
QStringList commandOf(const fs::path& entryFile)
{
    const auto entry = readDesktopFileGroup(entryFile, "Desktop Entry");
    if (!entry)
        return {};
    const auto type = entry->find("Type");
    const auto hidden = entry->find("Hidden");
    const auto exec = entry->find("Exec");
    if (type == entry->end() || type->second != "Application" || exec == entry->end() ||
        (hidden != entry->end() && hidden->second == "true"))
        return {};
    const auto words = execWords(exec->second);
    if (!words || words->empty())
        return {};
    QStringList command;
    for (const std::string& word : *words) {
        std::string plain;
        bool placeholder = false, dropped = false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (word[i] != '%' || i + 1 == word.size()) {
                plain.push_back(word[i]);
                continue;
            }
            const char code = word[++i];
            if (code == '%')
                plain.push_back('%');
            else if (code == 'u' || code == 'U' || code == 'f' || code == 'F')
                placeholder = true;
            else
                dropped = true;  // %i, %c, %k and the deprecated codes
        }
        if (placeholder)
            break;
        if (!dropped)
            command << QString::fromStdString(plain);
    }
    if (command.isEmpty())
        return {};
    // Only an executable file, a bare name found in an absolute folder of
    // the search path.
    const std::string program = resolveProgram(command.front().toStdString());
    if (program.empty())
        return {};
    command.front() = QString::fromStdString(program);
    return command;
}

}  // namespace

QStringList defaultBrowserCommand()
{
    for (const char* type : {"x-scheme-handler/http", "text/html"})
        for (const std::string& id : defaultHandlers(type))
            for (const fs::path& dir : dataFolders()) {
                const fs::path file = dir / "applications" / id;
                std::error_code ec;
                if (!fs::exists(file, ec))
                    continue;
                if (QStringList command = commandOf(file); !command.isEmpty())
                    return command;
                break;  // the first entry of that id hides the others
            }
    return {};
}

}  // namespace qx
