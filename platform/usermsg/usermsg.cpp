/*
 * Routes a message to the installed handler or, with none, prints its text and answers with the
 * style's default button. One mutex guards the handler pointer. userMessage copies the pointer
 * under the lock but calls through it after unlocking, so a handler may itself call userMessage or
 * replace the handler.
 */
#include "platform/usermsg/usermsg.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace qx {

namespace {

std::mutex gLock;
// Held through a shared pointer so that a call runs on its own copy while
// another thread replaces the handler.
std::shared_ptr<const UserMessageHandler> gHandler;

}  // namespace

int messageButtons(std::uint32_t style, int out[3]) noexcept
{
    switch (style & MB_TYPEMASK) {
        case MB_OKCANCEL:
            out[0] = IDOK, out[1] = IDCANCEL;
            return 2;
        case MB_ABORTRETRYIGNORE:
            out[0] = IDABORT, out[1] = IDRETRY, out[2] = IDIGNORE;
            return 3;
        case MB_YESNOCANCEL:
            out[0] = IDYES, out[1] = IDNO, out[2] = IDCANCEL;
            return 3;
        case MB_YESNO:
            out[0] = IDYES, out[1] = IDNO;
            return 2;
        case MB_RETRYCANCEL:
            out[0] = IDRETRY, out[1] = IDCANCEL;
            return 2;
        default:
            out[0] = IDOK;
            return 1;
    }
}

int defaultAnswer(std::uint32_t style) noexcept
{
    int buttons[3] = {};
    const int n = messageButtons(style, buttons);
    // The default-button bits become a zero-based index: MB_YESNOCANCEL | MB_DEFBUTTON2 is 0x103,
    // which gives index 1 and so IDNO.
    int index = static_cast<int>((style & MB_DEFMASK) >> 8);
    // MB_OK | MB_DEFBUTTON3 gives index 2 with only one button, so the first one, IDOK, answers.
    if (index >= n)
        index = 0;
    return buttons[index];
}

UserMessageHandler setUserMessageHandler(UserMessageHandler handler)
{
    auto next = handler ? std::make_shared<const UserMessageHandler>(std::move(handler)) : nullptr;
    std::lock_guard<std::mutex> lock(gLock);
    // Afterwards next holds the previous handler; declared before the lock, it is released after
    // the mutex.
    std::swap(gHandler, next);
    return next ? *next : UserMessageHandler{};
}

int userMessage(std::string_view text, std::string_view caption, std::uint32_t style)
{
    std::shared_ptr<const UserMessageHandler> handler;
    {
        std::lock_guard<std::mutex> lock(gLock);
        handler = gHandler;
    }
    if (handler)
        return (*handler)(text, caption, style);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    return defaultAnswer(style);
}

}  // namespace qx
