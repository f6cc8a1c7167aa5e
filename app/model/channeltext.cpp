// QxChannel: texts, the range list and the text export.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "app/core/helpers.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/displayseam.h"
#include "app/model/modelsinks.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "components/include/bufcore_measure.h"
#include "platform/com/com.h"
#include "platform/file/atomicfile.h"
#include "platform/text/text.h"
#include "platform/ui/guithread.h"
#include "platform/ui/services.h"

namespace {

// Makes a range row's text printable in the combo box: byte 0xB5 becomes '<' and 0xB1 becomes '>',
// while the other bytes stay as they are. The comparison goes through unsigned char because a
// signed char holding such a byte is negative and would match neither constant.
std::string RangeRowText(const RangeTableRow& row)
{
    // The length is bounded by the field's size, so a text that fills the field without a
    // terminating zero is still read correctly.
    std::string t(row.text, strnlen(row.text, sizeof(row.text)));
    for (char& c : t) {
        if (static_cast<unsigned char>(c) == 0xB5)
            c = '<';
        else if (static_cast<unsigned char>(c) == 0xB1)
            c = '>';
    }
    return t;
}

// Cuts after the last separator of either kind. A path without one is returned whole, and a path
// that ends in one gives an empty name.
std::string FileNameOf(const std::string& path)
{
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The high word holds the day in bits 0-4, the month in bits 5-8 and the years since 1980 in bits
// 9-15. A high word of 0x0021 therefore reads "01/01/1980".
std::string DateText(std::uint32_t packed)
{
    const std::uint32_t date = packed >> 16;
    return qx::format("%02d/%02d/%d", date & 0x1F, (date >> 5) & 0x0F, 1980 + ((date >> 9) & 0x7F));
}

// The low word holds the hours in bits 11-15, the minutes in bits 5-10 and the seconds in bits 0-4
// in steps of two, so odd seconds cannot occur. 0x6DAF gives 13, 45 and 15 * 2, that is
// "13:45:30".
std::string TimeText(std::uint32_t packed, bool noSeconds)
{
    const std::uint32_t time = packed & 0xFFFF;
    const int hours = static_cast<int>((time >> 11) & 0x1F);
    const int minutes = static_cast<int>((time >> 5) & 0x3F);
    const int seconds = static_cast<int>(time & 0x1F) * 2;
    return noSeconds ? qx::format("%02d:%02d", hours, minutes) : qx::format("%02d:%02d:%02d", hours, minutes, seconds);
}

// The export's number forms, as printf writes them in the C locale:
// "%.Nf" (with "%+f"'s sign when `plus`; qx::appendFixed), "%d" and "%08X".
char* WriteHex8(char* out, std::uint32_t v)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Filled from the last digit backwards, so small values keep their leading zeros: 0x1F gives
    // "0000001F". No terminator is written; the caller goes on at the returned end.
    for (int i = 7; i >= 0; --i, v >>= 4)
        out[i] = kDigits[v & 0xF];
    return out + 8;
}

}  // namespace

// The marks show the state of the null correction: "=name=" while it still stands as made,
// "~name~" once something has changed since. Callers that build other texts from the name pass
// false to get it bare.
std::string QxChannel::GetDisplayName(bool decorate) const
{
    if (!decorate || !m_nullInputCorrected)
        return m_name;
    return qx::format(m_changedSinceCorrection ? "~%s~" : "=%s=", m_name);
}

// Coupling code 1 reads as DC and any other code as AC; impedance code 16 reads as 50 Ohm and any
// other as 1 MOhm. The differential prefix appears only in the impedance form.
std::string QxChannel::GetInputText(bool withImpedance) const
{
    if (!withImpedance)
        return m_coupling == 1 ? "DC" : "AC";
    std::string text = m_impedance == 16 ? "50 OHm" : "1 MOhm";
    return m_differential ? "Diff " + text : text;
}

std::string QxChannel::GetRangeText()
{
    QX_ASSERT_GUI_THREAD();
    // The span of the buffer when its lock is free now, else the one read
    // last: a tool tip or a printed table never waits for a transfer.
    {
        // The bracket is not tested: if the lock is taken, m_spanMv simply keeps its last value.
        // The inner block ends the bracket before the text is made.
        const QxBufferBracket refresh(this, kQxLockShared, std::chrono::milliseconds::zero());
    }
    // The text gives half of the full span, the swing to either side of zero: a span of 400 mV
    // reads "> 200mV" and one of 4000 mV reads "> 2V".
    const auto span = static_cast<std::int64_t>(m_spanMv);
    if (span < 2000)
        return qx::format("> %d", span / 2) + "mV";
    return qx::format("> %d", span / 2000) + "V";
}

// Picks unit and decimals by decade so that about three digits show: a period of 4e-9 s reads "250
// MHz" and one of 5e-8 s reads "20.0 MHz". The tests run from the highest rate down, so each one
// relies on those before it having failed.
std::string QxChannel::GetSampleRateText() const
{
    // Periods of a picosecond or less, zero and negative ones included, are held to 1e12 Hz, which
    // also avoids the division by zero.
    const double rate = m_samplePeriod <= 1e-12 ? 1e12 : 1.0 / m_samplePeriod;
    if (rate >= 1e9)
        return qx::format("%3.2f GHz", rate / 1e9);
    if (rate >= 1e8)
        return qx::format("%3.0f MHz", rate / 1e6);
    if (rate >= 1e7)
        return qx::format("%3.1f MHz", rate / 1e6);
    if (rate >= 1e6)
        return qx::format("%3.2f MHz", rate / 1e6);
    if (rate >= 1e5)
        return qx::format("%3.0f kHz", rate / 1e3);
    if (rate >= 1e4)
        return qx::format("%3.1f kHz", rate / 1e3);
    if (rate >= 1e3)
        return qx::format("%3.2f kHz", rate / 1e3);
    if (rate >= 100)
        return qx::format("%3.0f Hz", rate);
    if (rate >= 1)
        return qx::format("%3.2f Hz", rate);
    // Reached by rates below 1 Hz and by a period that is not a number, for which each comparison
    // above is false.
    return "Rate";
}

std::uint32_t QxChannel::GetAcquisitionTime()
{
    {
        const QxBufferBracket refresh(this, kQxLockShared, std::chrono::milliseconds::zero());
    }
    // The cast keeps the packed date and time and drops the high half, which
    // GetAcquisitionTimeText uses to tell whether the time is known.
    return static_cast<std::uint32_t>(m_acquisitionTime.load());
}

// Bits 0 and 1 of the flags choose the parts: 1 the time, 2 the date, 3 the date and then the
// time, 0 an empty text. Bit 7 (0x80) leaves out the seconds.
std::string QxChannel::GetAcquisitionTimeText(std::int32_t flags)
{
    // The time of the buffer when its lock is free now, else the one read
    // last: the trace's tool tip and the printed table never wait for a
    // transfer (which may itself wait for a trigger).
    {
        const QxBufferBracket refresh(this, kQxLockShared, std::chrono::milliseconds::zero());
    }
    // Loaded once, so that the known mark in the high half and the packed time in the low half
    // belong to the same reading.
    const std::uint64_t read = m_acquisitionTime.load();
    const bool known = (read >> 32) != 0;
    const auto packed = static_cast<std::uint32_t>(read);
    // A known time of zero means that nothing was acquired yet, and this answer is given whatever
    // the flags ask for. An unknown time falls through and reads "N/A" instead.
    if (known && packed == 0)
        return "Not even once !";
    const bool noSeconds = (flags & 0x80) != 0;
    const std::string date = known ? DateText(packed) : "N/A";
    const std::string time = known ? TimeText(packed, noSeconds) : "N/A";
    switch (flags & 3) {
        case 1:
            return time;
        case 2:
            return date;
        case 3:
            return date + " " + time;
        default:
            return {};
    }
}

std::string QxChannel::GetReferenceLevelText(std::int32_t level, const IQxDisplay* display)
{
    // Levels other than 1 to 3 get no label. The label alone is also the answer when there is no
    // display, no buffer object or no range for the display's key.
    std::string text = level == 1 ? "Low: " : level == 2 ? "Mid: " : level == 3 ? "High: " : "";
    if (!display || !m_buffer || !m_buffer->GetBufferObject())
        return text;
    IRange* range = nullptr;
    if (FAILED(m_buffer->GetBufferObject()->get_Range(static_cast<LONG>(display->GetRangeKey()), &range)) || !range)
        return text;
    double fraction = 0.0, value = 0.0;
    const auto type = static_cast<enumRefType>(level);
    range->get_Reference(type, &fraction);
    range->get_ReferenceValue(type, &value);
    // The range is released as soon as both numbers are copied out; the formatting below needs
    // only those copies.
    range->Release();
    // Positive values are stretched by one part in 65535, so that 65535/65536 of a volt reads as a
    // full volt. Zero and negative values are left alone.
    if (value > 0)
        value = value * 65536.0 / 65535.0;
    return text + qx::format("%.0f%%,\n", fraction * 100.0) + FormatEngineeringValue(value, m_units);
}

// Gives the sign GetDescription puts between two sources. A code without a sign becomes a space,
// so the text keeps its form.
char QxChannel::GetMathOperatorChar(std::int32_t operation)
{
    switch (operation) {
        case 1:
            return '+';
        case 2:
            return '-';
        case 3:
            return '*';
        case 4:
            return '/';
        case 7:
            return '#';
        default:
            return ' ';
    }
}

// Names the operations that work on a single source. Every code other than 5, 6 and 7 is named as
// the average.
std::string QxChannel::GetOperationName(std::int32_t operation)
{
    switch (operation) {
        case 5:
            return qxres::loadString(IDS_OPERATION_DERIVATIVE);
        case 6:
            return qxres::loadString(IDS_OPERATION_INTEGRAL);
        case 7:
            return qxres::loadString(IDS_OPERATION_AUTOCORRELATION);
        default:
            return qxres::loadString(IDS_OPERATION_AVERAGE);
    }
}

// The order of the tests decides the text, since a channel can meet several of them: the card
// comes first, then the file, then the sources. "Unknown" is left for a channel with none of
// these.
std::string QxChannel::GetDescription()
{
    QX_ASSERT_GUI_THREAD();
    if (m_card && !m_isZoom)
        return qx::format("Ch %d of %s", GetSystemChannelNumber(), m_card->GetName());
    if (m_card && m_isZoom)
        return qx::format("Subset of Ch %d of %s", GetSystemChannelNumber(), m_card->GetName());
    if (!m_filePath.empty()) {
        const std::string comment = GetBufferComment();
        // Read without waiting: while a transfer holds the buffer, the shape
        // seen last.
        const QxChannelShape shape = GetShape();
        return qx::format("%s\n\"%s\"\n%s\n%s\n%s", FileNameOf(m_filePath), comment,
                          qx::format("%i bits", shape.sampleBits), qx::format("%i samples", shape.samplesPerRecord),
                          qx::format("%i records", shape.records));
    }
    // Must stay ahead of the source tests below: a channel with a start condition also has a first
    // source and would otherwise be described by its math operation.
    if (m_startCondition && m_source1)
        return std::string(qxres::loadString(IDS_SUBSET_OF)) + m_source1->GetDisplayName(false);
    // Two sources give an infix text such as "A + B"; with one source the operation is named
    // instead, as in the line below.
    if (m_source1 && m_source2)
        return qx::format("%s %c %s", m_source1->GetDisplayName(false), GetMathOperatorChar(m_mathOperation),
                          m_source2->GetDisplayName(false));
    if (m_source1)
        return GetOperationName(m_mathOperation) + " of " + m_source1->GetDisplayName(false);
    return "Unknown";
}

// Without a buffer this and the next three texts are a single space, not an empty string.
std::string QxChannel::GetZoomTriggerText() { return m_buffer ? m_buffer->GetZoomTriggerText() : " "; }
std::string QxChannel::GetZoomFirstSampleText() { return m_buffer ? m_buffer->GetZoomFirstSampleText() : " "; }
std::string QxChannel::GetZoomLastSampleText() { return m_buffer ? m_buffer->GetZoomLastSampleText() : " "; }
std::string QxChannel::GetZoomLengthText() { return m_buffer ? m_buffer->GetZoomLengthText() : " "; }

std::string QxChannel::GetBufferComment()
{
    if (!m_buffer || !m_buffer->GetBufferObject())
        return {};
    BSTR text = nullptr;
    if (FAILED(m_buffer->GetBufferObject()->get_Comment(&text)))
        return {};
    // The getter hands over a string the caller must free; attaching it passes that duty to the
    // wrapper, which frees it on return.
    qx::Bstr owned = qx::Bstr::attach(text);
    return owned.utf8();
}

void QxChannel::SetBufferComment(const std::string& text)
{
    if (!m_buffer || !m_buffer->GetBufferObject())
        return;
    // The string stays owned here and is freed on return, as is the rule for a COM input argument.
    // Without a buffer object the text is dropped silently.
    qx::Bstr value = qx::Bstr::fromUtf8(text);
    m_buffer->GetBufferObject()->put_Comment(value.get());
}

// Lists only the rows that the present impedance and coupling allow, and selects the one in use.
void QxChannel::FillRangeComboBox(IQxComboSink& combo) const
{
    combo.ResetContent();
    // The two masks are intersected, so a row is kept only if it has a bit belonging to both the
    // impedance and the coupling. Testing the masks one by one would also admit a row that fits
    // each through a different bit.
    const std::uint32_t allowed = (m_impedance != 0 ? QxRangeMask::kFiftyOhm : QxRangeMask::kOneMegOhm) &
                                  (m_coupling == 1 ? QxRangeMask::kDC : QxRangeMask::kAC);
    int larger = 0;
    for (std::size_t i = 0; i < m_rangeTable.size(); ++i) {
        const RangeTableRow& row = m_rangeTable[i];
        if (!(row.bits & allowed))
            continue;
        const int item = combo.AddString(RangeRowText(row));
        // The item carries its row's index in m_rangeTable, because skipped rows make the position
        // in the list differ from it.
        combo.SetItemData(item, static_cast<std::intptr_t>(i));
        // Spans are in microvolts and the full scale in millivolts. With rows of 10 V, 4 V and 2 V
        // and a full scale of 4000 mV, one row is larger, so position 1, the 4 V row, is selected.
        // This relies on the rows running from the largest span down.
        if (row.span_uv / 1000.0 > m_fullScaleMv)
            ++larger;
    }
    combo.SetCurSel(larger);
}

// ---------------------------------------------------------------------------
// Text export

std::int32_t QxChannel::SaveAsAscii(const std::string& fileName, double start, double finish, std::int32_t options,
                                    std::int32_t valueMode)
{
    QX_ASSERT_GUI_THREAD();
    if (!HasData()) {
        qx::ui::messageBox(QString::fromUtf8(qxres::loadString(IDS_NO_DATA_TO_SAVE)));
        return 0;
    }
    // Written under the bracket; what goes wrong is told once it has ended.
    bool busy = false;
    std::int32_t written = 0;
    std::string failure;
    {
        QxAsciiSource source;
        const QxBufferBracket bracket(this, kQxLockShared, kLockBufferWait);
        // A failed lock and a failed descriptor read both count as busy. The lock is tested first,
        // so m_buffer is not touched without it.
        busy = !bracket || !m_buffer->GetDescriptor(&source.descriptor);
        if (!busy) {
            source.object = m_buffer->GetBufferObject();
            source.unitFactor = m_unitFactor;
            source.resolution = m_resolution;
            // Passing the failure text keeps QxWriteAscii from opening a message box while the
            // buffer is locked.
            written = QxWriteAscii(source, fileName, start, finish, options, valueMode, &failure);
        }
    }
    if (busy)
        ShowDataBusy();
    else if (!failure.empty())
        qx::ui::messageBox(QString::fromStdString(failure));
    // Can be 0 without any message: a time range that misses the record writes nothing and sets no
    // failure text.
    return written;
}

// Writes the samples between two times, relative to the trigger, as one line each. The answer is 1
// only once the file is committed. Unusable data or an empty time range answers 0 silently; only
// file errors go through tellFailure.
std::int32_t QxWriteAscii(const QxAsciiSource& source, const std::string& fileName, double start, double finish,
                          std::int32_t options, std::int32_t valueMode, std::string* failure)
{
    const auto tellFailure = [failure, &fileName](const std::string& why) {
        const std::string text = qx::format("The file \"%s\" could not be written:\n%s", fileName, why);
        if (failure)
            *failure = text;
        else
            qx::ui::messageBox(QString::fromStdString(text));
    };
    const QxBufferDescriptor& d = source.descriptor;
    const std::int32_t* const data = d.data;
    const std::int32_t valuesPerSample = d.multiSampleCount ? d.multiSampleCount : 1;
    const std::int32_t records = static_cast<std::int32_t>(std::min<std::uint32_t>(d.records, 0x7FFFFFFF));
    const std::int64_t codeOffset = d.sampleOffset;
    // An inverted input gets the negated resolution, which flips the sign of each converted value
    // without a separate case in the loop.
    const QxCodeConversion conversion{static_cast<double>(d.inputSpan), static_cast<std::int32_t>(d.sampleBits),
                                      source.unitFactor, d.inversionFlag ? -source.resolution : source.resolution};
    const auto codeToValue = [&](std::int32_t c) { return QxChannel::CodeToValueOf(c, conversion); };
    // The descriptor's period is in picoseconds: 10000 becomes 1e-8 s.
    const double period = static_cast<double>(d.samplePeriod) * 1e-12;
    const std::int64_t perRecord = d.samplesPerRecord > 0 ? d.samplesPerRecord : 0;
    if (!data || perRecord <= 0 || !(period > 0.0) || !std::isfinite(period))
        return 0;
    // The trigger's sample (held to 32 bits, as the channel holds it).
    const std::int64_t pre = std::clamp<std::int64_t>(d.triggerIndex / valuesPerSample, INT32_MIN, INT32_MAX);
    // Time zero is the trigger, so the record starts at a negative time when it holds samples
    // before it. With 1000 such samples of 10 ns and 4000 in all, the record runs from -10 to 30
    // microseconds.
    const double t0 = -(static_cast<double>(pre) * period);
    const double t1 = t0 + static_cast<double>(perRecord) * period;
    // A start after the finish is the request for the whole record; an ordered pair is cut to what
    // the record holds.
    if (start > finish) {
        start = t0;
        finish = t1;
    } else {
        start = std::max(start, t0);
        finish = std::min(finish, t1);
        if (start >= finish)
            return 0;
    }

    // Records: the current one (bit 15), or all. A current record that is
    // no valid index (a trace that shows all records) exports all.
    std::int32_t firstRecord = 0, lastRecord = std::max(records, 0);
    if (options & kQxAsciiCurrentRecord) {
        // Stays -1 without a buffer object, which fails the test below and so exports all records.
        LONG current = -1;
        if (source.object)
            source.object->get_CurrentRecord(&current);
        if (current >= 0 && current < records) {
            firstRecord = static_cast<std::int32_t>(current);
            lastRecord = firstRecord + 1;
        }
    }
    // The mask takes the current-record bit out of the comparison, so both options can be
    // combined.
    const bool timeColumn = (options & 0x7FFF) == kQxAsciiTimeColumn;
    const std::int64_t perRecordValues = perRecord * valuesPerSample;

    qx::AtomicFile file{std::filesystem::path(fileName)};
    if (!file.isOpen()) {
        tellFailure(file.error());
        return 0;
    }
    // Lines are formatted straight into a large block, written when it is
    // full (a line takes at most two numbers' room and its separators).
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    constexpr std::size_t kLineRoom = 2 * qx::kFixedRoom + 8;
    // The room for one line beyond kBlock is needed because fullness is tested only after a line
    // is written: a line may begin at byte kBlock - 1.
    const auto block = std::make_unique_for_overwrite<char[]>(kBlock + kLineRoom);
    char* const begin = block.get();
    char* p = begin;
    bool ok = true;
    const auto flush = [&] {
        if (ok && p != begin)
            ok = file.write(begin, static_cast<std::size_t>(p - begin));
        // Reset even after a failed write, so that p cannot run past the block before the record
        // loop sees the failure.
        p = begin;
    };

    // Counts of periods, with a tolerance for the rounding of the times
    // (a whole record is S lines, not S - 1).
    constexpr double kSlack = 1e-9;
    // A quotient of 3999.9999999996 counts as 4000 lines with the slack, where plain truncation
    // would lose the last one.
    const double lines = std::trunc((finish - start) / period + kSlack);
    // Clamped before the conversion, as turning a negative or too large double into an unsigned
    // integer is undefined.
    const double firstPosition = std::clamp(std::trunc((start - t0) / period + kSlack), 0.0, 9.0e18);
    const std::int64_t firstInRecord =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(firstPosition) % static_cast<std::uint64_t>(perRecord));
    // Volts of a deep export: each 16-bit code's text made once, when it is
    // first met, and copied from then on (the same text as made afresh).
    struct CodeText {
        char text[31];
        std::uint8_t size;  // 0: not made yet; kLong: too long to keep
    };
    constexpr std::uint8_t kLong = 0xFF;
    static_assert(sizeof(CodeText) == 32);
    constexpr std::int64_t kCodeTextLines = 1 << 16;
    std::unique_ptr<CodeText[]> codeTexts;
    // The table takes 2 MiB (65536 entries of 32 bytes), so it is made only from 65536 lines per
    // record up. make_unique zeroes it, which marks each entry as not made yet.
    if (valueMode == kQxAsciiVolts && lines >= double(kCodeTextLines))
        codeTexts = std::make_unique<CodeText[]>(std::size_t{1} << 16);
    const auto writeVolts = [&](char* at, std::int32_t c) {
        // Codes outside 16 bits have no entry and are formatted afresh. Inside, -32768 maps to
        // entry 0 and 32767 to entry 65535.
        if (codeTexts && c >= -32768 && c <= 32767) {
            CodeText& t = codeTexts[static_cast<std::size_t>(c + 32768)];
            if (t.size == 0) {
                char text[qx::kFixedRoom];
                const auto size =
                    static_cast<std::size_t>(qx::writeMillionths(text, codeToValue(c), true, true) - text);
                std::memcpy(t.text, text, sizeof t.text);
                t.size = size <= sizeof t.text ? static_cast<std::uint8_t>(size) : kLong;
            }
            if (t.size != kLong) {
                // The copy has a fixed length, whatever the text's size. The bytes past the size
                // are overwritten by what follows, so the target must have room for all 31.
                std::memcpy(at, t.text, sizeof t.text);
                return at + t.size;
            }
        }
        return qx::writeMillionths(at, codeToValue(c), true, true);  // codeToValue(c) / -1e6
    };
    for (std::int32_t r = firstRecord; r < lastRecord && ok; ++r) {
        if (lastRecord - firstRecord > 1) {
            // The header goes straight to the file, so the lines still held in the block must be
            // written first to keep the order.
            flush();
            ok = ok && file.write(qx::format("\t ===== Record %d =====\r\n", r + 1));
        }
        std::int64_t index = firstInRecord + std::int64_t(r) * perRecordValues;
        // Never past the record's end, whatever the rounding.
        const std::int64_t n =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(std::min(lines, 9.0e18)), 0, perRecord - firstInRecord);
        for (std::int64_t k = 0; k < n; ++k, ++index) {
            const std::int32_t c = data[index];
            if (timeColumn) {
                // Computed from the line number instead of summed up, so rounding errors do not
                // grow along the record. The times begin again at the start in each record.
                const double t = start + static_cast<double>(k) * period;
                p = qx::writeFixed(p, t, 9);
                *p++ = '\t';
            }
            switch (valueMode) {
                case kQxAsciiVolts:
                    p = writeVolts(p, c);
                    break;
                case kQxAsciiRaw:
                    // The sum is made in 64 bits so the offset cannot overflow it; a 64-bit number
                    // takes at most 20 characters, within the 24 given.
                    p = std::to_chars(p, p + 24, std::int64_t(c) + codeOffset).ptr;
                    break;
                case kQxAsciiRawHex:
                    // Only the low 32 bits are shown, so a negative sum appears in two's
                    // complement: -1 gives FFFFFFFF.
                    p = WriteHex8(p, static_cast<std::uint32_t>(std::int64_t(c) + codeOffset));
                    break;
                case kQxAsciiCorrectedHex:
                    p = WriteHex8(p, static_cast<std::uint32_t>(c));
                    break;
                default:
                    p = std::to_chars(p, p + 24, c).ptr;
                    break;
            }
            *p++ = '\r';
            *p++ = '\n';
            if (static_cast<std::size_t>(p - begin) >= kBlock)
                flush();
        }
    }
    flush();
    // After a failed write the commit is not even tried. The error text is fetched before the
    // discard so that it tells of the failure itself.
    if (!ok || !file.commit()) {
        const std::string why = file.error();
        file.discard();
        tellFailure(why);
        return 0;
    }
    return 1;
}
