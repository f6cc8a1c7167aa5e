#pragma once
// QxSmartButton: a push button that repeats its click while it is held.
//
// Pressing starts the repeat timer (id 257, every 250 ms, through the GUI
// layer's timers); each tick sends the parent the button's click (its
// control id with notification 0). Releasing, leaving the button and
// destroying it stop the timer. The first click is the button's own, on
// release over it.
#include <QPushButton>

class QxSmartButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr std::uint32_t kRepeatTimerId = 257;
    static constexpr int kRepeatMs = 250;

    explicit QxSmartButton(QWidget* parent = nullptr);
    QxSmartButton(const QString& text, QWidget* parent = nullptr);
    ~QxSmartButton() override;

    bool IsRepeating() const { return m_repeating; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void StartRepeat();
    void StopRepeat();
    void Repeat();

    bool m_repeating = false;
};
