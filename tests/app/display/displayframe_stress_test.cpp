// Closing display frames while another thread holds the system's redraw
// mutex: the close is posted again (once) and goes through on a later pass
// after the mutex is free; two closes confirmed in one busy spell still
// leave the capturing system one display.
#include <gtest/gtest.h>

#include <QPointer>
#include <thread>

#include "app/res/resource_ids.h"
#include "platform/sync/sync.h"
#include "platform/ui/strings.h"
#include "tests/app/display/displayframe_fixture.h"

namespace {

class DisplayFrameStress : public qxtest::DisplayFrameTest {};
using qxtest::messages;

// Holds a mutex on its own thread from construction until Release().
class Holder {
public:
    explicit Holder(std::shared_ptr<qx::Mutex> mutex)
        : m_thread([this, mutex] {
              auto lock = std::make_unique<qx::MutexLock>(mutex);
              m_holding->set();
              m_release->wait();
          })
    {
        m_holding->wait(std::chrono::seconds(10));
    }
    ~Holder()
    {
        Release();
        m_thread.join();
    }
    void Release() { m_release->set(); }

private:
    const std::shared_ptr<qx::Event> m_holding = qx::Event::create(qx::Event::Reset::Manual);
    const std::shared_ptr<qx::Event> m_release = qx::Event::create(qx::Event::Reset::Manual);
    std::thread m_thread;
};

TEST_F(DisplayFrameStress, ACloseWhileTheRedrawMutexIsBusyGoesThroughLater)
{
    QxSystem& gen = NewSystem(true);
    Open(gen);
    const QPointer<QxChildFrm> frame(Open(gen));
    {
        Holder holder(gen.GetRedrawMutex());
        frame->close();
        EXPECT_TRUE(frame->IsClosePending());
        EXPECT_TRUE(frame->IsCloseConfirmed());
        frame->close();  // one close is queued already
        EXPECT_TRUE(frame);
        holder.Release();
    }
    ASSERT_TRUE(qxtest::spinUntil([&] { return frame.isNull(); }, 10000));
    EXPECT_EQ(OpenDisplays(gen), 1);
    EXPECT_TRUE(messages().shown().empty());
}

TEST_F(DisplayFrameStress, TwoClosesInOneBusySpellLeaveOneDisplay)
{
    QxSystem& gen = NewSystem(true);
    const QPointer<QxChildFrm> a(Open(gen));
    const QPointer<QxChildFrm> b(Open(gen));
    {
        Holder holder(gen.GetRedrawMutex());
        a->close();
        b->close();
        // Each saw another display while the mutex was busy.
        EXPECT_TRUE(a->IsCloseConfirmed());
        EXPECT_TRUE(b->IsCloseConfirmed());
    }
    messages().expect(qx::IDOK, qx::ui::loadQString(IDS_CANT_CLOSE_LAST_DISPLAY));
    ASSERT_TRUE(qxtest::spinUntil([&] { return (a.isNull() || b.isNull()) && messages().pending() == 0; }, 10000));
    qxtest::finishClosing();
    EXPECT_EQ(OpenDisplays(gen), 1);
    EXPECT_NE(a.isNull(), b.isNull());
    const QPointer<QxChildFrm> left = a ? a : b;
    EXPECT_FALSE(left->IsClosePending());
    EXPECT_FALSE(left->IsCloseConfirmed());
}

}  // namespace
