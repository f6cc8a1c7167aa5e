#pragma once
#include <filesystem>

namespace qxtest {
// The private settings folder of the running test process (QUILLSCAN_HOME).
std::filesystem::path home();
// A fresh empty folder below home() for one test's files.
std::filesystem::path freshDir(const char* name);
}  // namespace qxtest
