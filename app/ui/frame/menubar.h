#pragma once
// QxMenuBar: the main frame's menu bar (menu 120, built by the frame). It
// adds nothing to the plain menu bar.
#include <QMenuBar>

class QxMenuBar : public QMenuBar {
    Q_OBJECT
public:
    using QMenuBar::QMenuBar;
};
