/*
 * Turns a tree of named, typed settings into section, key and text entries of a storage, and back.
 * Constructing a node with a parent links it into that parent, which then owns it. Setting or
 * loading a leaf raises flags up to the root; Write follows the flagged branches, while Read asks
 * the storage for the text of the leaves and marks those that had some. QxSetupConfiguration
 * brackets a write with BeginUpdate and EndUpdate and can borrow another file name for one call.
 * The restore reports share one installed sink, which has to outlive its use.
 */
#include "app/core/settings.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <QtCore/QDebug>

#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"

// ---------------------------------------------------------------------------
// Text forms
// ---------------------------------------------------------------------------

namespace QxSettingText {

std::string FormatInt(std::int32_t v) { return qx::formatInt(v); }
std::string FormatShort(std::int16_t v) { return qx::formatShort(v); }
// The bits are kept and shown as signed: 4294967295 becomes "-1", and ParseUInt("-1") keeps the
// low 32 bits of the 64-bit -1, which gives 4294967295 again.
std::string FormatUInt(std::uint32_t v) { return qx::formatInt(static_cast<std::int32_t>(v)); }
std::string FormatUShort(std::uint16_t v) { return qx::formatShort(v); }
std::string FormatByte(std::uint8_t v) { return qx::formatInt(v); }
std::string FormatBool(bool v) { return v ? "1" : "0"; }
// A float is written with six decimals ("3.250000") and a double with
// twenty ("2.50000000000000000000") wherever that text reads back as the
// same value, which is almost always. A value those decimals would change
// (a tiny unit factor that six or twenty decimals turn into 0, a float with
// more digits of its own) is written in its shortest form that reads back
// exactly ("1e-300"), so that no setup holds a value that changed. Both forms
// read back, whatever the process locale.
template <typename T>
static bool readsBackAs(T back, T v)
{
    // Bits are compared rather than values, so that -0.0 and 0.0 count as different and a NaN can
    // match itself, which == would deny.
    return std::memcmp(&back, &v, sizeof v) == 0;
}

std::string FormatFloat(float v)
{
    // Six decimals suffice for 3.25f. For 1e-7f they give "0.000000", which reads back as 0, so
    // the shortest form "1e-07" is written instead.
    std::string fixed = qx::formatFixed(v, 6);
    if (readsBackAs(ParseFloat(fixed), v))
        return fixed;
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating zero, so the string has to end at res.ptr.
    return std::string(buf, res.ptr);
}

std::string FormatDouble(double v)
{
    std::string fixed = qx::formatFixed(v, 20);
    if (readsBackAs(ParseDouble(fixed), v))
        return fixed;
    return qx::formatRoundTrip(v);
}

std::string FormatRect(const QxRect& r)
{
    // The order is top, bottom, left, right, which differs from the member order of QxRect.
    // ParseRect relies on the same order, so the two change together.
    return qx::formatInt(r.top) + ',' + qx::formatInt(r.bottom) + ',' + qx::formatInt(r.left) + ',' +
           qx::formatInt(r.right);
}

// The leading number, saturated to 64 bits; the callers keep the low bits,
// as a 32-bit conversion of the text would.
static std::uint64_t leadingBits(std::string_view text)
{
    return static_cast<std::uint64_t>(qx::parseLeadingInt64(text));
}

// The narrowing casts drop high bits and do not clamp: "4294967297" reads as 1 here, and "300"
// reads as 44 in ParseByte (300 - 256). A number too large even for 64 bits saturates first and is
// cut afterwards.
std::int32_t ParseInt(std::string_view text) { return static_cast<std::int32_t>(leadingBits(text)); }
std::int16_t ParseShort(std::string_view text) { return static_cast<std::int16_t>(leadingBits(text)); }
std::uint32_t ParseUInt(std::string_view text) { return static_cast<std::uint32_t>(leadingBits(text)); }
std::uint16_t ParseUShort(std::string_view text) { return static_cast<std::uint16_t>(leadingBits(text)); }
std::uint8_t ParseByte(std::string_view text) { return static_cast<std::uint8_t>(leadingBits(text)); }
// Any number other than 0 is true, also one whose low 32 bits are all 0
// ("4294967296").
bool ParseBool(std::string_view text) { return leadingBits(text) != 0; }

float ParseFloat(std::string_view text)
{
    std::size_t consumed = 0;
    // The double serves three purposes: it finds where the number ends, supplies the sign, and is
    // the fallback result when the direct float conversion below does not succeed.
    const double d = qx::parseLeadingDouble(text, &consumed);
    // A finite number beyond the float range keeps the largest float rather
    // than an undefined conversion.
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX))
        return d < 0 ? -FLT_MAX : FLT_MAX;
    // The number read once more straight as a float, so that it is rounded
    // once (through a double a float's text could round twice).
    const std::string_view number = text.substr(0, consumed);
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped, and a minus
    // with them. The sign is put back from d, which also keeps the minus of "-0".
    const std::size_t digits = number.find_first_not_of(" \t\r\n\v\f+-");
    if (std::isfinite(d) && digits != std::string_view::npos) {
        float f = 0.0f;
        const auto res = std::from_chars(number.data() + digits, number.data() + number.size(), f);
        // The float counts only when from_chars used up the whole number without a range error; a
        // value too small for a float, for example, falls through to the cast below.
        if (res.ec == std::errc() && res.ptr == number.data() + number.size())
            return std::signbit(d) ? -f : f;
    }
    // Infinity, NaN and text without a number also end here, since the direct conversion is tried
    // only for a finite d with digits.
    return static_cast<float>(d);
}

double ParseDouble(std::string_view text) { return qx::parseLeadingDouble(text); }

QxRect ParseRect(std::string_view text)
{
    // Fields are split off from the last comma backwards: right, left,
    // bottom; the rest is top. A missing field reads 0.
    std::int32_t fields[4] = {0, 0, 0, 0};  // top, bottom, left, right
    std::string_view rest = text;
    // "10,20,30,40" gives right 40, left 30, bottom 20 and then top 10. "5,6" gives right 6 and
    // left 5, with top and bottom 0. With five fields, as in "1,2,3,4,5", the rest is "1,2" and
    // top reads its leading number, 1.
    for (int i = 3; i >= 1; --i) {
        const std::size_t comma = rest.rfind(',');
        if (comma == std::string_view::npos) {
            // What remains is the field of index i; the ones before stay 0.
            fields[i] = ParseInt(rest);
            rest = {};
            break;
        }
        fields[i] = ParseInt(rest.substr(comma + 1));
        rest = rest.substr(0, comma);
        // Reached with i equal to 1 only when all three commas were found; what lies before the
        // third one is top.
        if (i == 1)
            fields[0] = ParseInt(rest);
    }
    QxRect r;
    r.top = fields[0];
    r.bottom = fields[1];
    r.left = fields[2];
    r.right = fields[3];
    return r;
}

}  // namespace QxSettingText

// ---------------------------------------------------------------------------
// Base node
// ---------------------------------------------------------------------------

QxBaseSettingValue::QxBaseSettingValue(std::string name, QxBaseSettingValue* parent) : m_name(std::move(name))
{
    if (parent) {
        // The parent comes in as a base pointer, so its kind is checked at run time. Throwing
        // here, before Attach, leaves the parent unchanged.
        m_parent = dynamic_cast<QxCompositeSettingValue*>(parent);
        if (!m_parent)
            throw CTarnSettingException(CTarnSettingException::ParentNotComposite, {parent->GetPath()});
        const std::string& pp = m_parent->GetPath();
        // A node "Card" under the root "Application" gets the path "Application\Card". The path is
        // fixed at construction and is the section name under which the leaves of a composite are
        // stored.
        m_path = pp.empty() ? m_name : pp + '\\' + m_name;
    } else {
        m_path = m_name;
    }
}

QxBaseSettingValue::~QxBaseSettingValue() = default;

void QxBaseSettingValue::Attach()
{
    // A root has no parent and stays owned by whoever made it, as m_root is by
    // QxSetupConfiguration.
    if (m_parent)
        m_parent->Add(m_name, this);
}

void QxBaseSettingValue::MarkSet()
{
    // The ancestors need the flag too, because a composite without it skips its whole subtree in
    // Write. No method clears the flag, so a value once set is written for as long as the tree
    // lives.
    for (QxBaseSettingValue* n = this; n; n = n->m_parent)
        n->m_set = true;
}

void QxBaseSettingValue::MarkLoaded()
{
    for (QxBaseSettingValue* n = this; n; n = n->m_parent)
        n->m_loaded = true;
    // A loaded value counts as set, so a tree that was read can be written again without losing
    // the entries it found.
    MarkSet();
}

[[noreturn]] static void illegalAccess() { throw CTarnSettingException(CTarnSettingException::IllegalAccess); }

// Each leaf overrides just the pair for its own type, and these bodies catch the rest. Nothing is
// converted: reading an integer leaf into a bool throws and leaves the target untouched.
void QxBaseSettingValue::GetValue(QxRect&) const { illegalAccess(); }
void QxBaseSettingValue::GetValue(bool&) const { illegalAccess(); }
void QxBaseSettingValue::GetValue(std::uint8_t&) const { illegalAccess(); }
void QxBaseSettingValue::GetValue(std::uint16_t&) const { illegalAccess(); }
void QxBaseSettingValue::GetValue(std::uint32_t&) const { illegalAccess(); }
void QxBaseSettingValue::GetValue(double&) const { illegalAccess(); }
void QxBaseSettingValue::GetValue(float&) const { illegalAccess(); }
void QxBaseSettingValue::GetValue(std::int16_t&) const { illegalAccess(); }
void QxBaseSettingValue::GetValue(std::int32_t&) const { illegalAccess(); }
void QxBaseSettingValue::GetValue(std::string&) const { illegalAccess(); }
void QxBaseSettingValue::SetValue(const QxRect&) { illegalAccess(); }
void QxBaseSettingValue::SetValue(const bool&) { illegalAccess(); }
void QxBaseSettingValue::SetValue(const std::uint8_t&) { illegalAccess(); }
void QxBaseSettingValue::SetValue(const std::uint16_t&) { illegalAccess(); }
void QxBaseSettingValue::SetValue(const std::uint32_t&) { illegalAccess(); }
void QxBaseSettingValue::SetValue(const double&) { illegalAccess(); }
void QxBaseSettingValue::SetValue(const float&) { illegalAccess(); }
void QxBaseSettingValue::SetValue(const std::int16_t&) { illegalAccess(); }
void QxBaseSettingValue::SetValue(const std::int32_t&) { illegalAccess(); }
void QxBaseSettingValue::SetValue(const std::string&) { illegalAccess(); }

// ---------------------------------------------------------------------------
// Leaves
// ---------------------------------------------------------------------------

template <class T>
bool QxTypedSettingValue<T>::Write(QxPersistentSettingStorage& storage)
{
    // Without a parent there is no section to write into, and an unset leaf has nothing to say.
    // Neither is a failure, hence true.
    if (!GetParent() || !IsSet())
        return true;
    // The parent's path is the section and the leaf's name the key: a leaf "Range" in
    // "Application\Card" becomes the key Range of that section.
    return storage.Write(GetParent()->GetPath(), GetName(), Format());
}

template <class T>
void QxTypedSettingValue<T>::Read(QxPersistentSettingStorage& storage)
{
    if (!GetParent())
        return;
    const std::string text = storage.Read(GetParent()->GetPath(), GetName());
    if (text.empty())
        return;  // absent: value and flags stay
    // Parse assigns m_value directly, and the flags follow only once it has returned, so a parse
    // that throws does not leave the leaf marked as loaded.
    Parse(text);
    MarkLoaded();
}

// Write and Read of the template are defined in this file, so each value type is instantiated
// here, once per type. A new leaf type needs this macro, its declaring counterpart in the header,
// and a GetValue and SetValue pair in the base class to override. The format and parse arguments
// are pasted into the method bodies, where they may use m_value and text.
#define QX_DEFINE_SETTING_LEAF(Class, Type, format, parse)                            \
    template class QxTypedSettingValue<Type>;                                         \
    Class::Class(std::string name, QxBaseSettingValue* parent, Type defaultValue)     \
        : QxTypedSettingValue<Type>(std::move(name), parent, std::move(defaultValue)) \
    {                                                                                 \
        Attach();                                                                     \
    }                                                                                 \
    std::string Class::Format() const { return format; }                              \
    void Class::Parse(std::string_view text) { m_value = parse; }

QX_DEFINE_SETTING_LEAF(QxStringSettingValue, std::string, m_value, std::string(text))
QX_DEFINE_SETTING_LEAF(QxIntSettingValue, std::int32_t, QxSettingText::FormatInt(m_value),
                       QxSettingText::ParseInt(text))
QX_DEFINE_SETTING_LEAF(QxShortSettingValue, std::int16_t, QxSettingText::FormatShort(m_value),
                       QxSettingText::ParseShort(text))
QX_DEFINE_SETTING_LEAF(QxFloatSettingValue, float, QxSettingText::FormatFloat(m_value), QxSettingText::ParseFloat(text))
QX_DEFINE_SETTING_LEAF(QxDoubleSettingValue, double, QxSettingText::FormatDouble(m_value),
                       QxSettingText::ParseDouble(text))
QX_DEFINE_SETTING_LEAF(QxUIntSettingValue, std::uint32_t, QxSettingText::FormatUInt(m_value),
                       QxSettingText::ParseUInt(text))
QX_DEFINE_SETTING_LEAF(QxUShortSettingValue, std::uint16_t, QxSettingText::FormatUShort(m_value),
                       QxSettingText::ParseUShort(text))
QX_DEFINE_SETTING_LEAF(QxByteSettingValue, std::uint8_t, QxSettingText::FormatByte(m_value),
                       QxSettingText::ParseByte(text))
QX_DEFINE_SETTING_LEAF(QxBoolSettingValue, bool, QxSettingText::FormatBool(m_value), QxSettingText::ParseBool(text))
QX_DEFINE_SETTING_LEAF(QxRectSettingValue, QxRect, QxSettingText::FormatRect(m_value), QxSettingText::ParseRect(text))
#undef QX_DEFINE_SETTING_LEAF

// ---------------------------------------------------------------------------
// Composite
// ---------------------------------------------------------------------------

QxCompositeSettingValue::QxCompositeSettingValue(std::string name, QxBaseSettingValue* parent)
    : QxBaseSettingValue(std::move(name), parent)
{
    // The node joins its parent already here, so a class derived from this one would be in the
    // tree before its own constructor body ran.
    Attach();
}

QxCompositeSettingValue::~QxCompositeSettingValue() = default;

bool QxCompositeSettingValue::Write(QxPersistentSettingStorage& storage)
{
    if (!IsSet())
        return true;
    bool ok = true;
    const std::int32_t n = GetCount();
    // The child's Write stands left of && so that it runs even after an earlier child failed; one
    // refused value does not keep its siblings from being tried.
    for (std::int32_t i = 0; i < n; ++i)
        ok = GetAt(i)->Write(storage) && ok;
    return ok;
}

void QxCompositeSettingValue::Read(QxPersistentSettingStorage& storage)
{
    // Nothing is touched in this case: defaults stay and no loaded flag is raised, which tells a
    // restore to use its defaults. A storage with an empty name is read without this test.
    if (!storage.GetName().empty() && !storage.IsAvailable())
        return;
    const std::int32_t n = GetCount();
    for (std::int32_t i = 0; i < n; ++i)
        GetAt(i)->Read(storage);
}

QxCompositeSettingValue* QxCompositeSettingValue::FindComposite(const std::string& name) const
{
    return dynamic_cast<QxCompositeSettingValue*>(Find(name));
}

// ---------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------

QxSetupConfiguration::QxSetupConfiguration(const std::string& fileName, const std::string& rootName)
    : m_root(rootName, nullptr)
{
    // The call is virtual, but during construction it reaches this class's version, not an
    // override in a derived class. The same holds for DeleteStorage in the destructor.
    CreateStorage(fileName);
}

QxSetupConfiguration::~QxSetupConfiguration() { DeleteStorage(); }

std::string QxSetupConfiguration::StoragePath(const std::string& name)
{
    if (name.empty())
        return {};
    const std::filesystem::path p(name);
    if (p.is_absolute())
        return name;
    return (qx::windowsDirectory() / p).string();
}

void QxSetupConfiguration::CreateStorage(const std::string& name)
{
    // Assigning the new storage frees the previous one, so pointers obtained from GetStorage
    // become invalid.
    if (name.empty())
        m_storage = std::make_unique<QxRegSettingStorage>();
    else
        m_storage = std::make_unique<QxFileSettingStorage>(StoragePath(name));
}

void QxSetupConfiguration::DeleteStorage() { m_storage.reset(); }

void QxSetupConfiguration::SetStorage(std::unique_ptr<QxPersistentSettingStorage> storage)
{
    m_storage = std::move(storage);
}

bool QxSetupConfiguration::Write(const std::optional<std::string>& fileName)
{
    if (!m_storage)
        return false;
    QxPersistentSettingStorage& s = *m_storage;
    std::string remembered;
    // The other name has to be in force before BeginUpdate and until the update has ended or been
    // cancelled, so that the whole update concerns one file. Both ways out put the old name back.
    if (fileName) {
        remembered = s.GetName();
        s.SetName(*fileName);
    }
    bool ok = true;
    s.BeginUpdate();
    try {
        // Clearing first drops entries of an earlier save that this tree no longer sets. It lies
        // inside the update, together with the writes that follow.
        ok = s.Clear() && ok;
        ok = m_root.Write(s) && ok;
        // The name tested is the one in force for this call, so a file named by the argument gets
        // the signature too.
        if (!s.GetName().empty())
            ok = s.Write(kSignatureSection, kSignatureKey, kSignatureValue) && ok;
    } catch (...) {
        // The update is cancelled while the borrowed name still applies; then the name is restored
        // and the exception goes on to the caller.
        s.CancelUpdate();
        if (fileName)
            s.SetName(remembered);
        throw;
    }
    // EndUpdate stands left of && so that the update is closed even when an earlier write was
    // refused; ok still carries that refusal to the caller.
    ok = s.EndUpdate() && ok;
    if (fileName)
        s.SetName(remembered);
    return ok;
}

void QxSetupConfiguration::Read(const std::optional<std::string>& fileName, bool keepName)
{
    if (!m_storage)
        return;
    QxPersistentSettingStorage& s = *m_storage;
    // The flags of earlier reads are not reset, so reading a second file into the same tree leaves
    // values and loaded flags of keys that only the first one had.
    if (fileName) {
        const std::string remembered = s.GetName();
        s.SetName(*fileName);
        m_root.Read(s);
        if (!keepName)
            s.SetName(remembered);
        return;
    }
    // Only a read under the storage's own name refreshes it first; the branch above switches the
    // name instead.
    s.Refresh();
    m_root.Read(s);
}

std::string QxSetupConfiguration::ReadSignature(const std::string& fileName)
{
    // A document of its own is loaded, so no configuration or storage is disturbed. The name is
    // used as given and does not pass through StoragePath: a relative one is resolved against the
    // working directory, not the settings folder. Any load status but Ok gives "".
    qx::ProfileDocument doc;
    if (doc.load(std::filesystem::path(fileName)) != qx::ProfileDocument::LoadStatus::Ok)
        return {};
    std::string sig = doc.value(kSignatureSection, kSignatureKey, {});
    if (sig.size() > kSignatureReadLength)
        sig.resize(kSignatureReadLength);
    return sig;
}

bool QxSetupConfiguration::HasSignature(const std::string& fileName)
{
    // The match is exact, including case. Cutting to 24 characters cannot create a false match,
    // because the expected value has only 9.
    return ReadSignature(fileName) == kSignatureValue;
}

// ---------------------------------------------------------------------------
// Restore reporting
// ---------------------------------------------------------------------------

namespace QxRestoreReport {
namespace {
// Not owned and not locked. Whoever installs a sink has to take it out with SetSink(nullptr)
// before destroying it.
QxRestoreReportSink* g_sink = nullptr;
}

std::string RestoringLine(std::string_view objectText, std::string_view key)
{
    std::string s(objectText);
    s += ": Restoring ";
    s += key;
    return s;
}

std::string RestoringDefaultLine(const DefaultRestoreRequest& request)
{
    return request.objectText + ": Restoring default value for " + request.settingName;
}

std::string CouldNotResetText(const DefaultRestoreRequest& request)
{
    return request.objectText + " - could not reset " + request.settingName + ".";
}

void SetSink(QxRestoreReportSink* sink) { g_sink = sink; }
QxRestoreReportSink* Sink() { return g_sink; }

void ShowRestoring(std::string_view objectText, std::string_view key)
{
    // The line is built only when there is a sink to show it, so a restore without one skips that
    // work.
    if (g_sink)
        g_sink->ShowProgress(RestoringLine(objectText, key));
}

void ShowRestoringDefault(const DefaultRestoreRequest& request)
{
    if (g_sink)
        g_sink->ShowProgress(RestoringDefaultLine(request));
}

std::int32_t ReportCouldNotReset(const DefaultRestoreRequest& request)
{
    const std::string text = CouldNotResetText(request);
    if (!g_sink) {
        // The text goes through "%s" because it contains setting names; a percent sign in one
        // would otherwise be taken as a format directive.
        qWarning("%s", text.c_str());
        // Without a sink nobody can be asked, so the mildest answer is given: the caller resets
        // this one setting and goes on with the others.
        return QxRestoreReportSink::RestoreThisDefault;
    }
    return g_sink->ReportError(text, request.composite);
}

}  // namespace QxRestoreReport

void QxLogSettingsException(const char* command, const CTarnException& e)
{
    // A null command name is replaced by a plain word, since "%s" must not be given a null
    // pointer.
    qWarning("%s: settings error %d: %s", command ? command : "command", static_cast<int>(e.GetCode()),
             e.GetMessage().c_str());
}
