// Freehand editing's cores on file channels with real signal buffers: Copy,
// Cut and Paste between two indices, the markers they shift, the refused
// resize that keeps the samples, and a reader that never sees a half
// rewritten buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/model/channel.h"
#include "app/model/freehandedit.h"
#include "app/model/system.h"
#include "app/signals/cutpaste.h"
#include "components/include/bufcore_core.h"
#include "platform/memory/pages.h"
#include "platform/paths/paths.h"
#include "platform/sync/sync.h"
#include "tests/support/waits.h"

namespace {

constexpr std::int32_t kAll = 2147483647;

// A signal file of `n` samples, sample i = code i (12 bits), `period`
// seconds apart (the buffer's period is its duration / its size),
// `records` records.
void writeSignalFile(const std::filesystem::path& path, std::int32_t n, double period, std::int32_t records = 1)
{
    qx::ComPtr<ITarnBuffer> b;
    ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, b.putVoid()),
              S_OK);
    b->put_Type(dtInt32);
    b->put_SampleBits(12);
    b->put_Min(-1.0);
    b->put_Max(1.0);
    b->put_Start(0);
    b->put_Finish(n * period);
    b->put_Resolution(2048);
    b->put_Records(records);
    b->put_Size(n);
    std::intptr_t base = 0;
    b->get_BaseData(&base);
    ASSERT_NE(base, 0);
    for (std::int32_t i = 0; i < n * records; ++i)
        reinterpret_cast<std::int32_t*>(base)[i] = i % n;
    ASSERT_EQ(b->SaveAs(qx::Bstr::fromUtf8(path.string()).get()), S_OK);
}

class FreehandEdit : public ::testing::Test {
protected:
    void SetUp() override { dir = qx::makeTempDir("freehand"); }
    QxChannel* channel(std::int32_t n, double period = 1e-6, std::int32_t records = 1)
    {
        const auto path = dir / ("c" + std::to_string(channels.size()) + ".sig");
        writeSignalFile(path, n, period, records);
        channels.push_back(std::make_unique<QxChannel>(nullptr, path.string(), 1, kAll, kAll, kAll));
        QxChannel* c = channels.back().get();
        EXPECT_TRUE(c->GetBuffer()->RequestVersion(1)->wait(std::chrono::seconds(10)).acquired());
        return c;
    }
    static std::vector<std::int32_t> samples(QxChannel* c)
    {
        QxBufferDescriptor d;
        std::vector<std::int32_t> out;
        if (!c->GetBuffer()->LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite))
            return out;
        if (d.data)
            out.assign(d.data, d.data + d.samplesPerRecord * std::int64_t(d.records));
        c->GetBuffer()->Unlock(kQxLockShared);
        return out;
    }
    static double finish(QxChannel* c)
    {
        double f = 0;
        c->GetBuffer()->GetBufferObject()->get_Finish(&f);
        return f;
    }
    static std::vector<std::int32_t> iota(std::int32_t from, std::int32_t to)
    {
        std::vector<std::int32_t> v;
        for (std::int32_t i = from; i < to; ++i)
            v.push_back(i);
        return v;
    }

    std::filesystem::path dir;
    std::vector<std::unique_ptr<QxChannel>> channels;
    QxCutPasteBuffer clip;
};

}  // namespace

TEST_F(FreehandEdit, CutThenPasteMovesSamplesAndMarkers)
{
    QxChannel* c = channel(100);
    const double f0 = finish(c);
    using QxFreehandEdit::Cut;
    using QxFreehandEdit::Paste;

    // Both cursors on one sample: nothing.
    EXPECT_EQ(QxFreehandEdit::Copy(*c, clip, 10, 10), QxEditOutcome::Nothing);
    EXPECT_EQ(Cut(*c, clip, 10, 10), QxEditOutcome::Nothing);
    EXPECT_EQ(clip.GetLength(), 0);

    std::int32_t removed = 0;
    ASSERT_EQ(Cut(*c, clip, 10, 19, &removed), QxEditOutcome::Done);
    EXPECT_EQ(removed, 10);
    std::vector<std::int32_t> expect = iota(0, 10);
    for (std::int32_t i = 20; i < 100; ++i)
        expect.push_back(i);
    EXPECT_EQ(samples(c), expect);
    EXPECT_NEAR(finish(c), f0 - 10e-6, 1e-12);
    EXPECT_EQ(clip.GetLength(), 10);

    std::set<std::int32_t> markers{0, 5, 10, 15, 19, 20, 50, 99};
    QxFreehandEdit::ShiftMarkersAfterCut(markers, 10, 19);
    EXPECT_EQ(markers, (std::set<std::int32_t>{0, 5, 10, 40, 89}));

    // Paste of the 10 at 5 into the 90: the pasted ones at 5 .. 14, the old
    // sample 5 at 15.
    std::int32_t inserted = 0;
    ASSERT_EQ(Paste(*c, clip, 5, &inserted), QxEditOutcome::Done);
    EXPECT_EQ(inserted, 10);
    const auto after = samples(c);
    ASSERT_EQ(after.size(), 100u);
    EXPECT_EQ(std::vector<std::int32_t>(after.begin() + 5, after.begin() + 15), iota(10, 20));
    EXPECT_EQ(after[15], 5);
    EXPECT_EQ(after[4], 4);
    EXPECT_NEAR(finish(c), f0, 1e-12);
    QxFreehandEdit::ShiftMarkersAfterPaste(markers, 5, 10);
    EXPECT_EQ(markers, (std::set<std::int32_t>{0, 15, 20, 50, 99}));
}

// A paste into a channel of half the sample period writes each sample twice.
TEST_F(FreehandEdit, PasteResamplesToTheDestinationPeriod)
{
    QxChannel* source = channel(20, 2e-6);
    QxChannel* dest = channel(10, 1e-6);
    ASSERT_EQ(QxFreehandEdit::Copy(*source, clip, 4, 6), QxEditOutcome::Done);  // 4, 5, 6
    EXPECT_EQ(clip.GetPasteLength(dest->GetBuffer()), 6);
    ASSERT_EQ(QxFreehandEdit::Paste(*dest, clip, 10), QxEditOutcome::Done);  // at the end
    const auto s = samples(dest);
    EXPECT_EQ(std::vector<std::int32_t>(s.begin() + 10, s.end()), (std::vector<std::int32_t>{4, 4, 5, 5, 6, 6}));
    EXPECT_EQ(clip.GetPasteLength(nullptr), 0);
}

// A refused resize leaves size, Finish and samples as they were; a refused
// copy stops the cut before anything is removed; a multi-record buffer is
// not resized at all.
TEST_F(FreehandEdit, RefusalsChangeNothing)
{
    QxChannel* c = channel(1024);  // one page of samples: a paste needs another
    ASSERT_EQ(QxFreehandEdit::Copy(*c, clip, 0, 9), QxEditOutcome::Done);
    const auto before = samples(c);
    const double f0 = finish(c);
    qx::failNextAllocations(1);
    EXPECT_EQ(QxFreehandEdit::Paste(*c, clip, 50), QxEditOutcome::ResizeFailed);
    qx::failNextAllocations(0);
    EXPECT_EQ(samples(c), before);
    EXPECT_EQ(finish(c), f0);

    QxCutPasteBuffer fresh;  // its first copy allocates
    qx::failNextAllocations(1);
    EXPECT_EQ(QxFreehandEdit::Cut(*c, fresh, 20, 29), QxEditOutcome::CopyFailed);
    qx::failNextAllocations(0);
    EXPECT_EQ(samples(c), before);
    EXPECT_EQ(fresh.GetLength(), 0);

    QxChannel* multi = channel(50, 1e-6, 10);
    const auto multiBefore = samples(multi);
    EXPECT_FALSE(QxFreehandEdit::CanResize(*multi));
    EXPECT_EQ(QxFreehandEdit::Cut(*multi, clip, 1, 5), QxEditOutcome::Nothing);
    EXPECT_EQ(QxFreehandEdit::Paste(*multi, clip, 1), QxEditOutcome::Nothing);
    EXPECT_EQ(samples(multi), multiBefore);
    // Copy takes the current record.
    EXPECT_EQ(QxFreehandEdit::Copy(*multi, clip, 1, 5), QxEditOutcome::Done);
    EXPECT_EQ(clip.GetLength(), 5);
}

// The edits run on the user-interface thread: a buffer another thread holds
// (a transfer) ends them after a bounded wait, with nothing changed.
TEST_F(FreehandEdit, AHeldBufferEndsTheEditWithNothingChanged)
{
    QxChannel* c = channel(100);
    ASSERT_EQ(QxFreehandEdit::Copy(*c, clip, 0, 9), QxEditOutcome::Done);
    const auto before = samples(c);
    const auto held = qx::Event::create(qx::Event::Reset::Manual);
    const auto release = qx::Event::create(qx::Event::Reset::Manual);
    std::thread writer([&] {
        const bool locked = c->GetBuffer()->Lock(kQxLockExclusive, qx::kInfinite);
        held->set();
        release->wait(std::chrono::seconds(20));
        if (locked)
            c->GetBuffer()->Unlock(kQxLockExclusive);
    });
    ASSERT_TRUE(held->wait(std::chrono::seconds(10)).acquired());
    // An edit that waited for the writer would get the buffer once the
    // writer gives up (20 s) and report it done.
    const QxEditOutcome cut = QxFreehandEdit::Cut(*c, clip, 20, 29);
    const QxEditOutcome paste = QxFreehandEdit::Paste(*c, clip, 50);
    release->set();
    writer.join();
    EXPECT_NE(cut, QxEditOutcome::Done);
    EXPECT_NE(paste, QxEditOutcome::Done);
    EXPECT_EQ(samples(c), before);
}

// A reader under shared locks while cuts and pastes loop: every look sees
// a size and samples that belong together (the ramp with a gap that closes
// again), never a resized buffer of undefined content.
TEST_F(FreehandEdit, ReadersNeverSeeAHalfRewrittenBuffer)
{
    QxChannel* c = channel(2000);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, looks{0};
    std::thread reader([&] {
        while (!stop) {
            QxBufferDescriptor d;
            if (!c->GetBuffer()->LockAndGetDescriptor(&d, kQxLockShared, std::chrono::milliseconds(100)))
                continue;
            // Either the whole ramp, or the ramp without 100 .. 199.
            bool ok = d.data != nullptr;
            for (std::int32_t i = 0; ok && i < d.samplesPerRecord; ++i) {
                const std::int32_t want = d.samplesPerRecord == 2000 ? i : (i < 100 ? i : i + 100);
                ok = d.data[i] == want;
            }
            c->GetBuffer()->Unlock(kQxLockShared);
            bad += ok ? 0 : 1;
            ++looks;
        }
    });
    // An edit that found the buffer read all through its bounded wait (the
    // reader takes it again at once) changed nothing and is tried again.
    const qxtest::StressBound bound;
    const auto untilTaken = [&](const auto& edit) {
        QxEditOutcome outcome = edit();
        while (outcome == QxEditOutcome::LockFailed && !bound.passed())
            outcome = edit();
        return outcome;
    };
    // The edits go on until the reader has looked often enough too (on one
    // processor the edits may all run before the reader's first look).
    constexpr int kRounds = 500;
    constexpr int kLooks = 100;
    int rounds = 0;
    QxEditOutcome cut = QxEditOutcome::Done, paste = QxEditOutcome::Done;
    while ((rounds < kRounds || looks.load() < kLooks) && !bound.passed()) {
        cut = untilTaken([&] { return QxFreehandEdit::Cut(*c, clip, 100, 199); });
        if (cut != QxEditOutcome::Done)
            break;
        paste = untilTaken([&] { return QxFreehandEdit::Paste(*c, clip, 100); });
        if (paste != QxEditOutcome::Done)
            break;
        ++rounds;
    }
    stop = true;
    reader.join();
    EXPECT_EQ(cut, QxEditOutcome::Done);
    EXPECT_EQ(paste, QxEditOutcome::Done);
    EXPECT_GE(rounds, kRounds) << "the edits took longer than the safety bound";
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(samples(c), iota(0, 2000));
}

// The system keeps one cut/paste buffer for its whole life.
TEST_F(FreehandEdit, TheSystemKeepsOneBuffer)
{
    QxSystem system;
    QxCutPasteBuffer& a = system.GetCutPasteBuffer();
    EXPECT_EQ(&a, &system.GetCutPasteBuffer());
    QxChannel* c = channel(30);
    ASSERT_EQ(QxFreehandEdit::Copy(*c, a, 0, 4), QxEditOutcome::Done);
    EXPECT_EQ(system.GetCutPasteBuffer().GetLength(), 5);
}
