// The buffer's file members (signal files). Placeholder until the signal-file
// reader and writer land.
#include "components/buffers/tarnbuffer.h"

namespace bufcore {

struct FileState {};
void FileStateDeleter::operator()(FileState* s) const { delete s; }

HRESULT TarnBuffer::Load(BSTR, LONG, LONG, LONG, LONG) { return E_NOTIMPL; }
HRESULT TarnBuffer::SaveAs(BSTR) { return E_NOTIMPL; }
HRESULT TarnBuffer::Save() { return E_NOTIMPL; }
HRESULT TarnBuffer::GetBufferDescFromHeader(BSTR, BufferDesc*) { return E_NOTIMPL; }

}  // namespace bufcore
