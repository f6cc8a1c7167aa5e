// Parameter files: the codec, and the writer over real buffers.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "components/buffers/wfpwriter.h"
#include "components/include/bufcore_measure.h"
#include "components/wfpfile/wfpfile.h"
#include "platform/text/text.h"
#include "tests/components/measure/buffer_fixture.h"
#include "tests/support/test_home.h"

using measure_test::makeBuffer;
using measure_test::squareWave;
using measure_test::trapezoid;
using qx::ComPtr;
using qx::Variant;

namespace {

// A file that cannot be opened gives an empty vector, not an error, because the iterator over a
// closed stream buffer is at its end from the start. Binary mode keeps every byte as stored.
std::vector<std::uint8_t> fileBytes(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Cookie 0 fetches the first range, which must already exist; any other cookie calls Add. Keep the
// returned pointer instead of asking again with the same cookie, since that would issue a second
// Add.
ComPtr<IRange> range(ITarnBuffer* b, LONG cookie)
{
    ComPtr<IRanges> rs;
    b->get_Ranges(rs.put());
    ComPtr<IRange> r;
    if (cookie == 0)
        rs->get_Item(1, r.put());
    else
        rs->Add(cookie, 0, 0, r.put());
    return r;
}

// The ASSERT returns from this helper only, so the calling test runs on with the parameter
// unchecked. The failure message shows the first UTF-16 unit of the name as a number.
void check(IRange* r, const char16_t* name, LONG value = 1)
{
    const auto p = measure_test::param(r, name);
    ASSERT_TRUE(p) << static_cast<int>(name[0]);
    p->put_Checked(value);
}

// Items are numbered from 1, and any nonzero Checked value counts as one.
LONG checkedCount(IRange* r)
{
    ComPtr<ITarnParameters> ps;
    r->get_Parameters(ps.put());
    LONG n = 0, count = 0;
    ps->get_Count(&count);
    for (LONG i = 1; i <= count; ++i) {
        ComPtr<ITarnParameter> p;
        ps->get_Item(Variant::i4(i), p.put());
        LONG c = 0;
        p->get_Checked(&c);
        n += c != 0;
    }
    return n;
}

// The size on disk is kept beside the decoded header and entries, so a test can also catch surplus
// bytes that decoding would not reveal.
struct ReadBack {
    wfp::Header h;
    std::vector<wfp::Entry> e;
    std::size_t bytes = 0;
};

// EXPECT is used because ASSERT cannot return from a function with a result. After a failed read
// the caller still gets a ReadBack, so tests assert the entry count before indexing.
ReadBack readBack(const std::filesystem::path& p)
{
    ReadBack r;
    EXPECT_TRUE(wfp::readFile(p, r.h, r.e)) << p;
    r.bytes = fileBytes(p).size();
    return r;
}

}  // namespace

TEST(WfpCodec, RoundTripsAndBoundedTexts)
{
    wfp::Header h;
    h.name = std::string(32, 'N');  // fills the field: no terminator
    h.fileName = "/data/trace.sig";
    // The third value is the day of the week, not the day of the month: the 1 returns as dayOfWeek
    // below, and the last value, 250, as millis.
    h.time = {2026, 12, 1, 14, 5, 17, 9, 250};
    h.records = 2;
    h.parameters = 3;
    h.valuesPerRecord = 1;
    std::array<std::uint8_t, wfp::kHeaderSize> raw{};
    wfp::encodeHeader(h, raw);
    // Numbers are stored low byte first: 0x4C + 0x01 * 256 = 76 + 256 = 332, the header's own
    // size.
    EXPECT_EQ(raw[0], 0x4C);  // 332
    EXPECT_EQ(raw[1], 0x01);
    EXPECT_EQ(raw[8], 1);
    // The name field takes bytes 12 to 43. With 32 characters it has no terminator, and the file
    // name follows directly at 44, so a reader without a bound would run the two together.
    EXPECT_EQ(raw[12 + 31], 'N');
    EXPECT_EQ(raw[44], '/');
    EXPECT_EQ(raw[300], 0xEA);  // 2026 = 0x07EA
    EXPECT_EQ(raw[301], 0x07);
    // The three counts differ (2, 3, 1), so two swapped fields would show here.
    EXPECT_EQ(raw[316], 2);
    EXPECT_EQ(raw[320], 3);
    EXPECT_EQ(raw[324], 1);
    wfp::Header back;
    ASSERT_TRUE(wfp::decodeHeader(raw, back));
    EXPECT_EQ(back.name, h.name);  // read with its bound, never past the field
    EXPECT_EQ(back.fileName, h.fileName);
    EXPECT_EQ(back.time.millis, 250);
    EXPECT_EQ(back.time.dayOfWeek, 1);
    // One byte short of the 332-byte header is already refused.
    EXPECT_FALSE(wfp::decodeHeader(std::span<const std::uint8_t>(raw.data(), 331), back));

    // The first two cases hold the same bytes and differ only in kind, which alone decides between
    // -2 and 4294967294. Bytes not listed are zero. A kind without a known number type must give
    // no value, not 0.
    struct Case {
        std::uint32_t kind;
        std::array<std::uint8_t, 8> value;
        std::optional<double> want;
    } cases[] = {
        {wfp::kKindInt32, {0xFE, 0xFF, 0xFF, 0xFF}, -2.0}, {wfp::kKindUInt32, {0xFE, 0xFF, 0xFF, 0xFF}, 4294967294.0},
        {wfp::kKindFloat, {0x00, 0x00, 0xC0, 0x3F}, 1.5},  {wfp::kKindDouble, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, 1.5},
        {wfp::kKindOther, {1, 2, 3}, std::nullopt},
    };
    for (const Case& c : cases) {
        wfp::Entry e;
        e.kind = c.kind;
        e.value = c.value;
        e.name = "Period";
        // The micro sign is the single byte 0xB5, not the two bytes of UTF-8; the unit field has
        // only 8 bytes, from offset 48 to the entry's end at 56.
        e.unit = "\xB5V";
        std::array<std::uint8_t, wfp::kEntrySize> er{};
        wfp::encodeEntry(e, er);
        wfp::Entry d;
        ASSERT_TRUE(wfp::decodeEntry(er, d));
        EXPECT_EQ(d.number(), c.want) << c.kind;
        EXPECT_EQ(d.unit, "\xB5V");
        EXPECT_EQ(er[48], 0xB5);
    }
    wfp::Entry full;
    full.name = std::string(40, 'p');  // cut to the field
    full.unit = "12345678";
    std::array<std::uint8_t, wfp::kEntrySize> er{};
    // A 40-character name loses its last 8 characters, while an 8-character unit just fits without
    // a terminator. Neither may spill into the neighbouring field.
    wfp::encodeEntry(full, er);
    wfp::Entry d;
    wfp::decodeEntry(er, d);
    EXPECT_EQ(d.name, std::string(32, 'p'));
    EXPECT_EQ(d.unit, "12345678");

    EXPECT_EQ(wfp::entryBlockBytes(2, 3, 4), 2u * 3 * 4 * 56);
    // The product of the three counts is near 2^96. Unchecked 64-bit arithmetic would wrap and
    // could pass off a huge block as a small one.
    EXPECT_FALSE(wfp::entryBlockBytes(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu));
    // Here 2^40 entries of 56 bytes still fit in 64 bits, so this refusal comes from a size limit
    // and not from overflow.
    EXPECT_FALSE(wfp::entryBlockBytes(1, 1u << 20, 1u << 20));
}

TEST(WfpCodec, FileRoundTripAndShortFiles)
{
    const auto dir = qxtest::freshDir("wfpcodec");
    wfp::Header h;
    h.name = "ch1";
    h.records = 1;
    h.parameters = 2;
    h.valuesPerRecord = 2;
    // The entry count must match the header: 1 record * 2 parameters * 2 values = 4.
    std::vector<wfp::Entry> entries(4);
    for (int i = 0; i < 4; ++i) {
        entries[static_cast<std::size_t>(i)].setDouble(i * 0.5);
        entries[static_cast<std::size_t>(i)].name = "p" + std::to_string(i);
    }
    const auto path = dir / "a.wfp";
    ASSERT_TRUE(wfp::writeFile(path, h, entries));
    wfp::Header rh;
    std::vector<wfp::Entry> re;
    ASSERT_TRUE(wfp::readFile(path, rh, re));
    ASSERT_EQ(re.size(), 4u);
    EXPECT_EQ(re[3].number(), 1.5);
    EXPECT_EQ(re[2].name, "p2");
    EXPECT_EQ(std::filesystem::file_size(path), 332u + 4 * 56);
    // The same bytes decoded in memory give the same.
    {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        wfp::Header mh;
        std::vector<wfp::Entry> me;
        ASSERT_TRUE(wfp::decodeFile(bytes, mh, me));
        ASSERT_EQ(me.size(), 4u);
        EXPECT_EQ(me[3].number(), 1.5);
        // These 500 bytes hold three whole entries, yet the list filled by the call before must
        // come back empty: decoding gives all entries or none.
        EXPECT_FALSE(wfp::decodeFile(std::span(bytes).first(332 + 3 * 56), mh, me));
        EXPECT_TRUE(me.empty());
    }

    // A header that announces more entries than the file holds.
    std::filesystem::resize_file(path, 332 + 3 * 56);
    EXPECT_FALSE(wfp::readFile(path, rh, re));
    EXPECT_TRUE(re.empty());
    // Now even the header is incomplete.
    std::filesystem::resize_file(path, 100);
    EXPECT_FALSE(wfp::readFile(path, rh, re));
    // The writer does not create a missing directory. The next two calls give a path ending in a
    // separator and an empty path, neither of which names a file.
    EXPECT_FALSE(wfp::writeFile(dir / "missing" / "b.wfp", h, entries));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_FALSE(wfp::writeFile(dir / "", h, entries));
    EXPECT_FALSE(wfp::writeFile({}, h, entries));
    // Anything but a regular file is refused at once: a FIFO is never waited on.
    const auto fifo = dir / "fifo.wfp";
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opened
    // before checking the type would hang the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(wfp::readFile(fifo, rh, re));
    EXPECT_FALSE(wfp::readFile(dir, rh, re));

    // A leaf name at the file-system limit is written, and nothing is left
    // beside it; the file gets the mode an ordinary create gives.
    const auto longDir = qxtest::freshDir("wfplong");
    // 251 + 4 = 255 characters, the usual limit for one name. A working file named by adding a
    // suffix to this name would be too long to create.
    const auto longPath = longDir / (std::string(251, 'w') + ".wfp");
    // With this mask an ordinary create gives 0666 & ~0002 = 0664. The mask belongs to the whole
    // process, so it is put back before the ASSERT, which could otherwise leave it changed for
    // later tests.
    const mode_t oldMask = ::umask(002);
    const bool written = wfp::writeFile(longPath, h, entries);
    ::umask(oldMask);
    ASSERT_TRUE(written);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(longDir), std::filesystem::directory_iterator()), 1);
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(longPath).permissions() & perms::all,
              perms::owner_read | perms::owner_write | perms::group_read | perms::group_write | perms::others_read);
    ASSERT_TRUE(wfp::readFile(longPath, rh, re));
    EXPECT_EQ(re.size(), 4u);
}

TEST(WfpWriter, FileNames)
{
    // Only a final .sig is replaced: a.wfp.sig keeps its inner .wfp, and a.sig.txt gets the new
    // ending appended. The dot in dir.v2 belongs to the directory and does not count as an
    // extension.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"trace.sig", u"trace.wfp"},     {u"trace", u"trace.wfp"},     {u"trace.wfp", u"trace.wfp"},
        {u"a.sig.txt", u"a.sig.txt.wfp"}, {u"a.wfp.sig", u"a.wfp.wfp"}, {u"dir.v2/x", u"dir.v2/x.wfp"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(bufcore::parameterFileName(in), std::u16string(want));
}

TEST(WfpWriter, EventsOfOneRecord)
{
    // Values go through their printed texts: a comma-decimal locale must not change them.
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8")) << "scripts/setup generates de_DE.UTF-8";
    // The locale is process-wide, so the destructor resets it on every return, including one from
    // a failed ASSERT.
    struct RestoreLocale {
        ~RestoreLocale() { std::setlocale(LC_ALL, "C"); }
    } restoreLocale;
    const auto dir = qxtest::freshDir("wfpevents");
    auto b = makeBuffer({trapezoid({10, 10, 10, 10})});
    b->put_Name(qx::Bstr(u"0123456789abcdef0123456789ABCDEF").get());  // 32 characters
    b->put_TMB(1);
    b->put_TMBEventCount(3);
    b->put_TimeStampInc(1e-6);
    std::intptr_t tmb = 0;
    ASSERT_EQ(b->get_TMBData(&tmb), S_OK);
    const std::uint32_t stamps[] = {100, 0, 2600, 0, 5100, 0};  // low, high per event
    // The stamps are copied straight into the buffer's own memory: three events of two 32-bit
    // words, 24 bytes. The event count therefore has to be set before the address is fetched.
    std::memcpy(reinterpret_cast<void*>(tmb), stamps, sizeof stamps);
    auto r2 = range(b.get(), 5);
    // TimeStamp is checked before Period on purpose of order: the file must list them the other
    // way round, by collection and not by time of checking.
    check(r2.get(), u"TimeStamp");
    check(r2.get(), u"Period");

    const auto sig = (dir / "trace.sig").u16string();
    ASSERT_EQ(bufcore::WriteParameterFile(b.get(), qx::Bstr(sig).get()), S_OK);
    const auto rb = readBack(dir / "trace.wfp");
    // 1 record * 2 parameters * 3 events = 6 entries, so 332 + 336 = 668 bytes.
    EXPECT_EQ(rb.bytes, 332u + 6 * 56);
    EXPECT_EQ(rb.h.records, 1u);
    EXPECT_EQ(rb.h.parameters, 2u);
    EXPECT_EQ(rb.h.valuesPerRecord, 3u);
    EXPECT_EQ(rb.h.reserved328, 0u);
    EXPECT_EQ(rb.h.name, "0123456789abcdef0123456789ABCDEF");
    // The header keeps the path as passed in, with .sig, and not the name of the file written.
    EXPECT_EQ(rb.h.fileName, qx::utf16ToUtf8(sig));
    ASSERT_EQ(rb.e.size(), 6u);
    // Event by event, parameters in collection order (Period before TimeStamp).
    const double stampMs[] = {0, 2.5, 5};
    // Stamps count from the first event: (2600 - 100) * 1e-6 s = 2.5 ms and (5100 - 100) * 1e-6 s
    // = 5 ms. Number and unit belong together, as the stored number is already scaled to its
    // prefix; zero has none.
    for (int ev = 0; ev < 3; ++ev) {
        const wfp::Entry& period = rb.e[static_cast<std::size_t>(2 * ev)];
        const wfp::Entry& stamp = rb.e[static_cast<std::size_t>(2 * ev + 1)];
        EXPECT_EQ(period.name, "Period");
        EXPECT_EQ(period.kind, wfp::kKindDouble);
        EXPECT_EQ(period.number(), 40.0);
        EXPECT_EQ(period.unit, "S");
        EXPECT_EQ(stamp.name, "TimeStamp");
        EXPECT_EQ(stamp.number(), stampMs[ev]) << ev;
        EXPECT_EQ(stamp.unit, ev == 0 ? "S" : "mS");
    }
    // Range 1 keeps the union of the checks.
    EXPECT_EQ(checkedCount(range(b.get(), 0).get()), 2);
}

TEST(WfpWriter, RecordsFailuresAndIntegers)
{
    const auto dir = qxtest::freshDir("wfprecords");
    auto b = makeBuffer({squareWave(11, 10), squareWave(5, 22), squareWave(11, 10), std::vector<double>(110, 0.0)});
    b->put_TMBEventCount(3);  // ignored with several records
    // Record 2 is neither the first nor the last, so a writer that leaves the buffer where its
    // loop began or ended is caught below.
    b->put_CurrentRecord(2);
    b->InUnits(qx::Bstr(u"V").get(), 1e-9);
    auto r2 = range(b.get(), 5);
    check(r2.get(), u"Top");
    check(r2.get(), u"Period");
    check(r2.get(), u"NumCycles");
    auto r1 = range(b.get(), 0);
    ASSERT_EQ(bufcore::WriteParameterFile(b.get(), qx::Bstr((dir / "trace").u16string()).get()), S_OK);
    LONG current = -1;
    b->get_CurrentRecord(&current);
    EXPECT_EQ(current, 2);
    // Preset to the other method, so the check fails if the getter writes nothing as well as if
    // the histogram method was left in place.
    CalculateRefMethod method = crmHistogram;
    r1->get_CalculateReferencesMethod(&method);
    EXPECT_EQ(method, crmMinMax);

    const auto rb = readBack(dir / "trace.wfp");
    EXPECT_EQ(rb.h.records, 4u);
    EXPECT_EQ(rb.h.valuesPerRecord, 1u);
    ASSERT_EQ(rb.e.size(), 12u);
    const auto raw = fileBytes(dir / "trace.wfp");
    const std::int32_t cycles[] = {4, 1, 4, 0};
    for (int rec = 0; rec < 4; ++rec) {
        // Each record holds three entries in the order Top, Period, NumCycles. For record 1 the
        // base is 3, and its NumCycles entry starts at 332 + 5 * 56 = 612.
        const std::size_t base = static_cast<std::size_t>(rec) * 3;
        // Top with the histogram references, printed in µV.
        EXPECT_EQ(rb.e[base].unit, rec == 3 ? "V" : "\xB5V") << rec;
        // NumCycles is an integer: kind 8, bytes 12-15 zero.
        const std::size_t off = 332 + (base + 2) * 56;
        EXPECT_EQ(rb.e[base + 2].kind, wfp::kKindInt32);
        EXPECT_EQ(rb.e[base + 2].number(), cycles[rec]) << rec;
        // The value field is bytes 8 to 15 of an entry; a 32-bit integer fills only the first
        // half, and the rest must not carry leftovers.
        EXPECT_EQ(raw[off + 12] | raw[off + 13] | raw[off + 14] | raw[off + 15], 0);
    }
    // The flat record has no period: the failure marker, not 0, and no unit.
    const wfp::Entry& failed = rb.e[3 * 3 + 1];
    EXPECT_EQ(failed.kind, wfp::kKindDouble);
    const std::uint8_t marker[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x7F};
    // Entry 10 starts at 332 + 560 = 892 and its value at 900. Comparing raw bytes pins the exact
    // marker, independent of the decoder.
    EXPECT_EQ(std::memcmp(raw.data() + 332 + (3 * 3 + 1) * 56 + 8, marker, 8), 0);
    EXPECT_EQ(failed.unit, "");
    EXPECT_EQ(raw[332 + (3 * 3 + 1) * 56 + 48], 0);
}

TEST(WfpWriter, NothingChosenAndFailedRecordSwitch)
{
    const auto dir = qxtest::freshDir("wfpnone");
    auto b = makeBuffer({squareWave(11, 10), squareWave(11, 10)});
    auto r1 = range(b.get(), 0);
    check(r1.get(), u"Mean");  // range 1's own checks do not count
    // No file name: refused before anything is touched.
    EXPECT_EQ(bufcore::WriteParameterFile(b.get(), nullptr), E_INVALIDARG);
    // The refused call left the check alone, whereas the S_FALSE call below clears it: range 1
    // takes over the checks of the other ranges, and there are none.
    EXPECT_EQ(checkedCount(r1.get()), 1);
    const auto sig = (dir / "t.sig").u16string();
    // S_FALSE also passes a SUCCEEDED test, so a caller must compare with S_OK to know that a file
    // was written.
    EXPECT_EQ(bufcore::WriteParameterFile(b.get(), qx::Bstr(sig).get()), S_FALSE);
    EXPECT_FALSE(std::filesystem::exists(dir / "t.wfp"));
    EXPECT_EQ(checkedCount(r1.get()), 0);

    auto r2 = range(b.get(), 3);
    check(r2.get(), u"Mean");
    EXPECT_EQ(bufcore::WriteParameterFile(b.get(), qx::Bstr(sig).get()), S_OK);
    EXPECT_TRUE(std::filesystem::exists(dir / "t.wfp"));
    b->put_CurrentRecord(1);
    bufcore::WfpWriteHooks hooks;
    // The hook really switches to record 0 but refuses record 1, which is also the record to
    // return to. If the writer has moved to 0, it can only get back to 1 by a call that does not
    // go through this hook.
    hooks.setRecord = [](ITarnBuffer* buf, LONG rec) { return rec == 1 ? E_FAIL : buf->put_CurrentRecord(rec); };
    // The earlier successful call left this file; without removing it, the check for no file after
    // the failure would mean nothing.
    std::filesystem::remove(dir / "t.wfp");
    EXPECT_EQ(bufcore::WriteParameterFile(b.get(), qx::Bstr(sig).get(), hooks), E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(dir / "t.wfp"));
    LONG current = -1;
    b->get_CurrentRecord(&current);
    EXPECT_EQ(current, 1);
    CalculateRefMethod method = crmHistogram;
    r1->get_CalculateReferencesMethod(&method);
    EXPECT_EQ(method, crmMinMax);
}

TEST(WfpWriter, OversizedEntryBlockIsRefused)
{
    // One record with a driver-given event count of 2^32 - 1: the entry
    // block would need hundreds of gigabytes. Refused, no file, range 1's
    // method given back.
    const auto dir = qxtest::freshDir("wfpbig");
    auto b = makeBuffer({squareWave(11, 10)});
    b->put_TMBEventCount(0xFFFFFFFFu);  // no time-stamp memory, only the count
    auto r2 = range(b.get(), 3);
    // Something must be checked, or the call would have nothing to write and answer S_FALSE
    // instead of failing on the size.
    check(r2.get(), u"Mean");
    const auto sig = (dir / "t.sig").u16string();
    // 4294967295 * 56 is about 240 * 10^9 bytes, which fits in 64 bits, so the size itself has to
    // be refused.
    EXPECT_EQ(bufcore::WriteParameterFile(b.get(), qx::Bstr(sig).get()), E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(dir / "t.wfp"));
    CalculateRefMethod method = crmHistogram;
    range(b.get(), 0)->get_CalculateReferencesMethod(&method);
    EXPECT_EQ(method, crmMinMax);
}
