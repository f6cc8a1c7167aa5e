#pragma once
// QxDisplaySettings: a scope display in setups, the composite
// "Display %02d" under its system's composite: the time base, persistence,
// cursors, the time at the left edge, the switches and colours of the
// screen, the frame's rectangle, then one "Trace %02d" composite per trace.
// The schema declares every key with its "not set" default, 61 trace
// composites and the four zoom composites of the deep-memory display.
//
// It reads and sets the display's time window, cursors, switches, colours
// and frame, and restores the traces of the display's system by channel
// name.
//
// Threads: the user-interface thread only.
#include <cstdint>
#include <string>

#include "app/model/systemview.h"

class QxCompositeSettingValue;
class QxDisplay;
struct DefaultRestoreRequest;

class QxDisplaySettings {
public:
    // The keys of "Display %02d" and their ids.
    enum SettingId : std::int32_t {
        kIdTimeBase = 0,
        kIdPersist = 1,
        kIdCursor1 = 2,
        kIdCursor2 = 3,
        kIdTriggerPosition = 4,
        kIdTriggerLines = 5,
        kIdZeroLines = 6,
        kIdXAxis = 7,
        kIdYAxis = 8,
        kIdGridLines = 9,
        kIdGridColor = 10,
        kIdBackgroundColor = 11,
        kIdXAxisColor = 12,
        kIdYAxisColor = 13,
        kIdWindowRect = 14,
        kIdAll = 15,
    };
    static constexpr std::int32_t kMaxSavedDisplays = 16;

    explicit QxDisplaySettings(QxDisplay& display) : m_display(display) {}
    QxDisplaySettings(const QxDisplaySettings&) = delete;
    QxDisplaySettings& operator=(const QxDisplaySettings&) = delete;

    void Save(QxCompositeSettingValue& system, std::int32_t index);
    // A value outside its domain is reported as not resettable and takes its
    // default: a time base not finite, not positive or above 5e12; a start
    // or cursor time not finite; a persistence above 2^31 - 1 other than
    // 0xFFFFFFFF; a colour above 0xFFFFFF.
    void Restore(QxCompositeSettingValue& system, std::int32_t index);
    void RestoreDefault(const DefaultRestoreRequest& request);

    // "Display %02d" of the index.
    static std::string CompositeName(std::int32_t index);
    // 1 + the highest index whose "Display %02d" composite was read, 0 when
    // none.
    static std::int32_t CountSaved(const QxCompositeSettingValue& system);
    // Declares one display composite (its keys, 61 trace composites and four
    // zoom composites).
    static void BuildSchema(std::int32_t index, QxCompositeSettingValue& system);

private:
    QxDisplay& m_display;
};

// The display settings schema of the scope displays (deep-memory displays
// share it): the system's restore declares and counts "Display %02d"
// composites through it (the application provides one in its context).
class QxDisplaySettingsSchema final : public IQxViewSettingsSchema {
public:
    void Declare(QxCompositeSettingValue& system, std::int32_t index) override;
    std::int32_t CountSaved(const QxCompositeSettingValue& system) override;
};
