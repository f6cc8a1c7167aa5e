/*
 * Moves the traces of a display through their records, one timed step after another. SetMode
 * starts the chain through ScheduleStep; each tick runs Step, which moves the records, posts a
 * command and schedules the next tick. The chain ends when the mode is stopped, when Run finds
 * nothing left to move or when no trace has several records. IsRunning looks for the pending
 * timer, not at m_mode, so the two have to be changed together.
 */
#include "app/display/recordplayer.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>

#include "app/display/trace.h"
#include "app/display/tracedisplay.h"
#include "app/model/applicationcore.h"
#include "app/model/channel.h"
#include "app/res/commandids.h"
#include "platform/ui/command.h"
#include "platform/ui/services.h"

namespace {

constexpr std::uint32_t kPlayerTimer = 0x7102;

}  // namespace

QxRecordPlayer::QxRecordPlayer(QObject& owner, qx::ui::CmdTarget& commands, const IQxTraceDisplay& traces)
    : m_owner(owner), m_commands(commands), m_traces(traces)
{}

QxRecordPlayer::~QxRecordPlayer() { Stop(); }

bool QxRecordPlayer::HasMultiRecordTrace() const
{
    for (std::size_t i = 0; i < m_traces.GetTraceCount(); ++i) {
        QxChannel* c = m_traces.GetTrace(i)->GetChannel();
        if (c && c->GetRecordCount() > 1)
            return true;
    }
    return false;
}

bool QxRecordPlayer::StepAllRecords(bool forward)
{
    bool moved = false;
    for (std::size_t i = 0; i < m_traces.GetTraceCount(); ++i) {
        QxTrace* t = m_traces.GetTrace(i);
        QxChannel* c = t->GetChannel();
        if (!c)
            continue;
        // Taken as unsigned: -1 (all records) + 1 is record 0, 0 - 1 never
        // moves.
        const auto next = static_cast<std::uint32_t>(t->GetCurrentRecord()) + (forward ? 1u : 0xFFFFFFFFu);
        const auto count = static_cast<std::int64_t>(c->GetRecordCount());
        // With 5 records the last accepted value is 4: stepping on from record 4 gives 5, which
        // fails the test, so this trace stays put while traces with more records go on.
        if (static_cast<std::int64_t>(next) < count) {
            // A record the channel refuses (its file does not load) is no
            // step: the player stops there instead of retrying it.
            t->SetCurrentRecord(static_cast<std::int32_t>(next));
            moved = moved || t->GetCurrentRecord() == static_cast<std::int32_t>(next);
        }
    }
    return moved;
}

void QxRecordPlayer::AlignAllRecords()
{
    for (std::size_t i = 0; i < m_traces.GetTraceCount(); ++i) {
        QxTrace* t = m_traces.GetTrace(i);
        if (t->IsVisible() && t->GetChannel() && t->GetChannel()->GetRecordCount() > 1)
            t->SetCurrentRecord(0);
    }
    m_commands.runCommand(kCmdRefreshRecords);
}

bool QxRecordPlayer::IsRunning() const { return qx::ui::clock().hasTimer(&m_owner, kPlayerTimer); }

void QxRecordPlayer::SetMode(std::int32_t mode)
{
    m_mode = mode;
    if (mode == kStopped) {
        qx::ui::killTimer(&m_owner, kPlayerTimer);
        return;
    }
    // With a step already due, only the mode changes, and that step acts on the new mode. A second
    // timer would restart the delay.
    if (!IsRunning())
        ScheduleStep();
}

void QxRecordPlayer::Stop()
{
    m_mode = kStopped;
    qx::ui::killTimer(&m_owner, kPlayerTimer);
}

void QxRecordPlayer::ScheduleStep()
{
    // The delay as it stands now (the preference may change between steps).
    const auto delay = static_cast<int>(std::min<std::uint32_t>(QxApp().playbackDelay.load(), 0x7FFFFFFF));
    qx::ui::setTimer(&m_owner, kPlayerTimer, delay, [this] {
        // Killing the timer first makes it single-shot. After Step it would cancel the next tick,
        // which Step schedules under the same key.
        qx::ui::killTimer(&m_owner, kPlayerTimer);
        Step();
    });
}

void QxRecordPlayer::StoppedByItself()
{
    m_mode = kStopped;
    // No command ran: the Run and Pause buttons learn of the end here.
    qx::ui::commandStatesChanged();
}

void QxRecordPlayer::Step()
{
    if (m_mode == kStopped || !HasMultiRecordTrace()) {
        StoppedByItself();
        return;
    }
    const auto post = [this](std::uint32_t id) {
        // Dropped when the display goes first.
        qx::ui::CmdTarget* commands = &m_commands;
        QMetaObject::invokeMethod(
            &m_owner, [commands, id] { commands->runCommand(id); }, Qt::QueuedConnection);
    };
    if (StepAllRecords(true)) {
        post(kCmdRefreshRecords);
    } else if (m_mode == kRun) {
        StoppedByItself();
        return;
    } else {
        post(kCmdAlignRecords);
    }
    ScheduleStep();
}
