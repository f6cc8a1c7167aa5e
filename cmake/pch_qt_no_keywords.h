// First header of the precompiled header of Qt Core libraries: Qt's keyword
// macros (signals, slots, emit, foreach, forever) stay out of their sources,
// which use some of those words as names and include no Qt header of
// their own.
#pragma once
#define QT_NO_KEYWORDS
