// Text entered into an edit of a page and ended with Return, for the tests
// of the program's pages. The text replaces the edit's whole content at
// once, as a paste does; a numeric edit shows it underlined, as after
// typing, so that Return applies it.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QWidget>

#include "app/ui/controls/smartedit.h"
#include "tests/support/gui_test.h"

namespace qxtest {

// Into the edit as it is: its window is not shown, nor is it focused first.
inline void replaceAndReturn(QWidget* page, int id, const QString& text)
{
    auto* edit = dynamic_cast<QLineEdit*>(control(page, id));
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
    if (auto* smart = dynamic_cast<QxSmartEdit*>(edit))
        smart->SetUnderline(true);
    QTest::keyClick(edit, Qt::Key_Return);
}

// As the user enters it: the edit's window shown and the edit focused first.
inline void enter(QWidget* page, int id, const QString& text)
{
    ASSERT_NE(dynamic_cast<QLineEdit*>(control(page, id)), nullptr);
    type(page, id, QString());  // shown and focused
    replaceAndReturn(page, id, text);
}

}  // namespace qxtest
