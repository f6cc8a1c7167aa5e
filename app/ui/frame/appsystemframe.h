#pragma once
// QxAppSystemFrame: the main window as the systems' setup restore and
// decimated-view switch reach it (IQxSystemFrame). The main frame makes and
// installs one while it exists. Views come from the application's document
// templates; the last configuration is saved and restored through the
// main frame's services.
#include <functional>

#include "app/model/systemframesink.h"

class QxMainFrame;

class QxAppSystemFrame final : public IQxSystemFrame {
public:
    // `save` and `restore`: the last configuration (either may be empty).
    QxAppSystemFrame(QxMainFrame& main, std::function<void()> save, std::function<void()> restore);

    bool ActivateSystemDisplay(const std::string& systemName) override;
    void NewDisplay() override;
    IQxSystemView* OpenView(QxSystem& system, QxViewKind kind) override;
    void RefreshInfoView() override;
    void ApplySuperResFactor(QxSystem& system, std::uint32_t factor) override;
    bool SaveLastConfiguration() override;
    void RestoreLastConfiguration() override;

private:
    QxMainFrame& m_main;
    std::function<void()> m_save;
    std::function<void()> m_restore;
};
