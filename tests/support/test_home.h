#pragma once
#include <filesystem>
#include <vector>

namespace qxtest {
// The private settings folder of the running test process (QUILLSCAN_HOME).
std::filesystem::path home();
// A fresh empty folder below home() for one test's files.
std::filesystem::path freshDir(const char* name);
// The regular files below `dir` (recursively), sorted; none when it is missing.
std::vector<std::filesystem::path> filesBelow(const std::filesystem::path& dir);
}  // namespace qxtest
