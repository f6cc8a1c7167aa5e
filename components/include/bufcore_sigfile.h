// The signal-file header (`disk_file_header`) and its codec, as the
// signal-buffer library exports them: the program's card-memory writer
// fills the same 512 bytes that the library reads.
#pragma once

#include "components/buffers/sigfile_header.h"
