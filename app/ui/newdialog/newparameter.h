#pragma once
// The Parameter tab of the New dialog: the card systems as a tree (system,
// its scope displays, the channels each shows) and beside it an inner tab
// with the "One Channel" page, which shows the waveform parameters of the
// selected channel's range in that display (check marks written at once),
// the reference method and the Low, Middle and High levels.
//
// Tree items carry typed data (QxTreeItemData): a display item its view, a
// channel item a counted reference to its signal-buffer object, so a
// channel removed meanwhile leaves nothing dangling.
//
// OK keeps every change and refreshes the Info View; Cancel takes back the
// check marks changed one by one (not Select All, the method or the
// levels). The cancelling flags of the page, the tab and the New dialog
// make each step of a cancel run once, whichever window starts it.
//
// User-interface thread only.
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/ui/controls/treecontrol.h"
#include "components/include/bufcore_core.h"
#include "components/include/bufcore_measure.h"
#include "platform/com/com.h"
#include "platform/ui/dialog.h"
#include "platform/ui/imagelist.h"

class QTabWidget;
class IQxSystemView;

namespace QxNewParamIds {
inline constexpr int IDD = 303;
inline constexpr int IDD_ONE = 314;
inline constexpr int kTree = 1125;
inline constexpr int kList = 1126;
inline constexpr int kSelectAll = 1123;
inline constexpr int kDeselectAll = 1124;
inline constexpr int kMethod = 1128;
inline constexpr int kGroup = 1127;
inline constexpr int kGroupLabel = 1517;
inline constexpr int kHigh = 1132;
inline constexpr int kHighSpin = 1134;
inline constexpr int kMiddle = 1133;
inline constexpr int kMiddleSpin = 1067;
inline constexpr int kLow = 1040;
inline constexpr int kLowSpin = 1070;
inline constexpr int kNoData = 1516;
inline constexpr int kNoDataHint = 1370;
inline constexpr std::uint32_t kMsgSelectChannel = 0x040B;
inline constexpr int kInnerTab = 0xE900;
}  // namespace QxNewParamIds

// Refreshes the Info View after OK (the main frame's; tests install their
// own). Returns the previous one.
std::function<void()> QxSetNewParameterRefresh(std::function<void()> refresh);
// The open systems the tree lists (the main window's; tests install their
// own).
class QxSystem;
std::function<std::vector<QxSystem*>()> QxSetNewParameterSystems(std::function<std::vector<QxSystem*>()> systems);

class QxDialogNewParameter1 : public qx::ui::Page {
    Q_OBJECT
public:
    explicit QxDialogNewParameter1(QWidget* parent = nullptr);

    void DoOK();
    void DoCancel();
    void ShowNoData(bool noData);
    // The selected channel's buffer object (none) and display.
    void SelectChannel(IUnknown* buffer, IQxSystemView* display);
    std::int32_t Level(int index) const { return m_levels[index]; }
    std::size_t UndoCount() const { return m_undo.size(); }

protected:
    bool onInitDialog() override;
    bool onCommand(std::uint32_t id, int code) override;
    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;
    void onCancel() override;

private:
    qx::ComPtr<IRange> Range() const;
    void FillParameterList();
    void ShowRangeSettings(IRange* range);
    void OnLevelEdit(int index);
    void OnLevelSpin(int index);
    void SetReference(int index);

    qx::ComPtr<ITarnBuffer> m_buffer;
    IQxSystemView* m_display = nullptr;
    std::int32_t m_levels[3] = {10, 50, 90};  // Low, Middle, High
    std::vector<std::pair<qx::ComPtr<ITarnParameter>, bool>> m_undo;
    bool m_cancelling = false;
};

class QxDialogNewParameter : public qx::ui::Page {
    Q_OBJECT
public:
    explicit QxDialogNewParameter(QWidget* parent = nullptr);
    ~QxDialogNewParameter() override;

    void DoOK();
    void DoCancel();
    QxDialogNewParameter1* OneChannel() const { return m_one; }
    QxTreeWidgetTree* Tree() const { return m_tree.get(); }

protected:
    bool onInitDialog() override;
    bool onCommand(std::uint32_t id, int code) override;
    void onCancel() override { DoCancel(); }
    void resizeEvent(QResizeEvent* e) override;

private:
    void Place();
    void NotifySelection();

    // The tree's pictures (QxTreeImageList).
    qx::ui::ImageList m_images;
    std::unique_ptr<QxTreeWidgetTree> m_tree;
    QTabWidget* m_tabs = nullptr;
    QPointer<QxDialogNewParameter1> m_one;
    bool m_cancelling = false;
};
