// libqxgenctrl: the control-object base classes and the generator worker.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "hardware/include/tarncontrol.h"
#include "platform/com/object.h"
#include "platform/debug/debug.h"
#include "platform/memory/pages.h"
#include "platform/module/moduleversion.h"

namespace {

std::atomic<bool> g_failComInit{false};

// The allocator keeps the page block that owns an object right behind the
// object, so that the sized delete finds it again.
std::size_t blockOffset(std::size_t size)
{
    constexpr std::size_t a = alignof(qx::PageBlock);
    return (size + a - 1) / a * a;
}

}  // namespace

// ---------------------------------------------------------------------------
// TarnControl
// ---------------------------------------------------------------------------

TarnControl::TarnControl() = default;
TarnControl::~TarnControl() = default;

// ---------------------------------------------------------------------------
// GenControl
// ---------------------------------------------------------------------------

void* GenControl::operator new(std::size_t size) noexcept
{
    const std::size_t offset = blockOffset(size);
    qx::PageBlock block = qx::PageBlock::allocate(offset + sizeof(qx::PageBlock));
    if (!block)
        return nullptr;
    void* base = block.data();
    new (static_cast<unsigned char*>(base) + offset) qx::PageBlock(std::move(block));
    return base;
}

void GenControl::operator delete(void* p, std::size_t size) noexcept
{
    if (!p)
        return;
    auto* owner = reinterpret_cast<qx::PageBlock*>(static_cast<unsigned char*>(p) + blockOffset(size));
    qx::PageBlock block(std::move(*owner));
    owner->~PageBlock();
    block.release();
}

GenControl::GenControl() { GenControl::DefaultInit(); }

GenControl::GenControl(int) : GenControl() {}

GenControl::~GenControl()
{
    // Owners stop the worker first (StopControlThread); should one still
    // run, end it here without calling into the derived part.
    if (m_thread) {
        if (m_stopEvent)
            m_stopEvent->set();
        m_thread->join();
        m_thread.reset();
    }
}

void GenControl::FailComInitForTests(bool fail) { g_failComInit.store(fail); }

void GenControl::DefaultInit()
{
    m_stopEvent = qx::Event::create(qx::Event::Reset::Manual, false);
    m_actionEvent = qx::Event::create(qx::Event::Reset::Manual, false);
    {
        std::lock_guard lock(m_actionLock);
        m_pendingAction = ActionNone;
    }
    m_messageSemaphore = qx::openNamedSemaphore(kMessageSemaphoreName);
}

void GenControl::StartThread()
{
    if (m_thread) {
        if (!m_thread->finished())
            return;
        // The previous worker ended on its own: reclaim it, start anew.
        m_thread->join();
        m_thread.reset();
        m_threadId = 0;
    }
    if (m_stopEvent)
        m_stopEvent->reset();
    m_thread = qx::Thread::start([this] { ControlThread(); }, qx::ThreadPriority::Normal, "GenControl");
    m_threadId = m_thread ? m_thread->systemId() : 0;
}

void GenControl::StopControlThread()
{
    if (!m_thread)
        return;
    if (m_stopEvent) {
        try {
            AbortGeneration();
        } catch (const std::exception&) {
            qx::debugOutput("\nAbortGeneration failed while stopping the generator worker");
        }
        m_stopEvent->set();
    }
    m_thread->join();
    m_thread.reset();
    m_threadId = 0;
}

bool GenControl::RequestAction(_ActionType action)
{
    std::lock_guard lock(m_actionLock);
    qx::debugOutput("\nIn critical section of RequestAction");
    if (action != m_pendingAction) {
        qx::debugOutput("\nAbout to set event in RequestAction");
        m_pendingAction = action;
        if (m_actionEvent)
            m_actionEvent->set();
        qx::debugOutput("\nEvent set in RequestAction");
    }
    qx::debugOutput("\nJust left critical section of RequestAction");
    return true;
}

bool GenControl::SetChannelParameters(int channel, const tgen_driver_info_type* record)
{
    if (!record || !m_parameters || channel < 1 || channel > m_channelsInSystem)
        return false;
    m_parameters[channel - 1] = *record;
    return true;
}

void GenControl::ControlThread()
{
    if (g_failComInit.load() || FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return;  // ends quietly; requests stay pending

    auto leave = [&] {
        m_generating.store(false);
        {
            std::lock_guard lock(m_actionLock);
            m_pendingAction = ActionNone;
        }
        CoUninitialize();
    };

    // Start gate: wait until the message semaphore has a count (or stop).
    // The count is given back at once: the gate only orders the start of
    // generator workers behind the program's start-up, it keeps nothing.
    if (m_messageSemaphore) {
        const qx::WaitResult r = qx::waitAny({m_stopEvent, m_messageSemaphore});
        if (!r || r.index == 0) {
            if (r && r.index == 1)
                m_messageSemaphore->release();
            leave();
            return;
        }
        m_messageSemaphore->release();
    }

    for (;;) {
        const qx::WaitResult r = qx::waitAny({m_stopEvent, m_actionEvent});
        if (!r || r.index == 0)
            break;

        // Take the request before performing it, so that a request made
        // while it runs (an abort during a long generation) is kept.
        _ActionType action;
        {
            std::lock_guard lock(m_actionLock);
            action = m_pendingAction;
            m_pendingAction = ActionNone;
            m_actionEvent->reset();
        }

        try {
            switch (action) {
                case ActionGenerate:
                    m_generating.store(true);
                    Generate();
                    break;
                case ActionAbort:
                case ActionAbortOutput:
                    AbortGeneration();
                    m_generating.store(false);
                    break;
                case ActionForceTrigger:
                    ForceTrigger();
                    break;
                default:
                    break;
            }
        } catch (const std::exception& e) {
            // A generator driver that cannot be reached fails the action,
            // not the program.
            qx::debugOutput("\nGenerator action failed: ");
            qx::debugOutput(e.what());
        }

        if (m_continuous.load())
            RequestAction(ActionGenerate);
    }
    leave();
}

// The library's version.
QX_DEFINE_SUITE_FILE_VERSION()
