// The settings tree with an in-memory storage that records every call.
#include "app/core/settings.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Keeps the values in a map under section and key, and logs the changing calls in order. Reads are
// not logged, so an expected call list describes what a write did and nothing else.
class RecordingStorage : public QxPersistentSettingStorage {
public:
    struct Call {
        std::string what, section, key, value;
        // Memberwise equality lets a test compare a whole call list with one expectation.
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    std::map<std::pair<std::string, std::string>, std::string> values;
    bool failWrites = false;
    bool available = true;

    bool Clear() override
    {
        calls.push_back({"clear", "", "", ""});
        // Emptying the map means that keys not written again after a clear are gone, as in a
        // rewritten file.
        values.clear();
        return true;
    }
    std::string Read(std::string_view section, std::string_view key) override
    {
        auto it = values.find({std::string(section), std::string(key)});
        // An absent key reads as empty text, so a stored empty text cannot be told from a missing
        // one; Exists below rests on the same rule.
        return it == values.end() ? std::string() : it->second;
    }
    bool Write(std::string_view section, std::string_view key, std::string_view value) override
    {
        // Logged before the failure switch is looked at, so a refused write shows in the calls but
        // leaves the values unchanged.
        calls.push_back({"write", std::string(section), std::string(key), std::string(value)});
        if (failWrites)
            return false;
        values[{std::string(section), std::string(key)}] = value;
        return true;
    }
    bool Exists(std::string_view section, std::string_view key) override { return !Read(section, key).empty(); }
    void SetName(const std::string& name) override
    {
        calls.push_back({"name", "", "", name});
        // The base class keeps the name that GetName returns, so the call has to be passed on
        // after it is logged.
        QxPersistentSettingStorage::SetName(name);
    }
    void BeginUpdate() override { calls.push_back({"begin", "", "", ""}); }
    bool EndUpdate() override
    {
        calls.push_back({"end", "", "", ""});
        return true;
    }
    bool IsAvailable() const override { return available; }
};

// A configuration over a recording storage that it owns.
struct Fixture {
    QxSetupConfiguration config{"", "Application"};
    RecordingStorage* storage = nullptr;
    Fixture()
    {
        auto s = std::make_unique<RecordingStorage>();
        // The raw pointer is taken before ownership moves into the configuration. It stays valid
        // as long as the configuration lives and keeps this storage.
        storage = s.get();
        config.SetStorage(std::move(s));
    }
    QxCompositeSettingValue& root() { return config.Root(); }
};

// Switches the whole process to a locale with a decimal comma for one test. setlocale returns null
// and changes nothing when the locale is not installed, and comma() then reports false. The
// destructor sets "C", the locale a program starts in, not whatever was active before.
class CLocaleGuard {
public:
    CLocaleGuard() { comma_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr; }
    ~CLocaleGuard() { std::setlocale(LC_ALL, "C"); }
    bool comma() const { return comma_; }

private:
    bool comma_ = false;
};

TEST(SettingText, RoundTripsUnderACommaLocale)
{
    CLocaleGuard locale;
    EXPECT_TRUE(locale.comma()) << "de_DE.UTF-8 should exist on every machine";

    using namespace QxSettingText;
    // Written forms.
    EXPECT_EQ(FormatInt(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(FormatShort(-32768), "-32768");
    // Unsigned 32-bit and 16-bit values are written as the signed number with the same bits:
    // 0xFFFFFFFF gives -1, and 32768 as 16 bits gives -32768. Bytes keep their unsigned form.
    EXPECT_EQ(FormatUInt(0xFFFFFFFFu), "-1");
    EXPECT_EQ(FormatUInt(0x80000000u), "-2147483648");
    EXPECT_EQ(FormatUShort(65535), "-1");
    EXPECT_EQ(FormatUShort(32768), "-32768");
    EXPECT_EQ(FormatByte(255), "255");
    EXPECT_EQ(FormatBool(true), "1");
    EXPECT_EQ(FormatFloat(1.5f), "1.500000");
    // Six decimals would turn this into 0.000000, so the short exponent form is written instead.
    EXPECT_EQ(FormatFloat(4e-7f), "4e-07");
    EXPECT_EQ(FormatDouble(0.5), "0.50000000000000000000");
    EXPECT_EQ(FormatDouble(-2.25), "-2.25000000000000000000");
    EXPECT_EQ(FormatDouble(2500000.0), "2500000.00000000000000000000");
    EXPECT_EQ(FormatDouble(1e-21), "1e-21");
    // The rectangle is built as left, top, right, bottom but written as top, bottom, left, right,
    // hence 20,40,10,30.
    EXPECT_EQ(FormatRect({10, 20, 30, 40}), "20,40,10,30");

    // Read back, including hand-written and damaged texts.
    EXPECT_EQ(ParseUInt("-1"), 0xFFFFFFFFu);
    // Both spellings of an unsigned value are accepted, the signed one the program writes and the
    // plain one a person might type.
    EXPECT_EQ(ParseUInt("4294967295"), 0xFFFFFFFFu);
    EXPECT_EQ(ParseUInt("-2147483648"), 0x80000000u);
    EXPECT_EQ(ParseUShort("-1"), 65535);
    EXPECT_EQ(ParseUShort("-32768"), 32768);
    // The number is cut to 16 bits, not clamped: 70000 - 65536 = 4464.
    EXPECT_EQ(ParseShort("70000"), static_cast<std::int16_t>(70000));
    // Cut to 8 bits: 257 - 256 = 1.
    EXPECT_EQ(ParseByte("257"), 1);
    EXPECT_EQ(ParseInt("99999999999999999999999"), -1);  // saturated to 64 bits, low 32 bits kept
    // Parsing stops at the first character that is no digit and keeps what it has; with no leading
    // digits the result is 0.
    EXPECT_EQ(ParseInt("12abc"), 12);
    EXPECT_EQ(ParseInt("abc"), 0);
    EXPECT_TRUE(ParseBool("7"));
    EXPECT_FALSE(ParseBool("0"));
    EXPECT_FALSE(ParseBool("abc"));
    EXPECT_TRUE(ParseBool("4294967296"));  // not 0, though its low 32 bits are
    EXPECT_TRUE(ParseBool("-1"));
    EXPECT_EQ(ParseFloat("0.000000"), 0.0f);
    EXPECT_EQ(ParseFloat("2.5"), 2.5f);  // '.' whatever the locale
    // Floats do clamp: a value beyond the float range becomes the largest float, not infinity.
    EXPECT_EQ(ParseFloat("1e300"), FLT_MAX);
    EXPECT_EQ(ParseDouble("1e-21"), 1e-21);
    EXPECT_EQ(ParseDouble("abc"), 0.0);
    // The fixed decimals of older setups read as they always did.
    EXPECT_EQ(ParseDouble("2.50000000000000000000"), 2.5);
    // This is 0.1 as twenty decimals; the digits after the 1 are the error of the nearest double,
    // so the text leads back to that same double.
    EXPECT_EQ(ParseDouble("0.10000000000000000555"), 0.1);
    EXPECT_EQ(ParseFloat("1.500000"), 1.5f);
    // Comparing with == treats -0.0 and 0.0 as equal, so this line says nothing about the sign;
    // the bitwise test below does.
    EXPECT_EQ(ParseFloat("-0.000000"), 0.0f);

    // Short texts fill from the right: missing numbers count as leading zeros. "1,2,3" therefore
    // reads as 0,1,2,3, and "5" sets just the right edge. Text that is no number gives 0 in its
    // place.
    const std::tuple<const char*, QxRect> rects[] = {
        {"20,40,10,30", {10, 20, 30, 40}},
        {"1,2,3", {2, 0, 3, 1}},  // top 0, bottom 1, left 2, right 3
        {"5", {0, 0, 5, 0}},
        {"", {0, 0, 0, 0}},
        {"-1,-2,-3,-4", {-3, -1, -4, -2}},
        {"a,b,c,d", {0, 0, 0, 0}},
    };
    for (const auto& [text, rect] : rects) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseRect(text), rect);
    }
}

// Every number a float or double leaf can hold reads back as the same value
// (the same bits), the smallest and the largest included, whatever the
// locale: a setup the program writes never holds a value that changed.
TEST(SettingText, FloatAndDoubleValuesReadBackExactly)
{
    CLocaleGuard locale;
    using namespace QxSettingText;
    using DL = std::numeric_limits<double>;
    using FL = std::numeric_limits<float>;
    // Covers the smallest subnormal, the smallest normal and the largest value, fractions with no
    // exact binary form, and both signs of zero.
    for (const double v : {DL::denorm_min(), DL::min(), DL::epsilon(), 0.1, 1.0 / 3.0, 2.5, 1e-30, 1e300, DL::max(),
                           -DL::denorm_min(), -DL::max(), 0.0, -0.0}) {
        SCOPED_TRACE(v);
        const double back = ParseDouble(FormatDouble(v));
        // The bytes are compared because == would accept 0.0 for -0.0.
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << FormatDouble(v);
        // The guard has made the comma the C library's decimal sign, so a comma here would mean
        // that the text depends on the locale.
        EXPECT_EQ(FormatDouble(v).find(','), std::string::npos);
    }
    // 16777217 is 2^24 + 1, which a float cannot hold; the literal itself rounds to 16777216, and
    // that value has to survive.
    for (const float v : {FL::denorm_min(), FL::min(), FL::epsilon(), 0.1f, 1.0f / 3.0f, 4e-7f, 16777217.0f, FL::max(),
                          -FL::denorm_min(), -FL::max(), 0.0f, -0.0f}) {
        SCOPED_TRACE(v);
        const float back = ParseFloat(FormatFloat(v));
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << FormatFloat(v);
    }
    // Through a leaf and a storage as well, for the two keys the largest and
    // smallest values matter to: a unit factor and a vertical position.
    Fixture f;
    auto* units = new QxDoubleSettingValue("Units", &f.root(), DBL_MAX);
    auto* position = new QxFloatSettingValue("VerticalPosition", &f.root(), FLT_MAX);
    for (const auto& [d, fl] : {std::pair{DL::denorm_min(), FL::denorm_min()}, std::pair{DL::max(), FL::max()},
                                std::pair{-DL::max(), -FL::max()}}) {
        // The same two leaves serve every round. Write clears the storage first, so the map copied
        // below holds just this round's texts.
        units->SetValue(d);
        position->SetValue(fl);
        ASSERT_TRUE(f.config.Write());
        // A second tree with its own leaves, given nothing but the stored texts, so the values
        // cannot come from the objects that wrote them.
        Fixture g;
        g.storage->values = f.storage->values;
        auto* unitsBack = new QxDoubleSettingValue("Units", &g.root(), DBL_MAX);
        auto* positionBack = new QxFloatSettingValue("VerticalPosition", &g.root(), FLT_MAX);
        g.config.Read();
        EXPECT_EQ(unitsBack->Value(), d);
        EXPECT_EQ(positionBack->Value(), fl);
        // The placeholders are DBL_MAX and FLT_MAX, the very values of the second round. Equality
        // alone would pass there without a read, so the loaded flag has to show that one took
        // place.
        EXPECT_TRUE(unitsBack->IsLoaded() && positionBack->IsLoaded());
    }
}

// `value` set on a leaf `key` is written as `text`, and that text read into
// a declared leaf gives the same value (the same bits).
template <typename Leaf, typename T>
void ExpectTextAndReadBack(const char* key, T placeholder, T value, const char* text)
{
    // The text identifies the case in a failure message, since this function is called in a loop
    // over many values.
    SCOPED_TRACE(text);
    Fixture f;
    (new Leaf(key, &f.root(), placeholder))->SetValue(value);
    ASSERT_TRUE(f.config.Write());
    // The leaf hangs directly below the root, so its section is the root's own name.
    EXPECT_EQ((f.storage->values[{"Application", key}]), text);
    Fixture g;
    g.storage->values = f.storage->values;
    // The leaf is declared with the placeholder before reading, so a value that equals the
    // placeholder passes on equality alone; the loaded check below closes that gap.
    auto* back = new Leaf(key, &g.root(), placeholder);
    g.config.Read();
    ASSERT_TRUE(back->IsLoaded());
    EXPECT_EQ(std::memcmp(&back->Value(), &value, sizeof value), 0) << back->Value();
}

// The exact text of a float key (six decimals) and a double key (twenty),
// written under a comma locale and read back through a declared tree. A value
// the decimals would change is written in its shortest exact form instead.
TEST(SettingText, FixedDecimalsUnlessTheyWouldChangeTheValue)
{
    CLocaleGuard locale;
    using DL = std::numeric_limits<double>;
    using FL = std::numeric_limits<float>;
    // Fixed text is expected where it reads back to the same bits. The largest double qualifies
    // because its whole integer part is written out. 5e-6f does not: twenty decimals leave 15
    // significant digits after five leading zeros, while its exact short form needs 16.
    const struct {
        double value;
        const char* text;
    } doubles[] = {
        {0.125, "0.12500000000000000000"},
        {3.25, "3.25000000000000000000"},
        {-0.0005, "-0.00050000000000000001"},
        {2.5, "2.50000000000000000000"},
        {0.1, "0.10000000000000000555"},
        {-0.0, "-0.00000000000000000000"},
        {1e-300, "1e-300"},                                     // a unit factor that twenty decimals would make 0
        {static_cast<double>(5e-6f), "4.999999873689376e-06"},  // a time base kept as a float
        {DL::min(), "2.2250738585072014e-308"},
        {DL::denorm_min(), "5e-324"},
        {DL::max(),
         "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895586327668781"
         "7154045895351438246423432132688946418276846754670353751698604991057655128207624549009038932894407586"
         "8508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184"
         "124858368.00000000000000000000"},
        {-DL::max(),
         "-179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878"
         "1715404589535143824642343213268894641827684675467035375169860499105765512820762454900903893289440758"
         "6850845513394230458323690322294816580855933212334827479782620414472316873817718091929988125040402618"
         "4124858368.00000000000000000000"},
    };
    // The same rule with six decimals. 0.123456789f would come out as 0.123457, a different float,
    // so its eight-digit short form is expected.
    const struct {
        float value;
        const char* text;
    } floats[] = {
        {0.125f, "0.125000"},
        {3.25f, "3.250000"},
        {-0.0005f, "-0.000500"},
        {2.5f, "2.500000"},
        {-0.0f, "-0.000000"},
        {4e-7f, "4e-07"},              // six decimals would make it 0
        {0.123456789f, "0.12345679"},  // six decimals would round it
        {FL::min(), "1.1754944e-38"},
        {FL::denorm_min(), "1e-45"},
        {FL::max(), "340282346638528859811704183484516925440.000000"},
        {-FL::max(), "-340282346638528859811704183484516925440.000000"},
    };
    // The placeholders are the values that the two keys use as their defaults elsewhere in these
    // tests.
    for (const auto& c : doubles)
        ExpectTextAndReadBack<QxDoubleSettingValue>("Units", DBL_MAX, c.value, c.text);
    for (const auto& c : floats)
        ExpectTextAndReadBack<QxFloatSettingValue>("VerticalPosition", FLT_MAX, c.value, c.text);
}

TEST(SettingsTree, PathsFlagsAndDeclarationOrder)
{
    Fixture f;
    // Constructing a setting with a parent enters it in that parent, so the order of these lines
    // is the order of the children.
    auto* common = new QxCompositeSettingValue("Common", &f.root());
    auto* system = new QxCompositeSettingValue("System 00", &f.root());
    auto* channel = new QxCompositeSettingValue("Channel 03", system);
    auto* cond = new QxCompositeSettingValue("StartCond", channel);
    auto* level = new QxIntSettingValue("Level", cond, 0x7fffffff);
    auto* unset = new QxStringSettingValue("Name", common, "");

    EXPECT_EQ(f.root().GetPath(), "Application");
    EXPECT_EQ(common->GetPath(), "Application\\Common");
    EXPECT_EQ(cond->GetPath(), "Application\\System 00\\Channel 03\\StartCond");
    EXPECT_EQ(level->GetParent(), cond);
    // Index 1 is the second child declared under the root.
    EXPECT_EQ(f.root().GetAt(1), system);

    // A root with an empty name gives its children bare paths.
    QxCompositeSettingValue anonymous("", nullptr);
    auto* child = new QxCompositeSettingValue("AutoSave", &anonymous);
    EXPECT_EQ(child->GetPath(), "AutoSave");

    // Declaring leaves with defaults does not count as setting them.
    EXPECT_FALSE(f.root().IsSet());
    // Setting one leaf raises the set flag on each composite above it up to the root, which is how
    // a write can find the branch. The sibling branch and the loaded flag stay untouched.
    level->SetValue(std::int32_t{5});
    EXPECT_TRUE(level->IsSet() && cond->IsSet() && channel->IsSet() && system->IsSet() && f.root().IsSet());
    EXPECT_FALSE(common->IsSet());
    EXPECT_FALSE(unset->IsSet());
    EXPECT_FALSE(level->IsLoaded());

    // Marking a leaf as loaded raises both flags, again up to the root, so a loaded value also
    // counts as set.
    unset->MarkLoaded();
    EXPECT_TRUE(unset->IsLoaded() && unset->IsSet() && common->IsLoaded() && common->IsSet() && f.root().IsLoaded());
    // This branch was set by hand and not read, so it stays unloaded although the root above it
    // now is.
    EXPECT_FALSE(system->IsLoaded());
}

TEST(SettingsTree, WriteVisitsOnlySetBranchesInDeclarationOrder)
{
    Fixture f;
    auto* common = new QxCompositeSettingValue("Common", &f.root());
    auto* empty = new QxCompositeSettingValue("System 01", &f.root());
    new QxIntSettingValue("Unset", empty, 0x7fffffff);
    auto* b = new QxBoolSettingValue("SmartTabs", common, false);
    auto* s = new QxStringSettingValue("DefaultLoadPath", common, "");
    auto* count = new QxIntSettingValue("SystemCount", &f.root(), 0);
    // The values are set in the reverse of their declaration order, so the expected list shows
    // which of the two orders decides.
    count->SetValue(std::int32_t{2});
    s->SetValue("C:\\data");
    b->SetValue(true);

    EXPECT_TRUE(f.config.Write());
    using C = RecordingStorage::Call;
    // The clear lies inside the update bracket, after begin and before the first write. Common
    // precedes SystemCount because it was declared first, and System 01 is missing because nothing
    // in it was set.
    const std::vector<C> expected = {
        {"begin", "", "", ""},
        {"clear", "", "", ""},
        {"write", "Application\\Common", "SmartTabs", "1"},
        {"write", "Application\\Common", "DefaultLoadPath", "C:\\data"},
        {"write", "Application", "SystemCount", "2"},
        {"end", "", "", ""},
    };
    EXPECT_EQ(f.storage->calls, expected);  // registry form: no signature, no unset section
}

TEST(SettingsTree, NothingSetStillClearsAndSignsAFile)
{
    Fixture f;
    new QxIntSettingValue("SystemCount", &f.root(), 0);
    // The storage now has a name, and that is what brings in the signature line; the previous test
    // wrote without one and expects none.
    f.storage->SetName("/tmp/x.ini");
    // Drops the logged name call, so the expectation starts with the write itself.
    f.storage->calls.clear();
    EXPECT_TRUE(f.config.Write());
    using C = RecordingStorage::Call;
    // The signature has its own section outside the Application tree and is written although no
    // setting has a value.
    const std::vector<C> expected = {
        {"begin", "", "", ""},
        {"clear", "", "", ""},
        {"write", "Tarnwell", "Signature", "Quillscan"},
        {"end", "", "", ""},
    };
    EXPECT_EQ(f.storage->calls, expected);
}

TEST(SettingsTree, WriteToAnotherFileRestoresTheStorageName)
{
    Fixture f;
    f.storage->SetName("/own.asf");
    f.storage->calls.clear();
    EXPECT_TRUE(f.config.Write(std::string("/other.ini")));
    // The other name has to be in place before anything is cleared or written, and the old one
    // returns as the very last call, after the update has ended.
    EXPECT_EQ(f.storage->calls.front(), (RecordingStorage::Call{"name", "", "", "/other.ini"}));
    EXPECT_EQ(f.storage->calls.back(), (RecordingStorage::Call{"name", "", "", "/own.asf"}));
    EXPECT_EQ(f.storage->GetName(), "/own.asf");

    // With keepName the storage stays on the file just read; a read without it, as below, goes
    // back to the name in force before that call, which is now /third.ini and not /own.asf.
    f.config.Read(std::string("/third.ini"), /*keepName=*/true);
    EXPECT_EQ(f.storage->GetName(), "/third.ini");
    f.config.Read(std::string("/fourth.ini"));
    EXPECT_EQ(f.storage->GetName(), "/third.ini");
}

TEST(SettingsTree, AFailedStorageWriteIsReported)
{
    Fixture f;
    auto* v = new QxIntSettingValue("SystemCount", &f.root(), 0);
    v->SetValue(std::int32_t{1});
    // EndUpdate still reports success, so the false result must come from the refused write.
    f.storage->failWrites = true;
    EXPECT_FALSE(f.config.Write());
}

TEST(SettingsTree, ReadTakesPresentValuesAndKeepsDefaultsOfAbsentOnes)
{
    Fixture f;
    auto* system = new QxCompositeSettingValue("System 00", &f.root());
    auto* card = new QxCompositeSettingValue("Card", system);
    auto* rate = new QxDoubleSettingValue("SampleRate", card, DBL_MAX);
    auto* name = new QxStringSettingValue("CardName", system, "default");
    auto* rect = new QxRectSettingValue("Window", system, QxRect{1, 2, 3, 4});
    auto* color = new QxUIntSettingValue("Color", system, 0xFFFFFFFFu);
    // A second system with no stored values shows that the loaded flag climbs from a leaf to its
    // ancestors but does not spread to their siblings.
    auto* other = new QxCompositeSettingValue("System 01", &f.root());
    auto* otherName = new QxStringSettingValue("CardName", other, "");

    // The storage is filled directly, with the full section paths and the text forms that a write
    // would produce.
    f.storage->values[{"Application\\System 00\\Card", "SampleRate"}] = "2500000.00000000000000000000";
    f.storage->values[{"Application\\System 00", "CardName"}] = "";  // empty means absent
    f.storage->values[{"Application\\System 00", "Window"}] = "20,40,10,30";
    f.config.Read();

    double d = 0;
    rate->GetValue(d);
    EXPECT_EQ(d, 2500000.0);
    // One value found is enough to mark the card, the system and the root as loaded.
    EXPECT_TRUE(rate->IsLoaded() && card->IsLoaded() && system->IsLoaded() && f.root().IsLoaded());
    EXPECT_TRUE(rate->IsSet());  // read values are written again
    std::string n;
    name->GetValue(n);
    EXPECT_EQ(n, "default");
    EXPECT_FALSE(name->IsLoaded());
    QxRect r;
    rect->GetValue(r);
    // The stored text gives top 20, bottom 40, left 10 and right 30, which is this rectangle in
    // left, top, right, bottom order.
    EXPECT_EQ(r, (QxRect{10, 20, 30, 40}));
    EXPECT_FALSE(color->IsLoaded());
    EXPECT_FALSE(other->IsLoaded());
    EXPECT_FALSE(otherName->IsSet());
}

TEST(SettingsTree, AMissingFileRaisesNoLoadedFlag)
{
    Fixture f;
    auto* v = new QxIntSettingValue("SystemCount", &f.root(), 3);
    // A value is present on purpose: if the read ignored that the storage is unavailable, 5 would
    // replace the default 3 below.
    f.storage->values[{"Application", "SystemCount"}] = "5";
    f.storage->SetName("/missing.ini");
    f.storage->available = false;
    f.config.Read();
    std::int32_t n = 0;
    v->GetValue(n);
    EXPECT_EQ(n, 3);
    EXPECT_FALSE(f.root().IsLoaded());
}

TEST(SettingsTree, MisuseRaisesTheFrameworkExceptions)
{
    Fixture f;
    auto* comp = new QxCompositeSettingValue("Common", &f.root());
    auto* i = new QxIntSettingValue("N", comp, 0);
    auto* s = new QxStringSettingValue("S", comp, "");
    QxBaseSettingValue* base = i;

    // Turns a framework exception into its code, and a call that throws nothing into 0. Exceptions
    // of other types pass through and fail the test.
    const auto code = [](auto&& fn) -> std::int32_t {
        try {
            fn();
        } catch (const CTarnException& e) {
            return e.GetCode();
        }
        return 0;
    };
    double d;
    std::int32_t n;
    QxRect r;
    // Code 30 is raised when the type asked for is not the leaf's own, for reading and for
    // writing, with no conversion between numbers. Composites hold no value and answer the same
    // way for the types tried here.
    EXPECT_EQ(code([&] { base->GetValue(d); }), 30);
    EXPECT_EQ(code([&] { base->SetValue(1.5); }), 30);
    EXPECT_EQ(code([&] { s->SetValue(std::int32_t{1}); }), 30);
    EXPECT_EQ(code([&] { comp->GetValue(n); }), 30);
    EXPECT_EQ(code([&] { comp->SetValue(QxRect{}); }), 30);
    EXPECT_EQ(code([&] { f.root().GetValue(r); }), 30);
    EXPECT_EQ(code([&] { base->GetValue(n); }), 0);
    // Lookup treats an undeclared name as an error with code 10.
    EXPECT_EQ(code([&] { f.root().Lookup("Undeclared"); }), 10);

    // A duplicate sibling is refused and nothing dangles in the parent.
    EXPECT_EQ(code([&] { new QxIntSettingValue("N", comp, 0); }), 12);
    EXPECT_EQ(comp->GetCount(), 2);
    EXPECT_EQ(comp->Lookup("N"), i);

    // A leaf is no parent.
    try {
        new QxIntSettingValue("X", i, 0);
        FAIL();
    } catch (const CTarnSettingException& e) {
        EXPECT_EQ(e.GetCode(), 32);
        EXPECT_EQ(e.GetMessage(), "QxBaseSetting Parent Application\\Common\\N is not a composite setting\n");
    }
    // The failed attempt to nest under a leaf has not disturbed the leaf's own parent.
    EXPECT_EQ(comp->GetCount(), 2);
}

TEST(SettingsTree, GuardKeepsFrameworkExceptionsInsideACommand)
{
    Fixture f;
    // The guard catches the exception and returns false, so a failing command does not reach the
    // caller as a throw; a body that finishes gives true.
    EXPECT_FALSE(QxGuardSettingsCommand("Restore", [&] { f.root().Lookup("Missing"); }));
    EXPECT_TRUE(QxGuardSettingsCommand("Save", [] {}));
}

class RecordingSink : public QxRestoreReportSink {
public:
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, QxCompositeSettingValue*>> errors;
    // Chosen to differ from the answer given without a sink, so the test can tell that the reply
    // came from here.
    std::int32_t answer = RestoreAllDefaults;
    void ShowProgress(const std::string& line) override { lines.push_back(line); }
    std::int32_t ReportError(const std::string& text, QxCompositeSettingValue* c) override
    {
        // The composite is kept as the pointer received, which lets the test check that the
        // request's own object was handed through.
        errors.emplace_back(text, c);
        return answer;
    }
};

TEST(RestoreReport, ProgressLinesAndCouldNotReset)
{
    QxCompositeSettingValue trace("Trace 05", nullptr);
    // The group and the key supply the words of the messages, and the composite travels along for
    // the error report.
    DefaultRestoreRequest req{"Trace 05", "PenWidth", &trace, 3};

    // Without a sink, errors answer "restore this default" and nothing shows.
    QxRestoreReport::SetSink(nullptr);
    EXPECT_EQ(QxRestoreReport::ReportCouldNotReset(req), QxRestoreReportSink::RestoreThisDefault);

    RecordingSink sink;
    QxRestoreReport::SetSink(&sink);
    QxRestoreReport::ShowRestoring("Trace 05", "PenWidth");
    QxRestoreReport::ShowRestoringDefault(req);
    EXPECT_EQ(QxRestoreReport::ReportCouldNotReset(req), QxRestoreReportSink::RestoreAllDefaults);
    // The sink is a local object, so it has to be taken out before it goes out of scope; a later
    // report would otherwise use a destroyed sink.
    QxRestoreReport::SetSink(nullptr);

    // Two lines for two progress calls: the error report adds none of its own.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Trace 05: Restoring PenWidth",
                                                    "Trace 05: Restoring default value for PenWidth"}));
    // The report made before the sink was installed is not delivered afterwards, so one error is
    // expected and not two.
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_EQ(sink.errors[0].first, "Trace 05 - could not reset PenWidth.");
    EXPECT_EQ(sink.errors[0].second, &trace);
}

}  // namespace
