#pragma once
// The entry points that belong to the GUI thread check that they run on it
// (QX_ASSERT_GUI_THREAD at their start). The check is on in debug builds
// and wherever the environment sets QX_CHECK_GUI_THREAD=1 (every test
// process does); a call from another thread then ends the process with the
// function's name. Off, it costs one load.
#include "platform/ui/command.h"

namespace qx::ui {

bool guiThreadChecks();
[[noreturn]] void failOffGuiThread(const char* function);
inline void assertGuiThread(const char* function)
{
    if (guiThreadChecks() && !onGuiThread())
        failOffGuiThread(function);
}

}  // namespace qx::ui

#define QX_ASSERT_GUI_THREAD() ::qx::ui::assertGuiThread(__func__)
