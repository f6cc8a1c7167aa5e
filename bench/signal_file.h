#pragma once
// A signal file for benchmarks that show file channels.
#include <cstdint>
#include <filesystem>

#include "components/include/bufcore_core.h"
#include "platform/com/com.h"

namespace qxbench {

// A signal file of one record of `n` samples (12 bits, a triangle wave),
// the trigger at a quarter, written by the buffer library.
inline bool writeSignalFile(const std::filesystem::path& path, std::int32_t n)
{
    qx::ComPtr<ITarnBuffer> b;
    if (CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, b.putVoid()) != S_OK)
        return false;
    b->put_Type(dtInt32);
    b->put_SampleBits(12);
    b->put_Min(-1.0);
    b->put_Max(1.0);
    b->put_Start(-0.25e-9 * n);
    b->put_Finish(0.75e-9 * n);
    b->put_Resolution(2048);
    b->put_Records(1);
    b->put_Size(n);
    std::intptr_t base = 0;
    b->get_BaseData(&base);
    if (!base)
        return false;
    for (std::int32_t i = 0; i < n; ++i)
        reinterpret_cast<std::int32_t*>(base)[i] = (i % 2000 < 1000 ? i % 1000 : 1000 - i % 1000) - 500;
    return b->SaveAs(qx::Bstr::fromUtf8(path.string()).get()) == S_OK;
}

}  // namespace qxbench
