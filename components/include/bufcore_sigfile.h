// The signal-file header (`disk_file_header`) and its codec, as the
// signal-buffer library exports them: the program's card-memory writer
// fills the same 512 bytes that the library reads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "components/buffers/sigfile_header.h"
#include "components/include/bufcore_core.h"

namespace bufcore {

// The bytes ITarnBuffer::SaveAs writes for `buffer` (its signal file's
// image), taken in one pass under the buffer's object lock, so that nothing
// changes the samples between the header and the last sample. `allocate`
// gives the memory for `bytes` bytes (null when it has none); it runs under
// the object lock and must not wait on another thread. S_OK with the image
// in that memory and *bytes set; E_OUTOFMEMORY when `allocate` gave none;
// E_FAIL for a buffer of another library or one that SaveAs cannot write.
BUFCORE_API HRESULT TakeSignalImage(ITarnBuffer* buffer, const std::function<void*(std::uint64_t bytes)>& allocate,
                                    std::uint64_t* bytes);

// Why the signal file at `path` (UTF-8) does not load, as a short text for
// the user: it cannot be opened (and why), its header is not that of a
// signal file, or it ends before the samples its header announces. Empty
// when nothing is found wrong with the file itself.
BUFCORE_API std::string DescribeSignalFileFault(const std::string& path);

}  // namespace bufcore
