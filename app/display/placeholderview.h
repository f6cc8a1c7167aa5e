#pragma once
// QxPlaceholderView: the scope view of a system until the real displays
// exist. It shows every card channel of its system as a visible live trace,
// so that the display-refresh thread asks for frames and the card captures,
// and paints each shown channel's current record as a plain line in the
// channel's colour on a black background, nothing more. It tells its system
// the buffers it shows (QxSystem::SetShownBuffers) whenever its list
// changes; a paint only tries the buffers' locks and draws a busy channel's
// last line again, then paints once more soon.
#include <QPoint>
#include <QWidget>
#include <atomic>
#include <map>
#include <vector>

#include "app/model/systemview.h"

class QxSystem;

class QxPlaceholderView : public QWidget, public IQxSystemView {
    Q_OBJECT
public:
    // `kind`: a scope display, or the decimated display of the decimated
    // view's template.
    explicit QxPlaceholderView(QxSystem& system, QWidget* parent = nullptr, QxViewKind kind = QxViewKind::ScopeDisplay);
    // Leaves its system (and gives back its live traces) first.
    ~QxPlaceholderView() override;

    QxViewKind GetViewKind() const override { return m_kind; }
    // False once its frame was asked to close.
    bool WindowExists() const override { return !m_closing; }
    void CollectVisibleChannels(std::vector<QxChannel*>& out) const override;
    void Repaint() override;
    bool LastPaintWasIncomplete() const override { return m_lastPaintBusy; }
    bool AddTrace(QxChannel* channel, bool shown) override;
    void CloseFrame() override;
    void RemoveAllTraces() override;
    // Setups: nothing of its own is kept; a restore shows the card channels
    // again.
    void RestoreSettings(QxCompositeSettingValue&, std::int32_t) override { ShowCardChannels(); }
    void RestoreDefaultSettings() override { ShowCardChannels(); }
    void onUpdate(qx::ui::View* sender, std::intptr_t hint, void* object) override;
    void onInitialUpdate() override;
    QSize sizeHint() const override { return {640, 400}; }

    // Paints that drew at least one sample (tests, benchmark).
    int DataPaints() const { return m_dataPaints.load(); }
    int Paints() const { return m_paints.load(); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void DropTraces(bool publish);
    void ShowCardChannels();
    // Adds a channel to the list (without telling the system).
    bool AddChannel(QxChannel* channel);
    void PublishShownBuffers();

    QxSystem& m_system;
    QxViewKind m_kind;
    bool m_closing = false;  // GUI thread
    bool m_lastPaintBusy = false;
    std::vector<QxChannel*> m_channels;
    // The line each channel's paint drew last.
    std::map<const QxChannel*, std::vector<QPoint>> m_lastLines;
    std::atomic<int> m_paints{0};
    std::atomic<int> m_dataPaints{0};
};
