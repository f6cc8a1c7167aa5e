#pragma once
// The folder a benchmark program writes its files to: a new private folder
// below $QX_BENCH_DIR when that is set, else below the system's temporary
// folder. It is removed with everything in it when the program ends.
//
// The object owns its path, so its removal never reads a static that is
// already destroyed; keep one as a function-local static (scratchDir) and
// let nothing destroyed after it use the folder.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace qxbench {

class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix)
    {
        std::error_code ec;
        const char* given = std::getenv("QX_BENCH_DIR");
        const std::filesystem::path base =
            given && *given ? std::filesystem::path(given) : std::filesystem::temp_directory_path(ec);
        std::filesystem::create_directories(base, ec);
        std::string pattern = (base / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            std::abort();  // a benchmark without a folder measures nothing
        m_path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The program's folder of `prefix`, made on the first call with it (each
// prefix its own folder).
inline const std::filesystem::path& scratchDir(const std::string& prefix)
{
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<ScratchDir>> dirs;
    std::lock_guard guard(lock);
    std::unique_ptr<ScratchDir>& dir = dirs[prefix];
    if (!dir)
        dir = std::make_unique<ScratchDir>(prefix);
    return dir->path();
}

}  // namespace qxbench
