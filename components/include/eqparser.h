// The equation parser (Eqparser): evaluates the equations and durations of
// the generator's waveform segments, and offers modal editors for both.
//
// Grammar of an equation: the operators, built-in functions and constants of
// the expression engine, the constant Pi and the one variable X. Refused
// before evaluation: a line break, more than kMaxEquationChars characters,
// an assignment (a lone "="), more than one result ("1,2"), strings.
//
// Grammar of a duration (keywords in any case, blanks free), with e a
// constant expression (Pi allowed, no X):
//   e | For_( e )   round(e) samples (halves away from zero)
//   Until_( e )     round(e) minus the start sample
//   Ramp_( e )      round(e) samples ramping from the previous segment
// Refused: X, "=", a line break, a value that is not finite, a negative
// length, a length beyond kMaxWaveformSamples (whether the segments fit
// together is the caller's question).
//
// Failure codes: E_INVALIDARG for a text that is no equation or duration,
// DISP_E_OVERFLOW for a value that is not finite or a length out of range,
// E_POINTER for a null output. The failure's message is left as the
// thread's error text (qx::takeErrorText).
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "platform/com/errortext.h"

// The generator's memory: no waveform holds more samples.
inline constexpr std::int32_t kMaxWaveformSamples = 16'777'216;
inline constexpr std::int32_t kMaxEquationChars = 4096;

inline constexpr CLSID CLSID_EquationParser = qx::guid("0BE43D7F-AA8F-11D4-BCE8-00500473F56B");

struct IEquationParser : IUnknown {
    // Modal editor on the equation set by SetEquation; *accepted 1 when the
    // user accepted (the text is then GetEquation's), 0 otherwise or when no
    // editor is installed.
    virtual HRESULT EditEquation(LONG* accepted) = 0;
    virtual HRESULT GetEquation(BSTR* text) = 0;
    virtual HRESULT SetEquation(BSTR text) = 0;
    // One value per X from first to last (last - first + 1 doubles into
    // `values`, which may be null), with their minimum and maximum.
    virtual HRESULT EvaluateEquation(BSTR equation, LONG first, LONG last, double* minimum, double* maximum,
                                     double* values) = 0;
    virtual HRESULT EditDuration(LONG* accepted) = 0;
    virtual HRESULT GetDuration(BSTR* text) = 0;
    virtual HRESULT SetDuration(BSTR text) = 0;
    // The segment's length when it starts at sample `start`.
    virtual HRESULT ParseDuration(BSTR text, LONG start, LONG* length) = 0;
    // The normal form of the duration parsed last: a Ramp_ duration's text
    // as entered without trailing blanks, "#" and the length for any other,
    // "#" after a refusal.
    virtual HRESULT GetDurationText(BSTR* text) = 0;
    // S_OK when the text is an equation (nothing is evaluated).
    virtual HRESULT CheckEquation(BSTR text) = 0;

protected:
    ~IEquationParser() = default;
};
QX_DECLARE_INTERFACE(IEquationParser, IUnknown, "0BE43D7E-AA8F-11D4-BCE8-00500473F56B");

// The modal editors are the program's (they need widgets): it installs one
// hook into the loaded library. kind 0 edits an equation, 1 a duration;
// `parser` checks the text (CheckEquation / ParseDuration from 0). The hook
// answers 1 and sets *result (a new BSTR) when the user accepted.
enum : std::int32_t { kEqEditEquation = 0, kEqEditDuration = 1 };
using EqEditorHook = std::int32_t (*)(std::int32_t kind, BSTR text, IEquationParser* parser, BSTR* result);

// Exported by the library (module "Eqparser") under these C names.
extern "C" {
using qx_eqparser_set_editor_hook_fn = void (*)(EqEditorHook hook);
// Test hook: while set, creating the class fails (E_OUTOFMEMORY).
using qx_eqparser_fail_creation_fn = void (*)(std::int32_t fail);
}
inline constexpr const char* kEqparserModule = "eqparser";
