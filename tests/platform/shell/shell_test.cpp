// The allow-list of "open" and the replaceable opener.
#include "platform/shell/shell.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks which addresses qx::openUrl passes on and what it reports, without starting a program.
// The fixture installs an opener that records each URL and returns a preset answer, so a test sees
// both whether the opener was reached and how its reply is passed back. The opener captures the
// fixture, so TearDown has to replace it before the object is destroyed.
class ShellOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        qx::setUrlOpener([this](const QUrl& url) {
            opened.push_back(url);
            return answer;
        });
    }
    void TearDown() override { qx::setUrlOpener({}); }

    std::vector<QUrl> opened;
    bool answer = true;
};

TEST_F(ShellOpen, OnlyAllowedSchemesReachTheOpener)
{
    struct Case {
        const char* text;
        qx::OpenUrlResult result;
    } cases[] = {
        {"https://example.org/manual", qx::OpenUrlResult::Opened},
        {"HTTP://example.org", qx::OpenUrlResult::Opened},
        {"file:///usr/share/doc/quillscan/manual.pdf", qx::OpenUrlResult::Opened},
        {"  http://example.org/a b  ", qx::OpenUrlResult::NotAllowed},  // a blank is no URL in strict mode
        {"", qx::OpenUrlResult::NotAllowed},
        {"www.example.org", qx::OpenUrlResult::NotAllowed},  // no scheme
        {"/bin/sh", qx::OpenUrlResult::NotAllowed},
        {"rm -rf /", qx::OpenUrlResult::NotAllowed},
        {"javascript:alert(1)", qx::OpenUrlResult::NotAllowed},
        {"mailto:someone@example.org", qx::OpenUrlResult::NotAllowed},
        {"smb://server/share", qx::OpenUrlResult::NotAllowed},
        {"http://", qx::OpenUrlResult::NotAllowed},  // nothing to open
        {"file://", qx::OpenUrlResult::NotAllowed},
    };
    // Compared after each case, so that a refused text that still reached the opener is caught at
    // that very case.
    std::size_t expectedCalls = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(qx::openUrl(QString::fromUtf8(c.text)), c.result) << c.text;
        if (c.result == qx::OpenUrlResult::Opened)
            ++expectedCalls;
        EXPECT_EQ(opened.size(), expectedCalls) << c.text;
    }
    EXPECT_EQ(qx::openUrl(QUrl::fromLocalFile("/tmp/manual.pdf")), qx::OpenUrlResult::Opened);
}

TEST_F(ShellOpen, AFailingOpenerIsReportedAsFailure)
{
    // The opener reads this member at call time, so changing it after SetUp takes effect.
    answer = false;
    EXPECT_EQ(qx::openUrl(QStringLiteral("https://example.org")), qx::OpenUrlResult::Failed);
    // One recorded call shows that the failure came from the opener's reply; a refused address
    // would have left the list empty.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].host(), "example.org");
}

}  // namespace
