// The signal-file dialogs: the partial-load dialog and the file preview.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <filesystem>
#include <fstream>

#include "app/ui/sigdialogs.h"
#include "components/include/bufcore_core.h"
#include "platform/com/com.h"
#include "platform/com/object.h"
#include "platform/ui/controls.h"
#include "tests/support/gui_test.h"

namespace {

namespace Id = QxPartialLoadIds;
namespace fs = std::filesystem;

// Drives two signal-file dialogs with real widgets and real files. The partial-load tests write
// numbers into the fields, let the dialog correct them, and read back both the fields and the
// selection derived from them. The preview tests first save a file through the buffer object, then
// have the preview read it back, and compare its texts, its pixels and its size limit with what
// was written. Temporary folders carry the process id, so that test processes running side by side
// do not share files.
class SigDialogs : public qxtest::GuiTest {};

// The fallback -99999 is a value no test expects, so a field that holds no number fails the
// comparison instead of passing as 0.
std::int64_t field(QWidget& d, int id) { return qx::ui::itemInt(&d, id).value_or(-99999); }

TEST_F(SigDialogs, PartialLoadClampsTheSelection)
{
    // The inputs are followed by the values the fields must show after validation. A selection
    // costs (end - start) * records samples: -100 to 400 over 10 records is 5000 and just fits,
    // while -100 to 900 is 10000 and is refused with its fields unchanged. Out-of-range input is
    // corrected and accepted: a start of 900 becomes 899 so that one sample remains, and a first
    // record of 40 becomes 10, which leaves room for a single record.
    struct Case {
        const char* name;
        std::int64_t start, end, first, records;
        std::int64_t wantStart, wantEnd, wantFirst, wantRecords;
        bool ok;
    } cases[] = {
        {"whole", -100, 900, 1, 10, -100, 900, 1, 10, false},    // 10000 samples > limit 5000
        {"fits", -100, 400, 1, 10, -100, 400, 1, 10, true},      // 5000
        {"end before start", 50, 20, 1, 1, 50, 51, 1, 1, true},  // end := start + 1
        {"start too early", -500, 10, 1, 1, -100, 10, 1, 1, true},
        {"start at end", 900, 900, 1, 1, 899, 900, 1, 1, true},
        {"first beyond last", 0, 10, 40, 5, 0, 10, 10, 1, true},  // the last record, one record
        {"no records", 0, 10, 2, 0, 0, 10, 2, 1, true},
    };
    for (const Case& c : cases) {
        // Ten records, 100 samples before and 900 after the trigger, and a limit of 5000 samples.
        // The file range is therefore -100 to 900.
        QxPartialLoadDlg d(10, 100, 900, 5000);
        d.create();
        qx::ui::setItemInt(&d, Id::kStart, c.start);
        qx::ui::setItemInt(&d, Id::kEnd, c.end);
        qx::ui::setItemInt(&d, Id::kFirstRecord, c.first);
        qx::ui::setItemInt(&d, Id::kRecords, c.records);
        // Validate writes the corrected values back into the fields, so it has to run before they
        // are read below.
        EXPECT_EQ(d.Validate(), c.ok) << c.name;
        EXPECT_EQ(field(d, Id::kStart), c.wantStart) << c.name;
        EXPECT_EQ(field(d, Id::kEnd), c.wantEnd) << c.name;
        EXPECT_EQ(field(d, Id::kFirstRecord), c.wantFirst) << c.name;
        EXPECT_EQ(field(d, Id::kRecords), c.wantRecords) << c.name;
        EXPECT_EQ(qx::ui::item(&d, qx::IDOK)->isEnabled(), c.ok) << c.name;
        // The start field counts from the trigger and is negative before it, while pre counts
        // backwards: start -100 gives pre 100, and start 50 gives pre -50.
        const auto s = d.GetSelection();
        EXPECT_EQ(s.pre, -c.wantStart) << c.name;
        EXPECT_EQ(s.post, c.wantEnd) << c.name;
        d.close();
    }
}

TEST_F(SigDialogs, PartialLoadOpensWithTheFileValuesAndSpins)
{
    // The limit of 1 << 20 samples is shown as 1 M, so M means 1048576 here. The selected size is
    // 900 - (-100) = 1000 samples for the one record.
    QxPartialLoadDlg d(1, 100, 900, 1 << 20);
    ASSERT_TRUE(d.create());
    EXPECT_EQ(field(d, Id::kFileStart), -100);
    EXPECT_EQ(field(d, Id::kFileEnd), 900);
    EXPECT_EQ(field(d, Id::kStart), -100);
    EXPECT_EQ(qx::ui::itemText(&d, Id::kMaximumSize), "1 M Samples");
    EXPECT_EQ(qx::ui::itemText(&d, Id::kSelectedSize), "1000 Samples");
    // A single record: the record fields are disabled.
    EXPECT_FALSE(qx::ui::item(&d, Id::kFirstRecord)->isEnabled());
    EXPECT_FALSE(qx::ui::item(&d, Id::kRecordsSpin)->isEnabled());
    // The up arrow reports a negative step, which increases the field.
    qxtest::clickSpin(&d, Id::kStartSpin, true);
    EXPECT_EQ(field(d, Id::kStart), -99);
    qxtest::clickSpin(&d, Id::kEndSpin, true);
    EXPECT_EQ(field(d, Id::kEnd), 900);  // clamped to the file
    d.close();
}

// Saves a test signal through the buffer's COM interface. A failed ASSERT leaves just this
// function, so the caller carries on and fails at its own checks.
void WriteSignal(const fs::path& file, int size, int records)
{
    qx::ComPtr<ITarnBuffer> b;
    ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, b.putVoid()),
              S_OK);
    b->put_Type(32);
    b->put_SampleBits(12);
    b->put_Resolution(2048);
    b->put_Min(-1);
    b->put_Max(1);
    ASSERT_EQ(b->put_Size(size), S_OK);
    ASSERT_EQ(b->put_Records(records), S_OK);
    b->put_Start(0);
    b->put_Finish(size * 1e-6);
    b->put_Comment(qx::Bstr::fromUtf8("the comment").get());
    // The data address arrives as an integer. Size and records are set before it is fetched,
    // because the loop below writes size * records values through it.
    std::intptr_t base = 0;
    b->get_BaseData(&base);
    auto* data = reinterpret_cast<std::int32_t*>(base);
    // A sawtooth from -100 to 99 that repeats after 200 samples: i = 0 gives -100, i = 199 gives
    // 99 and i = 200 starts over.
    for (int i = 0; i < size * records; ++i)
        data[i] = (i % 200) - 100;
    ASSERT_EQ(b->SaveAs(qx::Bstr::fromUtf8(file.string()).get()), S_OK);
}

TEST_F(SigDialogs, PreviewDrawsAndDescribesTheFile)
{
    const fs::path dir = fs::temp_directory_path() / ("qx_sigdialogs_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    WriteSignal(dir / "small.sig", 1000, 2);
    QxPreview preview;
    preview.resize(200, 100);
    QImage image(200, 100, QImage::Format_RGB32);
    // The white background makes the later checks meaningful: black and yellow pixels can come
    // from the preview's drawing alone.
    image.fill(Qt::white);
    {
        QPainter p(&image);
        preview.SetFile((dir / "small.sig").string());
        EXPECT_TRUE(preview.DrawPreview(&p, QRect(0, 0, 200, 100)));
    }
    EXPECT_FALSE(preview.ShowedTooLarge());
    EXPECT_EQ(preview.GetSamplesText(), "Number of Samples:\t\t1000");
    EXPECT_EQ(preview.GetRecordsText(), "Number of Records:\t\t2");
    EXPECT_EQ(preview.GetFormatText(), "Sample Format:\t\t\t12 bit");
    EXPECT_EQ(preview.GetBytesText(), "Bytes per Sample:\t\t2");
    EXPECT_EQ(preview.GetComment(), "the comment");
    EXPECT_EQ(image.pixel(100, 3), QColor(Qt::black).rgb());  // the drawing area is black
    // Any yellow pixel will do, as the search does not depend on where the trace lies.
    bool yellow = false;
    for (int x = 0; x < 200 && !yellow; ++x)
        for (int y = 0; y < 100 && !yellow; ++y)
            yellow = image.pixel(x, y) == QColor(255, 255, 0).rgb();
    EXPECT_TRUE(yellow);

    // Hostile names: a pattern, a folder, a missing file, not a signal file.
    std::ofstream(dir / "junk.sig") << "not a signal file";
    // The preview still holds the values of small.sig at first. After each failure the label has
    // to stand without a number, so nothing of the earlier file is left on show.
    for (const fs::path& bad : {dir / "*.sig", dir, dir / "missing.sig", dir / "junk.sig"}) {
        preview.SetFile(bad.string());
        EXPECT_FALSE(preview.DrawPreview(nullptr, QRect(0, 0, 10, 10))) << bad;
        EXPECT_EQ(preview.GetSamplesText(), "Number of Samples:\t\t") << bad;
    }
    fs::remove_all(dir);
}

TEST_F(SigDialogs, PreviewOfALargeFileShowsTheHeaderOnly)
{
    const fs::path dir = fs::temp_directory_path() / ("qx_sigdialogs_big_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Exactly 64 MB is previewed fully; one byte more shows the header.
    const int size = int((QxPreview::kMaxPreviewBytes - 512) / 2);
    // The header takes 512 bytes and a stored sample 2, so 64 MB holds (67108864 - 512) / 2 =
    // 33554176 samples. The size check that follows guards this sum, since the test depends on
    // hitting the limit exactly.
    WriteSignal(dir / "big.sig", size, 1);
    ASSERT_EQ(fs::file_size(dir / "big.sig"), QxPreview::kMaxPreviewBytes);
    QxPreview preview;
    preview.SetFile((dir / "big.sig").string());
    EXPECT_TRUE(preview.DrawPreview(nullptr, QRect(0, 0, 10, 10)));
    EXPECT_FALSE(preview.ShowedTooLarge());
    {
        // The inner block closes the stream, so the added byte is in the file before the preview
        // looks at it again.
        std::ofstream grow(dir / "big.sig", std::ios::app | std::ios::binary);
        grow.put('\0');
    }
    QImage image(300, 100, QImage::Format_RGB32);
    QPainter p(&image);
    // SetFile is not called again: drawing has to notice the new size by itself. It still returns
    // true, because showing the header counts as success.
    EXPECT_TRUE(preview.DrawPreview(&p, QRect(0, 0, 300, 100)));
    EXPECT_TRUE(preview.ShowedTooLarge());
    // The count comes from the header, so the extra byte at the end does not alter it.
    EXPECT_EQ(preview.GetSamplesText(), "Number of Samples:\t\t" + std::to_string(size));
    p.end();
    fs::remove_all(dir);
}

}  // namespace
