#include "components/buffers/wfpwriter.h"

#include <cfloat>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "components/include/bufcore_measure.h"
#include "platform/text/text.h"

namespace bufcore {

namespace {

wfp::FileTime systemTimeUtc()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    wfp::FileTime t;
    t.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
    t.month = static_cast<std::uint16_t>(tm.tm_mon + 1);
    t.dayOfWeek = static_cast<std::uint16_t>(tm.tm_wday);
    t.day = static_cast<std::uint16_t>(tm.tm_mday);
    t.hour = static_cast<std::uint16_t>(tm.tm_hour);
    t.minute = static_cast<std::uint16_t>(tm.tm_min);
    t.second = static_cast<std::uint16_t>(tm.tm_sec);
    t.millis = static_cast<std::uint16_t>(ms < 0 ? 0 : ms);
    return t;
}

// Restores range 1's reference method and the buffer's record on every way out.
class StateRestore {
public:
    StateRestore(ITarnBuffer* b, IRange* r) : buffer_(b), range_(r) {}
    ~StateRestore()
    {
        if (methodChanged_)
            range_->put_CalculateReferencesMethod(method_);
        if (recordKept_)
            buffer_->put_CurrentRecord(record_);
    }
    void keepMethod(CalculateRefMethod m)
    {
        method_ = m;
        methodChanged_ = true;
    }
    void keepRecord(LONG r)
    {
        record_ = r;
        recordKept_ = true;
    }

private:
    ITarnBuffer* buffer_;
    IRange* range_;
    CalculateRefMethod method_ = crmMinMax;
    LONG record_ = 0;
    bool methodChanged_ = false;
    bool recordKept_ = false;
};

// The parameters of a collection in collection order.
HRESULT parametersOf(ITarnParameters* coll, std::vector<qx::ComPtr<ITarnParameter>>& out)
{
    out.clear();
    qx::ComPtr<IUnknown> unk;
    HRESULT hr = coll->get__NewEnum(unk.put());
    if (FAILED(hr))
        return hr;
    qx::ComPtr<IEnumVARIANT> en;
    hr = unk.query(en);
    if (FAILED(hr))
        return hr;
    for (;;) {
        qx::Variant v;
        ULONG got = 0;
        if (en->Next(1, &v, &got) != S_OK || got != 1)
            break;
        if (v.vt != VT_DISPATCH || !v.pdispVal)
            continue;
        qx::ComPtr<ITarnParameter> p;
        if (SUCCEEDED(v.pdispVal->QueryInterface(qx::uuid_of<ITarnParameter>(), p.putVoid())) && p)
            out.push_back(p);
    }
    return S_OK;
}

std::string narrow(std::u16string_view text) { return qx::utf16ToCp1252(text); }

// Adds the checks of another range's parameters to range 1's, in step as
// far as the shorter list goes.
HRESULT mergeChecks(IRange* other, const std::vector<qx::ComPtr<ITarnParameter>>& into)
{
    qx::ComPtr<ITarnParameters> otherParams;
    HRESULT hr = other->get_Parameters(otherParams.put());
    if (FAILED(hr))
        return hr;
    std::vector<qx::ComPtr<ITarnParameter>> list;
    hr = parametersOf(otherParams.get(), list);
    if (FAILED(hr))
        return hr;
    for (std::size_t k = 0; k < list.size() && k < into.size(); ++k) {
        LONG checked = 0;
        hr = list[k]->get_Checked(&checked);
        if (FAILED(hr))
            return hr;
        if (checked) {
            hr = into[k]->put_Checked(1);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

// The parameters to write: range 1 takes the union of the other ranges'
// checks (and keeps it); its checked parameters in collection order.
// S_FALSE when none is checked.
HRESULT chooseParameters(ITarnBuffer* buffer, qx::ComPtr<IRange>& first,
                         std::vector<qx::ComPtr<ITarnParameter>>& chosen)
{
    qx::ComPtr<IRanges> ranges;
    HRESULT hr = buffer->get_Ranges(ranges.put());
    if (FAILED(hr))
        return hr;
    hr = ranges->get_Item(1, first.put());
    if (FAILED(hr))
        return hr;
    qx::ComPtr<ITarnParameters> firstParams;
    hr = first->get_Parameters(firstParams.put());
    if (FAILED(hr))
        return hr;
    hr = firstParams->CheckAll(0);
    if (FAILED(hr))
        return hr;
    std::vector<qx::ComPtr<ITarnParameter>> all;
    hr = parametersOf(firstParams.get(), all);
    if (FAILED(hr))
        return hr;
    for (LONG i = 2;; ++i) {
        qx::ComPtr<IRange> other;
        if (FAILED(ranges->get_Item(i, other.put())) || !other)
            break;
        hr = mergeChecks(other.get(), all);
        if (FAILED(hr))
            return hr;
    }
    chosen.clear();
    for (auto& p : all) {
        LONG checked = 0;
        hr = p->get_Checked(&checked);
        if (FAILED(hr))
            return hr;
        if (checked)
            chosen.push_back(p);
    }
    return chosen.empty() ? S_FALSE : S_OK;
}

// Range 1 measures with the histogram references while the file is
// written; the restore puts its method and the buffer's record back.
HRESULT prepareState(ITarnBuffer* buffer, IRange* first, StateRestore& restore)
{
    CalculateRefMethod method = crmMinMax;
    HRESULT hr = first->get_CalculateReferencesMethod(&method);
    if (FAILED(hr))
        return hr;
    if (method != crmHistogram) {
        hr = first->put_CalculateReferencesMethod(crmHistogram);
        if (FAILED(hr))
            return hr;
        restore.keepMethod(method);
    }
    LONG current = 0;
    hr = buffer->get_CurrentRecord(&current);
    if (FAILED(hr))
        return hr;
    restore.keepRecord(current);
    return S_OK;
}

// What the file holds values of: every record (one value set each), or for
// a single record every time-stamp event.
HRESULT valueLayout(ITarnBuffer* buffer, LONG& records, std::uint64_t& values)
{
    records = 1;
    HRESULT hr = buffer->get_Records(&records);
    if (FAILED(hr))
        return hr;
    if (records < 1)
        records = 1;
    ULONG events = 1;
    if (records == 1) {
        hr = buffer->get_TMBEventCount(&events);
        if (FAILED(hr))
            return hr;
        if (events < 1)
            events = 1;
    }
    values = records == 1 ? events : 1;
    return S_OK;
}

// One entry: the parameter's name, and its value with its unit for value
// index `valueIndex` (DBL_MAX and no unit when it cannot be computed).
void measureEntry(ITarnParameter* p, LONG valueIndex, wfp::Entry& entry)
{
    qx::Bstr name;
    if (SUCCEEDED(p->get_Name(name.out())) && !name.empty())
        entry.name = narrow(name.view());
    else
        entry.name = "N/A";
    qx::Variant value;
    qx::Bstr unit;
    if (FAILED(p->get_ValueWithUnitName(qx::Variant::i4(valueIndex), &value, unit.out()))) {
        entry.setDouble(DBL_MAX);  // the failure marker; no unit
        return;
    }
    entry.unit = narrow(unit.view());
    if (value.vt == VT_I4)
        entry.setInt32(value.lVal);
    else if (value.vt == VT_R8)
        entry.setDouble(value.dblVal);
    else
        entry.kind = wfp::kKindOther;
}

// The entry block, value set by value set: the record switch of each set,
// then one entry per chosen parameter. E_FAIL for a block too large.
HRESULT measureEntries(ITarnBuffer* buffer, const std::vector<qx::ComPtr<ITarnParameter>>& chosen, LONG records,
                       std::uint64_t values, const WfpWriteHooks& hooks, std::vector<wfp::Entry>& entries)
{
    const auto bytes = wfp::entryBlockBytes(static_cast<std::uint64_t>(records), values, chosen.size());
    if (!bytes)
        return E_FAIL;
    try {
        entries.resize(static_cast<std::size_t>(*bytes / wfp::kEntrySize));
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    const std::uint64_t sets = static_cast<std::uint64_t>(records) * values;
    std::size_t e = 0;
    for (std::uint64_t s = 0; s < sets; ++s) {
        const LONG record = records == 1 ? 0 : static_cast<LONG>(s);
        const HRESULT hr = hooks.setRecord ? hooks.setRecord(buffer, record) : buffer->put_CurrentRecord(record);
        if (FAILED(hr))
            return hr;
        const LONG valueIndex = records == 1 ? static_cast<LONG>(s + 1) : 1;
        for (const auto& p : chosen)
            measureEntry(p.get(), valueIndex, entries[e++]);
    }
    return S_OK;
}

wfp::Header fileHeader(ITarnBuffer* buffer, BSTR fileName, const WfpWriteHooks& hooks, LONG records,
                       std::uint64_t values, std::size_t parameters)
{
    wfp::Header h;
    qx::Bstr bufName;
    if (SUCCEEDED(buffer->get_Name(bufName.out())))
        h.name = narrow(bufName.view());
    h.fileName = narrow(qx::bstrView(fileName));
    h.time = hooks.now ? hooks.now() : systemTimeUtc();
    h.records = static_cast<std::uint32_t>(records);
    h.parameters = static_cast<std::uint32_t>(parameters);
    h.valuesPerRecord = static_cast<std::uint32_t>(values);
    h.reserved328 = 0;  // no process address goes into a file
    return h;
}

}  // namespace

std::u16string parameterFileName(std::u16string_view sigName)
{
    std::u16string name(sigName);
    const auto endsWithAt = [&](std::u16string_view ext) {
        const auto at = name.find(ext);
        return at != std::u16string::npos && at + ext.size() == name.size();
    };
    if (endsWithAt(u".wfp"))
        return name;
    if (endsWithAt(u".sig"))
        name.resize(name.size() - 4);
    name += u".wfp";
    return name;
}

HRESULT WriteParameterFile(ITarnBuffer* buffer, BSTR fileName)
{
    return WriteParameterFile(buffer, fileName, WfpWriteHooks{});
}

HRESULT WriteParameterFile(ITarnBuffer* buffer, BSTR fileName, const WfpWriteHooks& hooks)
{
    if (!buffer)
        return E_FAIL;
    // No name, no file: refused before any range or check flag is touched.
    if (qx::bstrView(fileName).empty())
        return E_INVALIDARG;

    qx::ComPtr<IRange> first;
    std::vector<qx::ComPtr<ITarnParameter>> chosen;
    HRESULT hr = chooseParameters(buffer, first, chosen);
    if (hr != S_OK)
        return hr;  // S_FALSE: nothing chosen, no file

    StateRestore restore(buffer, first.get());
    hr = prepareState(buffer, first.get(), restore);
    if (FAILED(hr))
        return hr;
    LONG records = 1;
    std::uint64_t values = 1;
    hr = valueLayout(buffer, records, values);
    if (FAILED(hr))
        return hr;
    std::vector<wfp::Entry> entries;
    hr = measureEntries(buffer, chosen, records, values, hooks, entries);
    if (FAILED(hr))
        return hr;  // no file; the restore still runs

    const wfp::Header h = fileHeader(buffer, fileName, hooks, records, values, chosen.size());
    const std::filesystem::path path(qx::utf16ToUtf8(parameterFileName(qx::bstrView(fileName))));
    return wfp::writeFile(path, h, entries) ? S_OK : E_FAIL;
}

}  // namespace bufcore
