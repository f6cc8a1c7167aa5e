// The equation parser created by class id: durations, equations, the
// editors through the hook, and the creation-failure hook.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "components/include/eqparser.h"
#include "platform/com/object.h"
#include "platform/module/library.h"

namespace {

// Returns a null pointer when creation fails: EXPECT_EQ only records the failure, and an ASSERT
// can't be used in a function that returns a value. Callers therefore assert on the result before
// they use it.
qx::ComPtr<IEquationParser> create()
{
    qx::ComPtr<IEquationParser> p;
    EXPECT_EQ(
        CoCreateInstance(CLSID_EquationParser, nullptr, qx::CLSCTX_ALL, qx::uuid_of<IEquationParser>(), p.putVoid()),
        S_OK);
    return p;
}

// Finds a hook by its exported name. The lookup can't check the signature, so Fn has to match the
// export. Callers assert that the result isn't null.
template <class Fn>
Fn exported(const char* name)
{
    qx::Library lib = qx::Library::attach(kEqparserModule);
    return lib.function<Fn>(name);
}

// Takes ownership of b and frees it, so pass only a string the caller owns and don't read it
// afterwards.
std::string text(BSTR b)
{
    std::string s = qx::utf8FromBstr(b);
    SysFreeString(b);
    return s;
}

TEST(EquationParser, Durations)
{
    auto p = create();
    ASSERT_TRUE(p);
    struct Case {
        const char* text;
        // Matters to Until_, which names an end point: Until_( 1000 ) from 400 lasts 600, while
        // 100 from 400 would be negative and is refused.
        LONG start;
        HRESULT hr;
        // Compared only for S_OK; the zeros in the refused cases are placeholders.
        LONG length;
        const char* normal;
    } cases[] = {
        {"750", 0, S_OK, 750, "#750"},
        {"For_( 500 )", 0, S_OK, 500, "#500"},
        {"for_(2*Pi)", 0, S_OK, 6, "#6"},
        {"Until_( 1000 )", 400, S_OK, 600, "#600"},
        {"UNTIL_(100)", 400, DISP_E_OVERFLOW, 0, "#"},
        {" Ramp_( 100 )  ", 0, S_OK, 100, " Ramp_( 100 )"},
        {"2.5", 0, S_OK, 3, "#3"},
        {"1e12", 0, DISP_E_OVERFLOW, 0, "#"},
        {"For_( -3 )", 0, DISP_E_OVERFLOW, 0, "#"},
        {"1/0", 0, DISP_E_OVERFLOW, 0, "#"},
        {"16777216", 0, S_OK, 16'777'216, "#16777216"},
        {"16777217", 0, DISP_E_OVERFLOW, 0, "#"},
        // The segment is judged alone: whether it fits after the others is
        // the caller's question.
        {"100", 16'777'200, S_OK, 100, "#100"},
        {"X", 0, E_INVALIDARG, 0, "#"},
        {"", 0, E_INVALIDARG, 0, "#"},
        {"a=b", 0, E_INVALIDARG, 0, "#"},
        {"10==10", 0, E_INVALIDARG, 0, "#"},
        {"For_( 5", 0, E_INVALIDARG, 0, "#"},
        {"5\n", 0, E_INVALIDARG, 0, "#"},
    };
    for (const Case& c : cases) {
        // No case expects -1, so a successful call that leaves n unwritten is caught.
        LONG n = -1;
        qx::Bstr t = qx::Bstr::fromUtf8(c.text);
        EXPECT_EQ(p->ParseDuration(t.get(), c.start, &n), c.hr) << c.text;
        if (c.hr == S_OK)
            EXPECT_EQ(n, c.length) << c.text;
        else
            EXPECT_FALSE(qx::takeErrorText().empty()) << c.text << ": a refusal says why";
        BSTR normal = nullptr;
        // All cases share one parser, so this also shows that a refusal drops the previous result:
        // after "#600", the refused UNTIL_(100) has to give "#".
        ASSERT_EQ(p->GetDurationText(&normal), S_OK);
        EXPECT_EQ(text(normal), c.normal) << c.text;
    }
    // The text is null as well, yet the missing result pointer decides the code: an empty text
    // alone gives E_INVALIDARG.
    EXPECT_EQ(p->ParseDuration(nullptr, 0, nullptr), E_POINTER);
}

TEST(EquationParser, Equations)
{
    auto p = create();
    ASSERT_TRUE(p);
    double lo = 0, hi = 0, v[3] = {};
    qx::Bstr sine = qx::Bstr::fromUtf8("sin( Pi * X / 2 )");
    // Both ends count, so 0 to 2 fills three values: sin(0), sin(Pi/2) and sin(Pi). The last is
    // not exactly zero in doubles, hence the tolerance for it and for the minimum.
    ASSERT_EQ(p->EvaluateEquation(sine.get(), 0, 2, &lo, &hi, v), S_OK);
    EXPECT_DOUBLE_EQ(v[0], 0.0);
    EXPECT_DOUBLE_EQ(v[1], 1.0);
    EXPECT_NEAR(v[2], 0.0, 1e-12);
    EXPECT_NEAR(lo, 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(hi, 1.0);
    qx::Bstr eq = qx::Bstr::fromUtf8("X == 3");
    // First equal to last is a valid range of one point, and a true comparison yields 1.
    ASSERT_EQ(p->EvaluateEquation(eq.get(), 3, 3, &lo, &hi, v), S_OK);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(p->EvaluateEquation(sine.get(), 2, 1, &lo, &hi, v), E_INVALIDARG) << "last before first";
    // The minimum is required, whereas the array of values may be null, as in the loop below.
    EXPECT_EQ(p->EvaluateEquation(sine.get(), 0, 1, nullptr, &hi, v), E_POINTER);

    struct Case {
        std::string text;
        HRESULT hr;
        const char* message;  // part of the message, or null
    } cases[] = {
        {"1/X", DISP_E_OVERFLOW, "X = 0"},
        {"sqrt(-1)", DISP_E_OVERFLOW, nullptr},
        {"sin(X", E_INVALIDARG, "Missing parenthesis at position 6"},
        {"foo(X)", E_INVALIDARG, "position 0"},
        {"Y + 1", E_INVALIDARG, "position 0"},
        {"1 +", E_INVALIDARG, "position"},
        {"X=3", E_INVALIDARG, "position 1"},
        {"1,2", E_INVALIDARG, nullptr},
        {"\"a\"", E_INVALIDARG, "position 0"},
        {"X\r\n+1", E_INVALIDARG, "position 1"},
        {std::string(5000, '1'), E_INVALIDARG, nullptr},
    };
    for (const Case& c : cases) {
        qx::Bstr t = qx::Bstr::fromUtf8(c.text);
        // The range starts at 0 so that 1/X meets its pole.
        EXPECT_EQ(p->EvaluateEquation(t.get(), 0, 3, &lo, &hi, nullptr), c.hr) << c.text;
        // Fetched before CheckEquation runs, since that call fails too and could leave a text of
        // its own.
        const std::string why = qx::takeErrorText();
        if (c.message) {
            EXPECT_NE(why.find(c.message), std::string::npos) << c.text << ": " << why;
        }
        // CheckEquation gets no range of X, so only faults in the text itself are repeated here,
        // not the overflows found by evaluating.
        if (c.hr == E_INVALIDARG) {
            EXPECT_EQ(p->CheckEquation(t.get()), E_INVALIDARG) << c.text;
        }
    }
    qx::Bstr fine = qx::Bstr::fromUtf8("_pi * X <= 3 != 0");
    EXPECT_EQ(p->CheckEquation(fine.get()), S_OK);
}

TEST(EquationParser, NumbersReadWithAPointUnderAnyLocale)
{
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no comma-decimal locale installed";
    auto p = create();
    double lo = 0, hi = 0, v[1] = {};
    qx::Bstr t = qx::Bstr::fromUtf8("0.5 * X");
    // A conversion that followed the locale would stop at the point and read 0; read properly, 0.5
    // * 3 gives 1.5.
    EXPECT_EQ(p->EvaluateEquation(t.get(), 3, 3, &lo, &hi, v), S_OK);
    EXPECT_DOUBLE_EQ(v[0], 1.5);
    // The locale belongs to the whole process, so later tests would inherit it.
    std::setlocale(LC_ALL, "C");
}

// The program's editor: refuses a bad text (stays open), then accepts.
std::vector<std::string> g_tried;
std::int32_t scriptedEditor(std::int32_t kind, BSTR initial, IEquationParser* parser, BSTR* result)
{
    g_tried.push_back(qx::utf8FromBstr(initial));
    // The second text keeps its outer blanks, which leaves the trimming to the parser.
    for (const char* attempt : {"sin(X", "  cos(X) "}) {
        qx::Bstr t = qx::Bstr::fromUtf8(attempt);
        LONG n = 0;
        const HRESULT hr =
            kind == kEqEditEquation ? parser->CheckEquation(t.get()) : parser->ParseDuration(t.get(), 0, &n);
        g_tried.push_back(SUCCEEDED(hr) ? "ok" : "refused");
        // The result is a copy because t lasts only for this pass of the loop; returning 1 means
        // accepted, 0 cancelled.
        if (SUCCEEDED(hr)) {
            *result = t.copy();
            return 1;
        }
    }
    return 0;
}
std::int32_t cancellingEditor(std::int32_t, BSTR, IEquationParser*, BSTR*) { return 0; }

TEST(EquationParser, EditorsThroughTheHook)
{
    auto p = create();
    ASSERT_TRUE(p);
    // Starts at neither 0 nor 1, so the check below proves that the call wrote it.
    LONG accepted = 7;
    EXPECT_EQ(p->EditEquation(&accepted), S_OK);
    EXPECT_EQ(accepted, 0) << "no editor installed";
    const auto setHook = exported<qx_eqparser_set_editor_hook_fn>("qx_eqparser_set_editor_hook");
    ASSERT_TRUE(setHook);
    setHook(&scriptedEditor);
    qx::Bstr start = qx::Bstr::fromUtf8("X");
    p->SetEquation(start.get());
    ASSERT_EQ(p->EditEquation(&accepted), S_OK);
    EXPECT_EQ(accepted, 1);
    // The initial text comes first, then one verdict for each attempt.
    EXPECT_EQ(g_tried, (std::vector<std::string>{"X", "refused", "ok"}));
    BSTR out = nullptr;
    p->GetEquation(&out);
    EXPECT_EQ(text(out), "cos(X)") << "as typed without outer blanks";
    setHook(&cancellingEditor);
    // The setter stores "X" although ParseDuration would refuse it, so the text can be used to
    // show that cancelling changes nothing.
    p->SetDuration(start.get());
    EXPECT_EQ(p->EditDuration(&accepted), S_OK);
    EXPECT_EQ(accepted, 0);
    p->GetDuration(&out);
    EXPECT_EQ(text(out), "X") << "cancel keeps the text";
    // The hook is set for the module, not for one parser, so it would otherwise stay installed for
    // later tests.
    setHook(nullptr);
}

TEST(EquationParser, CreationFailureHook)
{
    // Shows that creation works beforehand, so the failure below comes from the switch.
    ASSERT_TRUE(create());
    const auto fail = exported<qx_eqparser_fail_creation_fn>("qx_eqparser_fail_creation");
    ASSERT_TRUE(fail);
    fail(1);
    // Calls CoCreateInstance directly because create() expects S_OK and would fail the test.
    qx::ComPtr<IEquationParser> p;
    EXPECT_TRUE(FAILED(
        CoCreateInstance(CLSID_EquationParser, nullptr, qx::CLSCTX_ALL, qx::uuid_of<IEquationParser>(), p.putVoid())));
    EXPECT_FALSE(p);
    // The switch is turned off again before the last check, which shows that creation recovers.
    fail(0);
    EXPECT_TRUE(create());
}

}  // namespace
