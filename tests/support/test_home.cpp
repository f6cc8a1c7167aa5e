#include "tests/support/test_home.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/core/programnames.h"

namespace qxtest {

std::filesystem::path home()
{
    const char* h = std::getenv(quillscan::kHomeVariable);
    if (!h || !*h)
        throw std::runtime_error(std::string(quillscan::kHomeVariable) + " is not set for this test");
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
