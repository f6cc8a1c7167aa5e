// Messages to the user from below the user interface.
#include "platform/usermsg/usermsg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UserMessage, DefaultButtonOfEachStyle)
{
    // The default flag counts the buttons from the left: with Yes, No and Cancel the third is
    // Cancel, and without a flag the first button answers.
    struct Case {
        std::uint32_t style;
        int answer;
    } cases[] = {
        {qx::MB_OK, qx::IDOK},
        {qx::MB_OKCANCEL | qx::MB_DEFBUTTON2, qx::IDCANCEL},
        {qx::MB_YESNO | qx::MB_ICONQUESTION, qx::IDYES},
        {qx::MB_YESNO | qx::MB_DEFBUTTON2, qx::IDNO},
        {qx::MB_YESNOCANCEL | qx::MB_DEFBUTTON3, qx::IDCANCEL},
        {qx::MB_ABORTRETRYIGNORE | qx::MB_DEFBUTTON2, qx::IDRETRY},
        {qx::MB_RETRYCANCEL, qx::IDRETRY},
        {qx::MB_OK | qx::MB_DEFBUTTON3, qx::IDOK},  // no third button: the first
    };
    for (const Case& c : cases)
        EXPECT_EQ(qx::defaultAnswer(c.style), c.answer) << std::hex << c.style;
}

TEST(UserMessage, WithoutHandlerTheTextGoesToStandardError)
{
    ::testing::internal::CaptureStderr();
    // The caption takes no part in the output: only the text and a line end are written, and the
    // answer is the second button of the style.
    const int answer = qx::userMessage("Disk full.", "Error", qx::MB_OKCANCEL | qx::MB_DEFBUTTON2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Disk full.\n");
    EXPECT_EQ(answer, qx::IDCANCEL);
}

TEST(UserMessage, TheHandlerAnswersAndCanBeReplaced)
{
    std::string seen;
    qx::setUserMessageHandler([&seen](std::string_view text, std::string_view caption, std::uint32_t style) {
        seen = std::string(caption) + "|" + std::string(text) + "|" + std::to_string(style);
        return qx::IDNO;
    });
    // The style arrives unchanged: yes/no is 4 and the question icon 32, hence 36 below. The
    // handler's No differs from the default Yes, which shows whose answer came back.
    EXPECT_EQ(qx::userMessage("Save?", "Quillscan", qx::MB_YESNO | qx::MB_ICONQUESTION), qx::IDNO);
    EXPECT_EQ(seen, "Quillscan|Save?|36");
    // An empty handler brings the standard error route back, and the call returns the handler it
    // replaces.
    const qx::UserMessageHandler previous = qx::setUserMessageHandler({});
    EXPECT_TRUE(static_cast<bool>(previous));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qx::userMessage("x", "y", qx::MB_YESNO), qx::IDYES);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "x\n");
}

}  // namespace
