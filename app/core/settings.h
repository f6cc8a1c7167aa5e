#pragma once
// The settings tree: every persistent setting of the program lives in one
// tree of named settings. Composite settings are the sections of a setup,
// typed leaves its values. A QxSetupConfiguration pairs a root composite
// with one storage (a setup file or the registry's last configuration).
//
// Conventions every model object follows:
//  * Save: create the object's composite under the given parent, create
//    each leaf with a place-holder default and SetValue() the current value;
//    the set flags reach the root, so Write() visits exactly what was set.
//  * Declare: before a restore, build the same tree without SetValue(), then
//    Read().
//  * Restore: Lookup() the composite; when it was not loaded restore every
//    default; else take each leaf whose loaded flag is on and restore the
//    default of the others (DefaultRestoreRequest).
//
// Text forms (always in the C locale): int "%d", short "%hd", unsigned
// "%d" (all bits set reads "-1"), unsigned short "%hd", byte "%d", bool
// "0"/"1", float and double in the shortest form that reads back as the
// same value ("2.5", "1e-30"; fixed decimals of older setups read as
// well), rectangle "top,bottom,left,right".
// Numbers read back as the leading decimal number, saturated to 64 bits and
// then cut to the leaf's width; text that is no number reads 0.
//
// A tree belongs to the thread that built it; it has no locks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/settingstorage.h"
#include "app/core/tarnexception.h"

// The rectangle of a rectangle setting, laid out as the window system's
// RECT: left, top, right, bottom.
struct QxRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    friend bool operator==(const QxRect&, const QxRect&) = default;
};
static_assert(sizeof(QxRect) == 16);

class QxCompositeSettingValue;

// Text forms of the leaves.
namespace QxSettingText {
std::string FormatInt(std::int32_t v);
std::string FormatShort(std::int16_t v);
std::string FormatUInt(std::uint32_t v);
std::string FormatUShort(std::uint16_t v);
std::string FormatByte(std::uint8_t v);
std::string FormatBool(bool v);
std::string FormatFloat(float v);
std::string FormatDouble(double v);
std::string FormatRect(const QxRect& r);

std::int32_t ParseInt(std::string_view text);
std::int16_t ParseShort(std::string_view text);
std::uint32_t ParseUInt(std::string_view text);
std::uint16_t ParseUShort(std::string_view text);
std::uint8_t ParseByte(std::string_view text);
bool ParseBool(std::string_view text);
float ParseFloat(std::string_view text);
double ParseDouble(std::string_view text);
QxRect ParseRect(std::string_view text);
}  // namespace QxSettingText

// One named node of the tree.
class QxBaseSettingValue {
public:
    QxBaseSettingValue(const QxBaseSettingValue&) = delete;
    QxBaseSettingValue& operator=(const QxBaseSettingValue&) = delete;
    virtual ~QxBaseSettingValue();

    // Typed access: each leaf answers its own type; every other type (and
    // every type on a composite) throws CTarnSettingException 30.
    virtual void GetValue(QxRect& out) const;
    virtual void GetValue(bool& out) const;
    virtual void GetValue(std::uint8_t& out) const;
    virtual void GetValue(std::uint16_t& out) const;
    virtual void GetValue(std::uint32_t& out) const;
    virtual void GetValue(double& out) const;
    virtual void GetValue(float& out) const;
    virtual void GetValue(std::int16_t& out) const;
    virtual void GetValue(std::int32_t& out) const;
    virtual void GetValue(std::string& out) const;
    virtual void SetValue(const QxRect& v);
    virtual void SetValue(const bool& v);
    virtual void SetValue(const std::uint8_t& v);
    virtual void SetValue(const std::uint16_t& v);
    virtual void SetValue(const std::uint32_t& v);
    virtual void SetValue(const double& v);
    virtual void SetValue(const float& v);
    virtual void SetValue(const std::int16_t& v);
    virtual void SetValue(const std::int32_t& v);
    virtual void SetValue(const std::string& v);
    void SetValue(const char* v) { SetValue(std::string(v ? v : "")); }

    // Writes what was set; false when the storage refused a write.
    virtual bool Write(QxPersistentSettingStorage& storage) = 0;
    virtual void Read(QxPersistentSettingStorage& storage) = 0;

    const std::string& GetName() const noexcept { return m_name; }
    QxCompositeSettingValue* GetParent() const noexcept { return m_parent; }
    // The parent's path, '\' and the name; the name alone for a root and
    // for a node whose parent has an empty path.
    const std::string& GetPath() const noexcept { return m_path; }
    bool IsSet() const noexcept { return m_set; }
    bool IsLoaded() const noexcept { return m_loaded; }

    // Sets the set flag of the node and of every ancestor.
    void MarkSet();
    // Sets the loaded flag of the node and of every ancestor, then MarkSet().
    void MarkLoaded();

protected:
    // `parent` must be a composite (else CTarnSettingException 32 with the
    // parent's path). The node is not yet in the parent: the most derived
    // constructor calls Attach() as its last step.
    QxBaseSettingValue(std::string name, QxBaseSettingValue* parent);
    // Adds the node to its parent, which owns it from then on. A sibling of
    // the same name throws CTarnCollectionException 12 (the node is then not
    // added, and the failed construction frees it).
    void Attach();

private:
    std::string m_name;
    QxCompositeSettingValue* m_parent = nullptr;
    std::string m_path;
    bool m_set = false;
    bool m_loaded = false;
};

// A leaf with a value of type T and its text form.
template <class T>
class QxTypedSettingValue : public QxBaseSettingValue {
public:
    using QxBaseSettingValue::GetValue;
    using QxBaseSettingValue::SetValue;

    void GetValue(T& out) const override { out = m_value; }
    void SetValue(const T& v) override
    {
        m_value = v;
        MarkSet();
    }
    const T& Value() const noexcept { return m_value; }

    bool Write(QxPersistentSettingStorage& storage) override;
    void Read(QxPersistentSettingStorage& storage) override;

protected:
    QxTypedSettingValue(std::string name, QxBaseSettingValue* parent, T defaultValue)
        : QxBaseSettingValue(std::move(name), parent), m_value(std::move(defaultValue))
    {}
    virtual std::string Format() const = 0;
    virtual void Parse(std::string_view text) = 0;

    T m_value;
};

#define QX_DECLARE_SETTING_LEAF(Class, Type)                                             \
    class Class : public QxTypedSettingValue<Type> {                                     \
    public:                                                                              \
        Class(std::string name, QxBaseSettingValue* parent, Type defaultValue = Type{}); \
                                                                                         \
    protected:                                                                           \
        std::string Format() const override;                                             \
        void Parse(std::string_view text) override;                                      \
    };

QX_DECLARE_SETTING_LEAF(QxStringSettingValue, std::string)
QX_DECLARE_SETTING_LEAF(QxIntSettingValue, std::int32_t)
QX_DECLARE_SETTING_LEAF(QxShortSettingValue, std::int16_t)
QX_DECLARE_SETTING_LEAF(QxFloatSettingValue, float)
QX_DECLARE_SETTING_LEAF(QxDoubleSettingValue, double)
QX_DECLARE_SETTING_LEAF(QxUIntSettingValue, std::uint32_t)
QX_DECLARE_SETTING_LEAF(QxUShortSettingValue, std::uint16_t)
QX_DECLARE_SETTING_LEAF(QxByteSettingValue, std::uint8_t)
QX_DECLARE_SETTING_LEAF(QxBoolSettingValue, bool)
QX_DECLARE_SETTING_LEAF(QxRectSettingValue, QxRect)
#undef QX_DECLARE_SETTING_LEAF

// A section: a node that owns its children, by name and in declaration
// order.
class QxCompositeSettingValue : public CTarnCollection<QxBaseSettingValue>, public QxBaseSettingValue {
public:
    QxCompositeSettingValue(std::string name, QxBaseSettingValue* parent);
    ~QxCompositeSettingValue() override;

    using QxBaseSettingValue::GetValue;
    using QxBaseSettingValue::SetValue;

    // Writes every child in declaration order when something below was set.
    bool Write(QxPersistentSettingStorage& storage) override;
    // Reads every child, unless the storage is a file that does not exist.
    void Read(QxPersistentSettingStorage& storage) override;

    // A child composite by name, or nullptr when there is none or the child
    // is a leaf.
    QxCompositeSettingValue* FindComposite(const std::string& name) const;
};

// A settings tree and its storage.
class QxSetupConfiguration {
public:
    static constexpr std::string_view kSignatureSection = "Tarnwell";
    static constexpr std::string_view kSignatureKey = "Signature";
    static constexpr std::string_view kSignatureValue = "Quillscan";
    // Load Setup reads at most this many characters of the signature.
    static constexpr std::size_t kSignatureReadLength = 24;

    // An empty file name selects the registry's last configuration; an
    // absolute one is used as given, a relative one lies in the settings
    // folder. The root composite is named `rootName` ("Application",
    // "AutoSave").
    QxSetupConfiguration(const std::string& fileName, const std::string& rootName);
    QxSetupConfiguration(const QxSetupConfiguration&) = delete;
    QxSetupConfiguration& operator=(const QxSetupConfiguration&) = delete;
    virtual ~QxSetupConfiguration();

    virtual void CreateStorage(const std::string& name);
    virtual void DeleteStorage();

    // Replaces the stored content with everything that was set (plus the
    // signature in a file). With a file name, that file is written instead of
    // the storage's own, for this call only. The new content is built first
    // and stored in one step: false when that failed, and then the previous
    // content is intact.
    bool Write(const std::optional<std::string>& fileName = std::nullopt);
    // Reads the tree. With a file name, that file is read instead, and the
    // storage goes back to its own name afterwards unless `keepName`.
    // Absent values keep their defaults.
    void Read(const std::optional<std::string>& fileName = std::nullopt, bool keepName = false);

    // The signature of a file (at most 24 characters), "" when absent.
    static std::string ReadSignature(const std::string& fileName);
    // Whether a file carries the signature "Quillscan".
    static bool HasSignature(const std::string& fileName);

    QxCompositeSettingValue& Root() noexcept { return m_root; }
    const QxCompositeSettingValue& Root() const noexcept { return m_root; }
    QxPersistentSettingStorage* GetStorage() const noexcept { return m_storage.get(); }
    // Test hook: replaces the storage.
    void SetStorage(std::unique_ptr<QxPersistentSettingStorage> storage);

    // Where a storage name lies: "" stays "" (registry), an absolute path is
    // kept, a relative one goes into the settings folder.
    static std::string StoragePath(const std::string& name);

private:
    QxCompositeSettingValue m_root;
    std::unique_ptr<QxPersistentSettingStorage> m_storage;
};

// What every restore-defaults routine takes.
struct DefaultRestoreRequest {
    // Prefix of the progress lines: the object kind ("Card", "Channel",
    // "Display", "Trace", "View") or the object's composite name during a
    // restore.
    std::string objectText;
    // The key whose default is wanted, or "All".
    std::string settingName;
    // The composite being restored (not owned); nullptr when none is at hand.
    QxCompositeSettingValue* composite = nullptr;
    // The setting's number within its kind; the kind's all-id means every
    // setting.
    std::int32_t settingId = 0;

    static constexpr std::int32_t kAllCard = 21;
    static constexpr std::int32_t kAllChannel = 7;
    static constexpr std::int32_t kAllDisplay = 15;
    static constexpr std::int32_t kAllTrace = 11;
    static constexpr std::int32_t kAllSpectrumView = 11;
    static constexpr std::int32_t kAllSpectrumTrace = 1;
};

// Restore progress and restore error reporting. The application installs a
// sink (the restore progress window and the restore error dialog); without
// one, progress is dropped and every error answers "restore this default".
class QxRestoreReportSink {
public:
    enum Answer : std::int32_t { RestoreAllDefaults = 1, RestoreThisDefault = 2 };
    virtual ~QxRestoreReportSink() = default;
    virtual void ShowProgress(const std::string& line) = 0;
    // May throw QxRestoreCfgException for the user's stop choices; that
    // passes through the model objects to the restore command.
    virtual std::int32_t ReportError(const std::string& text, QxCompositeSettingValue* composite) = 0;
};

namespace QxRestoreReport {
// "<composite name>: Restoring <key>"
std::string RestoringLine(std::string_view objectText, std::string_view key);
// "<object text>: Restoring default value for <setting name>"
std::string RestoringDefaultLine(const DefaultRestoreRequest& request);
// "<object text> - could not reset <setting name>."
std::string CouldNotResetText(const DefaultRestoreRequest& request);

void SetSink(QxRestoreReportSink* sink);
QxRestoreReportSink* Sink();
void ShowRestoring(std::string_view objectText, std::string_view key);
void ShowRestoringDefault(const DefaultRestoreRequest& request);
// Reports a stored value that could not be applied; returns the answer
// (RestoreAllDefaults or RestoreThisDefault).
std::int32_t ReportCouldNotReset(const DefaultRestoreRequest& request);
}  // namespace QxRestoreReport

// Runs one command and keeps a settings-framework exception from leaving it
// (an exception escaping an event handler would end the program): the
// exception is logged and false returned.
template <class F>
bool QxGuardSettingsCommand(const char* command, F&& f);

void QxLogSettingsException(const char* command, const CTarnException& e);

template <class F>
bool QxGuardSettingsCommand(const char* command, F&& f)
{
    try {
        std::forward<F>(f)();
        return true;
    } catch (const CTarnException& e) {
        QxLogSettingsException(command, e);
        return false;
    }
}
