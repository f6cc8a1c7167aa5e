// Writes seed files for the fuzz targets, made by the program's own writers:
//   fuzz_seeds <folder>  ->  <folder>/{sigfile,wfpfile,profile,registry}/...
// Small files only: a few records of a few dozen samples, a small setup.
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/core/programnames.h"
#include "app/core/settings.h"
#include "components/buffers/sigfile_header.h"
#include "components/buffers/sigfile_writer.h"
#include "components/wfpfile/wfpfile.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, with no error. Success is therefore
// judged by the results of the writers that made the file, not here.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file, so a second run on the same folder leaves no old bytes behind. The
// folder must already exist: the stream does not create it, and the result is then false.
bool spit(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

// A signal-file seed: four request bytes (see sigfile_fuzz.cpp), then the file.
bool sigSeed(const fs::path& dir, const std::string& name, const std::string& file)
{
    // Read back by the signal-file target: four zero bytes ask for no window, start record 0 and
    // all records. In the second form 1 turns the window on, 3 and 5 become 3 * 7 = 21 samples
    // before and 5 * 7 = 35 after, and 9 splits into start record 9 & 7 = 1 and record count 9 >>
    // 3 = 1.
    return spit(dir / (name + ".all"), std::string(4, '\0') + file) &&
           spit(dir / (name + ".window"), std::string("\x01\x03\x05\x09", 4) + file);
}

// One failed seed does not stop the others: each call stands before "&& ok", so it runs even when
// ok is already false.
bool signalFiles(const fs::path& dir, const fs::path& scratch)
{
    bool ok = true;
    // The type picks the bytes per sample below and also goes into the seed name together with the
    // record count, so two kinds with the same pair would overwrite each other.
    struct Kind {
        std::int32_t type, bits, records;
        double resolution;
    } kinds[] = {{8, 8, 1, 128}, {12, 12, 1, -2048}, {16, 16, 3, 32768}, {32, 16, 2, 32768}};
    for (const Kind& k : kinds) {
        std::vector<std::int32_t> samples(64 * std::size_t(k.records));
        // The amplitude of 100 fits a signed byte, so the one-byte kind keeps its values uncut.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int32_t>(100 * std::sin(0.3 * double(i)));
        std::vector<std::uint8_t> raw;
        // Types 12 and 16 both take two bytes; only 8 and 32 differ.
        const std::size_t bytesEach = k.type == 8 ? 1 : k.type == 32 ? 4 : 2;
        // Low byte first. The cast to unsigned keeps the two's complement pattern of negative
        // samples: -2 in two bytes becomes FE FF.
        for (std::int32_t v : samples)
            for (std::size_t b = 0; b < bytesEach; ++b)
                raw.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * b)));
        bufcore::sig::SaveSource src;
        src.name = "ch1";
        src.comment = "seed";
        src.start = -16e-9;
        src.finish = 48e-9;
        src.min = -1.0;
        src.max = 1.0;
        src.resolution = k.resolution;
        // Samples per record, not in all: three records of type 16 make 64 * 3 = 192 samples, or
        // 384 bytes in raw.
        src.size = 64;
        src.records = k.records;
        src.sampleBits = k.bits;
        src.type = k.type;
        // Only the address is handed over, so raw must stay alive and unchanged until
        // writeSignalFile returns.
        src.data = raw.data();
        src.dataBytes = raw.size();
        const fs::path file = scratch / "seed.sig";
        ok = bufcore::sig::writeSignalFile(file, src) && ok;
        ok = sigSeed(dir, "written-" + std::to_string(k.type) + "-" + std::to_string(k.records), slurp(file)) && ok;
    }
    // Card records (board type 14, free mode 2: records of depth + 4 samples)
    // over a data area that holds them, and a tiny file claiming millions.
    for (const bool tiny : {false, true}) {
        bufcore::sig::disk_file_header h = bufcore::sig::makeHeader();
        h.rate_index = 47;
        h.sample_interval = 10.0f;
        // The ordinary file has 400 samples at addresses 0 to 399, and a depth of 96 makes records
        // of 100 samples, so four fit. The tiny one claims 2147483647 samples but carries 16; with
        // records of 4 + 4 samples that claim amounts to over 268 million records.
        h.memory_size = tiny ? 0x7FFFFFFF : 400;
        h.end_address = tiny ? 15 : 399;
        h.sample_width = 3;
        h.sample_bits = 12;
        h.code_scale = 2048;
        h.range_code = 3;
        h.record_layout = 1;
        h.board_type = 14;
        h.channel_mode = 2;
        h.depth = tiny ? 4 : 96;
        const auto head = bufcore::sig::encodeHeader(h);
        std::string file(head.begin(), head.end());
        // Each four-byte sample holds its own address as its value, in the byte order of the
        // machine that runs this.
        for (std::int32_t a = 0; a < (tiny ? 16 : 400); ++a)
            file.append(reinterpret_cast<const char*>(&a), 4);
        ok = sigSeed(dir, tiny ? "card-records-tiny" : "card-records", file) && ok;
    }
    return ok;
}

// Two records of three parameters with one value each need 2 * 3 * 1 = 6 entries; change the
// counts in the header and the size of the vector together.
bool parameterFiles(const fs::path& dir)
{
    wfp::Header h;
    h.name = "ch1";
    h.fileName = "seed.sig";
    h.records = 2;
    h.parameters = 3;
    h.valuesPerRecord = 1;
    std::vector<wfp::Entry> entries(6);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = "Param" + std::to_string(i);
        entries[i].unit = "V";
        // Both kinds of value appear: even entries hold the integers -3, -1 and 1, odd ones the
        // doubles 0.25, 0.75 and 1.25.
        if (i % 2)
            entries[i].setDouble(0.25 * double(i));
        else
            entries[i].setInt32(static_cast<std::int32_t>(i) - 3);
    }
    return wfp::writeFile(dir / "two-records.wfp", h, entries);
}

// A small setup as the program saves it: to a file and to the registry's
// last configuration (the hive file is the registry seed).
bool setups(const fs::path& profileDir, const fs::path& registryDir, const fs::path& home)
{
    // Declares and sets the same tree in whichever configuration it is given, so the file seed and
    // the registry seed hold the same setup. Every node names its parent when it is made, and none
    // is deleted here.
    auto fill = [](QxSetupConfiguration& config) {
        QxCompositeSettingValue& root = config.Root();
        auto* common = new QxCompositeSettingValue("Common", &root);
        (new QxStringSettingValue("DefaultLoadPath", common, ""))->SetValue(".\\Signal Files");
        // The one system section agrees with the SystemCount of 1 set below, and its card name is
        // one of the two that the setup target offers as open systems.
        auto* sys = new QxCompositeSettingValue("System 00", &root);
        (new QxStringSettingValue("CardName", sys, ""))->SetValue("Emu A");
        // Hangs below the system, not below the root, so the channel's values belong to System 00.
        auto* ch = new QxCompositeSettingValue("Channel 01", sys);
        (new QxRectSettingValue("Window", ch, QxRect{}))->SetValue(QxRect{10, 20, 30, 40});
        (new QxDoubleSettingValue("EngUnits", ch, 0.0))->SetValue(0.5);
        (new QxIntSettingValue("SystemCount", &root, 0))->SetValue(std::int32_t{1});
    };
    QxSetupConfiguration file((profileDir / "setup.ini").string(), "Application");
    fill(file);
    QxSetupConfiguration last("", "Application");
    fill(last);
    qx::Registry::instance().setString(qx::Hive::CurrentUser, "Software\\Tarnwell\\Quillscan\\Application",
                                       "AutoRestore", "true");
    // The order matters: the hive file is copied as it stands at that moment, so last.Write() has
    // to come before slurp. A failed write skips the copy.
    return file.Write() && last.Write() && spit(registryDir / "last-configuration.ini", slurp(home / "hkcu.ini"));
}

}  // namespace

// Exit codes are 0 when every seed was written, 1 when a write failed and 2 for a wrong command
// line.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    std::error_code ec;
    const fs::path out = fs::absolute(argv[1], ec);  // setup names are absolute
    // The error code is not looked at: a folder that could not be made shows up later as a failed
    // write into it.
    for (const char* d : {"sigfile", "wfpfile", "profile", "registry", "home", "scratch"})
        fs::create_directories(out / d, ec);
    ::setenv(quillscan::kHomeVariable, (out / "home").c_str(), 1);
    quillscan::namePlatform();
    // Stops at the first group that fails, but the two working folders are removed either way.
    // They can go by then because setups has already copied the hive file out of home.
    const bool ok = signalFiles(out / "sigfile", out / "scratch") && parameterFiles(out / "wfpfile") &&
                    setups(out / "profile", out / "registry", out / "home");
    fs::remove_all(out / "home", ec);
    fs::remove_all(out / "scratch", ec);
    if (!ok)
        std::fprintf(stderr, "fuzz_seeds: could not write every seed\n");
    return ok ? 0 : 1;
}
