// Handing an interface to another thread. There are no apartments and no
// proxies: the "stream" holds the same pointer, AddRef'd, and the receiving
// side gets exactly that object back (pointer identity is kept). Objects that
// are called from several threads lock themselves.
#pragma once

#include "platform/com/object.h"

// The stream of a marshalled interface: only produced and consumed by the two
// calls below (Release drops it unread).
struct IStream : IUnknown {
protected:
    ~IStream() = default;
};
QX_DECLARE_INTERFACE(IStream, IUnknown, "0000000C-0000-0000-C000-000000000046");

QX_COM_API HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, IStream** ppStream);
// Queries the held object for `iid` and releases the stream (also on failure).
QX_COM_API HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID iid, void** ppv);
