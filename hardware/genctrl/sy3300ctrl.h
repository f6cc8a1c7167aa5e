// SY3300Control: the control object of the Synthora arbitrary-waveform
// generator boards (SY3300, SY7700, SYK10), exported whole by libsy3300ctrl.
// It drives the boards through the generator driver, bound lazily
// (hardware/genctrl/wavelink.h); its table queries need no driver.
//
// One output channel per board: channel n is board n in multi-board
// operation. A slave control is built for 0 boards and has no channels.
#pragma once

#include <cstdint>

#include "hardware/capabilities/boardcap.h"
#include "hardware/include/tarncontrol.h"
#include "platform/memory/pages.h"

#define QX_SY3300_EXPORT __attribute__((visibility("default")))

// The 20-byte filter row handed out by GetGenFilterTable.
struct GenFilterRow {
    int32_t index;
    int16_t code;
    int16_t zero;
    char name[12];
};
static_assert(sizeof(GenFilterRow) == 20);
static_assert(offsetof(GenFilterRow, code) == 4);
static_assert(offsetof(GenFilterRow, name) == 8);

inline constexpr const char* kSynthoraConfigMutexName = "Synthora_Driver_Config_Unique_Mutex";
inline constexpr const char* kSynthoraAccessMutexName = "Synthora_Driver_Access_Unique_Mutex";

// Converts signed samples to the board's 12-bit codes: sample + 2047,
// limited to 0..4095. The sample is clamped in 32-bit arithmetic before the
// offset is added, so nothing overflows and the loop vectorises.
QX_SY3300_EXPORT void SY3300SamplesToCodes(const int32_t* samples, uint16_t* codes, int32_t count);

class QX_SY3300_EXPORT SY3300Control : public GenControl {
public:
    SY3300Control();  // one board, board 1
    SY3300Control(int boards, int board);
    ~SY3300Control() override;

    int32_t GetDmbBufferSize() override { return 0x1000000; }

    bool ConfigureGenerator(int channel) override;
    bool TransferData(int channel, void* samples, int32_t start, int32_t count) override;
    bool StopGeneration() override;
    bool AbortGeneration() override;
    bool Generate() override;
    bool ForceTrigger() override;
    void GetConfiguration(int channel, tgen_driver_info_type* record) override;
    void CreateCardName(uint16_t type, char* text, uint32_t length) override;
    uint32_t GetGenSRTable(uint16_t type, void* rows, uint32_t size) override;
    uint32_t GetGenRangeTable(uint16_t type, void* rows, uint32_t size) override;
    int GetNumberOfChannelsOnBoard(int board) override { return 1; }
    void GetGenRangeOffset(uint16_t type, int16_t range, int16_t& offset1, int16_t& offset2) override;
    uint32_t GetGenFilterTable(uint16_t type, void* rows, uint32_t size) override;
    void SetChannelState(int channel, int state) override {}
    // Records of a 1-based channel; nullptr outside 1..channels.
    tgen_driver_info_type* GetDriverStructure(int channel) override;
    // Takes the configuration lock (recursive) and returns the channel's
    // parameter record; ReleaseChannelStructure gives the lock back. On
    // nullptr (no such channel) the lock is not held.
    tgen_driver_info_type* GetChannelStructure(int channel) override;
    void ReleaseChannelStructure() override;
    void DefaultInit() override;

    int GetSelectedBoard() const { return m_selectedBoard; }

private:
    void FillUpDriverStructure(int k, tgen_driver_info_type* record);
    // Board of a 1-based channel: the channel's board in multi-board
    // operation, else the selected board.
    int boardOf(int channel) const;
    // Board 1 in multi-board operation, else the selected board.
    int firstBoard() const;

    int m_selectedBoard = 0;
    MutexHandle m_accessMutex;  // the configuration mutex is TarnControl's
    qx::PageBlock m_parameterPages;
    qx::PageBlock m_driverPages;
};
