// The about box of the control.
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include "displaycontrol/traceletctrl.h"
#include "platform/ui/dialog.h"

namespace tracelet {

namespace {

// The control's icon: a small spectrum on a screen.
QPixmap controlIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::black);
    QPainter p(&pm);
    p.setPen(QColor(255, 255, 0));
    // With a one-pixel pen the outline spans one pixel more than the given size, so 29 from 1
    // covers pixels 1 to 30 and leaves a black margin of one pixel on each side.
    p.drawRect(1, 1, 29, 29);
    p.setPen(QColor(0, 255, 0));
    const QPoint trace[] = {{3, 27}, {8, 24}, {11, 8}, {14, 24}, {19, 20}, {22, 14}, {25, 25}, {28, 27}};
    // The count must match the eight points of the array; a larger one would read past its end.
    p.drawPolyline(trace, 8);
    return pm;
}

constexpr qx::ui::ControlDef kAboutControls[] = {
    {1000, qx::ui::Ctl::Picture, "", 11, 17, 20, 20, 0},
    {1001, qx::ui::Ctl::Label, "Tracelet Control, Version 2.16", 40, 10, 150, 8, 0},
    {1002, qx::ui::Ctl::Label, "Spectrum display control of Quillscan", 40, 25, 150, 8, 0},
    {1, qx::ui::Ctl::DefPushButton, "OK", 197, 7, 50, 14, qx::ui::CtlFlag::Group},
};
constexpr qx::ui::DialogTemplate kAboutBox{1, "About Tracelet Control", 254, 55, kAboutControls};

class AboutBox final : public qx::ui::Dialog {
public:
    explicit AboutBox(QWidget* parent) : Dialog(&kAboutBox, parent) {}

protected:
    bool onInitDialog() override
    {
        // Id 1000 is the picture entry of kAboutControls, whose text is empty, so its image has to
        // be set here.
        if (auto* icon = qx::ui::item<QLabel>(this, 1000))
            icon->setPixmap(controlIcon());
        return Dialog::onInitDialog();
    }
};

}  // namespace

void showAboutBox(QWidget* parent)
{
    // The box is destroyed when this function returns, so nothing may keep a pointer to it.
    AboutBox box(parent);
    box.doModal();
}

}  // namespace tracelet
