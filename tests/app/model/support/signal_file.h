#pragma once
// Small signal files for the tests of file channels.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "app/signals/directbuffer.h"
#include "components/include/bufcore_core.h"
#include "platform/com/com.h"

namespace qxtest {

// A signal file of `records` records of `size` 12-bit samples each.
inline void WriteSignalFile(const std::filesystem::path& path, std::int32_t records, std::int32_t size)
{
    IDirectQuillscanBuffer buffer;
    ITarnBuffer* o = buffer.GetBufferObject();
    ASSERT_NE(o, nullptr);
    o->put_Type(dtInt32);
    o->put_SampleBits(12);
    o->put_Scale(1.0);
    o->put_Min(-2.0);
    o->put_Max(2.0);
    o->put_Start(-2e-6);
    o->put_Finish(-2e-6 + size * 1e-7);
    o->put_Resolution(2048);
    o->put_Records(records);
    o->put_Size(size);
    std::intptr_t base = 0;
    o->get_BaseData(&base);
    ASSERT_NE(base, 0);
    for (std::int32_t i = 0; i < records * size; ++i)
        reinterpret_cast<std::int32_t*>(base)[i] = (i * 37) % 2048 - 1024;
    ASSERT_EQ(o->SaveAs(qx::Bstr::fromUtf8(path.string()).get()), S_OK);
}

}  // namespace qxtest
