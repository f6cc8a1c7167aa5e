#include "app/signals/fftbuffer.h"

#include <optional>
#include <vector>

#include "app/signals/derivedsupport.h"

namespace {
// A spectrum object of the spectrum library, created by its class id (the
// component layer loads the library on first use); null when that fails.
qx::ComPtr<ISpectro> CreateSpectrumObject()
{
    qx::ComPtr<ISpectro> spectro;
    if (FAILED(CoCreateInstance(CLSID_Spectro, nullptr, qx::CLSCTX_ALL, IID_ISpectro, spectro.putVoid())))
        spectro.reset();
    return spectro;
}
}  // namespace

QxFFTBuffer::QxFFTBuffer(std::weak_ptr<IQxTraceComputedSink> sink)
    : QxFFTBuffer(CreateSpectrumObject(), std::move(sink))
{}

QxFFTBuffer::QxFFTBuffer(qx::ComPtr<ISpectro> spectrum, std::weak_ptr<IQxTraceComputedSink> sink)
    : m_spectro(std::move(spectrum)), m_sink(std::move(sink))
{
    if (m_spectro && m_pBuffer)
        m_spectro->put_ResBuffer(m_pBuffer.get());
}

QxFFTBuffer::~QxFFTBuffer()
{
    StopWorker();
    m_spectro.reset();
}

void QxFFTBuffer::SetSource(IDirectQuillscanBuffer* source)
{
    StopWorker();
    // No worker runs now: the stop event may be cleared before locking.
    m_stopEvent->reset();
    {
        QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
        if (!own)
            return;
        m_updateRequestEvent->set();
        const std::vector<IDirectTarnBuffer*> previous = m_producers;
        for (IDirectTarnBuffer* p : previous)
            RemoveProducer(p);
        if (source) {
            AddProducer(source);
            if (m_spectro)
                m_spectro->put_Buffer(source->GetBufferObject());
            SetChanged(true);
        }
    }
    if (source)
        StartWorker();
}

HRESULT QxFFTBuffer::Forward(HRESULT (ISpectro::*put)(LONG), LONG value)
{
    if (!m_spectro)
        return E_FAIL;
    const HRESULT hr = (m_spectro.get()->*put)(value);
    SetChanged(true);
    return hr;
}

HRESULT QxFFTBuffer::Read(HRESULT (ISpectro::*get)(LONG*), LONG* value)
{
    if (!m_spectro)
        return E_FAIL;
    return (m_spectro.get()->*get)(value);
}

HRESULT QxFFTBuffer::SetWindowType(LONG value) { return Forward(&ISpectro::put_WindowType, value); }
HRESULT QxFFTBuffer::SetSize(LONG value) { return Forward(&ISpectro::put_Size, value); }
HRESULT QxFFTBuffer::SetOffset(LONG value) { return Forward(&ISpectro::put_Offset, value); }
HRESULT QxFFTBuffer::SetType(LONG value) { return Forward(&ISpectro::put_Type, value); }
HRESULT QxFFTBuffer::SetAverageCount(LONG value) { return Forward(&ISpectro::put_AverageCount, value); }
HRESULT QxFFTBuffer::SetAverageRunning(LONG value) { return Forward(&ISpectro::put_AverageRunning, value); }

HRESULT QxFFTBuffer::GetWindowType(LONG* value) { return Read(&ISpectro::get_WindowType, value); }
HRESULT QxFFTBuffer::GetSize(LONG* value) { return Read(&ISpectro::get_Size, value); }
HRESULT QxFFTBuffer::GetOffset(LONG* value) { return Read(&ISpectro::get_Offset, value); }
HRESULT QxFFTBuffer::GetType(LONG* value) { return Read(&ISpectro::get_Type, value); }
HRESULT QxFFTBuffer::GetAverageCount(LONG* value) { return Read(&ISpectro::get_AverageCount, value); }
HRESULT QxFFTBuffer::GetAverageRunning(LONG* value) { return Read(&ISpectro::get_AverageRunning, value); }
HRESULT QxFFTBuffer::GetMinSize(LONG* value) { return Read(&ISpectro::get_MinSize, value); }
HRESULT QxFFTBuffer::GetMaxSize(LONG* value) { return Read(&ISpectro::get_MaxSize, value); }
HRESULT QxFFTBuffer::GetMaxAvgCount(LONG* value) { return Read(&ISpectro::get_MaxAvgCount, value); }

bool QxFFTBuffer::Compute()
{
    m_collecting = false;
    QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
    if (!own)
        return false;
    // The transform's parameters are read by the calculation below.
    NoteInputsTaken();
    IDirectQuillscanBuffer* source =
        m_producers.empty() ? nullptr : dynamic_cast<IDirectQuillscanBuffer*>(m_producers.front());
    bool ok = false;
    std::optional<QxBufferLock> read(std::in_place, source, kQxLockShared, qx::kInfinite);
    if (*read) {
        // The source stays stable while the spectrum object reads it and
        // writes this buffer's object.
        const HRESULT hr = m_spectro ? m_spectro->Calculate() : E_FAIL;
        read.reset();
        ok = SUCCEEDED(hr);
        // S_FALSE: a block average still collecting took the source's data
        // but wrote no spectrum.
        m_collecting = hr == S_FALSE;
        if (ok) {
            m_failureLogged = false;
        } else if (!m_failureLogged) {
            m_failureLogged = true;
            qxderived::LogFailure("spectrum channel",
                                  m_spectro ? "the spectrum could not be calculated" : "no spectrum object");
        }
    }
    return ok;
}

bool QxFFTBuffer::Publish()
{
    if (m_collecting) {
        // Nothing new to show: no version is committed and the view is not
        // told, so it keeps what it showed. The source's data are in the
        // average, though: they are not taken again.
        {
            QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
            if (!own)
                return false;
            SetChanged(false);
        }
        StampSourceVersions();
        return false;
    }
    IDirectTarnBuffer* source = nullptr;
    {
        QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
        if (!own)
            return false;
        source = m_producers.empty() ? nullptr : m_producers.front();
        CommitResult();
    }
    // Told after the commit, so that the view finds the new version.
    if (auto sink = m_sink.lock())
        sink->TraceComputed(this, source);
    return true;
}

bool QxFFTBuffer::InitWorkerThread() { return InitWorkerCom(); }

void QxFFTBuffer::ExitWorkerThread() { CoUninitialize(); }
