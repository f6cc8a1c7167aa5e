/*
 * Test doubles that stand on both sides of a call: a test presets public fields that the getters
 * hand back, and the calls coming in raise counters, overwrite the last value or append to lists
 * that the test reads afterwards. The raw pointers held here are borrowed, so whatever they point
 * to must stay alive while it is used. FakeMainFrame and ModelUi also install themselves on
 * construction and put back what they replaced on destruction, so nested instances have to end in
 * reverse order of creation. ModelUi can run a test's action in the middle of a box, which lets
 * the action open further boxes or queue further answers.
 */
#pragma once
// Fakes of what the data model reaches above it: a scope display, the
// system document, a combo box, the pages, the main frame, and a message
// service that answers boxes from a script and counts beeps (Qt Core only,
// no QApplication needed). Single-threaded: the user-interface thread of a
// test.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/model/appcontext.h"
#include "app/model/displayseam.h"
#include "app/model/modelsinks.h"
#include "platform/ui/command.h"
#include "platform/ui/services.h"

namespace qxtest {

class FakeDisplay final : public IQxDisplay {
public:
    // The key is drawn once per construction and stays the same for the display's life, whatever
    // scales the test changes.
    FakeDisplay() : m_key(QxNextDisplayRangeKey()) {}
    std::uint32_t GetRangeKey() const override { return m_key; }
    std::int32_t GetVerticalDivisions() const override { return verticalDivisions; }
    std::uint32_t GetHorizontalDivisions() const override { return horizontalDivisions; }
    double GetTimePerDivision() const override { return timePerDivision; }
    // A channel without an entry in traces counts as not shown: the answer is false and
    // unitsPerDivision keeps the caller's value.
    bool FindTraceScale(const QxChannel* channel, double& unitsPerDivision) const override
    {
        auto it = traces.find(channel);
        if (it == traces.end())
            return false;
        unitsPerDivision = it->second;
        return true;
    }
    void RequestFullRedraw() override { ++fullRedraws; }

    std::int32_t verticalDivisions = 8;
    std::uint32_t horizontalDivisions = 10;
    double timePerDivision = 1e-3;
    // Shown channels and their vertical scale (units per division).
    std::map<const QxChannel*, double> traces;
    int fullRedraws = 0;

private:
    std::uint32_t m_key;
};

class FakeCardPage final : public IQxCardPage {
public:
    void UpdateSampleRate(int) override { ++rateUpdates; }
    void SetExternalRate(double hz) override { externalRate = hz; }
    void SetSkipCount(std::int16_t t) override { skipCount = t; }
    void SetSuperResRange(int bits) override { superResBits = bits; }
    int rateUpdates = 0;
    double externalRate = 0.0;
    int skipCount = 0;
    // Starts at -1, so a range of 0 that was set can be told from no call at all.
    int superResBits = -1;
};

class FakeSystem final : public IQxSystemSeam {
public:
    // Reads only what the test put in usedNumbers; AddChannel does not enter numbers there.
    bool IsChannelNumberUsed(std::int32_t n) override { return usedNumbers.count(n) != 0; }
    // The limit is compared with the channels held now, not with the calls made. With refuseAfter
    // at 2 the third channel is refused, but after one removal the next is accepted; 0 refuses
    // every channel and a negative value none.
    bool AddChannel(QxChannel* c, IQxDisplay*, bool) override
    {
        if (refuseAfter >= 0 && static_cast<int>(channels.size()) >= refuseAfter)
            return false;
        channels.push_back(c);
        return true;
    }
    // Takes the pointer out of the list without deleting the channel. The counter rises even when
    // the channel was not in the list.
    void RemoveChannel(QxChannel* c) override
    {
        std::erase(channels, c);
        ++removed;
    }
    void NotifyChannelRenamed(QxChannel* c) override { renamed.push_back(c); }
    void UpdateAllViews(int hint, QxObject*) override { hints.push_back(hint); }
    IQxDisplay* GetFirstDisplay() override { return display; }
    bool IsScopeMode() override { return scopeMode; }
    void SetScopeMode(bool on) override { scopeMode = on; }
    void ClearSuperRes() override { superResCleared = true; }
    void SwitchDecimatedView() override { ++decimatedViewSwitches; }
    IQxCardPage* GetCardPage() override { return cardPage; }
    void RefreshPropertyBar(int) override { ++propertyBarRefreshes; }
    QxAppContext* GetContext() const override { return context; }

    // Each match adds 1, so with hints 3, 5, 3 the count for 3 is 2.
    int HintCount(int hint) const
    {
        int n = 0;
        for (int h : hints)
            n += h == hint;
        return n;
    }

    std::set<std::int32_t> usedNumbers;
    std::vector<QxChannel*> channels;
    std::vector<QxChannel*> renamed;
    std::vector<int> hints;
    int refuseAfter = -1;
    int removed = 0;
    IQxDisplay* display = nullptr;
    IQxCardPage* cardPage = nullptr;
    QxAppContext* context = nullptr;
    bool scopeMode = false;
    bool superResCleared = false;
    int decimatedViewSwitches = 0;
    int propertyBarRefreshes = 0;
};

// Items keep the order of insertion, so the index AddString returns stays valid until
// ResetContent. A reset leaves displayFont as it was.
class ComboSpy final : public IQxComboSink {
public:
    void ResetContent() override
    {
        items.clear();
        current = -1;
        ++resets;
    }
    int AddString(const std::string& text) override
    {
        items.push_back({text, 0});
        return static_cast<int>(items.size()) - 1;
    }
    // An index outside the list, a negative one included, throws std::out_of_range instead of
    // being ignored.
    void SetItemData(int index, std::intptr_t data) override
    {
        items.at(static_cast<std::size_t>(index)).second = data;
    }
    void SetCurSel(int index) override { current = index; }
    void UseDisplayFont() override { displayFont = true; }

    std::vector<std::pair<std::string, std::intptr_t>> items;
    int current = -1;
    int resets = 0;
    bool displayFont = false;
};

class FakeTriggerPage final : public IQxTriggerSourcePage {
public:
    void UpdateLevel() override { ++levelUpdates; }
    void UpdateSourceCombo() override { ++sourceUpdates; }
    void SetPatternFlag(bool on) override { pattern = on; }
    int levelUpdates = 0;
    int sourceUpdates = 0;
    bool pattern = false;
};

// Results go to integers the test owns, so they can be read after the bar is gone; they must
// outlive the bar. A null pointer means that call is not recorded.
class FakeChannelBar final : public IQxChannelPropertyBar {
public:
    explicit FakeChannelBar(int* refreshes = nullptr, int* invert = nullptr) : m_refreshes(refreshes), m_invert(invert)
    {}
    void Refresh() override
    {
        if (m_refreshes)
            ++*m_refreshes;
    }
    // Writes 1 or 0, so a test that presets another value, such as -1, can see whether the call
    // came.
    void SetInvertCheck(bool on) override
    {
        if (m_invert)
            *m_invert = on ? 1 : 0;
    }
    void RefreshDisplayPage() override {}

private:
    int* m_refreshes;
    int* m_invert;
};

// The main frame of `context` while it lives.
class FakeMainFrame final : public IQxMainFrameSink {
public:
    // The previous frame is read in the initialiser list, before the body replaces it; the
    // destructor needs it to restore the context.
    explicit FakeMainFrame(QxAppContext& context) : m_context(context), m_previous(context.MainFrame())
    {
        m_context.SetMainFrame(this);
    }
    ~FakeMainFrame() override { m_context.SetMainFrame(m_previous); }
    FakeMainFrame(const FakeMainFrame&) = delete;
    FakeMainFrame& operator=(const FakeMainFrame&) = delete;
    IQxDisplay* GetActiveDisplay() override { return activeDisplay; }
    void RefreshChannelsBar() override { ++channelsBarRefreshes; }
    void FillSuperResCombo() override { ++superResFills; }
    std::uint32_t GetMaxSuperResFactor() override { return maxSuperResFactor; }

    IQxDisplay* activeDisplay = nullptr;
    int channelsBarRefreshes = 0;
    int superResFills = 0;
    std::uint32_t maxSuperResFactor = 16;

private:
    QxAppContext& m_context;
    IQxMainFrameSink* m_previous;
};

// Message boxes answered from a queue (an unexpected box answers its
// default button and is recorded), beeps counted, main-window commands
// recorded. Installs itself for its lifetime.
class ModelUi final : public qx::ui::MessageService, public qx::ui::CommandRouter {
public:
    ModelUi()
    {
        m_previousService = qx::ui::setMessageService(this);
        m_router = std::make_unique<qx::ui::MainRouterInstall>(this);
    }
    // Both registrations point to this object, so they are undone here while its members still
    // exist.
    ~ModelUi() override
    {
        qx::ui::setMessageService(m_previousService);
        m_router.reset();
    }
    void Expect(int answer) { answers.push_back(answer); }
    // The answer to the next box, and what happens while it is shown (the
    // user interface runs meanwhile).
    void Expect(int answer, std::function<void()> whileShown)
    {
        answers.push_back(answer);
        // The key is the zero-based number of the box that will take this answer: boxes already
        // shown plus answers queued ahead. With two shown and one queued, the new answer makes two
        // in the queue, and 2 - 1 + 2 gives 3, the fourth box. This holds because each box shown
        // takes one answer whenever the queue is not empty.
        whileShownActions[answers.size() - 1 + shown.size()] = std::move(whileShown);
    }

    int show(const qx::ui::MessageBoxRequest& r) override
    {
        shown.push_back(r.text.toStdString());
        details.push_back(r.detail.toStdString());
        styles.push_back(r.style);
        captions.push_back(r.caption.toStdString());
        // An empty queue does not stop the test; check unexpected to notice such boxes.
        if (answers.empty()) {
            ++unexpected;
            return qx::defaultAnswer(r.style);
        }
        const int a = answers.front();
        // The answer leaves the queue before the action runs, so a box opened by the action takes
        // the next answer and not this one.
        answers.pop_front();
        if (auto it = whileShownActions.find(shown.size() - 1); it != whileShownActions.end()) {
            // The action is moved out and its entry erased before the call, since the action may
            // itself call Expect or open a box and so change the map.
            const std::function<void()> action = std::move(it->second);
            whileShownActions.erase(it);
            action();
        }
        return a;
    }
    void beep() override { ++beeps; }
    // Reports every command as handled, whatever its number.
    bool routeMainCommand(std::uint32_t id) override
    {
        commands.push_back(id);
        return true;
    }

    std::deque<int> answers;
    std::map<std::size_t, std::function<void()>> whileShownActions;  // by the box's number
    // This list and the three after it grow together, one entry per box, so one index describes
    // the same box in all four.
    std::vector<std::string> shown;
    std::vector<std::string> details;
    std::vector<std::uint32_t> styles;
    std::vector<std::string> captions;
    std::vector<std::uint32_t> commands;
    int beeps = 0;
    int unexpected = 0;

private:
    qx::ui::MessageService* m_previousService = nullptr;
    std::unique_ptr<qx::ui::MainRouterInstall> m_router;
};

}  // namespace qxtest
