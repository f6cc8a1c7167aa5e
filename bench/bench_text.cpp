// Text, profile-file and registry hot paths: a restore reads and a save
// writes some 17,000 settings per system, each through a number text.
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

#include <benchmark/benchmark.h>

#include "app/core/programnames.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A setup-sized document: 16 displays x 61 traces x 15 keys.
std::string makeSetupText()
{
    // Makes 16 * 61 * 15 = 14,640 settings in 976 sections. Each setValue names its section in
    // full, so formatting and finding the section are paid for once per key, not once per section.
    qx::ProfileDocument doc;
    for (int d = 0; d < 16; ++d)
        for (int t = 0; t < 61; ++t)
            for (int k = 0; k < 15; ++k)
                doc.setValue(qx::format("Application\\System 00\\Display %02d\\Trace %02d", d, t),
                             qx::format("Key%d", k), qx::formatFixed(k * 0.1, 20));
    return doc.serialize();
}

// Built on the first call and then shared by the parse and lookup benchmarks. Both call it before
// their loop, so the building is not timed.
const std::string& setupText()
{
    static const std::string text = makeSetupText();
    return text;
}

void BM_ProfileParse(benchmark::State& state)
{
    const std::string& text = setupText();
    // The parsed document is a temporary, so its destruction is part of the measured time.
    for (auto _ : state)
        benchmark::DoNotOptimize(qx::ProfileDocument::parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ProfileParse);

void BM_ProfileLookup(benchmark::State& state)
{
    const qx::ProfileDocument doc = qx::ProfileDocument::parse(setupText());
    // A section from the middle of the document: 7 * 61 + 33 = 460 others are written before it.
    const std::string section = "Application\\System 00\\Display 07\\Trace 33";
    // The key is stored as Key12 and asked for as key12, so the lookup also has to deal with the
    // difference in case.
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.value(section, "key12"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProfileLookup);

void BM_ProfileBuildAndSerialize(benchmark::State& state)
{
    // Calls makeSetupText directly, because setupText would hand back the finished text.
    for (auto _ : state)
        benchmark::DoNotOptimize(makeSetupText());
    state.SetItemsProcessed(state.iterations() * 16 * 61 * 15);
}
BENCHMARK(BM_ProfileBuildAndSerialize)->Unit(benchmark::kMillisecond);

void BM_FormatFixed20(benchmark::State& state)
{
    double v = 1.0 / 3.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qx::formatFixed(v, 20));
        // A new value each time keeps the conversion from being computed once and reused.
        v += 1.0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatFixed20);

void BM_ParseLeadingDouble(benchmark::State& state)
{
    const std::string text = qx::formatFixed(1234.5678, 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(qx::parseLeadingDouble(text));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseLeadingDouble);

void BM_ParseLeadingInt(benchmark::State& state)
{
    // Blanks on both sides and the lowest 32-bit value, so sign, skipping and ten digits are all
    // exercised.
    for (auto _ : state)
        benchmark::DoNotOptimize(qx::parseLeadingInt64(" -2147483648 "));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseLeadingInt);

void BM_PrintfStyle(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        // The masks vary the text without a division: i = 70 gives System 02 and Channel 06.
        benchmark::DoNotOptimize(qx::format("Application\\System %02d\\Channel %02d=%.3f", i & 3, i & 63, 2.5));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrintfStyle);

void BM_RegistryBatchSave(benchmark::State& state)
{
    // The "Last configuration" save of one system into a private folder.
    const auto dir = std::filesystem::temp_directory_path() / "qx-bench-registry";
    std::filesystem::create_directories(dir);
    // Set before the registry is created, so that whatever it derives from this variable lies in
    // the private folder and not in the user's own.
    setenv(quillscan::kHomeVariable, dir.c_str(), 1);
    auto reg = qx::Registry::createForTests();
    const std::string root = "Software\\Tarnwell\\Quillscan\\Last configuration";
    for (auto _ : state) {
        // Opened before the delete, so that the removal and the 61 * 20 = 1,220 values belong to
        // one batch.
        qx::Registry::Batch batch(*reg, qx::Hive::CurrentUser);
        // Clears what the previous iteration saved, so each one writes its values into an empty
        // key.
        reg->deleteKey(qx::Hive::CurrentUser, root);
        for (int c = 0; c < 61; ++c)
            for (int k = 0; k < 20; ++k)
                reg->setString(qx::Hive::CurrentUser, qx::format("%s\\Application\\System 00\\Channel %02d", root, c),
                               qx::format("Key%d", k), qx::formatInt(k));
        // Inside the loop, since the cost of committing is part of a save.
        batch.commit();
    }
    state.SetItemsProcessed(state.iterations() * 61 * 20);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RegistryBatchSave)->Unit(benchmark::kMillisecond);

}  // namespace
