#pragma once
// QxGenCard: one arbitrary-waveform generator board and, for the master, its
// whole generator system (the master owns one card per further board). It
// drives its board through an SY3300Control and keeps that control's
// sample-rate, range and filter tables for the property pages; each output
// may be fed by one channel, whose samples a download copies to the board.
//
// Everything runs on the GUI thread. A buffer's worker that publishes new
// samples asks for a download through RequestDownload, which posts to the
// GUI thread and never downloads itself.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "app/core/qxobject.h"
#include "app/model/systemsinks.h"
#include "hardware/include/tgen_driver_api.h"
#include "platform/memory/pages.h"

class IQxComboSink;
class QxChannel;
class QxCommandLineInfo;
class QxSystem;
class SY3300Control;
struct SRTableRow;
struct RangeTableRow;
struct GenFilterRow;

// Holds output n's parameter record under the control's configuration lock;
// releases only when the take returned a record.
class QxGenRecordGuard {
public:
    QxGenRecordGuard(GenControl* control, int output);
    ~QxGenRecordGuard();
    QxGenRecordGuard(const QxGenRecordGuard&) = delete;
    QxGenRecordGuard& operator=(const QxGenRecordGuard&) = delete;
    tgen_driver_info_type* get() const { return m_record; }
    explicit operator bool() const { return m_record != nullptr; }

private:
    GenControl* m_control;
    tgen_driver_info_type* m_record = nullptr;
};

class QxGenCard final : public QxObject, public IQxGenSystemCard {
public:
    // Runs a task later on the GUI thread (dropped when the card goes).
    using Poster = std::function<void(std::function<void()>)>;

    QxGenCard(std::int32_t board, std::int32_t slaves, const QxCommandLineInfo& info, QxGenCard* master = nullptr);
    ~QxGenCard() override;
    QxGenCard(const QxGenCard&) = delete;
    QxGenCard& operator=(const QxGenCard&) = delete;

    const char* GetClassName() const override { return "QxGenCard"; }
    bool IsValid() const { return m_valid; }
    // The control's out-of-memory code (1024) when the control could not
    // be allocated, else 0.
    std::int32_t GetFailureCode() const { return m_failureCode; }

    // IQxGenSystemCard
    std::string GetName() const override { return m_name; }
    void AttachToSystem(QxSystem* system) override { SetSystem(system); }
    QxSystem* GetSystem() const override { return m_system; }
    std::int32_t GetOutputCount() const override;
    QxChannel* GetOutputChannel(std::int32_t output) const override { return GetChannel(output); }
    void SetOutputChannel(std::int32_t output, QxChannel* channel) override { SetChannel(output, channel); }
    bool IsGenerating() const override { return m_generating.load(); }
    // Also drops a download that waits for a busy output (see Download).
    void SetGenerating(bool on) override;
    void DownloadAndGenerate() override { (void)Download(); }
    GenControl* GetBoardControl() override;
    void RequestDownload() override;

    void SetName(const std::string& name) { m_name = name; }
    void SetSystem(QxSystem* system);
    std::int32_t GetOutputsPerBoard() const;
    QxChannel* GetChannel(std::int32_t n) const;
    void SetChannel(std::int32_t n, QxChannel* channel);
    // Copies output `output`'s record (1-based, over the system) from the
    // driver into `record`; zeroes when there is no control.
    void ReadChannelConfiguration(std::int32_t output, tgen_driver_info_type* record);
    bool FillSampleRateCombo(IQxComboSink& combo);
    bool FillGainCombo(IQxComboSink& combo) const;
    bool FillFilterCombo(IQxComboSink& combo);
    void SetChannelGain(std::int32_t n, std::uint16_t code);
    void SetChannelFilter(std::int32_t n, std::uint16_t code);
    void SetChannelOffset(std::int32_t n, std::int16_t millivolts);
    // The gain and filter of output n by their row in RangeRows() and
    // FilterRows(); a row out of range changes nothing.
    void SetChannelGainRow(std::int32_t n, std::intptr_t row);
    void SetChannelFilterRow(std::int32_t n, std::intptr_t row);
    // The generation settings of the card's property page, written to
    // output 1's record of the board control under its configuration lock
    // and downloaded when the card generates: Burst (`burst` outer loops),
    // Triggered or Continuous; an external trigger source triggers every
    // generation. `rateRow` indexes RateRows() (out of range: the rate
    // stays). Nothing without a control.
    enum class GenerationMode : std::uint8_t { Triggered, Continuous, Burst };
    void ApplyGeneration(GenerationMode mode, bool internalTrigger, std::int64_t burst, std::intptr_t rateRow);
    // The offset range of the output gain held (0 and 0 without a control
    // or a range).
    void GetOffsetRange(std::int16_t& lowest, std::int16_t& highest);
    // Loads every output and starts the board; the control's Generate result.
    // An output whose channel's worker holds its buffer (new samples being
    // computed) is not waited for: the board is not started, the download
    // runs again from the event loop (unless the generation is started or
    // stopped first), and false is returned.
    bool Download();

    // The card's own output number as the master's control counts it:
    // 1 for a master, k + 2 for slave k.
    std::int32_t OwnOutput() const;
    const tgen_driver_info_type& GetRecord() const { return m_record; }
    std::int32_t GetBoard() const { return m_board; }
    bool IsMultiCard() const { return m_multiCard; }
    QxGenCard* GetMaster() const { return m_master; }
    const std::vector<std::unique_ptr<QxGenCard>>& GetSlaves() const { return m_slaves; }
    SY3300Control* GetControl() const { return m_control; }
    // The tables' rows.
    std::vector<SRTableRow> RateRows() const;
    std::vector<RangeTableRow> RangeRows() const;
    std::vector<GenFilterRow> FilterRows() const;

    // Tests without an event loop install a plain poster.
    void SetPoster(Poster poster);

private:
    template <class Field>
    void EditRecord(std::int32_t n, Field&& write);
    // False when the channel's buffer was busy: nothing transferred.
    bool Transfer(SY3300Control* into, int output, QxChannel* channel, bool even);
    // Runs Download again from the event loop, once however often owed.
    void OweDownload();

    qx::PageBlock m_rateTable;
    bool m_valid = true;
    std::int32_t m_failureCode = 0;
    tgen_driver_info_type m_record{};
    QxSystem* m_system = nullptr;
    std::string m_name;
    std::vector<std::unique_ptr<QxGenCard>> m_slaves;
    QxGenCard* m_master;
    std::int32_t m_board;
    bool m_multiCard = false;
    std::vector<QxChannel*> m_outputs;
    std::uint32_t m_rateBytes = 0;
    std::int32_t m_outputsPerBoard = 1;
    SY3300Control* m_control = nullptr;
    std::atomic<bool> m_generating{false};
    qx::PageBlock m_filterTable;
    std::uint32_t m_filterBytes = 0;
    qx::PageBlock m_rangeTable;
    std::uint32_t m_rangeBytes = 0;
    std::atomic<bool> m_downloadPending{false};
    std::atomic<bool> m_downloadOwed{false};  // a download waits for a busy output
    Poster m_poster;
    std::unique_ptr<QObject> m_receiver;  // the default poster's target on the GUI thread
};
