/*
 * Keeps one process-wide dialogs pointer, null until set.
 */
#include "app/model/channelfiledialogsink.h"

#include <atomic>

namespace {
std::atomic<IQxChannelFileDialogs*> g_dialogs{nullptr};
}  // namespace

// Returns the replaced pointer, which is not deleted here.
IQxChannelFileDialogs* QxSetChannelFileDialogs(IQxChannelFileDialogs* dialogs) { return g_dialogs.exchange(dialogs); }
IQxChannelFileDialogs* QxChannelFileDialogs() { return g_dialogs.load(); }
