// The card-driver API as a table of function pointers: one member per entry
// of the API list (tarn_driver_api.h), named like the entry and typed with
// its name_fn pointer type. A caller that drives cards through a table can
// be given the driver switcher's exports, or a scripted stand-in in tests,
// without a line of its own changing.
//
// Entries that the driver switcher does not forward (its relay ordinal is 0)
// stay null in the switcher's table; callers test them before use.
#pragma once

#include "hardware/include/tarn_driver_api.h"

struct TarnDriverTable {
#define QX_TARN_TABLE_MEMBER(ret, name, params, args, ordinal, kind) name##_fn name = nullptr;
    QX_TARN_DRIVER_FUNCTIONS(QX_TARN_TABLE_MEMBER)
#undef QX_TARN_TABLE_MEMBER
};

namespace tarn {

// The table of the driver switcher's exports. Only a target that links the
// switcher (librelay) may call this.
inline const TarnDriverTable& switcherDriverTable()
{
#define QX_TARN_TABLE_ENTRY_F(name) table.name = &::name;
#define QX_TARN_TABLE_ENTRY_S(name) table.name = &::name;
#define QX_TARN_TABLE_ENTRY_N(name)
#define QX_TARN_TABLE_ENTRY(ret, name, params, args, ordinal, kind) QX_TARN_TABLE_ENTRY_##kind(name)
    static const TarnDriverTable kTable = [] {
        TarnDriverTable table;
        QX_TARN_DRIVER_FUNCTIONS(QX_TARN_TABLE_ENTRY)
        return table;
    }();
#undef QX_TARN_TABLE_ENTRY
#undef QX_TARN_TABLE_ENTRY_N
#undef QX_TARN_TABLE_ENTRY_S
#undef QX_TARN_TABLE_ENTRY_F
    return kTable;
}

}  // namespace tarn
