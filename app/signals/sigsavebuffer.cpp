// The buffers' three saves (sigsave.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "app/core/helpers.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/signals/directbuffer.h"
#include "app/signals/sigsave.h"
#include "components/include/bufcore_measure.h"
#include "platform/file/atomicfile.h"

namespace {

constexpr const char* kUndecimatedCaption = "Saving Undecimated Data";
constexpr const char* kSplitCaption = "Saving Undecimated Data in Split Files";

// The failure of a save: the text, and the file with the system's reason
// when a write failed (else the file asked for, when given).
void TellSaveFailed(const std::string& fileName = {})
{
    std::string text = qxres::loadString(IDS_SAVE_CHANNEL_FAILED);
    const qx::AtomicWriteFailure& failure = qx::lastAtomicWriteFailure();
    if (!failure.file.empty())
        text += "\n\n" + failure.file.string() + ": " + failure.reason;
    else if (!fileName.empty())
        text += "\n\n" + fileName;
    QxTellUser(IDS_SAVE_CHANNEL_FAILED, text);
}

std::string ObjectName(ITarnBuffer* object)
{
    BSTR name = nullptr;
    std::string out;
    if (object && SUCCEEDED(object->get_Name(&name)) && name)
        out = qx::Bstr::attach(name).utf8();
    return out;
}

// The names of the parameters checked in any measurement range of `object`.
std::set<std::u16string> CheckedParameters(ITarnBuffer* object)
{
    std::set<std::u16string> names;
    qx::ComPtr<IRanges> ranges;
    if (FAILED(object->get_Ranges(ranges.put())) || !ranges)
        return names;
    LONG count = 0;
    ranges->get_Count(&count);
    for (LONG i = 1; i <= count; ++i) {
        qx::ComPtr<IRange> range;
        qx::ComPtr<ITarnParameters> parameters;
        if (FAILED(ranges->get_Item(i, range.put())) || !range || FAILED(range->get_Parameters(parameters.put())) ||
            !parameters)
            continue;
        LONG n = 0;
        parameters->get_Count(&n);
        for (LONG k = 1; k <= n; ++k) {
            qx::ComPtr<ITarnParameter> p;
            LONG checked = 0;
            BSTR name = nullptr;
            if (SUCCEEDED(parameters->get_Item(qx::Variant::i4(k), p.put())) && p &&
                SUCCEEDED(p->get_Checked(&checked)) && checked && SUCCEEDED(p->get_Name(&name)) && name)
                names.insert(std::u16string(qx::Bstr::attach(name).view()));
        }
    }
    return names;
}

// Checks those parameters in a second range of `object`, over its whole
// span: the parameter file measures over the first range the parameters
// checked in the others (the first range's own checks do not count).
void CheckParameters(ITarnBuffer* object, const std::set<std::u16string>& names)
{
    qx::ComPtr<IRanges> ranges;
    qx::ComPtr<IRange> range;
    qx::ComPtr<ITarnParameters> parameters;
    double start = 0, finish = 0;
    object->get_Start(&start);
    object->get_Finish(&finish);
    // Cookie 1: the first range has cookie 0 over the same span.
    if (names.empty() || FAILED(object->get_Ranges(ranges.put())) || !ranges ||
        FAILED(ranges->Add(1, start, finish, range.put())) || !range ||
        FAILED(range->get_Parameters(parameters.put())) || !parameters)
        return;
    LONG n = 0;
    parameters->get_Count(&n);
    for (LONG k = 1; k <= n; ++k) {
        qx::ComPtr<ITarnParameter> p;
        BSTR name = nullptr;
        if (SUCCEEDED(parameters->get_Item(qx::Variant::i4(k), p.put())) && p && SUCCEEDED(p->get_Name(&name)) &&
            name && names.count(std::u16string(qx::Bstr::attach(name).view())))
            p->put_Checked(1);
    }
}

// Holds the driver access of one save.
class DriverAccess {
public:
    explicit DriverAccess(IQxCardMemory* memory) : m_memory(memory), m_held(memory && memory->BeginDriverAccess()) {}
    ~DriverAccess()
    {
        if (m_held)
            m_memory->EndDriverAccess();
    }
    DriverAccess(const DriverAccess&) = delete;
    DriverAccess& operator=(const DriverAccess&) = delete;
    bool held() const { return m_held; }

private:
    IQxCardMemory* m_memory;
    bool m_held;
};

// The progress of one file of a series as the series' window sees it: Cancel
// is looked at between the file's chunks, the series keeps its own
// percentage and text.
class CancelOnly final : public IQxWaitDialog {
public:
    explicit CancelOnly(IQxWaitDialog& series) : m_series(series) {}
    void SetPercent(std::int32_t) override {}
    void SetText(const std::string&) override {}
    bool PumpMessages() override { return m_series.PumpMessages(); }
    void CloseDialog() override {}
    void SetCancelFlag(QxContinueFlag flag) override { m_series.SetCancelFlag(std::move(flag)); }
    bool PostToUiThread(std::function<void()> work) override { return m_series.PostToUiThread(std::move(work)); }

private:
    IQxWaitDialog& m_series;
};

}  // namespace

// ---------------------------------------------------------------------------
bool IDirectQuillscanBuffer::SaveToFile(const QxSignalSaveRequest& rq)
{
    if (rq.undecimated && m_control) {
        QxUndecimatedSaveRequest u;
        u.fileName = rq.fileName;
        u.start = rq.start;
        u.finish = rq.finish;
        u.currentRecordOnly = rq.currentRecordOnly;
        u.record = rq.record;
        u.showProgress = rq.showProgress;
        u.waitRunner = rq.waitRunner;
        u.comment = rq.comment;
        return SaveUndecimated(u);
    }
    // A failure names the file that failed and why.
    qx::clearLastAtomicWriteFailure();
    if (!m_pBuffer) {
        TellSaveFailed(rq.fileName);
        return false;
    }
    double Start = 0, Finish = 0;
    LONG size = 0, records = 1, current = 0;
    SHORT msc = 1;
    m_pBuffer->get_Start(&Start);
    m_pBuffer->get_Finish(&Finish);
    m_pBuffer->get_Size(&size);
    m_pBuffer->get_Records(&records);
    m_pBuffer->get_CurrentRecord(&current);
    m_pBuffer->get_MultiSampleCount(&msc);
    msc = std::max<SHORT>(msc, 1);

    double start = rq.start, finish = rq.finish;
    bool cut;
    if (rq.currentRecordOnly && !(start < finish)) {
        start = std::numeric_limits<double>::lowest();
        finish = std::numeric_limits<double>::max();
        cut = true;
    } else {
        cut = start < finish;
    }
    if (cut) {
        start = std::max(start, Start);
        finish = std::min(finish, Finish);
        cut = finish > start;
    }

    // A cut goes through a scratch object that holds the one record in the
    // window: the buffer's own object, its data and its readers are never
    // touched.
    ITarnBuffer* target = m_pBuffer.get();
    qx::ComPtr<ITarnBuffer> scratch;
    if (cut) {
        const double p = double(m_desc.samplePeriod) * 1e-12;
        std::intptr_t base = 0;
        m_pBuffer->get_BaseData(&base);
        if (!(p > 0.0) || !base || size <= 0) {
            TellSaveFailed(rq.fileName);
            return false;
        }
        // Nearest sample, halves upwards, also before the trigger (a plain
        // truncation of t / p + 0.5 would move negative times one sample
        // late and lose the first pre-trigger sample).
        const auto index = [&](double t) { return static_cast<std::int64_t>(std::floor(t / p + 0.5)); };
        // Truncated, except where the division only missed an integer by
        // its rounding error (-200 us at 1 us is sample -200, not -199).
        const double q0 = Start / p;
        const std::int64_t i0 =
            static_cast<std::int64_t>(std::fabs(q0 - std::round(q0)) < 1e-6 ? std::round(q0) : std::trunc(q0));
        std::int64_t i1 = index(start), i2 = index(finish);
        // Within the record held, whatever the rounding gave.
        i1 = std::clamp<std::int64_t>(i1, i0, i0 + size);
        i2 = std::clamp<std::int64_t>(i2, i1, i0 + size);
        const std::int64_t count = i2 - i1;
        const std::int64_t record = std::clamp<std::int64_t>(current, 0, std::max<LONG>(records, 1) - 1);
        if (count <= 0) {
            TellSaveFailed(rq.fileName);
            return false;
        }
        if (FAILED(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer,
                                    scratch.putVoid()))) {
            TellSaveFailed(rq.fileName);
            return false;
        }
        BSTR text = nullptr;
        if (SUCCEEDED(m_pBuffer->get_Name(&text)) && text)
            scratch->put_Name(qx::Bstr::attach(text).get());
        text = nullptr;
        if (SUCCEEDED(m_pBuffer->get_Comment(&text)) && text)
            scratch->put_Comment(qx::Bstr::attach(text).get());
        LONG type = 0, bits = 0, resolution = 0, polarity = 0;
        double min = 0, max = 0, scale = 1.0, unitFactor = 1.0;
        ULONG imped = 0, dateTime = 0, trig = 0;
        OLE_COLOR color = 0;
        m_pBuffer->get_Type(&type);
        m_pBuffer->get_SampleBits(&bits);
        m_pBuffer->get_Resolution(&resolution);
        m_pBuffer->get_Polarity(&polarity);
        m_pBuffer->get_Min(&min);
        m_pBuffer->get_Max(&max);
        m_pBuffer->get_Scale(&scale);
        m_pBuffer->get_ImpedCoupling(&imped);
        m_pBuffer->get_DateTime(&dateTime);
        m_pBuffer->get_TrigConfig(&trig);
        m_pBuffer->get_Color(&color);
        scratch->put_Type(type);
        scratch->put_SampleBits(bits);
        scratch->put_Resolution(resolution);
        scratch->put_Polarity(polarity);
        scratch->put_Min(min);
        scratch->put_Max(max);
        scratch->put_Scale(scale);
        scratch->put_ImpedCoupling(imped);
        scratch->put_DateTime(dateTime);
        scratch->put_TrigConfig(trig);
        scratch->put_Color(color);
        BSTR units = nullptr;
        if (SUCCEEDED(m_pBuffer->OutUnits(&units, &unitFactor)) && units)
            scratch->InUnits(qx::Bstr::attach(units).get(), unitFactor);
        std::intptr_t copyTo = 0;
        if (FAILED(scratch->put_MultiSampleCount(msc)) || FAILED(scratch->put_Records(1)) ||
            FAILED(scratch->put_Size(static_cast<LONG>(count))) || FAILED(scratch->get_BaseData(&copyTo)) || !copyTo) {
            TellSaveFailed(rq.fileName);
            return false;
        }
        scratch->put_Start(double(i1) * p);
        scratch->put_Finish(double(i2) * p);
        const std::int64_t from = (std::int64_t(size) * record + (i1 - i0)) * msc;
        std::memcpy(reinterpret_cast<void*>(copyTo), reinterpret_cast<const std::int32_t*>(base) + from,
                    std::size_t(count * msc) * sizeof(std::int32_t));
        if (rq.withParameterFile || rq.parameterFileOnly)
            CheckParameters(scratch.get(), CheckedParameters(m_pBuffer.get()));
        target = scratch.get();
    }

    target->put_SaveWFPFile(rq.withParameterFile || rq.parameterFileOnly ? 1 : 0);
    target->put_SaveOnlyWFPFile(rq.parameterFileOnly ? 1 : 0);
    const HRESULT hr = target->SaveAs(qx::Bstr::fromUtf8(rq.fileName).get());
    // The flags belong to this save only (AutoSave saves through the same
    // object later).
    target->put_SaveWFPFile(0);
    target->put_SaveOnlyWFPFile(0);
    if (FAILED(hr)) {
        // The write never replaced anything: a previous file stays.
        TellSaveFailed(rq.fileName);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
namespace {

// What the writers need of a card buffer's control, read at save time.
bool ReadCardSource(IQxCardControl& control, IQxCardMemory* memory, int channel, QxCardWriteSource& src)
{
    src.memory = memory;
    src.channel = channel;
    if (!memory->ReadDriverRecord(&src.record))
        control.GetControlDesc(&src.record, 0);
    src.flags = QxCardHeaderFlags(src.record);
    src.periodNs = static_cast<float>(control.GetSamplePeriod());
    src.usablePre = control._GetDeltaTrigger();
    src.recordDepth = control.GetRecordDepth();
    src.recordDepthStep = src.record.depth_granularity;
    IQxCardControl* master = control.GetMasterControl();
    src.records = std::max((master ? master : &control)->GetCapturedRecordCount(), 1);
    src.chunkLimit = std::max(control.GetDmbBufferSize(), 1);
    src.triggerAddress = [&control, channel](std::int32_t record) {
        return control.GetTriggerAddress(record, channel);
    };
    return true;
}

}  // namespace

bool IDirectQuillscanBuffer::SaveUndecimated(const QxUndecimatedSaveRequest& rq)
{
    if (!m_control || m_zoom || !m_control->IsDecimated()) {
        // Not a deep capture shown decimated: the signal-buffer object holds
        // the samples. A shared take is free for the exclusive holder.
        QxSignalSaveRequest plain;
        plain.fileName = rq.fileName;
        plain.start = rq.start;
        plain.finish = rq.finish;
        plain.currentRecordOnly = rq.currentRecordOnly;
        const QxBufferLock held(this, kQxLockShared, qx::kInfinite);
        return held && SaveToFile(plain);
    }
    // A failure goes to the caller's text when it takes it (AutoSave), else
    // to the user.
    const auto fail = [&rq](std::int32_t id, const std::string& text) {
        if (rq.failure)
            *rq.failure = text;
        else
            QxTellUser(id, text);
        return false;
    };
    const auto failSave = [&] { return fail(IDS_SAVE_CHANNEL_FAILED, qxres::loadString(IDS_SAVE_CHANNEL_FAILED)); };
    IQxCardMemory* memory = m_control->GetCardMemory();
    if (!memory)
        return failSave();
    bool autoSaving = false;
    if (IQxAutoSaveState* state = GetAutoSaveState())
        autoSaving = state->IsRunning();

    // With its window the save runs on a worker (the runner's), the driver
    // access taken there; the window follows it by queued calls.
    const auto save = [&](IQxWaitDialog* progress) -> bool {
        // The job's own lock on this buffer while it reads its descriptor
        // and times.
        const QxJobLock held(GetLockReference(), kQxLockShared, progress);
        if (!held)
            return progress && !progress->PumpMessages() ? false : failSave();
        DriverAccess access(memory);
        if (!access.held())
            return failSave();
        QxCardWriteSource src;
        ReadCardSource(*m_control, memory, m_channelNumber, src);
        src.noReplace = rq.noReplace;
        src.failure = rq.failure;
        // A write that fails without a word (the driver refused a transfer)
        // is told as a failed save; a Cancel is the user's own.
        bool told = false;
        src.told = &told;
        const auto written = [&](bool ok) {
            if (!ok && !told && !rq.failure && !(progress && !progress->PumpMessages()))
                return failSave();
            return ok;
        };
        QxBufferDescriptor d = m_desc;
        d.samplePeriod = static_cast<std::int64_t>(std::llround(m_control->GetSamplePeriod() * 1000.0));
        bufcore::sig::disk_file_header header;
        if (!BuildSignalFileHeader(header, src.record, d, ObjectName(m_pBuffer.get()), m_channelNumber, rq.comment))
            return fail(0, "Failed to fill disk_file_header.");

        if (src.record.multiple_record) {
            if (rq.currentRecordOnly) {
                // The record shown: a decimated buffer holds the one it read.
                const std::int32_t record = rq.record > 0 ? rq.record : m_currentDecimatedRecord.load();
                return written(WriteRecordFromCard(record, rq.fileName, src, header, nullptr));
            }
            return written(WriteAllRecordsFromCard(rq.fileName, src, header, progress));
        }

        const std::int64_t pre = src.usablePre;
        const std::int64_t depth = src.recordDepth;
        std::int64_t first = -pre, end = depth - pre;
        if (!(rq.start == 1.0 && rq.finish == -1.0)) {
            double Start = 0, Finish = 0;
            if (m_pBuffer) {
                m_pBuffer->get_Start(&Start);
                m_pBuffer->get_Finish(&Finish);
            }
            const double start = std::max(rq.start, Start);
            const double finish = std::min(rq.finish, Finish);
            const double ns = double(src.periodNs);
            if (!(ns > 0.0) || !std::isfinite(start) || !std::isfinite(finish))
                return failSave();
            first = std::llround(start * 1e9 / ns);
            std::int64_t last = std::llround(finish * 1e9 / ns);
            first = std::max(first, -pre);
            last = std::min(last, depth - pre);
            end = last + 1 <= depth - pre ? last + 1 : depth - pre;
        }
        const std::int64_t count = end - first;
        if (count <= 0)
            return failSave();
        const std::int64_t bytes = count * std::max(1, (int(src.record.sample_bits) + 7) / 8);
        if (bytes + 512 > (std::int64_t(1) << 31))
            return fail(IDS_UNDECIMATED_TOO_LARGE, qxres::loadString(IDS_UNDECIMATED_TOO_LARGE));
        return written(WriteRangeFromCard(count, first, rq.fileName, src, header, progress));
    };
    if (rq.showProgress && !autoSaving)
        return QxRunWithWaitDialog(rq.waitRunner, kUndecimatedCaption, "",
                                   [&](IQxWaitDialog& dialog) { return save(&dialog); });
    return save(nullptr);
}

// ---------------------------------------------------------------------------
bool IDirectQuillscanBuffer::SaveSplitFiles(const QxSplitFileSaveParam& given, IQxWaitRunner* waitRunner)
{
    if (!m_control)
        return false;
    IQxCardMemory* memory = m_control->GetCardMemory();
    if (!memory) {
        TellSaveFailed();
        return false;
    }
    QxSplitFileSaveParam p = given;
    std::int32_t number = 1;
    if (IQxBufferChannel* channel = GetChannel(false))
        number = channel->GetNumber();
    p.FormatForChannel(number);
    p.filesPerFolder = std::max(p.filesPerFolder, 1);
    if (p.numberOfFiles < 1)
        return false;
    {
        std::error_code ec;
        std::filesystem::create_directories(
            ComposeSplitName(QxSplitName::Base, p, {}, 0, nullptr, m_splitFolder, m_splitFolderWithSeparator), ec);
    }

    // The series runs on a worker (the runner's) while its window shows.
    const auto save = [&](IQxWaitDialog& progress) -> bool {
        // The job holds this buffer shared while it writes: it only reads,
        // and the worker's transfer (exclusive) waits until the series is
        // written, so the series holds one capture. The displays and the
        // channel's other readers go on reading meanwhile.
        const QxJobLock held(GetLockReference(), kQxLockShared, &progress);
        if (!held) {
            if (progress.PumpMessages())
                TellSaveFailed();
            return false;
        }
        DriverAccess access(memory);
        if (!access.held()) {
            TellSaveFailed();
            return false;
        }
        QxCardWriteSource src;
        ReadCardSource(*m_control, memory, m_channelNumber, src);
        std::int64_t first = -std::int64_t(src.usablePre);
        QxBufferDescriptor d = m_desc;
        if (m_control->IsDecimated())
            d.samplePeriod = static_cast<std::int64_t>(std::llround(m_control->GetSamplePeriod() * 1000.0));
        const bool multipleRecords = src.record.multiple_record != 0;
        if (!multipleRecords && p.samplesPerFile < 1) {
            QxTellUser(0, "Unable to complete full save.  Aborting.");
            return false;
        }
        const std::string name = ObjectName(m_pBuffer.get());

        ComposeSplitName(QxSplitName::Base, p, {}, 0, nullptr, m_splitFolder, m_splitFolderWithSeparator);
        IQxWaitDialog* window = &progress;
        window->SetText("Click 'Cancel' to abort save of remaining files.");

        std::int32_t saved = 0;
        bool ok = true;
        for (std::int32_t f = 1; ok && saved < p.numberOfFiles; ++f) {
            std::string reason;
            const std::string folder = CreateSplitFolder(p, f, m_splitFolder, m_splitFolderWithSeparator, &reason);
            if (folder.empty()) {
                const std::string wanted =
                    ComposeSplitName(QxSplitName::Folder, p, {}, f, nullptr, m_splitFolder, m_splitFolderWithSeparator);
                QxTellUser(0, "Could not create folder " + wanted + ": " + reason + ". Abandoning save.");
                return false;
            }
            for (std::int32_t t = 0; saved < p.numberOfFiles && t < p.filesPerFolder; ++t) {
                std::string numberText;
                const std::string file = ComposeSplitName(QxSplitName::File, p, folder, saved + 1, &numberText,
                                                          m_splitFolder, m_splitFolderWithSeparator);
                bufcore::sig::disk_file_header header;
                BuildSignalFileHeader(header, src.record, d, name, m_channelNumber);
                std::string comment = p.comment;
                if (p.addFileNumber) {
                    if (!comment.empty())
                        comment += ", ";
                    comment += numberText;
                }
                std::memset(header.comment.data(), 0, header.comment.size());
                std::memcpy(header.comment.data(), comment.data(), std::min(comment.size(), header.comment.size()));
                window->SetPercent(std::int32_t(std::int64_t(saved + 1) * 100 / p.numberOfFiles));
                // Cancel is looked at inside the file too: a file cut short
                // by it is not left behind.
                CancelOnly inFile(*window);
                const bool go = window->PumpMessages();
                const bool written =
                    go && (multipleRecords ? WriteRecordFromCard(saved + 1, file, src, header, &inFile)
                                           : WriteRangeFromCard(p.samplesPerFile, first, file, src, header, &inFile));
                if (!go || !window->PumpMessages())
                    return false;  // Cancel: the files written before stay
                if (!written) {
                    QxTellUser(0, "Unable to complete full save.  Aborting.");
                    return false;
                }
                first += p.samplesPerFile;
                ++saved;
                window->SetPercent(std::int32_t(std::int64_t(saved) * 100 / p.numberOfFiles));
                if (!window->PumpMessages())
                    return false;
            }
        }
        return ok;
    };
    return QxRunWithWaitDialog(waitRunner, kSplitCaption, "", save);
}
