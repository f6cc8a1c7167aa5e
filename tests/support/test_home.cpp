#include "tests/support/test_home.h"

#include <cstdlib>
#include <stdexcept>

namespace qxtest {

std::filesystem::path home()
{
    const char* h = std::getenv("QUILLSCAN_HOME");
    if (!h || !*h)
        throw std::runtime_error("QUILLSCAN_HOME is not set for this test");
    return h;
}

std::filesystem::path freshDir(const char* name)
{
    auto dir = home() / "t" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace qxtest
