/*
 * Resolves test paths under the folder an environment variable names, and lists files there in a
 * repeatable order.
 */
#include "tests/support/test_home.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/core/programnames.h"

namespace qxtest {

std::filesystem::path home()
{
    const char* h = std::getenv(quillscan::kHomeVariable);
    // An empty value would otherwise make freshDir() wipe "t/name" relative to the current
    // directory.
    if (!h || !*h)
        throw std::runtime_error(std::string(quillscan::kHomeVariable) + " is not set for this test");
    return h;
}

std::filesystem::path freshDir(const char* name)
{
    auto dir = home() / "t" / name;
    // A second call with the same name deletes the first call's files.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<std::filesystem::path> filesBelow(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // A failed open or step sets ec and ends the walk, keeping the files found so far.
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            files.push_back(it->path());
    // Directory iteration order is unspecified.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace qxtest
