// The spectrum frame's status bar and the view's event sink: cursor
// readings and their difference, pane colours and layout, the sink's events
// from the real control, and the Show status bar command.
#include <QApplication>

#include "app/core/helpers.h"
#include "platform/ui/command.h"
#include "tests/app/display/fft_fixture.h"
#include "tests/app/display/fft_standin.h"

namespace spectrumtest {
namespace {

QString Eng(double v) { return QString::fromStdString(FormatEngineeringValue(v, "Hz")); }

std::vector<QString> Texts(const CAxStatusBar& bar)
{
    std::vector<QString> out;
    for (const auto& p : bar.Panes())
        out.push_back(p.text);
    return out;
}

TEST_F(SpectrumTest, CursorReadingsAndTheirDifferenceFollowTheCursors)
{
    OpenView();
    CAxStatusBar& bar = *frame->StatusBar();
    const QString centre = bar.CenterText();
    const QString span = bar.SpanText();
    EXPECT_EQ(Texts(bar), (std::vector<QString>{centre, span}));

    const struct {
        int index;
        double position, value;
        std::uint32_t colour;
        std::vector<QString> panes;
    } rows[] = {
        {0, 1000, -20, 0x0000FF, {centre, span, Eng(1000) + ",-20.00 dB"}},
        {1,
         3000,
         -26,
         0x00FF00,
         {centre, span, Eng(1000) + ",-20.00 dB", Eng(3000) + ",-26.00 dB", Eng(2000) + ",-6.00 dB"}},
        // Cursor 0 is not shown: its pane and the difference go.
        {0, 1000, -20, CAxStatusBar::kHidden, {centre, span, Eng(3000) + ",-26.00 dB"}},
        // An index other than 0 and 1 stores nothing.
        {2, 5000, -1, 0x0000FF, {centre, span, Eng(3000) + ",-26.00 dB"}},
    };
    for (const auto& r : rows) {
        bar.UpdateCursor(r.index, r.position, r.value, r.colour);
        EXPECT_EQ(Texts(bar), r.panes) << r.index;
    }
    // The difference keeps its last text while a cursor is hidden.
    EXPECT_EQ(bar.DifferenceText(), Eng(2000) + ",-6.00 dB");
    const auto panes = bar.Panes();
    EXPECT_EQ(panes[2].textColour, 0x00FF00u);
    // Pane by pane from 5 pixels on, 5 pixels apart, the first one 2 wider
    // than its text and the others 7.
    EXPECT_EQ(panes[0].edge.left(), 5);
    for (std::size_t i = 1; i < panes.size(); ++i)
        EXPECT_EQ(panes[i].edge.left(), panes[i - 1].edge.right() + 1 + 5);
    EXPECT_EQ(panes[0].fill, panes[0].edge.adjusted(1, 1, -1, -1));
    EXPECT_EQ(panes[1].fill, panes[1].edge.adjusted(0, 1, 0, -1));
}

TEST_F(SpectrumTest, PanesAreFilledWithTheBackgroundAndWrittenInItsComplement)
{
    OpenView();
    CAxStatusBar& bar = *frame->StatusBar();
    EXPECT_EQ(bar.PaneColour(), 0u);  // the control's first background
    view->SetBackColor(0xFFFFFF);
    EXPECT_EQ(bar.PaneColour(), 0xFFFFFFu);
    bar.UpdateCursor(0, 1000, -20, 0x0000FF);
    bar.UpdateCursor(1, 2e-6, -3, 0x00FF00);
    const auto panes = bar.Panes();
    ASSERT_EQ(panes.size(), 5u);
    for (std::size_t i : {0u, 1u, 4u})
        EXPECT_EQ(panes[i].textColour, 0x000000u) << i;
    // The display font shows the micro sign at "<".
    EXPECT_TRUE(panes[3].text.startsWith("2.00 <Hz")) << panes[3].text.toStdString();
    EXPECT_TRUE(panes[0].bold && panes[1].bold && !panes[2].bold);

    QImage img(bar.size(), QImage::Format_RGB32);
    bar.render(&img);
    for (const auto& p : panes) {
        // The fill's corners (the text is centred away from them).
        EXPECT_EQ(img.pixel(p.fill.left(), p.fill.top()), qRgb(255, 255, 255));
        EXPECT_EQ(img.pixel(p.fill.right(), p.fill.bottom()), qRgb(255, 255, 255));
        // The sunken edge: shadow at the top left.
        EXPECT_EQ(img.pixel(p.edge.left(), p.edge.top()), qx::systemColor(qx::SysColorButtonShadow).rgb());
    }
    // Between the panes: the button face.
    EXPECT_EQ(img.pixel(panes[1].edge.left() - 2, img.height() / 2), qx::systemColor(qx::SysColorButtonFace).rgb());
}

TEST_F(SpectrumTest, TheSinkFeedsTheBarFromTheControlsEvents)
{
    QxChannel* a = AddFileChannel(256);
    OpenView();
    Compute(Add(a));
    Settle();
    CAxStatusBar& bar = *frame->StatusBar();
    EXPECT_EQ(bar.SpanText(), " Span: " + Eng(view->GetHorizontalSpan()) + " ");
    EXPECT_EQ(bar.CenterText(), " Center: " + Eng(view->GetHorizontalCenter()) + " ");

    // A cursor shown and painted: its pane in its trace's colour.
    view->runCommand(kCmdCursor1);
    Picture();
    EXPECT_EQ(bar.CursorColour(0), a->GetColor());
    EXPECT_TRUE(bar.CursorText(0).endsWith(" dB"));
    EXPECT_EQ(bar.CursorColour(1), CAxStatusBar::kHidden);

    // A zoom of the control: the new span and centre.
    const QString before = bar.SpanText();
    qxtest::click(view->GetControlWindow(), 59955);
    EXPECT_NE(bar.SpanText(), before);
    EXPECT_EQ(bar.SpanText(), " Span: " + Eng(view->GetHorizontalSpan()) + " ");

    // A cursor whose level cannot be read is grey and reads no level, nor
    // does the difference then (the frequencies' alone).
    auto cursor = UnreadableCursor::create();
    view->GetSink()->OnCursorPositionChanged(1, cursor->primary());
    EXPECT_EQ(bar.CursorColour(1), CAxSink::kUnreadableColour);
    EXPECT_EQ(bar.CursorText(1), Eng(1500));
    EXPECT_FALSE(bar.DifferenceText().contains("dB")) << bar.DifferenceText().toStdString();

    // The other events are not answered.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(view->GetSink()->Invoke(dispid::tracelet::VerticalLabelUpdate, GUID_NULL, 0, DISPATCH_METHOD, &none,
                                      nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

TEST_F(SpectrumTest, ShowStatusBarTogglesTheBarAndItsCheck)
{
    OpenView();
    const auto check = [&] {
        qx::ui::RecordingCmdUI ui(kCmdStatusBar);
        frame->runUpdate(ui);
        return ui.check;
    };
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(frame->runCommand(kCmdStatusBar));
    EXPECT_TRUE(frame->StatusBar()->isHidden());
    EXPECT_EQ(check(), 0);
    frame->runCommand(kCmdStatusBar);
    EXPECT_FALSE(frame->StatusBar()->isHidden());
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(qxtest::control(frame.data(), CAxStatusBar::kControlId), frame->StatusBar());
}

}  // namespace
}  // namespace spectrumtest
