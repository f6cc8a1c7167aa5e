#pragma once
// QxRecordPlayer: the multiple-record player of a scope display. It steps
// every trace of the display one record on at the application's playback
// delay: Run stops at the last record, continuous play goes back to record
// 1 (Align All Records) and plays on.
//
// The player steps on the GUI thread: one single-shot timer per step, keyed
// to the display's object, the delay read at each step. Each step posts the
// display's refresh command (32958) or, at the end of continuous play,
// Align All Records (32957); a posted command is dropped with the display.
// When it stops by itself it asks for the command states to be refreshed.
//
// What it needs of its display: the trace list, the object its timer and
// posted commands belong to, and the display's command table.
//
// Threads: the user-interface thread only.
#include <cstdint>

class QObject;
class IQxTraceDisplay;
namespace qx::ui {
class CmdTarget;
}

class QxRecordPlayer {
public:
    // Player modes.
    static constexpr std::int32_t kStopped = 0;
    static constexpr std::int32_t kRun = 1;
    static constexpr std::int32_t kContinuous = 2;

    QxRecordPlayer(QObject& owner, qx::ui::CmdTarget& commands, const IQxTraceDisplay& traces);
    // No step outlives the player.
    ~QxRecordPlayer();
    QxRecordPlayer(const QxRecordPlayer&) = delete;
    QxRecordPlayer& operator=(const QxRecordPlayer&) = delete;

    // Whether a trace's channel holds more than one record.
    bool HasMultiRecordTrace() const;
    // Every trace one record on (or back), as an unsigned number below the
    // channel's record count; true when any trace moved.
    bool StepAllRecords(bool forward);
    // The visible multi-record traces back to record 1, then the refresh.
    void AlignAllRecords();

    std::int32_t GetMode() const { return m_mode; }
    // Run or continuous play starts stepping unless a step is due; stopped
    // cancels the next step.
    void SetMode(std::int32_t mode);
    bool IsRunning() const;
    void Stop();

private:
    void ScheduleStep();
    void Step();
    // The player ends without a command (the last record, or no record
    // left to play): the command states are refreshed.
    void StoppedByItself();

    QObject& m_owner;
    qx::ui::CmdTarget& m_commands;
    const IQxTraceDisplay& m_traces;
    std::int32_t m_mode = kStopped;
};
