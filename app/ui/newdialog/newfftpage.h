#pragma once
// The spectrum kind page of the New dialog (FFT): adds a spectrum trace of
// a channel to a new or an existing spectrum view of the active system.
//
// The page holds a spectrum object of its own (from the page's opening to
// its end) only to bring points, count, offset and "Running" into the
// ranges that spectra accept. The points may be stepped or typed: a typed
// size becomes the size the spectrum object accepts, as on the spectrum
// trace page. OK with no source, or a trace the view
// refuses, keeps the New dialog open; the view limit, or no new view,
// closes it.
//
// User-interface thread only.
#include <QWidget>
#include <cstdint>

#include "app/ui/newdialog/newdialog.h"
#include "platform/com/com.h"

struct ISpectro;
class QxSystem;

namespace QxNewFftIds {
inline constexpr int IDD = 352;
inline constexpr int kSource = 1172;
inline constexpr int kTarget = 1264;
inline constexpr int kScale = 1170;
inline constexpr int kWindow = 1171;
inline constexpr int kPoints = 1169;
inline constexpr int kPointsSpin = 1168;
inline constexpr int kOffset = 1518;
inline constexpr int kOffsetSpin = 1174;
inline constexpr int kCount = 1392;
inline constexpr int kCountSpin = 1513;
inline constexpr int kRunning = 1365;
}  // namespace QxNewFftIds

class QxDialogNewChannelFFT : public QxNewKindPage {
    Q_OBJECT
public:
    explicit QxDialogNewChannelFFT(QWidget* parent);
    ~QxDialogNewChannelFFT() override;

    bool OnNewOK() override;
    std::int32_t Points() const { return m_points; }
    std::int32_t Count() const { return m_count; }
    std::int32_t Offset() const { return m_offset; }
    bool Running() const { return m_running; }

protected:
    bool onInitDialog() override;
    bool onCommand(std::uint32_t id, int code) override;

private:
    void FillTargets(QxSystem& system);
    void ApplySpectrumLimits();
    // The points edit as typed into the points; false when it holds no
    // number.
    bool TakeTypedPoints();

    std::int32_t m_points = 1024;
    std::int32_t m_offset = 0;
    std::int32_t m_count = 1;
    bool m_running = false;
    qx::ComPtr<ISpectro> m_spectro;
};

// The page as a child of the kind list.
QxNewKindPage* QxMakeNewFftPage(QWidget* parent);
