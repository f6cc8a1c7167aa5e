#pragma once
// Messages to the user from code below the user interface (the driver
// switcher, libraries without windows). A message has a text, a caption and
// a style of buttons and icon, and gets an answer (the id of the button
// pressed). The program's message service installs itself as the handler
// when it starts, so such a message becomes a message box; without a
// handler the text goes to standard error and the default button answers.
//
// The style and answer values are the ones the whole program uses for
// message boxes (the message service of the GUI layer takes them as well).
#include <cstdint>
#include <functional>
#include <string_view>

namespace qx {

// Buttons (low 4 bits of a style).
inline constexpr std::uint32_t MB_OK = 0x0;
inline constexpr std::uint32_t MB_OKCANCEL = 0x1;
inline constexpr std::uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr std::uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr std::uint32_t MB_YESNO = 0x4;
inline constexpr std::uint32_t MB_RETRYCANCEL = 0x5;
inline constexpr std::uint32_t MB_TYPEMASK = 0xF;
// Icon.
inline constexpr std::uint32_t MB_ICONERROR = 0x10;
inline constexpr std::uint32_t MB_ICONQUESTION = 0x20;
inline constexpr std::uint32_t MB_ICONWARNING = 0x30;
inline constexpr std::uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr std::uint32_t MB_ICONMASK = 0xF0;
// Default button: the first unless one of these says otherwise.
inline constexpr std::uint32_t MB_DEFBUTTON1 = 0x000;
inline constexpr std::uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr std::uint32_t MB_DEFBUTTON3 = 0x200;
inline constexpr std::uint32_t MB_DEFMASK = 0xF00;

// Answers (also the results of dialogs).
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The button ids of a style, in their order on the box (1 to 3 of them).
int messageButtons(std::uint32_t style, int out[3]) noexcept;
// The answer of the default button of a style.
int defaultAnswer(std::uint32_t style) noexcept;

// Text and caption are UTF-8.
using UserMessageHandler = std::function<int(std::string_view text, std::string_view caption, std::uint32_t style)>;

// Installs the handler (an empty one removes it) and returns the previous
// one. Any thread may call userMessage; the handler decides what a call from
// a thread other than the user interface's does.
UserMessageHandler setUserMessageHandler(UserMessageHandler handler);

// Shows a message through the handler; without one writes "<text>\n" to
// standard error and answers the default button.
int userMessage(std::string_view text, std::string_view caption, std::uint32_t style);

}  // namespace qx
