// The buffer's measurement members: its range collection, the range of a
// cookie, and the cookie-0 range that follows the buffer's Start and Finish.
#include "components/buffers/range_objects.h"
#include "components/buffers/tarnbuffer.h"

namespace bufcore {

struct MeasureState {
    qx::ComPtr<Ranges> ranges;
};

// Runs when the buffer goes away: the ranges (and what hangs on them) let go
// of the buffer before it is freed.
void MeasureStateDeleter::operator()(MeasureState* s) const
{
    if (s && s->ranges)
        s->ranges->detach();
    delete s;
}

namespace {

// The range collection, created on first use with the cookie-0 range over
// the buffer's whole span.
HRESULT rangesOf(TarnBuffer& b, qx::ComPtr<Ranges>& out)
{
    auto& slot = b.measureState();
    if (!slot)
        slot.reset(new MeasureState);
    if (!slot->ranges) {
        auto r = Ranges::create();
        if (!r)
            return E_FAIL;
        r->setParent(b.GetDispatch());
        r->setOwnerBuffer(static_cast<ITarnBuffer*>(&b));
        slot->ranges = r;
        qx::ComPtr<IRange> first;
        HRESULT hr = r->Add(0, b.desc().Start, b.desc().Finish, first.put());
        if (FAILED(hr))
            return hr;
    }
    out = slot->ranges;
    return S_OK;
}

}  // namespace

HRESULT TarnBuffer::get_Ranges(IRanges** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    qx::ComPtr<Ranges> r;
    const HRESULT hr = rangesOf(*this, r);
    if (FAILED(hr))
        return hr;
    return qx::copyOut(static_cast<IRanges*>(r.get()), pVal);
}

HRESULT TarnBuffer::get_Range(LONG Cookie, IRange** pRange)
{
    if (!pRange)
        return E_POINTER;
    *pRange = nullptr;
    auto g = lockObject();
    qx::ComPtr<Ranges> r;
    const HRESULT hr = rangesOf(*this, r);
    if (FAILED(hr))
        return hr;
    for (IDispatch* d : r->list().items()) {
        auto* range = static_cast<Range*>(static_cast<IRange*>(d));
        if (range->engine().cookie == Cookie)
            return qx::copyOut(static_cast<IRange*>(range), pRange);
    }
    return E_FAIL;
}

HRESULT TarnBuffer::onStartChanged(double start)
{
    auto g = lockObject();
    qx::ComPtr<IRange> r;
    if (FAILED(get_Range(0, r.put())) || !r)
        return S_OK;
    return r->put_Start(start);
}

HRESULT TarnBuffer::onFinishChanged(double finish)
{
    auto g = lockObject();
    qx::ComPtr<IRange> r;
    if (FAILED(get_Range(0, r.put())) || !r)
        return S_OK;
    return r->put_Finish(finish);
}

}  // namespace bufcore
