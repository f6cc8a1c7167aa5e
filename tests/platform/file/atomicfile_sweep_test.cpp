// Sweeps that run while saves go on in the same folder: a sweep takes only
// temporary files that nobody holds, so it never removes a file a writer
// still writes or is about to name, also not one the writer has only just
// made, and it never holds a writer up.
#include "platform/file/atomicfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_home.h"
#include "tests/support/waits.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace

TEST(AtomicFileSweep, SweepsBesideSavesNeverTakeAWritersFile)
{
    const fs::path dir = qxtest::freshDir("sweep_race");
    constexpr int kWriters = 3;
    constexpr int kRounds = 200;
    std::atomic<int> writing{kWriters};
    std::atomic<int> failures{0};
    std::atomic<long> sweeps{0};
    std::vector<std::string> errors(kWriters);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            const qxtest::StressBound bound;
            for (int i = 0; i < kRounds && !bound.passed(); ++i) {
                const std::string text = "writer " + std::to_string(w) + " round " + std::to_string(i);
                std::string error;
                if (!qx::writeFileAtomically(dir / ("w" + std::to_string(w) + ".sig"), text, &error)) {
                    if (failures.fetch_add(1) == 0)
                        errors[std::size_t(w)] = error;
                }
            }
            writing.fetch_sub(1);
        });
    for (int s = 0; s < 2; ++s)
        threads.emplace_back([&] {
            const qxtest::StressBound bound;
            while (writing.load() > 0 && !bound.passed()) {
                qx::removeStaleTemporaries(dir);
                sweeps.fetch_add(1);
            }
        });
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(writing.load(), 0);
    EXPECT_GT(sweeps.load(), 0);
    EXPECT_EQ(failures.load(), 0) << errors[0] << errors[1] << errors[2];
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(readAll(dir / ("w" + std::to_string(w) + ".sig")),
                  "writer " + std::to_string(w) + " round " + std::to_string(kRounds - 1));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() != ".sig")
            left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
}
