/*
 * Drives a generator card, alone or as a master with slave boards, through the board control's
 * per-output records and sample transfers. The constructor reads the record and the rate, range
 * and filter tables, from which the combo boxes are filled and chosen rows are turned back into
 * codes. A setting is written into the control's record under QxGenRecordGuard and, while
 * generating, is followed by a download. Download sends the samples of the outputs and starts the
 * generator only when all were had; otherwise a flag and a posted task run it again. Channel edits
 * and downloads asked of a slave go to its master.
 */
#include "app/model/gencard.h"

#include <QMetaObject>
#include <algorithm>
#include <cstring>
#include <numeric>

#include "app/core/eventloopretry.h"
#include "app/model/channel.h"
#include "app/model/modelsinks.h"
#include "app/signals/bufferdescriptor.h"
#include "app/signals/cardcontrol.h"
#include "app/signals/directbuffer.h"
#include "hardware/capabilities/boardcap.h"
#include "hardware/genctrl/sy3300ctrl.h"
#include "hardware/genctrl/wavelink.h"
#include "platform/text/text.h"

namespace {

constexpr std::int32_t kImageGenCard = 26;
constexpr std::int32_t kOutOfMemoryCode = 1024;
constexpr std::int32_t kEmptyOutputSamples = 40;
// The board control loads whole groups of four samples; a shorter waveform
// repeats to at most lcm(3, 4) samples.
constexpr std::int32_t kDownloadStep = 4;
constexpr std::int32_t kMostRepeated = std::lcm(3, kDownloadStep);

// A table text of `max` bytes at most, decoded from Windows-1252, with the
// micro and plus-minus signs as the display font's "<" and ">".
std::string tableText(const char* bytes, std::size_t max)
{
    // A text that fills its field has no terminator, hence strnlen. The two signs are replaced
    // while each is still one byte; in UTF-8 they would be two.
    const std::size_t n = strnlen(bytes, max);
    std::string raw(bytes, n);
    for (char& c : raw) {
        if (static_cast<unsigned char>(c) == 0xB5)
            c = '<';
        else if (static_cast<unsigned char>(c) == 0xB1)
            c = '>';
    }
    return qx::cp1252ToUtf8(raw);
}

// Fills a table block by the control's size query, then the fill.
template <class Query>
std::uint32_t fillTable(qx::PageBlock& block, Query&& query)
{
    const std::uint32_t size = query(nullptr, 0);
    if (size == 0)
        return 0;
    block = qx::PageBlock::allocate(size);
    if (!block)
        return 0;
    return query(block.data(), size);
}

template <class Row>
std::vector<Row> rowsOf(const qx::PageBlock& block, std::uint32_t bytes)
{
    // Bytes beyond the last whole row are dropped. The rows are copies and do not depend on the
    // block afterwards.
    std::vector<Row> rows(bytes / sizeof(Row));
    if (!rows.empty())
        std::memcpy(rows.data(), block.data(), rows.size() * sizeof(Row));
    return rows;
}

}  // namespace

QxGenRecordGuard::QxGenRecordGuard(GenControl* control, int output) : m_control(control)
{
    if (m_control)
        m_record = m_control->GetChannelStructure(output);
}

QxGenRecordGuard::~QxGenRecordGuard()
{
    if (m_record)
        m_control->ReleaseChannelStructure();
}

QxGenCard::QxGenCard(std::int32_t board, std::int32_t slaves, const QxCommandLineInfo& info, QxGenCard* master)
    : QxObject(kImageGenCard), m_master(master ? master : this), m_board(board), m_multiCard(master != nullptr)
{
    // The receiver ties posted tasks to the card: Qt drops queued calls whose context object is
    // gone, so a task that captured `this` does not run after the card's end.
    m_receiver = std::make_unique<QObject>();
    m_poster = [receiver = m_receiver.get()](std::function<void()> task) {
        QMetaObject::invokeMethod(receiver, std::move(task), Qt::QueuedConnection);
    };
    if (wavelink::tgen_select_board(static_cast<std::int16_t>(board)) != board) {
        m_valid = false;
        return;
    }
    m_control = new SY3300Control(slaves + 1, board);
    if (!m_control) {
        m_valid = false;
        m_failureCode = kOutOfMemoryCode;
        return;
    }
    // Reads through the master's control: for a master the one just created, for a slave one that
    // exists already, since slaves are created further down. The board type it yields picks the
    // tables below.
    ReadChannelConfiguration(OwnOutput(), &m_record);
    // At least 1, because GetChannel and SetChannel divide by it.
    m_outputsPerBoard = std::max(1, m_control->GetNumberOfChannelsOnBoard(board));
    const std::uint16_t type = m_record.board_type;
    m_rateBytes = fillTable(m_rateTable,
                            [&](void* rows, std::uint32_t size) { return m_control->GetGenSRTable(type, rows, size); });
    // A card without a rate table is invalid; missing ranges or filters only leave their lists
    // empty.
    if (!m_rateTable) {
        m_rateBytes = 0;
        m_valid = false;
        return;
    }
    m_rangeBytes = fillTable(
        m_rangeTable, [&](void* rows, std::uint32_t size) { return m_control->GetGenRangeTable(type, rows, size); });
    m_filterBytes = fillTable(
        m_filterTable, [&](void* rows, std::uint32_t size) { return m_control->GetGenFilterTable(type, rows, size); });
    m_outputs.assign(static_cast<std::size_t>(m_outputsPerBoard), nullptr);
    for (std::int32_t i = 0; i < slaves; ++i) {
        m_multiCard = true;
        // Slaves take the boards after the master's: board 1 with two slaves gives boards 2 and 3.
        // The count -1 keeps a slave from creating slaves of its own and passes 0 to its control.
        auto slave = std::make_unique<QxGenCard>(board + i + 1, -1, info, this);
        if (!slave->IsValid()) {
            m_valid = false;
            return;
        }
        m_slaves.push_back(std::move(slave));
    }
    char name[21] = {};
    m_control->CreateCardName(type, name, 20);
    m_name = name;
    // A master with two slaves gets "(3)" added to its name, the slave on board 2 gets "-2".
    if (!master && slaves > 0)
        m_name += "(" + std::to_string(slaves + 1) + ")";
    else if (master)
        m_name += "-" + std::to_string(board);
}

QxGenCard::~QxGenCard()
{
    delete m_control;  // GenControl's deallocator, through the virtual destructor
    m_control = nullptr;
    m_slaves.clear();
}

std::int32_t QxGenCard::OwnOutput() const
{
    if (m_master == this)
        return 1;
    return m_board - m_master->m_board + 1;
}

GenControl* QxGenCard::GetBoardControl() { return m_control; }

void QxGenCard::SetChannelGainRow(std::int32_t n, std::intptr_t row)
{
    // The record wants the code stored in the table row, not the row number; a row outside the
    // table changes nothing.
    const std::vector<RangeTableRow> rows = RangeRows();
    if (row >= 0 && static_cast<std::size_t>(row) < rows.size())
        SetChannelGain(n, static_cast<std::uint16_t>(rows[static_cast<std::size_t>(row)].index));
}

void QxGenCard::SetChannelFilterRow(std::int32_t n, std::intptr_t row)
{
    const std::vector<GenFilterRow> rows = FilterRows();
    if (row >= 0 && static_cast<std::size_t>(row) < rows.size())
        SetChannelFilter(n, static_cast<std::uint16_t>(rows[static_cast<std::size_t>(row)].code));
}

void QxGenCard::ApplyGeneration(GenerationMode mode, bool internalTrigger, std::int64_t burst, std::intptr_t rateRow)
{
    GenControl* control = GetBoardControl();
    if (!control)
        return;
    QxGenRecordGuard record(control, 1);
    if (!record)
        return;
    tgen_driver_info_type& r = *record.get();
    r.outer_loop_count = static_cast<std::uint16_t>(burst);
    r.trigger_source = internalTrigger ? 1 : 0;
    r.generation_kind = mode == GenerationMode::Burst ? 4 : mode == GenerationMode::Triggered ? 0 : 3;
    // Without the internal trigger the kind is 0 whatever the mode: Burst first gives 4, then 0
    // here.
    if (r.trigger_source == 0)
        r.generation_kind = 0;
    const std::vector<SRTableRow> rows = RateRows();
    if (rateRow >= 0 && static_cast<std::size_t>(rateRow) < rows.size()) {
        r.sample_rate = static_cast<std::uint16_t>(rows[static_cast<std::size_t>(rateRow)].rate);
        r.sample_multiplier = static_cast<std::uint16_t>(rows[static_cast<std::size_t>(rateRow)].multiplier);
    }
    if (IsGenerating())
        DownloadAndGenerate();  // the configuration lock is recursive
}

void QxGenCard::GetOffsetRange(std::int16_t& lowest, std::int16_t& highest)
{
    lowest = 0;
    highest = 0;
    if (GenControl* control = GetBoardControl())
        control->GetGenRangeOffset(m_record.board_type, static_cast<std::int16_t>(m_record.output_gain), lowest,
                                   highest);
}

void QxGenCard::SetSystem(QxSystem* system)
{
    // Leaving the system stops the control's thread first, while m_system still points to the
    // system.
    if (!system && m_control)
        m_control->StopControlThread();
    m_system = system;
}

std::int32_t QxGenCard::GetOutputsPerBoard() const { return m_master->m_outputsPerBoard; }

std::int32_t QxGenCard::GetOutputCount() const
{
    return (static_cast<std::int32_t>(m_slaves.size()) + 1) * m_outputsPerBoard;
}

QxChannel* QxGenCard::GetChannel(std::int32_t n) const
{
    if (n < 0 || n >= GetOutputCount())
        return nullptr;
    // Outputs count through the boards: with 2 per board, n = 3 is board 1, slot 1, the second
    // output of the first slave.
    const std::int32_t board = n / m_outputsPerBoard;
    const auto slot = static_cast<std::size_t>(n % m_outputsPerBoard);
    const QxGenCard* card = board == 0 ? this : m_slaves[static_cast<std::size_t>(board - 1)].get();
    return slot < card->m_outputs.size() ? card->m_outputs[slot] : nullptr;
}

void QxGenCard::SetChannel(std::int32_t n, QxChannel* channel)
{
    if (n < 0 || n >= GetOutputCount())
        return;
    const std::int32_t board = n / m_outputsPerBoard;
    const auto slot = static_cast<std::size_t>(n % m_outputsPerBoard);
    QxGenCard* card = board == 0 ? this : m_slaves[static_cast<std::size_t>(board - 1)].get();
    // The pointer is stored, not owned: the card deletes no channel, so the slot must be set to
    // null before its channel goes.
    if (slot < card->m_outputs.size())
        card->m_outputs[slot] = channel;
}

void QxGenCard::ReadChannelConfiguration(std::int32_t output, tgen_driver_info_type* record)
{
    if (!record)
        return;
    // Zeroed first, so the early returns below leave an all-zero record and not old values.
    std::memset(record, 0, sizeof *record);
    SY3300Control* control = m_master->m_control;
    if (!control)
        return;
    tgen_driver_info_type* stored = control->GetDriverStructure(output);
    if (!stored)
        return;  // outside the control's outputs: the zeroed record
    control->GetConfiguration(output, stored);
    std::memcpy(record, stored, sizeof *record);
}

std::vector<SRTableRow> QxGenCard::RateRows() const { return rowsOf<SRTableRow>(m_rateTable, m_rateBytes); }
std::vector<RangeTableRow> QxGenCard::RangeRows() const { return rowsOf<RangeTableRow>(m_rangeTable, m_rangeBytes); }
std::vector<GenFilterRow> QxGenCard::FilterRows() const { return rowsOf<GenFilterRow>(m_filterTable, m_filterBytes); }

bool QxGenCard::FillSampleRateCombo(IQxComboSink& combo)
{
    combo.ResetContent();
    ReadChannelConfiguration(OwnOutput(), &m_record);
    const std::vector<SRTableRow> rows = RateRows();
    // Among the rows of the record's multiplier, the largest value not above
    // the record's (the table runs from fast to slow).
    int selected = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int at = combo.AddString(tableText(rows[i].text, sizeof rows[i].text));
        // The item carries its table row, the number ApplyGeneration takes as rateRow. SetCurSel
        // below uses the row as list position, so the sink must keep the order of insertion.
        combo.SetItemData(at, static_cast<std::intptr_t>(i));
        // With a record rate of 30, rows of 50, 25 and 10 under its multiplier select 25. Without
        // a match the first row is selected.
        if (rows[i].multiplier == static_cast<std::int16_t>(m_record.sample_multiplier) &&
            rows[i].rate <= static_cast<std::int16_t>(m_record.sample_rate) &&
            (selected < 0 || rows[i].rate > rows[static_cast<std::size_t>(selected)].rate))
            selected = static_cast<int>(i);
    }
    if (rows.empty())
        return false;
    combo.SetCurSel(selected < 0 ? 0 : selected);
    return true;
}

bool QxGenCard::FillGainCombo(IQxComboSink& combo) const
{
    combo.ResetContent();
    const std::vector<RangeTableRow> rows = RangeRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int at = combo.AddString(tableText(rows[i].text, sizeof rows[i].text));
        combo.SetItemData(at, static_cast<std::intptr_t>(i));
    }
    if (!rows.empty())
        combo.SetCurSel(0);
    // True only when there is a choice to make, that is, with two rows or more.
    return rows.size() > 1;
}

bool QxGenCard::FillFilterCombo(IQxComboSink& combo)
{
    combo.ResetContent();
    tgen_driver_info_type record{};
    ReadChannelConfiguration(OwnOutput(), &record);
    const std::vector<GenFilterRow> rows = FilterRows();
    int selected = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int at = combo.AddString(tableText(rows[i].name, sizeof rows[i].name));
        combo.SetItemData(at, static_cast<std::intptr_t>(i));
        if (static_cast<std::uint16_t>(rows[i].code) == record.output_filter)
            selected = static_cast<int>(i);
    }
    if (!rows.empty())
        combo.SetCurSel(selected < 0 ? 0 : selected);
    return rows.size() > 1;
}

template <class Field>
void QxGenCard::EditRecord(std::int32_t n, Field&& write)
{
    QxGenCard* master = m_master;
    if (!master->m_control)
        return;
    // The control numbers outputs from 1, n starts at 0. The record is the master control's, so n
    // counts through the boards of the whole group.
    QxGenRecordGuard record(master->m_control, n + 1);
    if (!record)
        return;
    write(*record.get());
    // The result can be ignored: a Download that lacked samples has already arranged its retry.
    if (master->IsGenerating())
        (void)master->Download();  // the configuration lock is recursive
}

void QxGenCard::SetChannelGain(std::int32_t n, std::uint16_t code)
{
    EditRecord(n, [&](tgen_driver_info_type& r) { r.output_gain = code; });
}

void QxGenCard::SetChannelFilter(std::int32_t n, std::uint16_t code)
{
    EditRecord(n, [&](tgen_driver_info_type& r) { r.output_filter = code; });
}

void QxGenCard::SetChannelOffset(std::int32_t n, std::int16_t millivolts)
{
    EditRecord(n, [&](tgen_driver_info_type& r) { r.output_offset = millivolts; });
}

// False only when the samples cannot be had right now and a later try may get them; a missing
// channel, buffer or data counts as done.
bool QxGenCard::Transfer(SY3300Control* into, int output, QxChannel* channel, bool even)
{
    if (!channel) {
        std::int32_t zeros[kEmptyOutputSamples] = {};
        into->TransferData(output, zeros, 0, kEmptyOutputSamples);
        return true;
    }
    IDirectQuillscanBuffer* buffer = channel->GetBuffer();
    if (!buffer)
        return true;  // nothing to transfer; the output is still configured
    // The GUI thread does not wait for a worker that computes new samples:
    // the download runs again from the event loop.
    QxBufferDescriptor d;
    // The shared lock lasts to the end of the function, so the samples are also transferred under
    // it.
    const QxBufferLock shared(buffer, kQxLockShared, kQxGuiLockTry);
    if (!shared || !buffer->GetDescriptor(&d))
        return buffer->GetStopEvent()->isSet();  // a stopped buffer has nothing to give
    std::int32_t count = d.data ? d.samplesPerRecord : 0;
    if (count >= kDownloadStep) {
        // Clears the lowest bit: 7 samples become 6, and since count is at least 4 here, the
        // result is too.
        if (even)
            count &= ~std::int32_t{1};
        into->TransferData(output, d.data, 0, count);
    } else if (count > 0) {
        // Fewer samples than the board loads at least: the waveform is
        // repeated whole until it fills whole steps, so the output plays
        // the signal the display shows (never the previous waveform).
        std::int32_t repeated[kMostRepeated];
        // 1 or 2 samples give n = 4, 3 samples give 12, which is kMostRepeated, the size of the
        // array.
        const std::int32_t n = std::lcm(count, kDownloadStep);
        for (std::int32_t i = 0; i < n; ++i)
            repeated[i] = d.data[i % count];
        into->TransferData(output, repeated, 0, n);
    } else {
        // No samples: the output plays as one without a source.
        std::int32_t zeros[kEmptyOutputSamples] = {};
        into->TransferData(output, zeros, 0, kEmptyOutputSamples);
    }
    return true;
}

bool QxGenCard::Download()
{
    QxGenCard* master = m_master;
    if (master != this)
        return master->Download();
    if (!m_control)
        return false;
    const std::int32_t per = m_outputsPerBoard;
    bool transferred = true;
    for (std::size_t k = 0; k < m_slaves.size(); ++k) {
        QxGenCard& slave = *m_slaves[k];
        for (std::int32_t i = 0; i < per; ++i) {
            // Numbers go on after the master's: with 2 per board, the second output of the first
            // slave is 2 * 1 + 1 + 1 = 4.
            const int o = per * static_cast<int>(k + 1) + i + 1;
            QxChannel* channel = static_cast<std::size_t>(i) < slave.m_outputs.size()
                                     ? slave.m_outputs[static_cast<std::size_t>(i)]
                                     : nullptr;
            // An output without a channel is loaded with zeros. In the other branch Transfer
            // stands left of `&&` so that it runs for this output even when an earlier one failed.
            if (!channel)
                Transfer(m_control, o, nullptr, false);
            else if (slave.m_control)
                transferred = Transfer(slave.m_control, o, channel, false) && transferred;
            m_control->SetChannelState(o, 1);
            m_control->ConfigureGenerator(o);
        }
    }
    for (std::int32_t i = 0; i < per; ++i) {
        const int o = i + 1;
        m_control->SetChannelState(o, 0);
        transferred = Transfer(m_control, o, m_outputs[static_cast<std::size_t>(i)], true) && transferred;
        m_control->SetChannelState(o, 1);
        m_control->ConfigureGenerator(o);
    }
    if (!transferred) {
        // Started only with every output's samples.
        OweDownload();
        return false;
    }
    return m_control->Generate();
}

void QxGenCard::SetGenerating(bool on)
{
    m_generating.store(on);
    // A start or stop decides anew: a download owed from before is dropped.
    m_master->m_downloadOwed.store(false);
}

void QxGenCard::OweDownload()
{
    // The flag keeps a second retry from being posted while one is owed. The task takes it before
    // its Download, so a Download that fails again can owe the next one; a SetGenerating in
    // between clears it and the task does nothing.
    if (m_downloadOwed.exchange(true))
        return;  // its retry is on its way
    m_poster([this] {
        if (m_downloadOwed.exchange(false))
            (void)Download();
    });
}

// A replacement must run the task later, not in place: a Download that keeps lacking its samples
// would otherwise call itself again and again. It must also run no task after the card is gone.
void QxGenCard::SetPoster(Poster poster) { m_poster = std::move(poster); }

void QxGenCard::RequestDownload()
{
    QxGenCard* master = m_master;
    if (master != this) {
        master->RequestDownload();
        return;
    }
    if (m_downloadPending.exchange(true))
        return;  // one request is on its way already
    // The pending flag is cleared before the Download, so a request that comes during it posts a
    // new task. Requests made earlier share this one, and a stop in between makes it do nothing.
    m_poster([this] {
        m_downloadPending.store(false);
        if (IsGenerating())
            (void)Download();
    });
}
