// The wizard dialog templates of the installer and its banner bitmap. The
// installer fills the placeholder texts at run time; the banner's own text
// names its pictures and colour.
#include <QColor>
#include <QPainter>
#include <array>

#include "setupres/setupres.h"

namespace qxres {

using qx::ui::ControlDef;
using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;

namespace {

// The frame every template shares: banner, title and subtitle, separator
// and the three buttons along the bottom.
#define QXRES_SETUP_FRAME                                                                     \
    {IDC_SETUP_BANNER, Ctl::Picture, "", 0, 0, 332, 36, 0},                                   \
        {IDC_SETUP_BANNER_SPEC, Ctl::Label, "@10550,10551;1;0;;0,128,128", 0, 0, 332, 36, 0}, \
        {IDC_SETUP_TITLE, Ctl::Label, "Dialog Template", 17, 8, 245, 8, 0},                   \
        {IDC_SETUP_SUBTITLE, Ctl::Label, "A custom made dialog.", 21, 18, 241, 16, 0},        \
        {IDC_SETUP_SEPARATOR, Ctl::Label, "", 0, 187, 332, 1, F::Border},                     \
        {IDC_SETUP_HIDDEN, Ctl::Label, "", 0, 181, 300, 9, F::Hidden},                        \
        {IDC_SETUP_BACK, Ctl::PushButton, "< &Back", 164, 195, 50, 14, 0},                    \
        {1, Ctl::DefPushButton, "&Next >", 214, 195, 50, 14, 0},                              \
    {                                                                                         \
        2, Ctl::PushButton, "Cancel", 273, 195, 50, 14, 0                                     \
    }

// Three rows 28 units apart, each a small button (101 to 103) with its text (701 to 703) beside
// it, under a line of text (704).
constexpr ControlDef k13030[] = {
    QXRES_SETUP_FRAME,
    {704, Ctl::Label, "", 21, 44, 290, 12, 0},
    {101, Ctl::PushButton, "", 21, 62, 18, 16, 0},  // flat
    {701, Ctl::Label, "Text 1", 45, 65, 266, 16, 0},
    {102, Ctl::PushButton, "", 21, 90, 18, 16, 0},
    {702, Ctl::Label, "Text 2", 45, 93, 266, 16, 0},
    {103, Ctl::PushButton, "", 21, 118, 18, 16, 0},
    {703, Ctl::Label, "Text 3", 45, 121, 266, 16, 0},
};
// Two rows of text with a button at the right; the buttons end at 250 + 61 = 311, the right edge
// of the full-width text (21 + 290).
constexpr ControlDef k13031[] = {
    QXRES_SETUP_FRAME,
    {701, Ctl::Label, "Text 1", 21, 44, 290, 24, 0},
    {702, Ctl::Label, "Text 2", 21, 76, 220, 24, 0},
    {101, Ctl::PushButton, "", 250, 76, 61, 14, 0},
    {703, Ctl::Label, "Text 3", 21, 108, 220, 24, 0},
    {102, Ctl::PushButton, "", 250, 108, 61, 14, 0},
};
// The last button ends at 160 + 16 = 176, clear of the hidden label at 181 and the separator at
// 187.
constexpr ControlDef k13032[] = {
    QXRES_SETUP_FRAME,
    {701, Ctl::Label, "Text 1", 21, 44, 290, 88, 0},
    {101, Ctl::PushButton, "", 21, 138, 290, 16, 0},
    {102, Ctl::PushButton, "", 21, 160, 290, 16, 0},
};
// The edit field starts 2 units above its label and ends at 105 + 206 = 311, in line with the text
// above.
constexpr ControlDef k13033[] = {
    QXRES_SETUP_FRAME,
    {701, Ctl::Label, "Text 1", 21, 44, 290, 40, 0},
    {702, Ctl::Label, "Text 2", 21, 94, 80, 8, 0},
    {301, Ctl::Edit, "", 105, 92, 206, 13, 0},
};
// All three texts start with the same placeholder, so only their ids tell them apart.
constexpr ControlDef k13034[] = {
    QXRES_SETUP_FRAME,
    {701, Ctl::Label, "Text 1", 21, 44, 290, 40, 0},
    {702, Ctl::Label, "Text 1", 21, 90, 290, 40, 0},
    {703, Ctl::Label, "Text 1", 21, 136, 290, 40, 0},
};
#undef QXRES_SETUP_FRAME

// The table and the control arrays it refers to have static storage, so a pointer from
// setupTemplate stays valid and is not the caller's to free.
constexpr std::array<qx::ui::DialogTemplate, 5> kTemplates{{
    {13030, "Setup", 332, 218, k13030},
    {13031, "Setup", 332, 218, k13031},
    {13032, "Setup", 332, 218, k13032},
    {13033, "Setup", 332, 218, k13033},
    {13034, "Setup", 332, 218, k13034},
}};

}  // namespace

const qx::ui::DialogTemplate* setupTemplate(int id)
{
    // Iterates by reference: the address of a loop copy would dangle after the return.
    for (const auto& t : kTemplates)
        if (t.id == id)
            return &t;
    return nullptr;
}

QImage setupBitmap(int id)
{
    if (id != kSetupBitmap)
        return {};
    // Our own picture in the sixteen standard colours: a teal field with a
    // small scope trace.
    QImage img(70, 39, QImage::Format_Indexed8);
    const QRgb palette[16] = {0xff000000, 0xff800000, 0xff008000, 0xff808000, 0xff000080, 0xff800080,
                              0xff008080, 0xffc0c0c0, 0xff808080, 0xffff0000, 0xff00ff00, 0xffffff00,
                              0xff0000ff, 0xffff00ff, 0xff00ffff, 0xffffffff};
    // The table is sized and filled before drawing, because setPixel refuses an index outside it.
    img.setColorCount(16);
    for (int i = 0; i < 16; ++i)
        img.setColor(i, palette[i]);
    // Pixels here are palette indexes: 6 is the teal 0xff008080, and the 15 used below is white.
    img.fill(6);
    // Columns 4 to 65 leave a margin of 4 on both sides of the 70 pixels.
    for (int x = 4; x < 66; ++x) {
        // The level changes every 8 columns: x = 4 to 7 gives 0 (row 28), 8 to 15 gives 1 (row
        // 10), 16 to 23 gives 0 again.
        const int phase = (x / 8) % 2;
        img.setPixel(x, phase ? 10 : 28, 15);
        // At each level change a vertical line from row 10 to row 28 joins the two levels into one
        // square wave.
        if (x % 8 == 0)
            for (int y = 10; y <= 28; ++y)
                img.setPixel(x, y, 15);
    }
    return img;
}

}  // namespace qxres
