#pragma once
// The buffer of one spectrum trace: the spectrum of one source buffer,
// computed on every new data version of the source (or after a parameter
// changed) by a spectrum object of the spectrum library, which writes it
// into this buffer's own signal-buffer object. The buffer's descriptor is
// not used for spectra: readers take the object (MarshalBufferObject hands
// it to another thread).
//
// Use (the spectrum view, one buffer per trace):
//   auto buffer = std::make_unique<QxFFTBuffer>(sink);   // no source, no worker
//   buffer->SetSource(channelBuffer);                    // starts the worker
//   buffer->SetSize(4096); buffer->SetWindowType(fft_Hanning); ...
// Each setter forwards to the spectrum object (which locks itself) and marks
// the buffer changed, so that the next request recomputes even when the
// source did not change; setters take no buffer lock and may run on the
// user-interface thread while the worker calculates. SetSource(nullptr)
// stops the worker; requests are then answered at once with the last
// result.
//
// A failed calculation (a source shorter than 32 samples from the offset, a
// failed plan, no spectrum object) commits nothing and keeps the worker:
// the next new source version computes again. S_FALSE (a block average still
// collecting) wrote no spectrum: it commits nothing either, and the source
// versions it took are not computed again. After each committed result the
// sink hears of it (see tracecomputedsink.h); the worker never calls the
// view.
//
// Locks: own exclusive, source shared, then the spectrum object's own.
#include <atomic>
#include <memory>

#include "app/signals/producerconsumer.h"
#include "app/signals/tracecomputedsink.h"
#include "components/include/fourier.h"

class QxFFTBuffer : public QxProducerConsumer {
public:
    // Creates the spectrum object by its class id; without it the setters
    // and getters return E_FAIL and nothing is ever computed.
    explicit QxFFTBuffer(std::weak_ptr<IQxTraceComputedSink> sink = {});
    // With a given spectrum object (null: none), for a caller that made its
    // own and for tests.
    QxFFTBuffer(qx::ComPtr<ISpectro> spectrum, std::weak_ptr<IQxTraceComputedSink> sink);
    ~QxFFTBuffer() override;

    // Rebinds the spectrum to another source (not owned; it outlives its
    // binding), or with null unbinds it. Stops the worker first; with a
    // source, starts it again and recomputes at the next request.
    void SetSource(IDirectQuillscanBuffer* source);

    bool HasSpectrumObject() const { return static_cast<bool>(m_spectro); }

    HRESULT SetWindowType(LONG value);
    HRESULT SetSize(LONG value);
    HRESULT SetOffset(LONG value);
    HRESULT SetType(LONG value);
    HRESULT SetAverageCount(LONG value);
    HRESULT SetAverageRunning(LONG value);

    HRESULT GetWindowType(LONG* value);
    HRESULT GetSize(LONG* value);
    HRESULT GetOffset(LONG* value);
    HRESULT GetType(LONG* value);
    HRESULT GetAverageCount(LONG* value);
    HRESULT GetAverageRunning(LONG* value);
    HRESULT GetMinSize(LONG* value);
    HRESULT GetMaxSize(LONG* value);
    HRESULT GetMaxAvgCount(LONG* value);

protected:
    bool Compute() override;
    bool Publish() override;
    bool InitWorkerThread() override;
    void ExitWorkerThread() override;

private:
    HRESULT Forward(HRESULT (ISpectro::*put)(LONG), LONG value);
    HRESULT Read(HRESULT (ISpectro::*get)(LONG*), LONG* value);

    qx::ComPtr<ISpectro> m_spectro;
    const std::weak_ptr<IQxTraceComputedSink> m_sink;
    bool m_failureLogged = false;  // worker only
    bool m_collecting = false;     // worker only: the last Compute's S_FALSE
};
