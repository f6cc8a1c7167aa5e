#pragma once
// The pages of a scope display's property bar.
//
// QxDisplayGeneralPrprtDlg ("General", template 217): the time base with
//   its down (1176) and up (1177) buttons and the label "<time>/d" (1097),
//   and the check list of the display's channels (1114, QxChannelsListCtrl).
//   In freehand edit mode the list and the buttons are disabled.
// QxDisplaySettingPrprtDlg ("Settings", template 218): grid and axes, their
//   colours and the background colour, trigger and zero lines, and the
//   persistence: the time check (caption "%.1f s" or "none"), a 500 ms spin
//   and "Infinite". The view keeps the persistence signed (-1 infinite, 0
//   none, else ms); the page keeps the time it shows and the time the check
//   restores after "none".
//
// Threads: the GUI thread only.
#include <QPointer>
#include <cstdint>

#include "app/display/scopeview.h"
#include "platform/ui/dialog.h"

class QxChannelsListCtrl;
class QxDisplay;

namespace QxDisplayPageIds {
// "General"
inline constexpr int kGeneralIDD = 217;
inline constexpr int kTimeBaseGroup = 1174;
inline constexpr int kTimeBaseLabel = 1097;
inline constexpr int kTimeBaseDown = 1176;
inline constexpr int kTimeBaseUp = 1177;
inline constexpr int kChannelList = 1114;
// "Settings"
inline constexpr int kSettingsIDD = 218;
inline constexpr int kGrid = 1001;
inline constexpr int kXAxis = 1010;
inline constexpr int kYAxis = 1013;
inline constexpr int kGridColor = 1109;
inline constexpr int kXAxisColor = 1058;
inline constexpr int kYAxisColor = 1065;
inline constexpr int kBackColor = 1108;
inline constexpr int kTriggerLines = 1016;
inline constexpr int kZeroLines = 1019;
inline constexpr int kPersistence = 1227;
inline constexpr int kPersistenceSpin = 1225;
inline constexpr int kInfinite = 1074;
}  // namespace QxDisplayPageIds

class QxDisplayGeneralPrprtDlg final : public qx::ui::Page {
    Q_OBJECT
public:
    explicit QxDisplayGeneralPrprtDlg(QWidget* parent);

    bool Create(QxView* view);
    QxView* View() const { return m_view.data(); }
    QxChannelsListCtrl* List() const;

    // Time base, then each trace shown or hidden as its item says; the edit
    // mode enables or disables the list and the buttons.
    void Refresh();
    // The label "<time base>/d" in 0xFFFFFF minus the background colour on
    // the background; the list repaints; the frame's status panes follow.
    void UpdateTimebase();
    // UpdateTimebase after this turn of the event loop (once however often
    // asked): the display asks from inside its drawing, where no other
    // widget may paint.
    void PostUpdateTimebase();
    void UpdateChannelList();

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;

private:
    QxDisplay* Display() const;

    QPointer<QxView> m_view;
    bool m_refreshing = false;
    bool m_timebasePosted = false;
};

class QxDisplaySettingPrprtDlg final : public qx::ui::Page {
    Q_OBJECT
public:
    static constexpr std::uint32_t kStepMs = 500;

    explicit QxDisplaySettingPrprtDlg(QWidget* parent);

    bool Create(QxView* view);
    QxView* View() const { return m_view.data(); }
    void UpdateFromView();

    std::uint32_t ShownTime() const { return m_shownMs; }
    std::uint32_t RememberedTime() const { return m_rememberedMs; }

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;

private:
    QxDisplay* Display() const;
    void ShowTime(std::uint32_t ms);
    void SetPersistence(std::int32_t ms);
    void EraseDisplay();
    void OnInfinite();
    void OnTimeCheck();
    void OnSpin(int delta);

    QPointer<QxView> m_view;
    std::uint32_t m_shownMs = 0;
    std::uint32_t m_rememberedMs = 0;
};
