#pragma once
// The error information of the calling thread: a component sets the text of
// the failure it returns (UTF-8); the caller takes it (empty when none was
// set), which clears it.
#include <string>
#include <string_view>

#include "platform/com/com.h"

namespace qx {
QX_COM_API void setErrorText(std::string_view utf8);
QX_COM_API std::string takeErrorText();
}  // namespace qx
