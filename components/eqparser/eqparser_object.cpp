// EquationParser: the component over the engine. Each object owns its own
// engine and serialises its calls with its own mutex; the modal editors are
// the program's, reached through the installed hook.
#include <atomic>
#include <mutex>

#include "components/eqparser/eqengine.h"
#include "components/include/eqparser.h"
#include "platform/com/object.h"
#include "platform/com/registrar.h"
#include "platform/module/moduleversion.h"

namespace eqparser {
namespace {

// Shared by the whole process rather than by one object, and atomic because it can be set while
// another thread is inside an edit call. edit() loads it once, so the pointer it tests for null is
// the one it calls.
std::atomic<EqEditorHook> g_editorHook{nullptr};
std::atomic<bool> g_failCreation{false};

// Turns an engine error into COM terms: the message becomes the error text, an overflow keeps its
// own code, and any other error status is reported as a bad argument.
HRESULT failure(const Result& r)
{
    qx::setErrorText(r.message);
    return r.status == Status::Overflow ? DISP_E_OVERFLOW : E_INVALIDARG;
}

// The text without outer blanks.
std::string trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    // Text of blanks only must leave here, since substr() throws when it starts at npos. Otherwise
    // " a+b " has its first character at 1 and its last at 3, so 3 - 1 + 1 = 3 characters are
    // kept.
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

class EquationParser final : public qx::ComObject<EquationParser, IEquationParser> {
public:
    static HRESULT classCreate(REFIID iid, void** ppv)
    {
        if (g_failCreation.load()) {
            if (ppv)
                *ppv = nullptr;
            return E_OUTOFMEMORY;
        }
        return createInstance(iid, ppv);
    }

    HRESULT EditEquation(LONG* accepted) override { return edit(kEqEditEquation, equation_, accepted); }
    HRESULT GetEquation(BSTR* text) override { return get(equation_, text); }
    HRESULT SetEquation(BSTR text) override { return set(equation_, text); }
    HRESULT EvaluateEquation(BSTR equation, LONG first, LONG last, double* minimum, double* maximum,
                             double* values) override
    {
        if (!minimum || !maximum)
            return E_POINTER;
        std::lock_guard guard(lock_);
        const Result r = engine_.evaluate(qx::utf8FromBstr(equation), first, last, *minimum, *maximum, values);
        return r ? S_OK : failure(r);
    }
    HRESULT EditDuration(LONG* accepted) override { return edit(kEqEditDuration, duration_, accepted); }
    HRESULT GetDuration(BSTR* text) override { return get(duration_, text); }
    HRESULT SetDuration(BSTR text) override { return set(duration_, text); }
    HRESULT ParseDuration(BSTR text, LONG start, LONG* length) override
    {
        if (!length)
            return E_POINTER;
        std::lock_guard guard(lock_);
        // The length lands in a local first, so a failed parse leaves the caller's variable as it
        // was.
        int32_t n = 0;
        const Result r = engine_.parseDuration(qx::utf8FromBstr(text), start, n);
        if (!r)
            return failure(r);
        *length = n;
        return S_OK;
    }
    HRESULT GetDurationText(BSTR* text) override
    {
        if (!text)
            return E_POINTER;
        // The text comes from the engine's own state, not from duration_, so the lock keeps it
        // from being read while another thread evaluates or parses.
        std::lock_guard guard(lock_);
        *text = qx::bstrFromUtf8(engine_.durationText());
        return S_OK;
    }
    HRESULT CheckEquation(BSTR text) override
    {
        std::lock_guard guard(lock_);
        const Result r = engine_.check(qx::utf8FromBstr(text));
        return r ? S_OK : failure(r);
    }

private:
    HRESULT get(const std::string& field, BSTR* text)
    {
        if (!text)
            return E_POINTER;
        std::lock_guard guard(lock_);
        *text = qx::bstrFromUtf8(field);
        return S_OK;
    }
    // Stores the text as it comes, neither trimmed nor checked; edit() is the path that strips
    // outer blanks.
    HRESULT set(std::string& field, BSTR text)
    {
        std::lock_guard guard(lock_);
        field = qx::utf8FromBstr(text);
        return S_OK;
    }
    // Runs the editor outside the lock: it calls back into this object to
    // check the text.
    HRESULT edit(std::int32_t kind, std::string& field, LONG* accepted)
    {
        if (!accepted)
            return E_POINTER;
        *accepted = 0;
        // Without a hook the call still succeeds, and *accepted staying 0 is the sign that nothing
        // was edited.
        const EqEditorHook hook = g_editorHook.load();
        if (!hook)
            return S_OK;
        std::string initial;
        {
            std::lock_guard guard(lock_);
            initial = field;
        }
        qx::Bstr text = qx::Bstr::fromUtf8(initial);
        BSTR result = nullptr;
        // Only an answer of 1 counts as accepted. The result string belongs to this function
        // either way, so it is freed on both paths; SysFreeString takes null.
        if (hook(kind, text.get(), this, &result) != 1) {
            SysFreeString(result);
            return S_OK;
        }
        const std::string edited = trimmed(qx::utf8FromBstr(result));
        SysFreeString(result);
        std::lock_guard guard(lock_);
        field = edited;
        *accepted = 1;
        return S_OK;
    }

    // Not recursive, so code that holds it must not call another method of this object that locks.
    std::mutex lock_;
    Engine engine_;
    std::string equation_;
    std::string duration_;
};

}  // namespace
}  // namespace eqparser

using eqparser::EquationParser;
QX_COM_CLASS(EquationParser, CLSID_EquationParser, "Eqparser.EquationParser.1", "EquationParser Class");

extern "C" {
QX_COM_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    return qx::currentModule().getClassObject(clsid, iid, ppv);
}
QX_COM_API HRESULT DllCanUnloadNow() { return qx::currentModule().canUnloadNow(); }
QX_COM_API HRESULT DllRegisterServer() { return qx::registerModule(qx::currentModule()); }
QX_COM_API HRESULT DllUnregisterServer() { return qx::unregisterModule(qx::currentModule()); }
QX_COM_API void qx_eqparser_set_editor_hook(EqEditorHook hook) { eqparser::g_editorHook.store(hook); }
QX_COM_API void qx_eqparser_fail_creation(std::int32_t fail) { eqparser::g_failCreation.store(fail != 0); }
}

// The library's version.
QX_DEFINE_SUITE_FILE_VERSION()
