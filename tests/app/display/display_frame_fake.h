// The main window as far as a restore or a new zoom uses it: scope displays
// of the given class opened on demand, kept until the fake goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/model/appcontext.h"
#include "app/model/system.h"
#include "app/model/systemframesink.h"

namespace qxtest {

template <class Display>
class DisplayFrameFake final : public IQxSystemFrame {
public:
    // The frame of `context` while it lives.
    explicit DisplayFrameFake(QxAppContext& context) : m_context(context), m_previous(context.SystemFrame())
    {
        m_context.SetSystemFrame(this);
    }
    ~DisplayFrameFake() override { m_context.SetSystemFrame(m_previous); }
    DisplayFrameFake(const DisplayFrameFake&) = delete;
    DisplayFrameFake& operator=(const DisplayFrameFake&) = delete;
    bool ActivateSystemDisplay(const std::string&) override { return false; }
    void NewDisplay() override {}
    IQxSystemView* OpenView(QxSystem& system, QxViewKind kind) override
    {
        if (kind != QxViewKind::ScopeDisplay)
            return nullptr;
        displays.push_back(std::make_unique<Display>(&system));
        system.AttachView(displays.back().get());
        return displays.back().get();
    }
    std::vector<std::unique_ptr<Display>> displays;

private:
    QxAppContext& m_context;
    IQxSystemFrame* m_previous;
};

}  // namespace qxtest
