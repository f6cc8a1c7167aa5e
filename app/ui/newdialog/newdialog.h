#pragma once
// The "New" dialog: where the user creates derived channels, spectrum
// traces, playback channels and generator waveforms, and chooses the
// waveform parameters of a channel.
//
// QxDialogNew holds a tab window; the caller picks the tabs with a tab mask
// and the kinds of the Channel tab with a kind mask (the rules below). The
// Channel, Analysis and Generator tabs each hold a QxDialogNewChannel: a
// list of kinds and beside it the page of the selected kind. The Parameter
// tab holds QxDialogNewParameter (newparameter.h).
//
// At most one New dialog exists: QxDialogNew::Create answers none while one
// does, and every opener then ends silently (QxOpenNewDialog).
//
// Kind pages: this dialog makes the pages of its own kinds directly; the
// three generator kinds come from the page table's slots NewEquation,
// NewPredefined and NewStandard (pagetable.h). A kind whose page cannot be
// made (an empty slot) is not listed. OK goes to the selected kind's page:
// its OnNewOK answers false to keep the dialog open; with no selected kind
// OK creates nothing and closes.
//
// User-interface thread only.
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/ui/newdialog/newparameter.h"
#include "platform/ui/dialog.h"

class QTabWidget;
class QListWidget;
class QxSystem;
class IQxTablePage;

// Kinds of the kind list (bits of a kind mask).
namespace QxNewKind {
inline constexpr std::uint32_t kMath = 0x001;
inline constexpr std::uint32_t kFft = 0x002;
inline constexpr std::uint32_t kAutoSave = 0x004;
inline constexpr std::uint32_t kExtendedMath = 0x008;
inline constexpr std::uint32_t kSubChannel = 0x010;
inline constexpr std::uint32_t kSplitFile = 0x020;
inline constexpr std::uint32_t kAverage = 0x040;
inline constexpr std::uint32_t kStandard = 0x080;
inline constexpr std::uint32_t kPredefined = 0x100;
inline constexpr std::uint32_t kEquation = 0x200;
inline constexpr std::uint32_t kGenerator = kStandard | kPredefined | kEquation;
}  // namespace QxNewKind

// Tabs (bits of a tab mask).
namespace QxNewTab {
inline constexpr std::uint32_t kChannel = 0x01;
inline constexpr std::uint32_t kAutoSave = 0x02;
inline constexpr std::uint32_t kParameter = 0x04;
inline constexpr std::uint32_t kFft = 0x08;
inline constexpr std::uint32_t kExtendedMath = 0x10;
inline constexpr std::uint32_t kGenerator = 0x20;
inline constexpr std::uint32_t kSplitFile = 0x40;
}  // namespace QxNewTab

namespace QxNewIds {
inline constexpr int IDD = 302;
inline constexpr int IDD_KINDS = 345;
inline constexpr int kKindList = 1167;
inline constexpr int kTabWindow = 0xE900;
}  // namespace QxNewIds

// The kinds of the Channel tab; 0 when there is no Channel tab.
std::uint32_t QxNewChannelTabKinds(std::uint32_t tabMask, std::uint32_t kindMask);
// The kinds of the Analysis tab (FFT, Extended math); 0 without one.
std::uint32_t QxNewAnalysisTabKinds(std::uint32_t tabMask);
// The kinds of the Generator tab (whatever the kind mask); 0 without one.
std::uint32_t QxNewGeneratorTabKinds(std::uint32_t tabMask);
// The first kind of the mask in the order Math, AutoSave playback, FFT,
// Extended math, Sub Channel, Average, Equation, Predefined, Standard,
// SplitFile playback; 0 for an empty mask.
std::uint32_t QxNewInitialKind(std::uint32_t kindMask);
// The image index of a kind (1..10) and the kind of an image index (0 for
// an index outside 1..10).
int QxNewKindImage(std::uint32_t kind);
std::uint32_t QxNewKindOfImage(int image);
// The kinds in list order.
inline constexpr std::array<std::uint32_t, 10> kQxNewKindListOrder = {
    QxNewKind::kMath,       QxNewKind::kFft,     QxNewKind::kAutoSave, QxNewKind::kSplitFile,  QxNewKind::kExtendedMath,
    QxNewKind::kSubChannel, QxNewKind::kAverage, QxNewKind::kEquation, QxNewKind::kPredefined, QxNewKind::kStandard};

// What a kind page offers the kind list: OnNewOK does the page's work and
// answers false when the New dialog must stay open.
class IQxNewKindPage {
public:
    virtual ~IQxNewKindPage() = default;
    virtual bool OnNewOK() = 0;
};

// The active system the pages work on (the main window's; tests install
// their own). Returns the previous query.
using QxNewSystemQuery = std::function<QxSystem*()>;
QxNewSystemQuery QxSetNewDialogSystemQuery(QxNewSystemQuery query);
QxSystem* QxNewDialogActiveSystem();

// A kind page of this program: a child page of the kind list, built from
// its template; Escape sends Cancel to the New dialog.
class QxNewKindPage : public qx::ui::Page, public IQxNewKindPage {
    Q_OBJECT
public:
    using Page::Page;

protected:
    void onCancel() override;
};

class QxDialogNewChannel : public qx::ui::Page {
    Q_OBJECT
public:
    QxDialogNewChannel(std::uint32_t kindMask, QWidget* parent = nullptr);
    ~QxDialogNewChannel() override;

    std::uint32_t KindMask() const { return m_kindMask; }
    std::uint32_t InitialKind() const { return m_initialKind; }
    // Shows the page of one kind and hides the others (kinds other than the
    // generator kinds clamped into 1..0x40; a value that is no kind hides
    // every page). False, nothing changed, when the kind's page was not
    // made.
    bool ShowKindPage(std::uint32_t kind);
    // The kind of the selected list item; 0 without one.
    std::uint32_t SelectedKind() const;
    // The page of a kind (null when it was not made) and the kind shown.
    QWidget* KindPage(std::uint32_t kind) const;
    std::uint32_t ShownKind() const;
    // OK of the selected kind's page: false keeps the dialog open.
    bool DoOK();

protected:
    bool onInitDialog() override;
    bool onCommand(std::uint32_t id, int code) override;
    void onCancel() override;
    void resizeEvent(QResizeEvent* e) override;

private:
    struct Slot {
        QPointer<QWidget> widget;
        IQxNewKindPage* page = nullptr;
        std::unique_ptr<IQxTablePage> tablePage;  // generator kinds
    };
    static int SlotIndex(std::uint32_t kind);
    void MakePage(std::uint32_t kind);
    void PlacePages();
    QListWidget* KindList() const;

    std::uint32_t m_kindMask;
    std::uint32_t m_initialKind;
    std::array<Slot, 10> m_pages;
};

class QxDialogNew : public qx::ui::Dialog {
    Q_OBJECT
public:
    ~QxDialogNew() override;

    // The dialog, or none while a New dialog exists.
    static std::unique_ptr<QxDialogNew> Create(std::uint32_t tabMask, std::uint32_t kindMask,
                                               QWidget* parent = nullptr);
    static bool IsOpen();

    std::uint32_t TabMask() const { return m_tabMask; }
    std::uint32_t KindMask() const { return m_kindMask; }
    QTabWidget* Tabs() const { return m_tabs; }
    QxDialogNewChannel* ChannelPage() const { return m_channelPage; }
    QxDialogNewChannel* AnalysisPage() const { return m_analysisPage; }
    QxDialogNewChannel* GeneratorPage() const { return m_generatorPage; }
    QxDialogNewParameter* ParameterPage() const { return m_parameterPage; }

protected:
    bool onInitDialog() override;
    void onOK() override;
    void onCancel() override;

private:
    QxDialogNew(std::uint32_t tabMask, std::uint32_t kindMask, QWidget* parent);

    std::uint32_t m_tabMask;
    std::uint32_t m_kindMask;
    bool m_cancelling = false;
    bool m_ended = false;
    QTabWidget* m_tabs = nullptr;
    QPointer<QxDialogNewChannel> m_channelPage;
    QPointer<QxDialogNewChannel> m_analysisPage;
    QPointer<QxDialogNewChannel> m_generatorPage;
    QPointer<QxDialogNewParameter> m_parameterPage;
};

// The opener of every New command: runs the dialog modally; nothing while a
// New dialog is open.
void QxOpenNewDialog(std::uint32_t tabMask, std::uint32_t kindMask, QWidget* parent = nullptr);

// Test hook: the page of this kind fails to be made (the dialog is not
// opened); 0 clears it.
void QxSetNewDialogFailingKind(std::uint32_t kind);
