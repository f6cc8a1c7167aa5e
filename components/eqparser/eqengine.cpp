/*
 * Checks equation and duration texts and computes their values with muParser. Each text is first
 * screened for what must not reach the parser, then parsed, and parser exceptions are turned into
 * Result values. Equations go through prepare, which remembers the last accepted text, so a check
 * followed by an evaluate of the same text sets the expression once. Durations use a second parser
 * that has no X, and therefore leave the prepared equation alone.
 */
#include "components/eqparser/eqengine.h"

#include <muParser.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "components/include/eqparser.h"

namespace eqparser {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Points the engine at a C-locale reading of numbers, whatever the user's
// locale, and defines Pi.
void configure(mu::Parser& p)
{
    // The comma separates function arguments, so the decimal separator has to be a different
    // character.
    p.SetDecSep('.');
    p.SetArgSep(',');
    p.SetThousandsSep(0);
    p.DefineConst("Pi", kPi);
}

Result invalid(std::string message) { return {Status::Invalid, std::move(message)}; }
Result overflow(std::string message) { return {Status::Overflow, std::move(message)}; }

// The engine's message, naming the position where it names none.
std::string messageOf(const mu::Parser::exception_type& e)
{
    std::string msg = e.GetMsg();
    if (msg.find("position") == std::string::npos && e.GetPos() >= 0)
        msg += " at position " + std::to_string(e.GetPos());
    return msg;
}

// The refusals made before the engine sees a text.
Result screen(std::string_view text)
{
    if (text.size() > static_cast<size_t>(kMaxEquationChars))
        return invalid("The text is longer than " + std::to_string(kMaxEquationChars) + " characters");
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n')
            return invalid("Line break at position " + std::to_string(i));
        if (c == '"')
            return invalid("Strings are not allowed at position " + std::to_string(i));
        if (c == '\0')
            return invalid("Unexpected character at position " + std::to_string(i));
        // An '=' passes only as part of a comparison, recognised by either neighbour. In "X>=2"
        // the '>' before it is enough, and in "X==2" each '=' vouches for the other; "X=2" is
        // refused at position 1, counted from zero.
        if (c == '=') {
            const bool compare = (i > 0 && std::string_view("=<>!").find(text[i - 1]) != std::string_view::npos) ||
                                 (i + 1 < text.size() && text[i + 1] == '=');
            if (!compare)
                return invalid("Assignment is not allowed at position " + std::to_string(i));
        }
    }
    // Catches the empty text as well as one of blanks only.
    if (text.find_first_not_of(" \t") == std::string_view::npos)
        return invalid("Unexpected end of expression at position 0");
    return {};
}

std::string_view trim(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Only s is lowered, so the prefix must be given in lower case. The cast is needed because
// std::tolower is undefined for negative char values.
bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

}  // namespace

struct Engine::Impl {
    mu::Parser equation;  // X bound to x
    mu::Parser constant;  // durations: no variable
    // The equation parser holds the address of this field, so it must not move while the parser
    // lives; writing it is how the next Eval gets its X.
    double x = 0.0;
    std::string expr;  // the expression set in `equation`
    // True only while expr has been parsed without error and is still set in the equation parser.
    bool prepared = false;
};

Engine::Engine() : impl_(std::make_unique<Impl>())
{
    configure(impl_->equation);
    impl_->equation.DefineVar("X", &impl_->x);
    configure(impl_->constant);
}

Engine::~Engine() = default;

// Screens the text, then returns at once if it is the one already prepared. Otherwise it sets the
// expression and forces a parse through a trial evaluation at X = 0. The trial value may be
// infinite or NaN without a refusal here; evaluate tests each value itself.
Result Engine::prepare(std::string_view equation)
{
    if (Result r = screen(equation); !r)
        return r;
    Impl& m = *impl_;
    if (m.prepared && m.expr == equation)
        return {};
    // Cleared before expr changes, so a refused text is not taken for a prepared one when it is
    // passed again.
    m.prepared = false;
    try {
        m.expr.assign(equation);
        m.equation.SetExpr(m.expr);
        m.x = 0.0;
        int results = 0;
        m.equation.Eval(results);  // parses; the value does not matter here
        // muParser accepts comma-separated expressions and returns one result for each: "1,2"
        // yields two and is refused.
        if (results != 1)
            return invalid("More than one result");
    } catch (const mu::Parser::exception_type& e) {
        return invalid(messageOf(e));
    } catch (const std::exception& e) {
        return invalid(e.what());
    }
    m.prepared = true;
    return {};
}

Result Engine::check(std::string_view equation) { return prepare(equation); }

// The bounds are inclusive, so a non-null values needs room for last - first + 1 doubles. On a
// failure midway the values already written stay, while minimum and maximum are left as they were.
Result Engine::evaluate(std::string_view equation, int32_t first, int32_t last, double& minimum, double& maximum,
                        double* values)
{
    if (last < first)
        return invalid("The last X is before the first");
    if (Result r = prepare(equation); !r)
        return r;
    Impl& m = *impl_;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    try {
        // The 64-bit counter lets the loop end even when last is the largest int32_t, where a
        // 32-bit one would overflow.
        for (int64_t k = first; k <= last; ++k) {
            m.x = static_cast<double>(k);
            const double v = m.equation.Eval();
            if (!std::isfinite(v))
                return overflow("No finite value at X = " + std::to_string(k));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            if (values)
                values[k - first] = v;
        }
    } catch (const mu::Parser::exception_type& e) {
        return invalid(messageOf(e));
    }
    minimum = lo;
    maximum = hi;
    return {};
}

// Accepts a plain expression or one wrapped in for_(...), until_(...) or ramp_(...), with the
// keyword in any case. The value is rounded to whole samples; until_ gives an end position, the
// other forms a length. length is written only on success.
Result Engine::parseDuration(std::string_view text, int64_t start, int32_t& length)
{
    // Reset first, so after a refusal the normal form is "#" and not that of an earlier duration.
    durationText_ = "#";
    if (Result r = screen(text); !r)
        return r;
    // screen lets comparisons through for equations; a duration may hold no '=' at all, so "3==3"
    // stops here at position 1.
    if (const auto eq = text.find('='); eq != std::string_view::npos)
        return invalid("Unexpected \"=\" at position " + std::to_string(eq));
    std::string_view body = trim(text);
    enum class Form { Plain, For, Until, Ramp } form = Form::Plain;
    struct Keyword {
        std::string_view name;
        Form form;
    };
    // The names must be lower case for startsWithNoCase.
    static constexpr Keyword kKeywords[] = {{"for_", Form::For}, {"until_", Form::Until}, {"ramp_", Form::Ramp}};
    for (const Keyword& k : kKeywords) {
        if (!startsWithNoCase(body, k.name))
            continue;
        std::string_view rest = trim(body.substr(k.name.size()));
        // The size test comes first because front and back must not be called on an empty view.
        // For "for_ (100)" rest is "(100)" and the body becomes "100".
        if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')')
            return invalid("Missing parenthesis after " + std::string(body.substr(0, k.name.size())));
        body = rest.substr(1, rest.size() - 2);
        form = k.form;
        break;
    }
    double value = 0.0;
    try {
        // X is not defined in this parser, so a duration that uses it is refused through the
        // exception below.
        impl_->constant.SetExpr(std::string(body));
        int results = 0;
        const double* v = impl_->constant.Eval(results);
        if (results != 1)
            return invalid("More than one result");
        value = v[0];
    } catch (const mu::Parser::exception_type& e) {
        return invalid(messageOf(e));
    }
    if (!std::isfinite(value))
        return overflow("The duration has no finite value");
    // Bounded before rounding: nothing past the memory converts.
    if (std::fabs(value) > 4.0 * kMaxWaveformSamples)
        return overflow("The duration is out of range");
    int64_t n = static_cast<int64_t>(std::llround(value));
    // With start 400, until_(1000) gives 600 samples; with start 1000 it gives 0, and with start
    // 1200 the negative length is refused below.
    if (form == Form::Until)
        n -= start;
    // The segment on its own: whether all segments together fit is the
    // caller's question.
    if (n < 0 || start < 0 || n > kMaxWaveformSamples)
        return overflow("The duration is out of range");
    length = static_cast<int32_t>(n);
    // A ramp keeps its text without trailing blanks, so the keyword and expression survive. Other
    // forms are reduced to the sample count: until_(1000) from 400 becomes "#600".
    if (form == Form::Ramp) {
        const auto end = text.find_last_not_of(" \t");
        durationText_.assign(text.substr(0, end + 1));
    } else {
        durationText_ = "#" + std::to_string(n);
    }
    return {};
}

// Uses a parser of its own and skips the screening and the finite-value test, so an infinite value
// simply enters the sum. muParser parses on the first Eval and reuses the result for the later
// ones. A count of zero or less evaluates nothing.
double plainEvaluation(std::string_view expression, int32_t count)
{
    double x = 0.0, sum = 0.0;
    try {
        mu::Parser p;
        configure(p);
        p.DefineVar("X", &x);
        p.SetExpr(std::string(expression));
        for (int32_t k = 0; k < count; ++k) {
            x = static_cast<double>(k);
            sum += p.Eval();
        }
    } catch (const mu::Parser::exception_type&) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return sum;
}

}  // namespace eqparser
