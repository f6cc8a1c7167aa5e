// Control-object base classes, exported whole by libqxgenctrl.
//
// TarnControl is the abstract base of every object that drives a board: the
// card control of the main program and the generator controls. GenControl
// is the base of the generator controls: it adds the per-channel record
// arrays and a worker thread that performs generate, abort and force-trigger
// requests in the background.
//
// Rules
// - Every object of a class derived from GenControl is created with
//   GenControl's class allocator (page-based; new yields nullptr when no
//   memory is left) and destroyed through the virtual destructor, so that
//   allocation and release stay in libqxgenctrl.
// - A derived class stops its worker (StopControlThread) in its own
//   destructor, before anything the generator operations use goes away.
// - Objects are not copyable: they own events, a thread and locks.
// - Widths are fixed: 32-bit integers where the interface counts or
//   compares against 0xFFFF or -1.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "hardware/include/tarn_driver_api.h"
#include "hardware/include/tgen_driver_api.h"
#include "platform/sync/sync.h"

#define QX_GENCTRL_EXPORT __attribute__((visibility("default")))

class QX_GENCTRL_EXPORT TarnControl {
public:
    using MutexHandle = std::shared_ptr<qx::Mutex>;
    using EventHandle = std::shared_ptr<qx::Event>;

    TarnControl();
    virtual ~TarnControl();
    TarnControl(const TarnControl&) = delete;
    TarnControl& operator=(const TarnControl&) = delete;

    bool GetTmbPresent() const { return m_tmbPresent; }
    bool IsDigital() const { return m_digital; }
    void SetFlagAcquiring(bool on) { m_acquiring.store(on); }
    bool GetFlagAcquiring() const { return m_acquiring.load(); }
    int32_t __GetLength() const { return m_length; }
    int32_t __GetAcqNumCaptured() const { return m_acqNumCaptured; }
    MutexHandle __GetConfigMutex() const { return m_configMutex; }
    int32_t GetBoardNumber() const { return m_board; }

    // Virtual operations, in interface order.
    virtual void StartThread() = 0;
    virtual void StopControlThread() = 0;
    virtual void FinishInit() {}
    virtual int32_t SetControlDesc(tarn_driver_info_type* desc) = 0;
    virtual int32_t GetControlDesc(tarn_driver_info_type* desc, int flags) = 0;
    virtual void NotReleaseSetControlDesc(tarn_driver_info_type* desc) = 0;
    virtual void ReleaseControlDecs() = 0;
    virtual void SetAcqNum(int32_t count) = 0;
    virtual void RecalculateNumAcq() = 0;
    virtual void SetPreTriggerSize(int size) = 0;
    virtual uint32_t GetPreTriggerSmpl() = 0;
    virtual void _SetTriggerTimeout(uint32_t timeout) = 0;
    virtual uint32_t _GetTriggerTimeout() = 0;
    virtual uint32_t GetRTModeMaxSamples() = 0;
    virtual uint32_t GetMemModeMaxSamples() = 0;
    virtual uint32_t GetCurrentConfigMaxSamples() = 0;
    virtual void ResetNullInput(int channel) = 0;
    virtual uint32_t GetTriggerState() = 0;
    virtual int GetBusyState() = 0;
    virtual void SetInvert(int channel, int on) = 0;
    virtual void SetPowerOn(int on) = 0;
    virtual void UseCaltable(bool on) = 0;
    virtual bool IsCalTableInUse() = 0;
    virtual int GetPowerOn() = 0;
    virtual void SetRTMode(bool on) = 0;
    virtual bool IsCalTableExist() = 0;
    virtual void ForceTrig() = 0;
    virtual EventHandle __GetDataReadyEvent() = 0;
    virtual EventHandle __GetPerformAcqEvent() = 0;
    virtual bool IsDecimated() = 0;
    virtual int GetContinuousMode() = 0;
    virtual void Stop() = 0;
    virtual void Abort() = 0;
    virtual void SetContinuousMode(int on) = 0;
    virtual void SetNullInput(int channel) = 0;
    virtual int32_t GetMaxAcq() = 0;
    virtual int32_t GetAcq() = 0;
    virtual void ResetRequestAbort() = 0;
    virtual int GetDecimatingState() = 0;
    virtual void __SetupHorizontalAveraging() = 0;
    virtual void BufferRealloc() = 0;
    virtual void CalcAddr() = 0;
    virtual int32_t _GetDeltaTrigger() = 0;
    virtual uint32_t _GetMaxPreTrig() { return 0xFFFF; }
    virtual int16_t GetCaptruredLevel(int engine) { return 0; }
    virtual int16_t GetCaptruredSource(int engine) { return 5; }  // no source
    virtual void EnableBusyTimeout() = 0;
    virtual void RemoveEnsurePre() = 0;
    virtual int32_t GetDmbBufferSize() = 0;
    virtual void ForceIndTrig() {}
    virtual void DisplayAborted() {}
    virtual void ConfChanged() {}

protected:
    int32_t m_board = 0;           // the board this control drives
    int32_t m_length = 0;          // capture length
    int32_t m_acqNumCaptured = 0;  // acquisitions captured
    MutexHandle m_configMutex;     // configuration lock (recursive)
    int32_t m_derivedWord1 = 0;
    // The card control keeps its state word here; its acquisition thread
    // writes it while other threads read it.
    std::atomic<int32_t> m_derivedWord2{0};
    std::atomic<bool> m_acquiring{false};  // written by an acquisition thread
    int32_t m_derivedWord3 = 0;
    tarn_driver_info_type m_desc{};  // the control description
    bool m_tmbPresent = false;
    bool m_digital = false;
};

class QX_GENCTRL_EXPORT GenControl : public TarnControl {
public:
    enum _ActionType : int32_t {
        ActionNone = 0,
        ActionGenerate = 1,
        ActionAbort = 2,
        ActionForceTrigger = 3,
        ActionAbortOutput = 4,
    };

    GenControl();
    explicit GenControl(int unused);
    ~GenControl() override;

    // The class allocator: committed read-write pages, page aligned, outside
    // the heap. Yields nullptr when no memory is left.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p, std::size_t size) noexcept;

    // Worker control.
    void StartThread() override;
    void StopControlThread() override;
    bool RequestAction(_ActionType action);
    bool IsGenerating() const { return m_generating.load(); }
    // False also for a worker that ended on its own (its start gate or its
    // component-layer initialisation failed); StartThread then starts a new one.
    bool IsWorkerRunning() const { return m_thread && !m_thread->finished(); }

    // The continuous-generation flag. Only this overload sets it; the
    // virtual SetContinuousMode(int) inherited from TarnControl does nothing.
    void SetContinuousMode(bool on) { m_continuous.store(on); }
    bool GetContinuousGeneration() const { return m_continuous.load(); }

    bool SetChannelParameters(int channel, const tgen_driver_info_type* record);

    int32_t GetBoardsInSystem() const { return m_boardsInSystem; }
    void SetBoardsInSystem(int32_t boards) { m_boardsInSystem = boards; }
    int32_t GetChannelsInSystem() const { return m_channelsInSystem; }
    void SetChannelsInSystem(int32_t channels) { m_channelsInSystem = channels; }
    bool IsMultiBoard() const { return m_multiBoard; }

    // Test seam: while set, the worker's component-layer initialisation
    // fails, so the worker ends at once.
    static void FailComInitForTests(bool fail);

    // Do-nothing implementations of the card operations.
    int32_t SetControlDesc(tarn_driver_info_type*) override { return 0; }
    int32_t GetControlDesc(tarn_driver_info_type*, int) override { return 0; }
    void NotReleaseSetControlDesc(tarn_driver_info_type*) override {}
    void ReleaseControlDecs() override {}
    void SetAcqNum(int32_t) override {}
    void RecalculateNumAcq() override {}
    void SetPreTriggerSize(int) override {}
    uint32_t GetPreTriggerSmpl() override { return 0; }
    void _SetTriggerTimeout(uint32_t) override {}
    uint32_t _GetTriggerTimeout() override { return 0; }
    uint32_t GetRTModeMaxSamples() override { return 0; }
    uint32_t GetMemModeMaxSamples() override { return 0; }
    uint32_t GetCurrentConfigMaxSamples() override { return 0; }
    void ResetNullInput(int) override {}
    uint32_t GetTriggerState() override { return 0; }
    int GetBusyState() override { return 0; }
    void SetInvert(int, int) override {}
    void SetPowerOn(int) override {}
    void UseCaltable(bool) override {}
    bool IsCalTableInUse() override { return false; }
    int GetPowerOn() override { return 0; }
    void SetRTMode(bool) override {}
    bool IsCalTableExist() override { return false; }
    void ForceTrig() override {}
    EventHandle __GetDataReadyEvent() override { return nullptr; }
    EventHandle __GetPerformAcqEvent() override { return nullptr; }
    bool IsDecimated() override { return false; }
    int GetContinuousMode() override { return 0; }  // the generator flag is not reported here
    void Stop() override {}
    void Abort() override {}
    void SetContinuousMode(int) override {}
    void SetNullInput(int) override {}
    int32_t GetMaxAcq() override { return 0; }
    int32_t GetAcq() override { return 0; }
    void ResetRequestAbort() override {}
    int GetDecimatingState() override { return 0; }
    void __SetupHorizontalAveraging() override {}
    void BufferRealloc() override {}
    void CalcAddr() override {}
    int32_t _GetDeltaTrigger() override { return 0; }
    void EnableBusyTimeout() override {}
    void RemoveEnsurePre() override {}

    // Generator operations.
    virtual bool ConfigureGenerator(int channel) = 0;
    virtual bool TransferData(int channel, void* samples, int32_t start, int32_t count) = 0;
    virtual bool StopGeneration() = 0;
    virtual bool AbortGeneration() = 0;
    virtual bool Generate() = 0;
    virtual bool ForceTrigger() = 0;
    virtual void GetConfiguration(int channel, tgen_driver_info_type* record) = 0;
    virtual void CreateCardName(uint16_t type, char* text, uint32_t length) = 0;
    virtual uint32_t GetGenSRTable(uint16_t type, void* rows, uint32_t size) = 0;
    virtual uint32_t GetGenRangeTable(uint16_t type, void* rows, uint32_t size) = 0;
    virtual int GetNumberOfChannelsOnBoard(int board) = 0;
    virtual void GetGenRangeOffset(uint16_t type, int16_t range, int16_t& offset1, int16_t& offset2) = 0;
    virtual uint32_t GetGenFilterTable(uint16_t type, void* rows, uint32_t size) = 0;
    virtual void SetChannelState(int channel, int state) = 0;
    virtual tgen_driver_info_type* GetDriverStructure(int channel) = 0;
    virtual tgen_driver_info_type* GetChannelStructure(int channel) = 0;
    virtual void ReleaseChannelStructure() = 0;
    virtual void DefaultInit();

protected:
    // The worker body (runs on the worker thread).
    void ControlThread();

    std::shared_ptr<qx::Thread> m_thread;
    uint32_t m_threadId = 0;
    std::atomic<bool> m_generating{false};
    EventHandle m_stopEvent;
    EventHandle m_actionEvent;
    std::shared_ptr<qx::Semaphore> m_messageSemaphore;  // null when the program has none
    qx::CriticalSection m_actionLock;
    _ActionType m_pendingAction = ActionNone;
    tgen_driver_info_type* m_parameters = nullptr;  // per channel, owned by the derived class
    tgen_driver_info_type* m_driverRecords = nullptr;
    int32_t m_boardsInSystem = 0;
    int32_t m_channelsInSystem = 0;
    bool m_multiBoard = false;
    std::atomic<bool> m_continuous{false};
};

// The name of the program-wide message semaphore the worker's start gate
// looks at.
inline constexpr const char* kMessageSemaphoreName = "__QxWin_Message_Semaphore";
