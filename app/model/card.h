#pragma once
// QxCard: the model of one digitizer board. Boards that the driver runs
// together form a card system: one master card and its slave cards, which
// the master constructs and owns. Every card owns its input channels, its
// trigger engines, its card control and its sample-rate table, and keeps a
// copy of the board's driver record (the card record), refreshed from the
// control (without lock) before every read.
//
// Settings edits use the control's edit (QxCardEdit): the record is read
// with an edit of the card system opened, changed, copied to the slave
// cards where a card system shares the setting (capture mode, sample rate,
// post-trigger depth, multiple record: only the changed fields, each slave
// written with SetControlDesc then RecalculateNumAcq), and written back by
// the master. The guard closes the edit on every path. An edit never waits
// for the acquisition thread; that thread pushes the records of an edit
// spanning boards only once it is closed (directcontrol.h).
//
// Depths are given per card in samples of the displayed signal; while
// SuperRes is on they are multiplied by the factor before they are stored
// and divided by it when read.
//
// Threads: the user-interface thread, except the reads that the card
// control makes through IQxCardFields while it pushes a configuration
// (sample period, skip count, SuperRes pair): those are atomics here.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "app/core/commandline.h"
#include "app/core/qxobject.h"
#include "app/model/cardfields.h"
#include "app/model/trigger.h"
#include "hardware/capabilities/boardcap.h"
#include "hardware/include/tarn_driver_api.h"

class QxAppContext;
class QxChannel;
class IDirectQuillscanControl;
class IQxSystemSeam;
class IQxComboSink;
class IQxCardSetupPages;
class QxCompositeSettingValue;
class QxCardEdit;
class IQxCardPage;
struct DefaultRestoreRequest;

class QxCard : public QxObject, public IQxCardFields {
public:
    // Capture modes.
    static constexpr std::int32_t kSingleChannel = 1;
    static constexpr std::int32_t kDualChannel = 2;

    // Constructs the card of `boardNumber` and, on a master, its
    // `slaveCount` slave cards. Digital boards that are skipped move the
    // board number on. `master`: null for a master. `context`: what the
    // card controls reach of the program (the abort window, the beep); a
    // slave takes its master's.
    QxCard(std::int32_t& boardNumber, std::int32_t slaveCount, const QxCommandLineInfo& commandLine,
           QxCard* master = nullptr, const QxAppContext* context = nullptr);
    ~QxCard() override;
    // Stops the acquisition thread and every card buffer's worker of the
    // system (master only), waiting at most `limit` for each: false when one
    // still runs (logged; the card must then stay whole).
    bool StopThreadsWithin(std::chrono::milliseconds limit);
    QxCard(const QxCard&) = delete;
    QxCard& operator=(const QxCard&) = delete;

    bool IsValid() const { return m_valid; }

    // --- Channel lookup across the card system ------------------------------
    std::int32_t GetTotalChannelCount() const;
    std::int32_t GetChannelsPerCard() const;
    // The card holding the system-wide channel index (0-based); `index`
    // becomes that card's own index. Null when out of range.
    QxCard* FindCardOfChannel(std::int32_t& index);
    QxChannel* GetChannel(std::int32_t index);
    std::int32_t GetTriggerChannelCount();
    std::int32_t DetectMultipleRecord();
    // With a system: adds every channel of the card system (stopping at the
    // first the system refuses) and remembers it; with null: removes them,
    // forgets the system and stops the control's thread. A detached card
    // can be attached again.
    void AttachToSystem(IQxSystemSeam* system);
    IQxSystemSeam* GetSystem() const { return m_master->m_system; }

    // --- Record and control queries -----------------------------------------
    std::int32_t GetCaptureMode();
    std::int32_t GetMultipleRecord();
    std::int32_t GetDepthGranularity();
    std::int32_t GetPostTriggerDepth();
    std::int32_t GetPreTriggerDepth();
    // Limit of the depths; `perCard` divides by the SuperRes factor
    // (rounding up). Never negative.
    std::int64_t GetMaxDepth(bool perCard);
    std::int32_t GetResolutionBits();
    bool UsesChannel(const QxChannel* channel);
    std::int32_t GetTriggerTimeout() const { return m_triggerTimeout; }
    std::uint32_t GetTriggerState();
    std::int32_t GetBusyState();
    std::int32_t GetPowerOn();
    std::int32_t GetMaxAcquisitionCount();
    std::int32_t GetAcquisitionCount();
    IDirectQuillscanControl* GetControl() const { return m_control.get(); }
    QxCard* GetMaster() const { return m_master; }
    std::string GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    void StartAcquisition();
    // The card record as last refreshed.
    const tarn_driver_info_type& GetRecord() const { return m_record; }
    tarn_driver_info_type RefreshRecord();

    // --- What the board can do -------------------------------------------------------
    // Read from the board's capability table for the record as refreshed now.
    // The capture modes the board offers (bits of the mode codes).
    std::int32_t GetBoardModes();
    // The lowest and highest skip factor of the external clock in the
    // record's capture mode.
    void GetSkipLimits(std::int32_t* lowest, std::int32_t* highest);
    // Whether an external clock rate is within the board's limits; if not,
    // `rate` becomes the limit it violates.
    bool CheckExtClockRate(double* rate);
    std::int32_t GetDefaultPowerSetting();
    bool IsAcquisitionCountAvailable();
    bool IsPreTriggerAvailable();
    // The trigger capability bits (QxTriggerCode::kCap...) of the card's
    // engines and of its external trigger input (kExtCap...).
    std::int32_t GetTriggerCaps();
    std::int32_t GetExtTriggerCaps();

    // --- Trigger queries -------------------------------------------------------
    std::int32_t GetTriggerIndex(const QxTrigger* trigger) const;
    std::int32_t GetTriggerSourceCode(const QxTrigger* trigger);
    QxTriggerSource GetTriggerSourceByIndex(std::int32_t engine);
    QxTriggerSource GetTriggerSource(const QxTrigger* trigger);
    std::int32_t GetTriggerSlope(const QxTrigger* trigger);
    std::int32_t GetTriggerLevel(const QxTrigger* trigger);
    std::int32_t GetTriggerLevelByIndex(std::int32_t engine);
    std::int32_t GetTriggerSensitivity(const QxTrigger* trigger);
    std::int32_t GetTriggerBandwidth(const QxTrigger* trigger);
    std::int32_t GetExtTriggerRange();
    std::int32_t GetExtTriggerCoupling();
    // Millivolts that the 8-bit level covers for a source.
    std::int32_t GetSourceSpan(QxTriggerSource source);

    // --- Trigger setters ---------------------------------------------------------
    bool SetTriggerSource(QxTrigger* trigger, QxTriggerSource source);
    bool SetTriggerSlope(QxTrigger* trigger, std::int32_t slope);
    bool SetTriggerLevel(QxTrigger* trigger, std::int32_t level);
    bool SetTriggerSensitivity(QxTrigger* trigger, std::int32_t value);
    bool SetTriggerBandwidth(QxTrigger* trigger, std::int32_t code);
    bool SetExtTriggerRange(QxTrigger* trigger, std::int32_t code);
    bool SetExtTriggerCoupling(QxTrigger* trigger, std::int32_t code);
    void DisableAllTriggers();

    // --- Sample rates ----------------------------------------------------------------
    std::int32_t FindCurrentSampleRateRow();
    std::int32_t GetSampleRateIndex() const { return m_selectedRate; }
    double GetSamplePeriodNs() override;
    double GetSamplePeriod();
    std::string GetSampleRateText();
    bool FillSampleRateCombo(IQxComboSink& combo, std::int32_t captureMode);
    bool IsExternalClock();
    double GetExternalRate();
    std::int32_t GetSkipCount() override;
    const std::vector<SRTableRow>& GetSampleRateTable() const { return m_rateTable; }
    // The card page's external clock: the skip factor as a whole number
    // (0 stands for one half) and the resulting period, written into the
    // external-clock row (the last row; nothing without one).
    void SetExternalClockRow(std::int16_t value, double periodNs);
    // Whether a row serves a capture mode (either byte of the mode's half;
    // `realTime`: only the real-time byte).
    static bool RowServesMode(const SRTableRow& row, std::int32_t mode, bool realTime = false);

    // --- Settings edits ----------------------------------------------------------------
    bool SelectSampleRate(std::int32_t row, bool force);
    void SelectAutoSampleRate();
    bool SetCaptureMode(std::int32_t mode, std::int32_t row);
    bool EnableExternalClock(bool on);
    bool SetExternalRate(double rate);
    bool SetSkipCount(std::int32_t count);
    bool SetPostTriggerDepth(std::int32_t depth);
    bool SetPreTriggerDepth(std::int32_t depth);
    void CheckDecimationMode(std::int32_t bufferSize);
    bool SetMultipleRecord(std::int16_t on);
    bool SetAcquisitionCount(std::int32_t count);
    void SetTriggerTimeout(std::int32_t ms);
    std::int32_t SetPowerOn(std::int32_t state);
    void SetRealTimeMode(bool on);
    void SetSuperRes(bool on, std::uint32_t factor);
    bool GetDecimationMode() const { return m_master->m_decimationMode; }

    // --- Card system -----------------------------------------------------------------------
    const std::vector<std::unique_ptr<QxChannel>>& GetChannels() const { return m_channels; }
    const std::vector<std::unique_ptr<QxTrigger>>& GetTriggers() const { return m_triggers; }
    const std::vector<std::unique_ptr<QxCard>>& GetSlaves() const { return m_slaves; }
    std::int32_t GetBoardNumberValue() const { return m_boardNumber; }
    std::int32_t GetPosition() const { return m_position; }
    bool IsMultiCard() const { return m_multiCard; }
    bool IsNullInputAvailable() const { return m_nullInputAvailable; }
    bool IsMultipleRecordAvailable() const { return m_multipleRecordAvailable != 0; }
    bool GetPatternOption() const { return m_patternOption; }
    bool GetEnsurePreTrigger() const { return m_ensurePreTrigger; }
    bool IsRealTimeMode() const { return m_realTimeMode; }
    QxSuperRes GetSuperResPair() const { return {m_superResOn.load(), m_superResFactor.load()}; }
    std::int16_t m_sensitivityMin = 1;
    std::int16_t m_sensitivityMax = 100;
    // Sample-rate list positions the card page remembers (-1 none).
    std::int32_t m_rememberedRateDual = -1;
    std::int32_t m_rememberedRateSingle = -1;

    // --- IQxCardFields ----------------------------------------------------------------------
    std::int32_t GetBoardNumber() override { return m_boardNumber; }
    bool IsMasterCard() override { return m_master == this; }
    IDirectQuillscanControl* GetMasterCardControl() override;
    std::int32_t GetSlaveCount() override;
    IDirectQuillscanControl* GetSlaveCardControl(std::int32_t index) override;
    QxSuperRes GetSuperRes() override;
    std::uint32_t GetMaxDepth() override;
    bool GetRealTimeAllowed() override { return m_realTimeAllowed; }
    bool GetPowerOnSwitch() override { return m_powerOnSwitch; }
    bool GetPreTriggerInMultipleRecord() override { return m_preTriggerInMultipleRecord; }

    // --- Settings composite "Card" (cardsettings.cpp) ------------------------------
    // `pages`: the system's property-bar pages, null when there are none.
    static void DeclareSettings(QxCompositeSettingValue& system);
    void SaveSettings(QxCompositeSettingValue& system, IQxCardSetupPages* pages = nullptr);
    void RestoreSettings(QxCompositeSettingValue& system, IQxCardSetupPages* pages = nullptr);
    void RestoreDefault(const DefaultRestoreRequest& request, IQxCardSetupPages* pages = nullptr);
    void RestoreAllDefaults(IQxCardSetupPages* pages = nullptr);
    bool ReportRestoreFailure(const DefaultRestoreRequest& request, IQxCardSetupPages* pages = nullptr);

    // The process-wide guard of CheckDecimationMode (tests).
    static bool IsCheckingDecimation();
    // Seconds that leaving the decimated mode waits for a capture to stop
    // before it aborts it, and the whole bound of that wait.
    static constexpr int kLeaveStopSeconds = 5;

private:
    friend class QxCardEdit;
    void BuildName(std::int32_t slaveCount);
    // Factor of this card while the master's SuperRes is on, else 1.
    std::uint32_t ActiveFactor() const;
    std::uint32_t MasterFactor() const;
    // The master's first trigger's source page refresh (before release).
    void RefreshTriggerSourcePage();
    void SendViewHint(int hint);
    std::uint16_t* EngineField(tarn_driver_info_type& r, const QxTrigger* trigger, int field);
    const SRTableRow* SelectedRow() const;
    // The period and skip count the control reads, after every change of
    // the selected row or the table.
    void UpdatePeriodCache();
    std::int32_t ComputeSkipCount() const;
    // Copies changed shared fields to every slave (each written, then its
    // RecalculateNumAcq); `reset` also resets the slaves' null inputs.
    template <class F>
    void CopyToSlaves(F&& change, bool reset);
    // A trigger edit: read locked, change one field, write back.
    bool EditTriggerField(const QxTrigger* trigger, int field, std::uint16_t value);
    // The same when `value` differs from `current`, then (with `hint`) the
    // views hear of the change; true when `value` is in force.
    bool ChangeTriggerField(const QxTrigger* trigger, int field, std::int32_t current, std::int32_t value, bool hint);
    // A trigger of this card, and a value other than 0 (the board's
    // default) only where the board's trigger caps have a `capability` bit.
    bool TriggerCapsAllow(const QxTrigger* trigger, std::int32_t value, int capability);
    // What differs between the external trigger input's range and coupling:
    // the bit of the board's external-trigger caps that gives the control,
    // whether a board without it refuses the code (false) or meets it
    // without an edit (true), and whether a change is told to the views.
    struct ExtTriggerRule {
        int capability;
        bool refusedWithoutControl;
        bool tellsViews;
    };
    // The external trigger input's range or coupling: a code other than
    // those `offered` is refused (false); a board without the control
    // answers as `rule` says; the code already in force gives true without
    // an edit; otherwise the field is written (the views told as `rule`
    // says), true.
    bool SetExtTriggerField(QxTrigger* trigger, std::uint16_t tarn_driver_info_type::*field, std::int32_t code,
                            std::initializer_list<std::int32_t> offered, const ExtTriggerRule& rule);
    // The end of a held edit: written back keeping the lock, the record
    // counts recomputed, (with `refreshSources`) the trigger-source page
    // refreshed, then the lock released.
    void FinishEdit(QxCardEdit& edit, bool refreshSources);
    // The card page of the master's system, or null.
    IQxCardPage* SystemCardPage() const;

    // First, so that it goes last even when construction throws: the
    // channels' buffers and the slave cards refer to it.
    std::unique_ptr<IDirectQuillscanControl> m_control;
    std::vector<SRTableRow> m_rateTable;
    std::atomic<bool> m_superResOn{false};
    std::atomic<std::uint32_t> m_superResFactor{1};
    bool m_valid = true;
    std::vector<std::unique_ptr<QxChannel>> m_channels;
    std::vector<std::unique_ptr<QxTrigger>> m_triggers;
    tarn_driver_info_type m_record{};
    IQxSystemSeam* m_system = nullptr;
    std::string m_name;
    std::vector<std::unique_ptr<QxCard>> m_slaves;
    QxCard* m_master = nullptr;
    std::int32_t m_boardNumber = 0;
    std::int32_t m_position = 1;
    std::int32_t m_selectedRate = 0;
    std::atomic<double> m_samplePeriodNs{1000.0};
    std::atomic<std::int32_t> m_skipCount{1000};
    bool m_nullInputAvailable = false;
    bool m_multiCard = false;
    bool m_realTimeMode = false;
    std::int32_t m_channelsPerCard = 0;
    std::int32_t m_multipleRecordAvailable = 0;
    bool m_patternOption = false;
    bool m_realTimeAllowed = false;
    std::int32_t m_triggerTimeout = 10;
    bool m_powerOnSwitch = false;
    bool m_decimationMode = false;
    bool m_ensurePreTrigger = true;
    bool m_preTriggerInMultipleRecord = false;
    std::int32_t m_declaredSlaves = 0;
    bool m_detachedOnce = false;
};

// The edit of a card's record: opens an edit of the card system with the
// read; Commit writes (and closes it), or CommitKeep writes and keeps it
// open for the slave copies and RecalculateNumAcq that follow, then
// Release. Whatever path the setter takes, the destructor closes an edit
// still open.
class QxCardEdit {
public:
    explicit QxCardEdit(IDirectQuillscanControl* control);
    ~QxCardEdit();
    QxCardEdit(const QxCardEdit&) = delete;
    QxCardEdit& operator=(const QxCardEdit&) = delete;

    bool Held() const { return m_held; }
    tarn_driver_info_type& Record() { return m_record; }
    // SetControlDesc: writes and closes the edit.
    void Commit();
    // NotReleaseSetControlDesc: writes, keeps the edit open.
    void CommitKeep();
    void Release();

private:
    IDirectQuillscanControl* m_control;
    tarn_driver_info_type m_record{};
    bool m_held = false;
};
