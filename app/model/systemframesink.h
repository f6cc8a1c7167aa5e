#pragma once
// IQxSystemFrame: the main window as a system's setup restore and its
// decimated-view switch reach it: views opened from the document templates
// (scope display, spectrum view, decimated display), New Display, the
// activation of a system's display, the Info View, the SuperRes factor,
// and the last configuration in the registry. The main frame provides one
// through the application's context (appcontext.h); without one (tests of the model, the headless program) no view is
// opened and nothing of the last configuration is saved or restored.
//
// Threads: the GUI thread only.
#include <cstdint>
#include <string>

class QxSystem;
class IQxSystemView;
enum class QxViewKind : std::uint8_t;

class IQxSystemFrame {
public:
    virtual ~IQxSystemFrame() = default;

    // Activates a scope display of the named system; false when the main
    // window has none.
    virtual bool ActivateSystemDisplay(const std::string& systemName) = 0;
    // Command 57648 (New Display) to the main window: one more scope display
    // of the active system.
    virtual void NewDisplay() = 0;
    // A frame of the template of `kind` (ScopeDisplay: the systems' first
    // template; SpectrumView; DecimatedDisplay) on `system`; its view, or
    // null when the template made none.
    virtual IQxSystemView* OpenView(QxSystem& system, QxViewKind kind) = 0;
    virtual void RefreshInfoView() {}
    // The main window applies a SuperRes factor to the system's card.
    virtual void ApplySuperResFactor(QxSystem& system, std::uint32_t factor) {}
    // The last configuration: saved (false when it could not be) and
    // restored.
    virtual bool SaveLastConfiguration() { return false; }
    virtual void RestoreLastConfiguration() {}
};
