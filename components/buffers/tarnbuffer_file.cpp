// The buffer's file members: loading signal files into the buffer, reading
// only their header, and saving the buffer as a signal file.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "components/buffers/sigfile_reader.h"
#include "components/buffers/sigfile_writer.h"
#include "components/buffers/tarnbuffer.h"
#include "components/buffers/wfpwriter.h"
#include "components/include/bufcore_sigfile.h"
#include "platform/text/text.h"

namespace bufcore {

namespace {

// What the signal-file writer takes of a buffer (hold its object lock).
sig::SaveSource saveSourceOf(const TarnBuffer& b)
{
    const BufferDesc& d = b.desc();
    sig::SaveSource s;
    s.name = qx::utf16ToCp1252(d.Name.view());
    s.comment = qx::utf16ToCp1252(d.Comment.view());
    s.start = d.Start;
    s.finish = d.Finish;
    s.min = d.Min;
    s.max = d.Max;
    s.scale = d.Scale;
    const double r = std::fabs(d.Resolution);
    s.resolution = b.polarity() ? r : -r;
    s.size = d.Size;
    s.records = d.Records;
    s.sampleBits = d.SampleBits;
    s.type = d.Type;
    s.impedCoupling = d.ImpedCoupling;
    s.dateTime = d.DateTime;
    s.trigConfig = d.TrigConfig;
    s.data = b.sampleBlock();
    s.dataBytes = b.sampleBlockBytes();
    return s;
}

// A file name from a BSTR: UTF-8, with no length limit. A name that does not
// convert (an unpaired surrogate) or holds a zero character is refused
// rather than turned into some other path.
std::optional<std::filesystem::path> pathFromBstr(BSTR name)
{
    const std::u16string_view text = qx::bstrView(name);
    if (text.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == 0)
            return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return std::nullopt;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return std::filesystem::path(qx::utf16ToUtf8(text));
}

// The header pass's description fields (everything the reader fills).
void applyHeader(BufferDesc& b, const sig::SignalDescription& d)
{
    b.Name = qx::Bstr(qx::cp1252ToUtf16(d.name));
    b.Comment = qx::Bstr(qx::cp1252ToUtf16(d.comment));
    b.Records = d.records;
    b.Start = d.start;
    b.Finish = d.finish;
    b.Size = d.size;
    b.Min = d.min;
    b.Max = d.max;
    b.Scale = d.scale;
    b.Resolution = d.resolution;
    b.ImpedCoupling = d.impedCoupling;
    b.DateTime = d.dateTime;
    b.SampleBits = d.sampleBits;
    b.Type = d.type;
    b.MultiSampleCount = d.multiSampleCount;
}

}  // namespace

HRESULT TarnBuffer::Load(BSTR FileName, LONG lStartRecord, LONG lRecords, LONG lPre, LONG lPost)
{
    auto g = lockObject();
    const auto path = pathFromBstr(FileName);
    if (!path)
        return E_FAIL;
    sig::FileSource src;
    if (!src.open(*path))
        return E_FAIL;

    // One header read: the data pass below works from this parse and this
    // open file, whatever happens to the file in between.
    sig::SignalFileReader reader(src);
    sig::LoadRequest rq;
    rq.startRecord = lStartRecord;
    rq.records = lRecords;
    rq.pre = lPre;
    rq.post = lPost;
    sig::SignalDescription d;
    if (!reader.readHeader(rq, d))
        return E_FAIL;
    applyHeader(desc_, d);
    // From here on the samples are replaced (or gone): a new data version, so
    // that measurements and caches keyed by it do not keep the old file's.
    dataId_.fetch_add(1, std::memory_order_acq_rel);

    auto dataFailed = [&] {
        freeSamples();
        desc_.Size = 0;
        desc_.Records = 0;
        desc_.Start = 0.0;
        desc_.Finish = 0.0;
        return E_FAIL;
    };
    // A data area shorter than the header promises fails before any sample
    // memory is committed for it.
    if (!reader.dataWithinSource())
        return dataFailed();

    // A block that cannot be committed is a plain failure of the call, and
    // leaves no Size behind that has no samples.
    if (FAILED(recommit(d.size)))
        return dataFailed();
    auto* block = static_cast<std::int32_t*>(sampleBlock());
    if (!block || !reader.readData(block, sampleBlockBytes() / sizeof(std::int32_t)))
        return dataFailed();

    polarity_ = desc_.Resolution >= 0.0 ? 1 : 0;
    if (currentRecord_ >= desc_.Records)
        currentRecord_ = desc_.Records - 1;
    fileName_ = qx::Bstr::copyOf(FileName);
    return S_OK;
}

HRESULT TarnBuffer::GetBufferDescFromHeader(BSTR bstrFileName, BufferDesc* lpParam1)
{
    const auto path = pathFromBstr(bstrFileName);
    if (!path)
        return E_FAIL;
    sig::FileSource src;
    if (!src.open(*path))
        return E_FAIL;
    sig::SignalFileReader reader(src);
    sig::LoadRequest rq;
    rq.startRecord = 0;
    sig::SignalDescription d;
    if (!reader.readHeader(rq, d))
        return E_FAIL;
    BufferDesc local;
    applyHeader(local, d);
    if (lpParam1) {
        // Everything up to the multi-sample count except the data address; the
        // time-stamp fields are not touched.
        BufferDesc& out = *lpParam1;
        out.Color = local.Color;
        out.Name = local.Name;
        out.Comment = local.Comment;
        out.Records = local.Records;
        out.Start = local.Start;
        out.Finish = local.Finish;
        out.Size = local.Size;
        out.Min = local.Min;
        out.Max = local.Max;
        out.Scale = local.Scale;
        out.Resolution = local.Resolution;
        out.ImpedCoupling = local.ImpedCoupling;
        out.DateTime = local.DateTime;
        out.TrigConfig = local.TrigConfig;
        out.SampleBits = local.SampleBits;
        out.DataByteCount = local.DataByteCount;
        out.Type = local.Type;
        out.MultiSampleCount = local.MultiSampleCount;
    }
    return S_OK;
}

HRESULT TarnBuffer::SaveAs(BSTR FileName)
{
    auto g = lockObject();
    const auto path = pathFromBstr(FileName);
    if (!path)
        return E_FAIL;

    // The parameter file comes first, under the name as given; with "only"
    // set its result is the result.
    if (saveWfpFile_) {
        const HRESULT hr = WriteParameterFile(this, FileName);
        if (saveOnlyWfpFile_)
            return hr;
    }

    const std::filesystem::path target(sig::signalFileName(path->string()));
    const sig::SaveSource s = saveSourceOf(*this);
    return sig::writeSignalFile(target, s) ? S_OK : E_FAIL;
}

HRESULT TarnBuffer::Save()
{
    auto g = lockObject();
    // The name may come from a file header: it names a file in the working
    // folder and nothing else.
    const std::u16string_view name = desc_.Name.view();
    if (name.empty() || name.find(u'/') != name.npos || name.find(u'\\') != name.npos || name.find(u"..") != name.npos)
        return E_FAIL;
    qx::Bstr copy(name);
    return SaveAs(copy.get());
}

std::string DescribeSignalFileFault(const std::string& path)
{
    sig::FileSource src;
    errno = 0;
    if (!src.open(std::filesystem::path(path))) {
        const int error = errno;
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::path(path), ec))
            return "no such file";
        if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec))
            return "not a regular file";
        return "it cannot be read (" + std::generic_category().message(error) + ")";
    }
    sig::SignalFileReader reader(src);
    sig::SignalDescription d;
    if (!reader.readHeader(sig::LoadRequest{}, d))
        return "its header is not that of a signal file, or it ends within the header (" + std::to_string(src.size()) +
               " bytes)";
    if (!reader.dataWithinSource())
        return "the file ends after " + std::to_string(src.size()) +
               " bytes, before all the samples its header announces";
    return {};
}

HRESULT TakeSignalImage(ITarnBuffer* buffer, const std::function<void*(std::uint64_t)>& allocate, std::uint64_t* bytes)
{
    TarnBuffer* b = TarnBuffer::fromInterface(buffer);
    if (!b || !allocate || !bytes)
        return E_FAIL;
    auto g = b->lockObject();
    const sig::SaveSource s = saveSourceOf(*b);
    sig::ImagePlan plan;
    if (!sig::planImage(s, plan))
        return E_FAIL;
    void* out = allocate(plan.bytes);
    if (!out)
        return E_OUTOFMEMORY;
    sig::encodeImage(s, plan, static_cast<std::uint8_t*>(out));
    *bytes = plan.bytes;
    return S_OK;
}

}  // namespace bufcore
