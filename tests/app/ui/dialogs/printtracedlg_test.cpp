// "Print Trace Colors": the rows of a scope display and of a view of source
// buffers, the colour change of the selected row, and the rows' pixels.
#include <gtest/gtest.h>

#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <filesystem>

#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/systemview.h"
#include "app/model/tracecolors.h"
#include "app/signals/directbuffer.h"
#include "app/ui/dialogs/printtracedlg.h"
#include "components/include/bufcore_core.h"
#include "platform/gfx/gfx.h"
#include "platform/paths/paths.h"
#include "platform/ui/controls.h"
#include "tests/support/gui_test.h"

namespace {

// Checks which traces the print colour dialog lists, how it changes a channel's print colour and
// how its rows are painted. Channels are built from small signal files written through the buffer
// component, and the fixture owns them. A view hands them to the dialog either as the traces of a
// scope display or as source buffers. The colours live in the channels, so a test sets them there
// before opening the dialog and reads them there afterwards. Handlers are queued before the modal
// call that they drive.
constexpr std::int32_t kAll = 2147483647;

// Writes a short one-record signal for a channel to load. A failed ASSERT leaves only this
// function, so addChannel still goes on to construct its channel.
void writeSignalFile(const std::filesystem::path& path)
{
    qx::ComPtr<ITarnBuffer> b;
    ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, b.putVoid()),
              S_OK);
    b->put_Type(dtInt32);
    b->put_SampleBits(12);
    b->put_Min(-1.0);
    b->put_Max(1.0);
    b->put_Start(0);
    b->put_Finish(1e-6);
    b->put_Resolution(2048);
    b->put_Records(1);
    b->put_Size(100);
    // The temporary string lives until the end of the full expression, so the pointer from get()
    // stays valid throughout SaveAs.
    ASSERT_EQ(b->SaveAs(qx::Bstr::fromUtf8(path.string()).get()), S_OK);
}

// A view whose traces come from source buffers (as the spectrum view's).
class SourceView final : public qx::ui::View, public IQxTraceSourceView {
public:
    // Plain pointers that own nothing here: the channels they come from must outlive the dialog. A
    // null entry stands for a trace without a channel.
    std::vector<IDirectQuillscanBuffer*> sources;
    std::vector<IDirectQuillscanBuffer*> GetTraceSources() const override { return sources; }
    void onUpdate(qx::ui::View*, std::intptr_t, void*) override {}
};

class PrintTraceColors : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        // Signal files are named only by index (c0.sig, c1.sig), so each test needs a folder of
        // its own.
        dir = qx::makeTempDir("printcolors");
    }
    // The channels are destroyed first, while the base fixture is still up; left to the
    // destructor, they would go only after its TearDown.
    void TearDown() override
    {
        channels.clear();
        QxResetTraceColors();
        qxtest::GuiTest::TearDown();
    }
    // The file index is the number of channels so far. The returned pointer stays valid when the
    // vector grows, since only the owning pointers move, not the channels.
    QxChannel* addChannel()
    {
        const auto path = dir / ("c" + std::to_string(channels.size()) + ".sig");
        writeSignalFile(path);
        channels.push_back(std::make_unique<QxChannel>(nullptr, path.string(), 1, kAll, kAll, kAll));
        return channels.back().get();
    }
    // Runs the dialog for `view`, handing it to `drive`.
    void run(qx::ui::View* view, std::function<void(QxPrintTraceDlg&)> drive)
    {
        qxtest::expectModal([drive](QDialog& d) {
            // The queued handler receives whichever dialog opens next, so the cast also proves
            // that it is this one.
            auto* dlg = dynamic_cast<QxPrintTraceDlg*>(&d);
            ASSERT_NE(dlg, nullptr);
            drive(*dlg);
        });
        QxPrintTraceDlg dlg(view);
        dlg.doModal();
    }
    // The first column's texts, from the top row down.
    static std::vector<std::string> names(QxPrintTraceDlg& d)
    {
        std::vector<std::string> out;
        for (int i = 0; i < d.List()->RowCount(); ++i)
            out.push_back(d.List()->topLevelItem(i)->text(0).toStdString());
        return out;
    }
    static void click(QxPrintTraceDlg& d, int id) { qx::ui::item<QPushButton>(&d, id)->click(); }

    std::filesystem::path dir;
    std::vector<std::unique_ptr<QxChannel>> channels;
};

}  // namespace

TEST_F(PrintTraceColors, RowsOfAScopeDisplayAreItsVisibleTraces)
{
    QxChannel* a = addChannel();
    QxChannel* b = addChannel();
    QxChannel* c = addChannel();
    // A local, so it is gone before TearDown destroys the channels whose traces it shows.
    QxDisplay display(nullptr);
    display.AddChannelTrace(a, true);
    display.AddChannelTrace(b, false);  // hidden: no row
    display.AddChannelTrace(c, true);
    // The rows are asked for without a dialog first; the open dialog must then list the same names
    // in the same order. Leaving out the hidden trace moves `c` up to index 1.
    const auto rows = QxPrintTraceRows(&display);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].channel, a);
    EXPECT_EQ(rows[1].channel, c);
    EXPECT_EQ(rows[0].name, display.FindTrace(a)->GetChannelName(false));
    run(&display, [&](QxPrintTraceDlg& d) {
        EXPECT_EQ(names(d), (std::vector<std::string>{rows[0].name, rows[1].name}));
        EXPECT_EQ(d.List()->headerItem()->text(0), "Trace");
        EXPECT_EQ(d.List()->headerItem()->text(1), "Color");
        EXPECT_EQ(d.List()->header()->sectionSize(0), 72);
        EXPECT_EQ(d.List()->header()->sectionSize(1), 70);
        click(d, QxPrintTraceIds::kContinue);
    });
}

// The view's command runs the dialog, then redraws the view.
TEST_F(PrintTraceColors, TheCommandRedrawsTheViewAfterwards)
{
    // Counts its repaints and has no sources, so the dialog opens with an empty list, which is
    // enough to check the order of the two steps.
    struct Counting final : IQxSystemView, IQxTraceSourceView {
        int repaints = 0;
        QxViewKind GetViewKind() const override { return QxViewKind::SpectrumView; }
        void Repaint() override { ++repaints; }
        std::vector<IDirectQuillscanBuffer*> GetTraceSources() const override { return {}; }
        void onUpdate(qx::ui::View*, std::intptr_t, void*) override {}
    } view;
    qxtest::expectModal([&](QDialog& d) {
        // Zero while the dialog is open and one after the command returns: together the checks
        // prove that the redraw comes once, after the dialog.
        EXPECT_EQ(view.repaints, 0);
        click(*dynamic_cast<QxPrintTraceDlg*>(&d), QxPrintTraceIds::kContinue);
    });
    QxShowPrintTraceColors(&view);
    EXPECT_EQ(view.repaints, 1);
}

TEST_F(PrintTraceColors, ChangeSetsThePrintColourOfTheSelectedRow)
{
    QxChannel* a = addChannel();
    QxChannel* b = addChannel();
    SourceView view;
    view.sources = {a->GetBuffer(), nullptr, b->GetBuffer()};  // a trace without channel: no row
    a->SetPrintColor(0x000000FF);
    b->SetPrintColor(0x0000FF00);
    run(&view, [&](QxPrintTraceDlg& d) {
        // Three sources but two rows: the null one is skipped, so row 1 belongs to `b`, not to the
        // second source.
        ASSERT_EQ(d.List()->RowCount(), 2);
        // No selection: nothing.
        click(d, QxPrintTraceIds::kChange);
        d.List()->topLevelItem(1)->setSelected(true);
        // Queues the answer of the colour dialog that the next click on Change opens. The click
        // without a selection had none queued.
        qxtest::dialogs().expectColor(QColor(0x10, 0x20, 0x30));
        click(d, QxPrintTraceIds::kChange);
        // Red sits in the lowest byte: 0x10 + (0x20 << 8) + (0x30 << 16) gives 0x00302010. The
        // channel has the colour as soon as it is picked, before Continue is clicked.
        EXPECT_EQ(b->GetPrintColor(), 0x00302010u);
        EXPECT_EQ(a->GetPrintColor(), 0x000000FFu);
        qxtest::dialogs().expectColor(std::nullopt);  // cancelled: kept
        click(d, QxPrintTraceIds::kChange);
        EXPECT_EQ(b->GetPrintColor(), 0x00302010u);
        click(d, QxPrintTraceIds::kContinue);
    });
}

// Row pixels: white, grey when selected, the print colour's 2-pixel line
// across the "Color" column at the row's middle.
TEST_F(PrintTraceColors, RowsDrawAsSpecified)
{
    QxChannel* a = addChannel();
    QxChannel* b = addChannel();
    a->SetPrintColor(0x000000FF);  // red
    b->SetPrintColor(0x00FF0000);  // blue
    QxTraceListCtrl list;
    list.resize(200, 120);
    ASSERT_TRUE(list.AddRow("Ch 1", a));
    // The third argument adds the row already selected, which gives it the grey background checked
    // below.
    ASSERT_TRUE(list.AddRow("A name of thirty characters!!", b, true));
    // Only the viewport is grabbed, because visualItemRect counts from its corner; a picture of
    // the whole list would be shifted by the header.
    const QImage img = qxtest::grab(list.viewport());
    const QRect r0 = list.visualItemRect(list.topLevelItem(0));
    const QRect r1 = list.visualItemRect(list.topLevelItem(1));
    // Five pixels into the "Color" column, clear of its left edge.
    const int col1 = list.header()->sectionPosition(1) + 5;
    // One pixel below the row's top shows the background, away from the line in the middle.
    EXPECT_EQ(QColor(img.pixel(col1, r0.top() + 1)), QColor(Qt::white));
    EXPECT_EQ(QColor(img.pixel(col1, r1.top() + 1)), QColor(192, 192, 192));
    const int mid0 = r0.top() + r0.height() / 2;
    // Counts the pure red pixels in one column of the row. A line with softened edges would leave
    // mixed colours and miss the count of two.
    int red = 0;
    for (int y = r0.top(); y <= r0.bottom(); ++y)
        red += QColor(img.pixel(col1, y)) == QColor(255, 0, 0);
    EXPECT_EQ(red, 2);
    EXPECT_EQ(QColor(img.pixel(col1, mid0)), QColor(255, 0, 0));
    // The selected row's line keeps its own colour: pure blue, with no grey mixed in.
    EXPECT_EQ(QColor(img.pixel(col1, r1.top() + r1.height() / 2)), QColor(0, 0, 255));
    QPalette pal = list.palette();
    EXPECT_EQ(pal.color(QPalette::Base), QColor(Qt::white));
}
