/*
 * Passes an interface to another thread by wrapping it in a counted stream. Marshalling queries
 * the object for the requested interface and stores that pointer; unmarshalling queries the stored
 * pointer again and releases the stream, whose last release gives up the held reference.
 */
#include "platform/com/marshal.h"

namespace {

// Holds one reference on the marshalled object until it is unmarshalled.
class InterfaceStream final : public qx::LocalObject<IStream> {
public:
    explicit InterfaceStream(IUnknown* object) : object_(object) {}
    IUnknown* object() const { return object_.get(); }

private:
    qx::ComPtr<IUnknown> object_;
};

}  // namespace

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, IStream** ppStream)
{
    if (!ppStream)
        return E_POINTER;
    *ppStream = nullptr;
    if (!object)
        return E_INVALIDARG;
    // The object must answer the interface it is marshalled as.
    void* p = nullptr;
    HRESULT hr = object->QueryInterface(iid, &p);
    if (FAILED(hr))
        return hr;
    auto* stream = new (std::nothrow) InterfaceStream(static_cast<IUnknown*>(p));
    // The stream took its own reference, so the query's goes; with no stream this leaves nothing
    // held.
    static_cast<IUnknown*>(p)->Release();
    if (!stream)
        return E_OUTOFMEMORY;
    stream->AddRef();
    *ppStream = stream;
    return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID iid, void** ppv)
{
    if (!ppv) {
        if (stream)
            stream->Release();
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!stream)
        return E_INVALIDARG;
    auto* s = static_cast<InterfaceStream*>(stream);
    HRESULT hr = s->object() ? s->object()->QueryInterface(iid, ppv) : E_UNEXPECTED;
    // Released only after the query, because the stream may hold the object's last reference.
    stream->Release();
    return hr;
}
