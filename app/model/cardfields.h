#pragma once
// IQxCardFields: what a card control reads of the card that owns it. The
// card of the data model implements it; tests use a stub.
//
// Threads: the user-interface thread changes these values; the acquisition
// thread reads the sample period, the skip count and the SuperRes pair while
// it pushes a configuration, holding the master control's configuration
// mutex. A card therefore changes the SuperRes pair and the sample period
// only under that mutex, and answers every read here without waiting.
#include <cstdint>

class IDirectQuillscanControl;

// SuperRes (horizontal averaging): every card of a system carries the same
// pair. `factor` is a power of two, 1 while off.
struct QxSuperRes {
    bool on = false;
    std::uint32_t factor = 1;
};

class IQxCardFields {
public:
    // The 1-based driver board number of the card.
    virtual std::int32_t GetBoardNumber() = 0;
    // True for the master card of a card system.
    virtual bool IsMasterCard() = 0;
    // The control of the system's master card (the own control of a master;
    // null while that control is being built).
    virtual IDirectQuillscanControl* GetMasterCardControl() = 0;
    // The slave cards of a master, in board order; a slave whose control
    // does not exist yet answers null.
    virtual std::int32_t GetSlaveCount() = 0;
    virtual IDirectQuillscanControl* GetSlaveCardControl(std::int32_t index) = 0;

    // Nanoseconds between samples of the selected sample-rate row (1000.0
    // without a table); the SuperRes factor is not applied.
    virtual double GetSamplePeriodNs() = 0;
    // External-clock skip factor in thousandths (1000: every clock edge).
    virtual std::int32_t GetSkipCount() = 0;
    virtual QxSuperRes GetSuperRes() = 0;
    // The card's largest trigger depth (samples of the capture setting).
    virtual std::uint32_t GetMaxDepth() = 0;

    // Switches from the command line: real-time mode allowed ("rte"), keep
    // the driver's power setting ("pon"), and pre-trigger samples in
    // multiple-record captures (option bit 0x400000 or "ptm").
    virtual bool GetRealTimeAllowed() = 0;
    virtual bool GetPowerOnSwitch() = 0;
    virtual bool GetPreTriggerInMultipleRecord() = 0;

protected:
    ~IQxCardFields() = default;
};
