#pragma once
// QxZoomCondition: one zoom window over deep card memory: which samples of
// which records a zoom buffer reads, and where its time zero lies. The card
// control keeps four of them, one per zoom slot; the deep-memory display
// saves and restores them under the keys below.
#include <cstdint>

class QxZoomCondition {
public:
    QxZoomCondition() = default;
    QxZoomCondition(const QxZoomCondition&) = default;
    QxZoomCondition& operator=(const QxZoomCondition&) = default;  // a self-assignment changes nothing
    virtual ~QxZoomCondition() = default;

    // The state of a slot whose zoom display closed: start address 0, length
    // 0, virtual trigger sample 0, one record from record 0.
    void Reset() { *this = QxZoomCondition(); }

    friend bool operator==(const QxZoomCondition&, const QxZoomCondition&) = default;

    // The sample, counted from the card trigger of each record, that becomes
    // time zero of the zoomed data.
    std::int32_t virtualTriggerSample = 0;
    // Records the window covers.
    std::int32_t numberOfRecords = 1;
    // First record (the zoom dialog sets 1).
    std::int32_t startRecord = 0;
    // Samples in the window; 0 means the slot is unused.
    std::int32_t length = 0;
    // First sample of the window, counted from the card trigger of each
    // record (negative: before the trigger).
    std::int32_t startAddress = 0;
};

// Setting keys of a zoom window, under "Zoom %02d" of the deep-memory display.
inline constexpr const char* kZoomTriggerSampleKey = "ZoomTriggerSample";
inline constexpr const char* kZoomNumberOfRecordsKey = "ZoomNumberOfRecords";
inline constexpr const char* kZoomStartRecordKey = "ZoomStartRecord";
inline constexpr const char* kZoomBufferLengthKey = "ZoomBufferLength";
inline constexpr const char* kZoomStartAddressKey = "ZoomStartAddress";
