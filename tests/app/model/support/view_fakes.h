#pragma once
// Views, view-class setups and the main window as a system's setup restore
// and decimated-view switch reach them, for tests without Qt widgets:
//   SettingsView    a scope display, decimated display or spectrum view that
//                   records what it saved and restored, its traces and its
//                   close request (after which it has no window)
//   ViewSchema      the view classes' declaration and count of saved views,
//                   set in a context for its lifetime
//   FakeFrame       opens views (counting New Display and each template),
//                   activates a system's display, saves and restores the
//                   last configuration as told; installs itself
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/settings.h"
#include "app/model/appcontext.h"
#include "app/model/card.h"
#include "app/model/system.h"
#include "app/model/systemframesink.h"
#include "app/model/systemview.h"
#include "platform/text/text.h"

namespace qxtest {

inline const char* ViewSection(QxViewKind kind)
{
    return kind == QxViewKind::SpectrumView ? "FFT View %02d" : "Display %02d";
}

class SettingsView final : public IQxSystemView {
public:
    SettingsView(QxViewKind kind, std::vector<std::string>& log) : m_kind(kind), m_log(log) {}
    ~SettingsView() override
    {
        if (auto* system = dynamic_cast<QxSystem*>(document()))
            system->DetachView(this);
    }

    QxViewKind GetViewKind() const override { return m_kind; }
    bool WindowExists() const override { return !closed; }
    void CollectVisibleChannels(std::vector<QxChannel*>& out) const override
    {
        out.insert(out.end(), channels.begin(), channels.end());
    }
    void Repaint() override { ++paints; }
    void CloseFrame() override
    {
        closed = true;
        m_log.push_back("close " + Name());
    }
    bool AddTrace(QxChannel* channel, bool) override
    {
        for (QxChannel* c : channels)
            if (c == channel)
                return false;
        channels.push_back(channel);
        return true;
    }
    void RemoveAllTraces() override { channels.clear(); }
    void ArrangeTraces() override { ++arranged; }
    void SaveSettings(QxCompositeSettingValue& system, std::int32_t index) override
    {
        auto* c = new QxCompositeSettingValue(qx::format(ViewSection(m_kind), index), &system);
        (new QxStringSettingValue("Tag", c))->SetValue(tag);
        saved.push_back(index);
    }
    void RestoreSettings(QxCompositeSettingValue&, std::int32_t index) override { restored.push_back(index); }
    void RestoreDefaultSettings() override { ++defaults; }
    void onUpdate(qx::ui::View*, std::intptr_t, void*) override {}

    std::string Name() const
    {
        switch (m_kind) {
            case QxViewKind::SpectrumView:
                return "spectrum";
            case QxViewKind::DecimatedDisplay:
                return "decimated";
            default:
                return "scope";
        }
    }

    std::string tag = "view";  // an empty text would read back as absent
    bool closed = false;
    std::vector<QxChannel*> channels;
    std::vector<std::int32_t> saved;
    std::vector<std::int32_t> restored;
    int defaults = 0;
    int arranged = 0;
    int paints = 0;

private:
    QxViewKind m_kind;
    std::vector<std::string>& m_log;
};

// The view classes' part of a setup: one composite per view with a "Tag".
class ViewSchema final : public IQxViewSettingsSchema {
public:
    // `kind`: ScopeDisplay or SpectrumView.
    ViewSchema(QxAppContext& context, QxViewKind kind) : m_context(context), m_kind(kind), m_previous(Set(this)) {}
    ~ViewSchema() override { Set(m_previous); }
    void Declare(QxCompositeSettingValue& system, std::int32_t index) override
    {
        auto* c = new QxCompositeSettingValue(qx::format(ViewSection(m_kind), index), &system);
        new QxStringSettingValue("Tag", c);
    }
    std::int32_t CountSaved(const QxCompositeSettingValue& system) override
    {
        std::int32_t n = 0;
        for (std::int32_t i = 0; i < QxSystem::kMaxViews; ++i)
            if (const QxCompositeSettingValue* c = system.FindComposite(qx::format(ViewSection(m_kind), i));
                c && c->IsLoaded())
                n = i + 1;
        return n;
    }

private:
    // Sets the context's schema of this kind; answers the one before.
    IQxViewSettingsSchema* Set(IQxViewSettingsSchema* schema)
    {
        const bool spectrum = m_kind == QxViewKind::SpectrumView;
        IQxViewSettingsSchema* previous = spectrum ? m_context.SpectrumViewSchema() : m_context.DisplaySettingsSchema();
        if (spectrum)
            m_context.SetSpectrumViewSchema(schema);
        else
            m_context.SetDisplaySettingsSchema(schema);
        return previous;
    }

    QxAppContext& m_context;
    QxViewKind m_kind;
    IQxViewSettingsSchema* m_previous;
};

class FakeFrame final : public IQxSystemFrame {
public:
    // The frame of `context` while it lives.
    explicit FakeFrame(QxAppContext& context) : m_context(context), m_previous(context.SystemFrame())
    {
        m_context.SetSystemFrame(this);
    }
    ~FakeFrame() override { m_context.SetSystemFrame(m_previous); }

    // A view of `kind` on `system`, as a template's frame makes it.
    SettingsView* Add(QxSystem& system, QxViewKind kind)
    {
        views.push_back(std::make_unique<SettingsView>(kind, log));
        system.AttachView(views.back().get());
        return views.back().get();
    }
    // Closed frames go (their views leave the system).
    void DeleteClosed()
    {
        std::erase_if(views, [](const std::unique_ptr<SettingsView>& v) { return v->closed; });
    }
    // Every view goes (before its system).
    void Clear() { views.clear(); }
    std::vector<SettingsView*> Live(QxViewKind kind) const
    {
        std::vector<SettingsView*> out;
        for (const auto& v : views)
            if (!v->closed && v->GetViewKind() == kind)
                out.push_back(v.get());
        return out;
    }

    bool ActivateSystemDisplay(const std::string& name) override
    {
        ++activations;
        activatedName = name;
        return active != nullptr && canActivate;
    }
    void NewDisplay() override
    {
        ++newDisplays;
        if (active)
            Add(*active, QxViewKind::ScopeDisplay);
    }
    IQxSystemView* OpenView(QxSystem& system, QxViewKind kind) override
    {
        ++opened[kind];
        if (refuseOpen)
            return nullptr;
        log.push_back("open " + std::string(kind == QxViewKind::SpectrumView       ? "spectrum"
                                            : kind == QxViewKind::DecimatedDisplay ? "decimated"
                                                                                   : "scope"));
        return Add(system, kind);
    }
    void RefreshInfoView() override { ++infoRefreshes; }
    void ApplySuperResFactor(QxSystem&, std::uint32_t factor) override { superResFactors.push_back(factor); }
    bool SaveLastConfiguration() override
    {
        log.push_back("save last");
        if (active && active->GetCard())
            savedDepths.emplace_back(active->GetCard()->GetPreTriggerDepth(), active->GetCard()->GetPostTriggerDepth());
        return true;
    }
    void RestoreLastConfiguration() override
    {
        log.push_back("restore last");
        if (onRestore)
            onRestore();
    }

    QxSystem* active = nullptr;  // the system whose display activates
    bool canActivate = true;
    bool refuseOpen = false;
    int activations = 0;
    std::string activatedName;
    int newDisplays = 0;
    std::map<QxViewKind, int> opened;
    int infoRefreshes = 0;
    std::vector<std::uint32_t> superResFactors;
    std::vector<std::pair<std::int32_t, std::int32_t>> savedDepths;
    std::function<void()> onRestore;
    std::vector<std::string> log;
    std::vector<std::unique_ptr<SettingsView>> views;

private:
    QxAppContext& m_context;
    IQxSystemFrame* m_previous;
};

}  // namespace qxtest
