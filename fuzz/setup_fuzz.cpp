// A setup file as Load Setup reads it: any bytes as the file, the file check
// (signature, "SystemCount"), the declaration of the systems it holds for
// the open ones, the read and the tree check. Any bytes are refused or accepted: no crash, no hang, no
// allocation beyond the declared tree. What was accepted declares at most
// the bounded count of system composites.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/programnames.h"
#include "app/core/settings.h"
#include "app/core/settingstorage.h"
#include "app/core/setupcheck.h"

namespace {

namespace fs = std::filesystem;

// A private folder for the whole run: $QUILLSCAN_HOME when set
// (scripts/fuzz-smoke gives one), else a new folder, in memory where there
// is one.
const fs::path& home()
{
    static const fs::path dir = [] {
        if (const char* given = std::getenv(quillscan::kHomeVariable); given && *given)
            return fs::path(given);
        std::error_code ec;
        fs::path base = "/dev/shm";
        if (!fs::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
            base = fs::temp_directory_path();
        std::string tmpl = (base / "qxfuzz-setup-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            __builtin_trap();
        ::setenv(quillscan::kHomeVariable, tmpl.c_str(), 1);
        return fs::path(tmpl);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path file = home() / "fuzz-setup.ini";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    QxSetupConfiguration config(file.string(), "Application");
    auto* storage = dynamic_cast<QxFileSettingStorage*>(config.GetStorage());
    if (!storage)
        __builtin_trap();
    const QxSetupCheckResult fileCheck = QxSetupCheck::CheckFile(*storage);
    if (!fileCheck) {
        if (fileCheck.reason.empty())
            __builtin_trap();
        return 0;
    }
    const std::int32_t systems = fileCheck.systemCount.value_or(1);
    if (systems < 0 || systems > QxSetupCheck::kMaxSystems)
        __builtin_trap();
    // As the program declares them: the sections its open card systems take
    // (here two, of the seeds' card names).
    QxSetupCheck::DeclareCheckedKeys(
        config.Root(), QxSetupCheck::RestorableSystems(*storage, config.Root().GetName(), systems, {"Emu", "Emu A"}));
    config.Read();
    const QxSetupCheckResult treeCheck = QxSetupCheck::CheckTree(config.Root());
    if (!treeCheck && treeCheck.reason.empty())
        __builtin_trap();
    return 0;
}
