/*
 * Keeps the process's driver table in one atomic pointer, where null stands for the switcher's
 * table.
 */
#include "app/model/drivertable.h"

#include <atomic>

namespace {
std::atomic<const TarnDriverTable*> g_table{nullptr};
}

const TarnDriverTable& QxDriver()
{
    const TarnDriverTable* table = g_table.load(std::memory_order_acquire);
    return table ? *table : tarn::switcherDriverTable();
}

const TarnDriverTable* QxInstallDriverTable(const TarnDriverTable* table)
{
    const TarnDriverTable* previous = g_table.exchange(table, std::memory_order_acq_rel);
    // Not null in either case, so a caller can hand it back.
    return previous ? previous : &tarn::switcherDriverTable();
}
