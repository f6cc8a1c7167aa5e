#pragma once
// The capture rig: what a test needs to run whole captures without a window
// and without card hardware, shared by every test of the card control, the
// data model and the system documents.
//
//   ScriptedDriver  (scripted_driver.h) the in-process driver with scripts
//   EmulatorDriver  the real card emulator through the driver switcher
//   FakeCard        the card a control belongs to (IQxCardFields), with
//                   slave cards; builds and owns the controls
//   AbortSinkLog    the abort window as a fake user interface: its own
//                   thread plays the user-interface thread and answers as told
//   ConsumerThread  the display refresh: asks buffers for frame after frame
//                   and waits for all their data-ready events under a watchdog
//
// Threads: everything here is safe where the rig's threads meet; nothing
// here uses Qt.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/model/abortdialogsink.h"
#include "app/model/appcontext.h"
#include "app/model/applicationcore.h"
#include "app/model/cardfields.h"
#include "app/model/directcontrol.h"
#include "tests/app/model/support/scripted_driver.h"

namespace qxtest {

// The application values of the rig: 16 MB deep-memory buffer of at most
// 64 MB, 64 MB working set, 10 s abort delay, minimum/maximum decimation, the
// abort window allowed, no abort-window factory; `emulator` sets the
// emulator flag.
void SetRigApplication(bool emulator);

// ---------------------------------------------------------------------------
class EmulatorDriver {
public:
    // Chooses the emulator in the driver switcher (one board, or two),
    // reads the driver configuration file and initialises the driver; with
    // `noiseFree` the emulator draws no noise and triggers reproducibly.
    // Puts the switcher's table in force.
    explicit EmulatorDriver(bool twoBoards = false, bool noiseFree = true);
    ~EmulatorDriver();
    EmulatorDriver(const EmulatorDriver&) = delete;
    EmulatorDriver& operator=(const EmulatorDriver&) = delete;

    int Boards() const { return m_boards; }
    // Captures started through the table (the emulator's own count is not
    // reachable).
    std::int32_t StartCount() const;
    // Raw samples of a board's channel as a transfer reads them, taken under
    // the driver-access mutex (for comparisons with what a buffer got).
    std::vector<std::int16_t> Read(int board, int channel, std::uint32_t address, std::uint32_t count) const;

private:
    int m_boards = 0;
    TarnDriverTable m_table;
};

// ---------------------------------------------------------------------------
class FakeCard final : public IQxCardFields {
public:
    // A master card of `board`; its controls (and its slaves') reach the
    // program's services through `context` (none: no abort window, no beep),
    // which outlives the card.
    explicit FakeCard(std::int32_t board = 1, const QxAppContext* context = nullptr);
    ~FakeCard();
    FakeCard(const FakeCard&) = delete;
    FakeCard& operator=(const FakeCard&) = delete;

    // A slave card (board numbers follow the master's); owned by the master.
    FakeCard& AddSlave();
    FakeCard& Slave(std::size_t index) { return *m_slaves.at(index); }

    // Builds this card's control (what the card does at construction) and
    // returns it; the exceptions of the control's construction pass.
    IDirectQuillscanControl& BuildControl(bool externalClock = false, std::uint16_t modeOptions = 0);
    // Builds the master's control, then every slave's.
    IDirectQuillscanControl& BuildAll();
    IDirectQuillscanControl& Control() { return *m_control; }
    bool HasControl() const { return m_control != nullptr; }
    // Stops the master's thread and deletes the controls, slaves first.
    void DestroyControls();

    // Values the controls read; change them as the card would (the pair and
    // the period under the master control's configuration mutex).
    std::atomic<double> samplePeriodNs{20.0};
    std::atomic<std::int32_t> skipCount{1000};
    std::atomic<std::uint32_t> maxDepth{0};  // 0: the record's depth
    std::atomic<bool> realTimeAllowed{false};
    std::atomic<bool> powerOnSwitch{false};
    std::atomic<bool> preTriggerInMultipleRecord{false};
    void SetSuperRes(bool on, std::uint32_t factor);

    // --- IQxCardFields
    std::int32_t GetBoardNumber() override { return m_board; }
    bool IsMasterCard() override { return m_master == nullptr; }
    IDirectQuillscanControl* GetMasterCardControl() override;
    std::int32_t GetSlaveCount() override { return static_cast<std::int32_t>(m_slaves.size()); }
    IDirectQuillscanControl* GetSlaveCardControl(std::int32_t index) override;
    double GetSamplePeriodNs() override { return samplePeriodNs.load(); }
    std::int32_t GetSkipCount() override { return skipCount.load(); }
    QxSuperRes GetSuperRes() override;
    std::uint32_t GetMaxDepth() override;
    bool GetRealTimeAllowed() override { return realTimeAllowed.load(); }
    bool GetPowerOnSwitch() override { return powerOnSwitch.load(); }
    bool GetPreTriggerInMultipleRecord() override { return preTriggerInMultipleRecord.load(); }

private:
    FakeCard(std::int32_t board, FakeCard* master);

    const std::int32_t m_board;
    FakeCard* const m_master;
    const QxAppContext* const m_context;
    std::vector<std::unique_ptr<FakeCard>> m_slaves;
    std::atomic<IDirectQuillscanControl*> m_controlPtr{nullptr};
    std::unique_ptr<IDirectQuillscanControl> m_control;
    mutable std::mutex m_superResLock;
    QxSuperRes m_superRes;
};

// ---------------------------------------------------------------------------
// The abort window, played by a thread of its own that stands for the
// user-interface thread. It is the abort-window factory of `context` while
// it lives: every new master control built with that context gets one; the
// log tells what the controls asked for.
class AbortSinkLog final : public IQxAbortDialogFactory {
public:
    enum class Answer {
        Continue,      // the user chooses Continue at once
        Abort,         // the user chooses Abort at once
        WaitForClose,  // the user does nothing: the window closes when told
    };
    explicit AbortSinkLog(QxAppContext& context, Answer answer = Answer::WaitForClose, std::uint8_t optionBits = 0,
                          bool defaultAbort = false);
    // Removes the factory; windows still alive answer nothing any more.
    ~AbortSinkLog();
    std::unique_ptr<IQxAbortDialogSink> CreateAbortDialog(IQxAbortDialogOwner& owner) override;

    std::int32_t Shows() const { return m_shows.load(); }
    std::int32_t Updates() const { return m_updates.load(); }
    std::int32_t Closes() const { return m_closes.load(); }
    std::int32_t Answers() const { return m_answers.load(); }
    std::int32_t LastTotal() const { return m_lastTotal.load(); }
    std::int32_t LastElapsed() const { return m_lastElapsed.load(); }
    // Windows that the owner refused when they opened (closed before).
    std::int32_t RefusedOpens() const { return m_refused.load(); }
    void SetAnswer(Answer answer) { m_answer.store(answer); }

private:
    class Sink;
    friend class Sink;
    QxAppContext& m_context;
    std::atomic<Answer> m_answer;
    const std::uint8_t m_optionBits;
    const bool m_defaultAbort;
    std::atomic<std::int32_t> m_shows{0}, m_updates{0}, m_closes{0}, m_answers{0}, m_refused{0};
    std::atomic<std::int32_t> m_lastTotal{0}, m_lastElapsed{0};
};

// ---------------------------------------------------------------------------
class ConsumerThread {
public:
    // Frames ask every buffer for the frame's version and wait for all of
    // them; a frame that is not complete within `watchdog` is counted lost.
    explicit ConsumerThread(std::vector<IDirectTarnBuffer*> buffers,
                            std::chrono::milliseconds watchdog = std::chrono::seconds(5));
    ~ConsumerThread();
    ConsumerThread(const ConsumerThread&) = delete;
    ConsumerThread& operator=(const ConsumerThread&) = delete;

    // One more frame.
    void RequestFrame();
    // Frames back to back until switched off.
    void SetContinuous(bool on);
    // Waits until `frames` frames completed; false when the watchdog fired
    // or `limit` passed first.
    bool WaitForFrames(std::int64_t frames, std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::int64_t FramesDone() const { return m_done.load(); }
    std::int64_t FramesLost() const { return m_lost.load(); }
    // The last frame's number (its data version); -1 before the first.
    std::int64_t LastFrame() const { return m_frame.load(); }
    // The time from the last frame's requests to all its data-ready events.
    std::chrono::nanoseconds LastLatency() const { return std::chrono::nanoseconds(m_latencyNs.load()); }

private:
    void Run();

    const std::vector<IDirectTarnBuffer*> m_buffers;
    const std::chrono::milliseconds m_watchdog;
    const std::shared_ptr<qx::Event> m_stop;
    const std::shared_ptr<qx::Event> m_request;
    std::atomic<bool> m_continuous{false};
    std::atomic<std::int64_t> m_frame{-1};
    std::atomic<std::int64_t> m_done{0};
    std::atomic<std::int64_t> m_lost{0};
    std::atomic<std::int64_t> m_latencyNs{0};
    std::shared_ptr<qx::Thread> m_thread;
};

// Polls `cond` until it holds; false when `limit` passed first.
template <class Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The descriptor of a buffer, copied under its shared lock.
QxBufferDescriptor DescriptorOf(IDirectQuillscanBuffer& buffer);
// Its values (records x samples x multi-sample count), copied likewise.
std::vector<std::int32_t> ValuesOf(IDirectQuillscanBuffer& buffer);

}  // namespace qxtest
