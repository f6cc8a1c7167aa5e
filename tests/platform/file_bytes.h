// Whole-file byte access for the tests of the file-backed stores.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qxtest {

inline std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace qxtest
