#pragma once
// The card driver as the model calls it: one process-wide table of the
// card-driver API (hardware/include/tarn_driver_table.h). By default it is
// the driver switcher's table; tests install a scripted one before they
// create card controls and put the default back afterwards.
#include "hardware/include/tarn_driver_table.h"

// The table in force.
const TarnDriverTable& QxDriver();
// Installs `table` (null: the driver switcher's) and returns the table that
// was in force. The table must outlive its use; every control created from
// then on calls through it.
const TarnDriverTable* QxInstallDriverTable(const TarnDriverTable* table);
