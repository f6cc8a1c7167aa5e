// The "AWG Input" page of a generator channel: what it shows for each kind
// of waveform, what the user's entries change in the channel's generator
// buffer, the segment grid with the equation parser's editors, and the
// freehand notice.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QTest>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/model/channel.h"
#include "app/signals/genbuffer.h"
#include "app/ui/controls/flexgrid.h"
#include "app/ui/controls/smartedit.h"
#include "app/ui/frame/systemui.h"
#include "app/ui/pages/genparamspage.h"
#include "app/ui/pages/pagetools.h"
#include "components/include/eqparser.h"
#include "platform/module/library.h"
#include "platform/ui/controls.h"
#include "tests/support/gui_test.h"

namespace {

namespace Id = QxGenParamsIds;

// The parser's library, loaded once, for its test hooks.
qx::Library& parserLibrary()
{
    // RTLD_NOW binds the library's symbols while it loads, so a missing one shows as a failed
    // load, which SetUp reports with errorText(). RTLD_NODELETE keeps the code mapped, so a hook
    // fetched by name stays callable.
    static qx::Library lib = qx::Library::load(kEqparserModule, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return lib;
}
void setEditorHook(EqEditorHook hook)
{
    // A failed ASSERT in a helper returns from the helper only; the calling test goes on with the
    // hook not set.
    const auto set = parserLibrary().function<qx_eqparser_set_editor_hook_fn>("qx_eqparser_set_editor_hook");
    ASSERT_TRUE(set);
    set(hook);
}
void failParserCreation(bool fail)
{
    // The switch stays as set until the next call, so a test that turns it on must turn it off
    // again.
    const auto set = parserLibrary().function<qx_eqparser_fail_creation_fn>("qx_eqparser_fail_creation");
    ASSERT_TRUE(set);
    set(fail ? 1 : 0);
}

// The user's answer in the scripted editor: null cancels.
const char* g_answer = nullptr;
// In the order of opening, emptied by SetUp; back() is the latest text.
std::vector<std::string> g_edited;  // the texts the editor was opened on
std::int32_t scriptedEditor(std::int32_t, BSTR text, IEquationParser*, BSTR* result)
{
    // Recorded before the answer is looked at, so a cancelled edit leaves its text here too.
    g_edited.push_back(qx::utf8FromBstr(text));
    if (!g_answer)
        return 0;
    *result = qx::Bstr::fromUtf8(g_answer).copy();
    // The temporary Bstr ends with the statement above, so the caller is handed a copy. A result
    // of 1 goes with a filled text, 0 with an untouched one.
    return 1;
}

// The parameters follow the grid's columns, duration first, while the struct takes the equation
// first. The leading 0 is a length left open: for the duration "100" the buffer is later seen to
// hold 100 there.
QxEquationSegment seg(const char* duration, const char* equation) { return {0, equation, duration, false}; }

// Each test builds a channel that owns its generator buffer, and a page working on a plain pointer
// to that channel. The page must therefore go before the channel wherever either is replaced. The
// parser's editor is replaced by scriptedEditor, so a double click returns at once with g_answer
// instead of waiting for a user.
class GenParamsPage : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        ASSERT_TRUE(parserLibrary()) << parserLibrary().errorText();
        // These globals outlive a test, so an answer left by the one before would otherwise be
        // given here.
        g_answer = nullptr;
        g_edited.clear();
        setEditorHook(&scriptedEditor);
    }
    void TearDown() override
    {
        // The page holds the channel's address, so it goes first; the hook is taken out once no
        // page is left to open an editor.
        page.reset();
        channel.reset();
        setEditorHook(nullptr);
        qxtest::GuiTest::TearDown();
    }
    // A generator channel of the description and its page; the buffer's
    // first publication is waited for.
    void open(QxGenWaveformInfo info, bool published = true)
    {
        channel = std::make_unique<QxChannel>(nullptr, std::make_unique<QxGenBuffer>(std::move(info)));
        // The count shows that something was published, and IsChanged() that no change is still
        // pending; version checks need both. A description that cannot publish must pass false, or
        // the wait would run out and fail the test.
        if (published) {
            ASSERT_TRUE(qxtest::spinUntil([&] { return buffer()->GetPublishCount() > 0 && !buffer()->IsChanged(); }));
        }
        page = std::make_unique<QxGenChannelParametersPrprtDlg>(nullptr);
        ASSERT_TRUE(page->Create(channel.get()));
        page->show();
    }
    QxGenBuffer* buffer() { return dynamic_cast<QxGenBuffer*>(channel->GetBuffer()); }
    QString text(int id) { return qx::ui::itemText(page.get(), id); }
    // Asks whether the control would show if the page did, so the answer doesn't depend on the
    // page itself being on screen.
    bool shown(int id) { return qxtest::control(page.get(), id)->isVisibleTo(page.get()); }
    // Replaces an edit's text and ends it with Enter.
    void enter(int id, const QString& value)
    {
        auto* edit = dynamic_cast<QLineEdit*>(qxtest::control(page.get(), id));
        ASSERT_NE(edit, nullptr);
        qxtest::type(page.get(), id, QString());
        edit->setText(value);
        // The key is delivered before keyClick returns, so the caller can read the edit and the
        // description straight away.
        QTest::keyClick(edit, Qt::Key_Return);
    }
    CMSFlexGrid* grid() { return dynamic_cast<CMSFlexGrid*>(qxtest::control(page.get(), Id::kGrid)); }
    QString cell(int row, int col)
    {
        // Reading moves the grid's current cell to the one read.
        grid()->SetRow(row);
        grid()->SetCol(col);
        return grid()->GetText();
    }
    // Emits the grid's signal directly, without a mouse event, so the current cell doesn't matter.
    // Row 0 is the header, column 1 the duration and column 2 the equation.
    void doubleClick(int row, int col) { emit grid()->cellDoubleClicked(row, col); }

    // Declared before the page: members are destroyed in reverse, so the page goes first even
    // without TearDown's resets.
    std::unique_ptr<QxChannel> channel;
    std::unique_ptr<QxGenChannelParametersPrprtDlg> page;
};

QxGenWaveformInfo standard()
{
    QxGenWaveformInfo info;
    info.waveformType = kWaveformStandard;
    info.shape = kShapeSquare;
    info.sampleCount = 1000;
    // The page shows these fractions as percents: 0.25 as 25, -0.30 as -30 and 0.8 as 80.
    info.duty = 0.25;
    info.offset = -0.30;
    info.amplitude = 0.8;
    return info;
}

QxGenWaveformInfo equations()
{
    QxGenWaveformInfo info;
    info.waveformType = kWaveformEquation;
    // The second duration is no plain number and has inner blanks, so a test can see that the grid
    // keeps the text as typed.
    info.segments = {seg("100", "sin(X/10)"), seg("Ramp_( 50 )", "0")};
    return info;
}

TEST_F(GenParamsPage, ShowsTheGroupsAndValuesOfEachKind)
{
    struct Case {
        std::int32_t type;
        std::vector<int> visible, hidden;
    };
    // Only the listed controls are checked; one found in neither list is left open by this test.
    const Case cases[] = {
        {kWaveformEquation, {Id::kGrid, Id::kAmplitude, Id::kOffset}, {Id::kShape, Id::kDuty, Id::kFileName}},
        {kWaveformFile, {Id::kFileLabel, Id::kFileName, Id::kAmplitude, Id::kOffset}, {Id::kGrid, Id::kDuty}},
        {kWaveformStandard, {Id::kShape, Id::kDuty, Id::kSamples, Id::kAmplitude, Id::kOffset}, {Id::kGrid}},
        {kWaveformEdited, {Id::kNotice}, {Id::kGrid, Id::kShape, Id::kAmplitude, Id::kFileName}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        QxGenWaveformInfo info = c.type == kWaveformEquation ? equations() : standard();
        // There is no edited description to start from: that case begins as a standard waveform
        // and gets its state from MarkFreehandEdited below.
        info.waveformType = c.type == kWaveformEdited ? kWaveformStandard : c.type;
        info.waveformFile = "/no/such/wave.sig";
        open(std::move(info), c.type != kWaveformFile);  // no such file: nothing published
        if (c.type == kWaveformEdited) {
            // The page is built anew after the mark, so this covers what Create finds, not a
            // notice reaching an open page.
            page.reset();
            buffer()->MarkFreehandEdited(4);
            page = std::make_unique<QxGenChannelParametersPrprtDlg>(nullptr);
            ASSERT_TRUE(page->Create(channel.get()));
            page->show();
            EXPECT_EQ(text(Id::kNotice).toStdString(), QxGenChannelParametersPrprtDlg::kNoticeText);
        }
        for (int id : c.visible)
            EXPECT_TRUE(shown(id)) << id;
        for (int id : c.hidden)
            EXPECT_FALSE(shown(id)) << id;
        // open() replaces the channel before the page, so a page left from this round would
        // outlive the channel it points to.
        page.reset();
        channel.reset();
    }

    open(standard());
    EXPECT_EQ(text(Id::kOffset), "-30") << "rounded, not truncated";
    EXPECT_EQ(text(Id::kAmplitude), "80");
    EXPECT_EQ(text(Id::kDuty), "25");
    EXPECT_EQ(text(Id::kSamples), "1000");
    EXPECT_EQ(qx::ui::item<QComboBox>(page.get(), Id::kShape)->currentText(), "Square");
    page.reset();
    channel.reset();

    open(equations());
    EXPECT_EQ(grid()->GetRows(), 4) << "header, two segments, the entry row";
    EXPECT_EQ(cell(0, 1), "Duration");
    // A filled cell shows its text after one blank; the entry row further down has its number but
    // an empty duration without the blank.
    EXPECT_EQ(cell(1, 1), " 100");
    EXPECT_EQ(cell(2, 2), " 0");
    EXPECT_EQ(cell(3, 0), "3");
    EXPECT_EQ(cell(3, 1), "");
}

TEST_F(GenParamsPage, EntriesCallOnlyTheSettersOfChangedValues)
{
    open(standard());
    // open() has waited for the publication, so a later difference can only come from the entries.
    const std::int64_t version = buffer()->GetCurrentVersion();
    enter(Id::kAmplitude, "80");
    EXPECT_FALSE(buffer()->IsChanged()) << "unchanged values call no setter";
    EXPECT_EQ(buffer()->GetCurrentVersion(), version);

    // Values are limited; the edit shows the limit.
    enter(Id::kAmplitude, "150");
    // 150 is cut to 100 percent and stored as 1.0. The offset has a wider range: -250 becomes
    // -200, stored as -2.0.
    EXPECT_EQ(text(Id::kAmplitude), "100");
    EXPECT_DOUBLE_EQ(buffer()->GetDescription().amplitude, 1.0);
    enter(Id::kOffset, "-250");
    EXPECT_EQ(text(Id::kOffset), "-200");
    EXPECT_DOUBLE_EQ(buffer()->GetDescription().offset, -2.0);
    enter(Id::kSamples, "5000000");
    EXPECT_EQ(buffer()->GetDescription().sampleCount, 1'000'000);

    // A text without a number: one beep, the stored value, nothing set.
    // (The worker rebuilds the shape's segments meanwhile: the values
    // are compared.)
    const auto values = [&] {
        const QxGenWaveformInfo d = buffer()->GetDescription();
        // The tuple holds copies of the values, so it stays valid after the local description is
        // gone.
        return std::tuple(d.amplitude, d.offset, d.duty, d.sampleCount, d.shape);
    };
    const auto before = values();
    // Compared as a difference, since the entries above may have beeped as well.
    const int beeps = qxtest::messages().beeps();
    enter(Id::kDuty, "abc");
    EXPECT_EQ(qxtest::messages().beeps(), beeps + 1);
    EXPECT_EQ(text(Id::kDuty), "25");
    EXPECT_EQ(values(), before);

    // An arrow applies its step at once, limited at the range's ends.
    qxtest::clickSpin(page.get(), Id::kAmplitudeSpin, true);
    // The amplitude already stands at its limit of 100 from the entry above, so the step up has no
    // effect; the duty has room and goes from 25 to 26.
    EXPECT_EQ(text(Id::kAmplitude), "100");
    qxtest::clickSpin(page.get(), Id::kDutySpin, true);
    EXPECT_EQ(text(Id::kDuty), "26");
    EXPECT_DOUBLE_EQ(buffer()->GetDescription().duty, 0.26);
    qxtest::clickSpin(page.get(), Id::kDutySpin, false);
    EXPECT_DOUBLE_EQ(buffer()->GetDescription().duty, 0.25);

    // The samples edit checked as it loses the focus.
    qxtest::type(page.get(), Id::kSamples, QString());
    // No Return follows, so the text is still unchecked here; the focus event sent by hand has to
    // trigger the check, which raises 1 to the minimum of 2.
    qx::ui::setItemText(page.get(), Id::kSamples, "1");
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(qxtest::control(page.get(), Id::kSamples), &out);
    EXPECT_EQ(text(Id::kSamples), "2");
    EXPECT_EQ(buffer()->GetDescription().sampleCount, 2);

    // The shape list: the user's choice only.
    qxtest::select(page.get(), Id::kShape, kShapeTriangle);
    EXPECT_EQ(buffer()->GetDescription().shape, kShapeTriangle);
}

TEST_F(GenParamsPage, GridDoubleClicksEditSegmentsThroughTheParser)
{
    open(equations());
    // The entry row's Duration: a new segment with equation "0", a new
    // entry row.
    g_answer = "20";
    // With a header and two segments, row 3 is the entry row.
    doubleClick(3, 1);
    EXPECT_EQ(g_edited, std::vector<std::string>{""});
    EXPECT_EQ(cell(3, 1), " 20");
    EXPECT_EQ(grid()->GetRows(), 5);
    EXPECT_EQ(cell(4, 0), "4");
    auto segments = buffer()->GetSegments();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[2].duration, "20");
    EXPECT_EQ(segments[2].equation, "0");
    // The first member is the length in samples worked out from "100"; seg() had left it 0.
    EXPECT_EQ(segments[0], (QxEquationSegment{100, "sin(X/10)", "100", false})) << "the others as they were";

    // An equation: the editor opens on the text without the blank.
    g_answer = "cos(X)";
    doubleClick(1, 2);
    EXPECT_EQ(g_edited.back(), "sin(X/10)");
    EXPECT_EQ(buffer()->GetSegments()[0].equation, "cos(X)");

    // Cancel changes nothing.
    g_answer = nullptr;
    const std::int64_t version = buffer()->GetCurrentVersion();
    // The cos(X) edit has to be finished first, or its pending change would be taken for one made
    // by the cancelled click. The version was read before this wait and may move during it, hence
    // only "not lower" below.
    ASSERT_TRUE(qxtest::spinUntil([&] { return !buffer()->IsChanged(); }));
    doubleClick(2, 1);
    EXPECT_EQ(cell(2, 1), " Ramp_( 50 )");
    EXPECT_FALSE(buffer()->IsChanged());
    EXPECT_GE(buffer()->GetCurrentVersion(), version);
}

TEST_F(GenParamsPage, WithoutAParserCellsStayAndTheUserIsToldOnce)
{
    channel = std::make_unique<QxChannel>(nullptr, std::make_unique<QxGenBuffer>(equations()));
    // The failure is on for the page's constructor alone, which is where the page gets its parser.
    // open() can't be used here, as it constructs and creates the page in one go.
    failParserCreation(true);
    page = std::make_unique<QxGenChannelParametersPrprtDlg>(nullptr);
    failParserCreation(false);
    ASSERT_TRUE(page->Create(channel.get()));
    page->show();
    const auto segments = buffer()->GetSegments();
    // One message is expected for two double clicks: the second must stay silent.
    qxtest::messages().expect(qx::IDOK, QxGenChannelParametersPrprtDlg::kNoParserText);
    doubleClick(1, 2);
    doubleClick(1, 1);
    EXPECT_EQ(cell(1, 2), " sin(X/10)");
    EXPECT_EQ(cell(1, 1), " 100");
    EXPECT_EQ(buffer()->GetSegments(), segments);
    EXPECT_TRUE(g_edited.empty());
}

TEST_F(GenParamsPage, TheFreehandHintReachesOnlyALivingPage)
{
    open(standard());
    QxSystemUi ui(nullptr);
    ui.ShowFreehandNotice(channel.get());
    EXPECT_TRUE(shown(Id::kNotice));
    EXPECT_FALSE(shown(Id::kShape));
    EXPECT_FALSE(qxtest::control(page.get(), Id::kAmplitude)->isEnabled());
    page.reset();
    // The channel is still alive, so the lookup by channel must notice that its page is gone; the
    // notice after it relies on that.
    EXPECT_EQ(QxGenParametersPageOf(channel.get()), nullptr);
    ui.ShowFreehandNotice(channel.get());  // reaches nothing
}

TEST_F(GenParamsPage, TheSlotMakesPagesForGeneratorChannelsOnly)
{
    QxPageTable table;
    // The registration is declared after the table and so ends before it.
    std::unique_ptr<QxPageRegistration> registration = QxRegisterGenParametersPage(table);
    ASSERT_TRUE(registration->Registered());
    channel = std::make_unique<QxChannel>(nullptr, std::make_unique<QxGenBuffer>(standard()));
    QWidget parent;
    QxPageOwner owner;
    owner.channel = channel.get();
    std::unique_ptr<IQxTablePage> made = table.Make(QxPageSlot::AwgInput, &parent, owner);
    ASSERT_NE(made, nullptr);
    // A page made through the table is found by its channel just like one created directly.
    EXPECT_EQ(QxGenParametersPageOf(channel.get()), dynamic_cast<QxGenChannelParametersPrprtDlg*>(made.get()));
    QxChannel plain;
    owner.channel = &plain;
    // The slot has its factory, but a channel without a generator buffer gets null instead of a
    // page.
    EXPECT_EQ(table.Make(QxPageSlot::AwgInput, &parent, owner), nullptr);
    made.reset();
}

}  // namespace
