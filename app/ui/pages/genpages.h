#pragma once
// The pages of a generator system's property bar, from the page table:
//
// QxGenPrptPage (slot GeneratorCard, tab: the card's name): sample rate,
//   trigger source (Int / Ext) and generation mode (Triggered, Continuous,
//   Burst with its count). Every change is applied at once to output 1's
//   parameter record of the master card's board control, under the
//   control's configuration lock, and downloaded when the card generates.
//   The page holds no copy of the record: each apply reads, changes and
//   releases it. Opening the page applies once (Continuous, Int, count 0).
// QxGenChannelPage (slot GeneratorOutput, tab "Out %02d"): which channel
//   feeds the output, its gain, offset and filter, through the card.
//
// Numeric edits refuse text without a number (one beep, the stored value
// shown, nothing applied) and clamp numbers to their ranges. Lists react to
// the user's choice only; a selection set by code applies nothing.
//
// QxGeneratorPages registers the generator pages of this library in a page
// table for its lifetime (the program holds one in its own table from
// start-up, when generator systems can exist).
//
// Threads: the GUI thread only.
#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "app/ui/newdialog/newdialog.h"
#include "app/ui/pages/pagetable.h"
#include "platform/ui/dialog.h"

class QComboBox;
class QxGenCard;
class QxSystem;
class QxChannel;
class QxPageRegistration;

namespace QxGenCardPageIds {
inline constexpr int IDD = 449;
inline constexpr int kSampleRate = 1046;
inline constexpr int kInt = 1432;
inline constexpr int kExt = 1433;
inline constexpr int kAt = 1425;
inline constexpr int kAtList = 1426;
inline constexpr int kTriggered = 1420;
inline constexpr int kContinuous = 1421;
inline constexpr int kBurst = 1422;
inline constexpr int kBurstCount = 1435;
inline constexpr int kBurstSpin = 1423;
inline constexpr int kUnused = 1205;
}  // namespace QxGenCardPageIds

namespace QxGenOutputPageIds {
inline constexpr int IDD = 448;
inline constexpr int kSource = 1025;
inline constexpr int kGain = 1431;
inline constexpr int kOffset = 1434;
inline constexpr int kOffsetSpin = 1430;
inline constexpr int kFilter = 1429;
}  // namespace QxGenOutputPageIds

class QxGenPrptPage final : public qx::ui::Page {
    Q_OBJECT
public:
    enum Mode : std::int32_t { kTriggered = 0, kContinuous = 1, kBurst = 2 };
    enum Source : std::int32_t { kInternal = 0, kExternal = 1 };
    static constexpr std::int64_t kMinBurst = 2;
    static constexpr std::int64_t kMaxBurst = 65535;

    // `card`: the system's (master) generator card, borrowed. create()
    // builds template 449 and starts the page (one apply).
    QxGenPrptPage(QxGenCard& card, QWidget* parent);

    Mode GetMode() const { return m_mode; }
    Source GetTriggerSource() const { return m_source; }
    std::int64_t GetBurstCount() const { return m_burst; }

    // The bar's refresh: nothing to do.
    void Refresh() {}

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    // Enter, or the burst edit losing the focus: the count applied.
    void onOK() override;

private:
    // Writes rate, burst count, trigger source and mode into output 1's
    // record; downloads when the card generates.
    void Apply();
    void OnMode(Mode mode);
    void OnSource(Source source);
    void OnBurstDelta(int delta);
    // The burst edit's number; none (one beep, the stored count shown)
    // when its text holds none.
    std::optional<std::int64_t> ReadBurst();
    void ShowBurst();

    QxGenCard& m_card;
    Mode m_mode = kContinuous;
    Source m_source = kInternal;
    std::int64_t m_burst = 1;
};

class QxGenChannelPage final : public qx::ui::Page {
    Q_OBJECT
public:
    static constexpr std::int64_t kMaxOffset = 1000;  // millivolts

    // Output `output` (0-based over every board of the system). create()
    // builds template 448 and starts the page.
    QxGenChannelPage(QxSystem& system, QxGenCard& card, std::int32_t output, QWidget* parent);

    std::int32_t Output() const { return m_output; }
    QxChannel* Source() const { return m_source; }
    // Refills the source list from the system and selects the output's
    // channel ("None" without one), then applies gain and filter.
    void FillSourceCombo();

    // The bar's refresh.
    void Refresh() { FillSourceCombo(); }

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    // Enter, or the offset edit losing the focus: the offset applied.
    void onOK() override;

private:
    void OnSourceSelected();
    void ApplyGain();
    void ApplyFilter();
    void OnOffsetDelta(int delta);

    QxSystem& m_system;
    QxGenCard& m_card;
    std::int32_t m_output;
    QxChannel* m_source = nullptr;
    std::int64_t m_offset = 0;
};

// The page table's handle of a page of this library. The page's window can
// go with its parent before the handle does (a bar deletes its tab control,
// and the pages in it, before it drops its handles): the handle deletes the
// page only while it exists.
template <class P>
class QxPageHandle final : public IQxTablePage, public IQxNewKindPage {
public:
    explicit QxPageHandle(P* page) : m_page(page) {}
    ~QxPageHandle() override { delete m_page.data(); }
    QxPageHandle(const QxPageHandle&) = delete;
    QxPageHandle& operator=(const QxPageHandle&) = delete;

    P* Page() const { return m_page.data(); }
    QWidget* Widget() override { return m_page.data(); }
    void Refresh() override
    {
        if (m_page)
            m_page->Refresh();
    }
    // The New dialog's OK, for a kind page.
    bool OnNewOK() override
    {
        if constexpr (std::is_base_of_v<IQxNewKindPage, P>)
            return m_page ? m_page->OnNewOK() : true;
        else
            return true;
    }

private:
    QPointer<P> m_page;
};

// Makes a page through the table: the page, created (its template built,
// its start run), in its handle; null when its start failed.
template <class P>
std::unique_ptr<IQxTablePage> QxMakePageHandle(P* page)
{
    auto handle = std::make_unique<QxPageHandle<P>>(page);
    if (!page->create())
        return nullptr;
    return handle;
}

// The generator slots of `table` (which outlives this), filled while alive.
class QxGeneratorPages {
public:
    explicit QxGeneratorPages(QxPageTable& table);
    ~QxGeneratorPages();
    QxGeneratorPages(const QxGeneratorPages&) = delete;
    QxGeneratorPages& operator=(const QxGeneratorPages&) = delete;

private:
    std::vector<std::unique_ptr<QxPageRegistration>> m_registrations;
};
