// Signal files through the buffer object: Load, SaveAs, Save and
// GetBufferDescFromHeader.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "components/buffers/tarnbuffer.h"
#include "components/include/bufcore_measure.h"
#include "tests/components/sigfile/sigfile_fixture.h"
#include "tests/support/test_home.h"

namespace {

using qx::Bstr;
using qx::ComPtr;

// Creation goes through the component layer and not through a constructor, so the object under
// test is the one a client would get. A failure is only recorded here, and the pointer may then be
// null.
ComPtr<ITarnBuffer> newBuffer()
{
    ComPtr<ITarnBuffer> b;
    EXPECT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, 1, IID_ITarnBuffer, b.putVoid()), S_OK);
    return b;
}

// The result is mostly used as a temporary: the pointer from name(...).get() lasts until the end
// of the full call expression and must not be kept beyond it.
Bstr name(const std::filesystem::path& p) { return Bstr::fromUtf8(p.string()); }

// Opening the stream truncates an existing file, so a test can write one name again and again
// without leftovers of a longer earlier version.
void writeBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads the block as 32-bit integers without looking at the type, so it fits only dtInt32 buffers.
// Loaded buffers are of that type whatever was saved; for source buffers of other types use
// codesOf. All records come back in one run, Size * Records values, and a buffer without samples
// gives an empty vector.
std::vector<std::int32_t> samplesOf(ITarnBuffer* b)
{
    auto* t = bufcore::TarnBuffer::fromInterface(b);
    const auto& d = t->desc();
    const auto* p = static_cast<const std::int32_t*>(t->sampleBlock());
    if (!p)
        return {};
    return {p, p + std::size_t(d.Size) * std::size_t(d.Records)};
}

// A source buffer of the given type with `n` codes per record.
ComPtr<ITarnBuffer> sourceBuffer(LONG type, LONG bits, double scale, LONG n, LONG records = 1)
{
    auto b = newBuffer();
    b->put_Type(type);
    b->put_SampleBits(bits);
    b->put_Scale(scale);
    b->put_Min(-2.0);
    b->put_Max(2.0);
    // The trigger-relative times are whole steps of 50 ns: the buffer starts 13 steps before zero
    // and ends n steps later. With n = 100 the finish is 87 steps after zero.
    b->put_Start(-13 * 50e-9);
    b->put_Finish(-13 * 50e-9 + n * 50e-9);
    // Half the code range, positive here: 2048 for 12 bits. Tests of negative polarity put the
    // same magnitude back with a minus sign.
    b->put_Resolution(1 << (bits - 1));
    b->put_Records(records);
    b->put_Size(n);
    // Both texts are longer than the file keeps, 16 characters here and 300 below, so that a round
    // trip shows where each is cut.
    b->put_Name(Bstr(u"channel-one-long").get());
    b->put_Comment(Bstr(std::u16string(300, u'\u00e9')).get());  // é: one Windows-1252 byte
    std::intptr_t base = 0;
    b->get_BaseData(&base);
    for (LONG i = 0; i < n * records; ++i) {
        // A repeating ramp over the middle half of the code range. For 12 bits the codes run from
        // -1024 to 1023: i = 0 gives -1024, and i = 56 gives 2072 % 2048 - 1024 = -1000. For 8
        // bits they run from -64 to 63, so the offset of 128 used for the byte type cannot leave
        // 0..255.
        const std::int32_t code = (i * 37) % (1 << (bits - 1)) - (1 << (bits - 2));
        if (type == dtInt32)
            reinterpret_cast<std::int32_t*>(base)[i] = code;
        else if (type == dtInt16 || type == dtInt12)
            reinterpret_cast<std::int16_t*>(base)[i] = std::int16_t(code);
        else
            reinterpret_cast<std::uint8_t*>(base)[i] = std::uint8_t(code + 128);
    }
    return b;
}

// Undoes the storage of sourceBuffer: whatever the type, the result is the signed codes, directly
// comparable with samplesOf of a loaded buffer. Bytes lose their offset of 128, so a stored 64 is
// code -64. The final branch takes each remaining type as 16 bits wide, so a float buffer must not
// be passed.
std::vector<std::int32_t> codesOf(ITarnBuffer* b)
{
    auto* t = bufcore::TarnBuffer::fromInterface(b);
    const auto& d = t->desc();
    const std::size_t n = std::size_t(d.Size) * std::size_t(d.Records);
    std::vector<std::int32_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto* base = static_cast<const std::uint8_t*>(t->sampleBlock());
        if (d.Type == dtInt32)
            std::memcpy(&out[i], base + 4 * i, 4);
        else if (d.Type == dtInt8)
            out[i] = base[i] - 128;
        else {
            std::int16_t v;
            std::memcpy(&v, base + 2 * i, 2);
            out[i] = v;
        }
    }
    return out;
}

}  // namespace

TEST(SigBuffer, RoundTripOverTypesAndWidths)
{
    // The width is the expected number of bytes per sample in the file. It follows from bits and
    // scale and not from the buffer type alone: 12-bit codes take 2 bytes at scale 1 but 4 at
    // scale 32, from a 16-bit buffer too.
    struct Case {
        LONG type, bits;
        double scale;
        std::size_t width;
    };
    const Case cases[] = {{dtInt32, 8, 1, 1},  {dtInt32, 12, 1, 2},  {dtInt32, 12, 32, 4}, {dtInt16, 12, 1, 2},
                          {dtInt16, 16, 1, 2}, {dtInt16, 12, 32, 4}, {dtInt8, 8, 1, 1}};
    const auto dir = qxtest::freshDir("roundtrip");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " bits " << c.bits << " scale " << c.scale);
        auto src = sourceBuffer(c.type, c.bits, c.scale, 100, 2);
        ASSERT_EQ(src->SaveAs(name(dir / "trace.wfp").get()), S_OK);
        ASSERT_TRUE(std::filesystem::exists(dir / "trace.sig"));
        // A 512-byte header is followed by the samples of both records: 2 * 100 of them, so 912
        // bytes at width 2.
        EXPECT_EQ(std::filesystem::file_size(dir / "trace.sig"), 512u + 200u * c.width);

        auto back = newBuffer();
        ASSERT_EQ(back->Load(name(dir / "trace.sig").get(), 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), S_OK);
        // The scale must not show in the loaded samples: at scale 32 the original codes still come
        // back, not multiples of them.
        EXPECT_EQ(samplesOf(back.get()), codesOf(src.get()));
        Bstr text;
        back->get_Name(text.out());
        // The header has room for 9 characters of the name, and for 256 of the 300 in the comment
        // below.
        EXPECT_EQ(text.view(), u"channel-o");
        back->get_Comment(text.out());
        EXPECT_EQ(text.view(), std::u16string(256, u'\u00e9'));
        double v = 0;
        back->get_Min(&v);
        EXPECT_DOUBLE_EQ(v, -2.0);
        back->get_Max(&v);
        EXPECT_DOUBLE_EQ(v, 2.0);
        back->get_Start(&v);
        EXPECT_NEAR(v, -13 * 50e-9, 1e-15);
        back->get_Finish(&v);
        // Start and finish come back through the sample step, hence the tolerance: -13 + 100 steps
        // is 87.
        EXPECT_NEAR(v, 87 * 50e-9, 1e-15);
        LONG l = 0;
        back->get_Size(&l);
        EXPECT_EQ(l, 100);
        back->get_Records(&l);
        EXPECT_EQ(l, 2);
        back->get_Type(&l);
        EXPECT_EQ(l, dtInt32);
        back->get_Polarity(&l);
        EXPECT_EQ(l, 1);
        EXPECT_EQ(bufcore::TarnBuffer::fromInterface(back.get())->fileName().utf8(), (dir / "trace.sig").string());
    }
}

TEST(SigBuffer, NegativePolarityAndThe32BitResolution)
{
    const auto dir = qxtest::freshDir("polarity");
    auto src = sourceBuffer(dtInt32, 20, 1, 10);
    // The magnitude is 2^19, more than 16 bits can hold, so both sign and size depend on the
    // 32-bit resolution in the header.
    src->put_Resolution(-524288);
    ASSERT_EQ(src->SaveAs(name(dir / "p").get()), S_OK);
    auto back = newBuffer();
    ASSERT_EQ(back->Load(name(dir / "p.sig").get(), 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), S_OK);
    // Preset to the opposite answer, so the 0 expected below can only come from the call.
    LONG l = 1;
    back->get_Polarity(&l);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(samplesOf(back.get()), codesOf(src.get()));
}

TEST(SigBuffer, NegativePolarityRoundTripsAtEveryWidth)
{
    struct Case {
        LONG type, bits;
        double scale;
    };
    // 1-, 2- and 4-byte samples of each buffer type.
    const Case cases[] = {{dtInt8, 8, 1},   {dtInt16, 16, 1}, {dtInt16, 12, 1}, {dtInt32, 8, 1},
                          {dtInt32, 12, 1}, {dtInt8, 8, 32},  {dtInt16, 12, 32}};
    const auto dir = qxtest::freshDir("polarities");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " bits " << c.bits << " scale " << c.scale);
        // The same buffer is saved twice and only the sign of its resolution changes in between,
        // so a difference between the two files can come from nothing else.
        auto src = sourceBuffer(c.type, c.bits, c.scale, 50);
        ASSERT_EQ(src->SaveAs(name(dir / "plus").get()), S_OK);
        src->put_Resolution(-(1 << (c.bits - 1)));
        ASSERT_EQ(src->SaveAs(name(dir / "minus").get()), S_OK);

        auto plus = newBuffer();
        auto minus = newBuffer();
        ASSERT_EQ(plus->Load(name(dir / "plus.sig").get(), 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), S_OK);
        ASSERT_EQ(minus->Load(name(dir / "minus.sig").get(), 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), S_OK);
        LONG polarity = -1, resPlus = 0, resMinus = 0;
        plus->get_Polarity(&polarity);
        EXPECT_EQ(polarity, 1);
        minus->get_Polarity(&polarity);
        EXPECT_EQ(polarity, 0);
        plus->get_Resolution(&resPlus);
        minus->get_Resolution(&resMinus);
        EXPECT_GT(resPlus, 0);
        EXPECT_EQ(resMinus, -resPlus);
        // Polarity travels in the resolution alone. The codes themselves must not be negated,
        // neither on writing nor on reading.
        EXPECT_EQ(samplesOf(minus.get()), samplesOf(plus.get()));
    }

    // A file of negative polarity written before the sign had a field of its
    // own (the 32-bit resolution left 0) loads as it always did: its code
    // scale 0xFF80 taken as unsigned, positive polarity.
    auto src = sourceBuffer(dtInt8, 8, 1, 50);
    // As 16 bits, -128 is 0xFF80, which read as unsigned is 65408. That is the resolution expected
    // at the end, once the 32-bit field is cleared.
    src->put_Resolution(-128);
    ASSERT_EQ(src->SaveAs(name(dir / "old").get()), S_OK);
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(dir / "old.sig", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Guards the memset below, which would otherwise write past the end of a file that came out
    // too short.
    ASSERT_GT(bytes.size(), bufcore::sig::off::resolution32 + 4);
    std::memset(bytes.data() + bufcore::sig::off::resolution32, 0, 4);
    writeBytes(dir / "old.sig", bytes);
    auto old = newBuffer();
    ASSERT_EQ(old->Load(name(dir / "old.sig").get(), 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), S_OK);
    LONG l = 0;
    old->get_Polarity(&l);
    EXPECT_EQ(l, 1);
    old->get_Resolution(&l);
    EXPECT_EQ(l, 0xFF80);
}

TEST(SigBuffer, LoadIsANewDataVersionForTheMeasurements)
{
    // Two files of one span whose largest values differ; the second loaded
    // into the buffer that measured the first must be measured anew.
    const auto dir = qxtest::freshDir("dataid");
    auto first = sourceBuffer(dtInt32, 12, 1, 100);
    ASSERT_EQ(first->SaveAs(name(dir / "first").get()), S_OK);
    auto second = sourceBuffer(dtInt32, 12, 1, 100);
    std::intptr_t base = 0;
    second->get_BaseData(&base);
    reinterpret_cast<std::int32_t*>(base)[42] = -2000;  // value +1.953125
    ASSERT_EQ(second->SaveAs(name(dir / "second").get()), S_OK);

    auto b = newBuffer();
    ASSERT_EQ(b->Load(name(dir / "first.sig").get(), 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), S_OK);
    ComPtr<IRange> range;
    // The range object is fetched once and asked again after the second load. A result cached from
    // the first file would show up there as the old maximum.
    ASSERT_EQ(b->get_Range(0, range.put()), S_OK);
    double before = 0;
    ASSERT_EQ(range->get_MaxValue(&before), S_OK);
    ULONG id = 0;
    b->get_DataID(&id);

    ASSERT_EQ(b->Load(name(dir / "second.sig").get(), 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), S_OK);
    ULONG after = 0;
    b->get_DataID(&after);
    EXPECT_NE(after, id);
    double now = 0;
    ASSERT_EQ(range->get_MaxValue(&now), S_OK);
    // Negative codes are positive values here. The lowest code of the first file is -1024, so its
    // maximum is 1024 / 2048 * 2 = 1.0; the -2000 put into the second gives 2000 / 2048 * 2 =
    // 1.953125. The limit of 1.5 lies between the two.
    EXPECT_LT(before, 1.5);
    EXPECT_DOUBLE_EQ(now, 1.953125);

    // A file refused at its header changes nothing: the version stays.
    writeBytes(dir / "bad.sig", {1, 2, 3});
    EXPECT_EQ(b->Load(name(dir / "bad.sig").get(), 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), E_FAIL);
    ULONG kept = 0;
    b->get_DataID(&kept);
    EXPECT_EQ(kept, after);
}

TEST(SigBuffer, LoadRejectsMalformedFilesAndKeepsTheBuffer)
{
    const auto dir = qxtest::freshDir("reject");
    auto b = sourceBuffer(dtInt32, 12, 1, 50);
    const auto before = samplesOf(b.get());
    // The address is remembered as well as the samples: a refused load must leave the very same
    // block in place, not an equal copy.
    std::intptr_t baseBefore = 0;
    b->get_BaseData(&baseBefore);

    std::vector<std::vector<std::uint8_t>> files;
    // The first three files are the fixture's ring file with header fields spoiled: the marker,
    // the memory size, then a negative end address under record layout 2. Each has to be refused
    // from the header, before the buffer is touched.
    auto f = sigtest::ringFile(100, 0, 99, 10);
    f.header.marker = 25;
    files.push_back(f.bytes());
    f = sigtest::ringFile(100, 0, 99, 10);
    f.header.memory_size = 0;
    files.push_back(f.bytes());
    f = sigtest::ringFile(100, 0, 99, 10);
    f.header.record_layout = 2;
    f.header.end_address = -5;
    files.push_back(f.bytes());
    // Here it is the length that fails: 100 bytes cannot hold the 512-byte header, whatever they
    // contain.
    files.push_back(std::vector<std::uint8_t>(100, 0x1A));
    for (std::size_t i = 0; i < files.size(); ++i) {
        writeBytes(dir / "bad.sig", files[i]);
        EXPECT_EQ(b->Load(name(dir / "bad.sig").get(), 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), E_FAIL) << i;
        LONG size = 0;
        b->get_Size(&size);
        EXPECT_EQ(size, 50) << i;
        Bstr text;
        b->get_Name(text.out());
        EXPECT_EQ(text.view(), u"channel-one-long") << i;
        std::intptr_t base = 0;
        b->get_BaseData(&base);
        EXPECT_EQ(base, baseBefore);
        EXPECT_EQ(samplesOf(b.get()), before) << i;
    }
    EXPECT_EQ(b->Load(name(dir / "missing.sig").get(), 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), E_FAIL);
    EXPECT_EQ(b->Load(nullptr, 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), E_FAIL);
    EXPECT_EQ(b->Load(name(dir).get(), 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), E_FAIL);  // a folder
}

TEST(SigBuffer, TruncatedDataAreaZeroesTheShape)
{
    const auto dir = qxtest::freshDir("trunc");
    auto bytes = sigtest::ringFile(100, 0, 99, 10).bytes();
    // One 4-byte cut at the end leaves the header intact, so the load passes the header stage and
    // fails only at the samples. By then the old contents are gone, and the buffer reports an
    // empty shape instead of its earlier 50 samples.
    bytes.resize(bytes.size() - 4);
    writeBytes(dir / "t.sig", bytes);
    auto b = sourceBuffer(dtInt32, 12, 1, 50);
    EXPECT_EQ(b->Load(name(dir / "t.sig").get(), 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), E_FAIL);
    LONG l = -1;
    b->get_Size(&l);
    EXPECT_EQ(l, 0);
    b->get_Records(&l);
    EXPECT_EQ(l, 0);
    // Preset to non-zero, like the size above, so that a getter which writes nothing cannot pass
    // for a zero.
    double v = 1;
    b->get_Start(&v);
    EXPECT_EQ(v, 0.0);
    b->get_Finish(&v);
    EXPECT_EQ(v, 0.0);
    Bstr text;
    b->get_Name(text.out());
    EXPECT_EQ(text.view(), u"ch1");  // what the header pass filled stays
}

TEST(SigBuffer, LoadLowersTheCurrentRecord)
{
    const auto dir = qxtest::freshDir("current");
    auto src = sourceBuffer(dtInt32, 12, 1, 10, 1);
    ASSERT_EQ(src->SaveAs(name(dir / "one").get()), S_OK);
    auto b = sourceBuffer(dtInt32, 12, 1, 10, 4);
    // Record 3 is the last of four. The file loaded next holds a single record, so keeping the
    // index would point past its samples; it has to drop to 0, and get_Data must still give an
    // address.
    ASSERT_EQ(b->put_CurrentRecord(3), S_OK);
    ASSERT_EQ(b->Load(name(dir / "one.sig").get(), 1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), S_OK);
    LONG r = -1;
    b->get_CurrentRecord(&r);
    EXPECT_EQ(r, 0);
    std::intptr_t data = 0;
    EXPECT_EQ(b->get_Data(&data), S_OK);
    EXPECT_NE(data, 0);
}

TEST(SigBuffer, HeaderOnly)
{
    const auto dir = qxtest::freshDir("header");
    // The recording wraps around the end of the memory: 900..999 and then 0..99 make 200 samples.
    // Position 50 lies after the wrap, 100 + 50 = 150 samples from the start, which at 10 ns each
    // gives the start time of -150 * 10 ns checked below.
    auto f = sigtest::ringFile(1000, 900, 99, 50);
    f.header.range_code = 1;
    writeBytes(dir / "h.sig", f.bytes());

    auto b = newBuffer();
    BufferDesc d;
    // Marks in the last fields of the description, to show which ones the call leaves alone.
    d.TMB = 7;
    d.TMBEventCount = 9;
    d.Color = 0x123456;
    ASSERT_EQ(b->GetBufferDescFromHeader(name(dir / "h.sig").get(), &d), S_OK);
    EXPECT_EQ(d.Size, 200);
    EXPECT_EQ(d.Records, 1);
    EXPECT_EQ(d.SampleBits, 12);
    EXPECT_EQ(d.Type, dtInt32);
    EXPECT_DOUBLE_EQ(d.Max, 5.0);
    EXPECT_NEAR(d.Start, -150 * 10e-9, 1e-15);
    EXPECT_EQ(d.Comment.view(), u"crafted");
    EXPECT_EQ(d.Data, nullptr);
    EXPECT_EQ(d.TMB, 7);  // fields after the multi-sample count are not touched
    EXPECT_EQ(d.TMBEventCount, 9u);
    // No samples were loaded and the buffer itself did not change.
    LONG size = -1;
    b->get_Size(&size);
    EXPECT_EQ(size, 0);
    std::intptr_t base = 1;
    // A buffer that has never held samples refuses to give a base address, which confirms that
    // reading the header allocated nothing.
    EXPECT_EQ(b->get_BaseData(&base), E_FAIL);
    // Without a description only the result.
    EXPECT_EQ(b->GetBufferDescFromHeader(name(dir / "h.sig").get(), nullptr), S_OK);
    // The same path with a spoiled marker: the header checks of Load apply to the header-only call
    // too.
    f.header.marker = 25;
    writeBytes(dir / "h.sig", f.bytes());
    EXPECT_EQ(b->GetBufferDescFromHeader(name(dir / "h.sig").get(), &d), E_FAIL);
}

TEST(SigBuffer, FileNameRules)
{
    const auto dir = qxtest::freshDir("names");
    auto b = sourceBuffer(dtInt32, 12, 1, 10);
    // Only the ending .wfp is replaced. A name already ending in .sig stays as it is, and any
    // other ending counts as part of the name and has .sig added, as a.sig.old shows.
    struct {
        const char* given;
        const char* written;
    } cases[] = {
        {"trace.wfp", "trace.sig"}, {"trace", "trace.sig"}, {"a.sig.old", "a.sig.old.sig"}, {"x.sig", "x.sig"}};
    for (const auto& c : cases) {
        ASSERT_EQ(b->SaveAs(name(dir / c.given).get()), S_OK) << c.given;
        EXPECT_TRUE(std::filesystem::exists(dir / c.written)) << c.given;
    }
    // No 259-character limit: a long path is written where it says.
    std::filesystem::path deep = dir;
    // Three folders of 120 characters and a file name of 104 pass 259 in total, while each single
    // part stays below the 255 that common file systems allow.
    for (int i = 0; i < 3; ++i)
        deep /= std::string(120, char('a' + i));
    std::filesystem::create_directories(deep);
    const auto longName = deep / (std::string(100, 'z') + ".sig");
    ASSERT_GT(longName.string().size(), 259u);
    ASSERT_EQ(b->SaveAs(name(longName).get()), S_OK);
    EXPECT_TRUE(std::filesystem::exists(longName));
    // A name that does not convert (an unpaired surrogate) fails instead of
    // writing some other file.
    std::u16string bad = (dir / "bad").u16string();
    bad.push_back(u'\xD800');
    EXPECT_EQ(b->SaveAs(Bstr(bad).get()), E_FAIL);
    EXPECT_EQ(b->SaveAs(nullptr), E_FAIL);
    // Missing folders are not created on the way; the save fails instead.
    EXPECT_EQ(b->SaveAs(name(dir / "nofolder" / "x").get()), E_FAIL);
}

TEST(SigBuffer, SaveRefusesNamesWithPathsOrParents)
{
    const auto dir = qxtest::freshDir("save");
    std::filesystem::create_directories(dir / "work");
    // Save takes no path and writes under the buffer's name into the working directory. The change
    // holds for the whole process, so later tests must not count on the earlier directory. Working
    // one level down puts the target of ../evil inside the test's own folder, where the check
    // below can look for it.
    std::filesystem::current_path(dir / "work");
    auto b = sourceBuffer(dtInt32, 12, 1, 10);
    // Two dots are refused anywhere in the name, even in x..y where they lead nowhere, and a
    // backslash is refused although it is an ordinary file name character on Linux.
    for (const char16_t* n : {u"../evil", u"sub/x", u"a\\b", u"..", u"x..y", u""}) {
        b->put_Name(Bstr(n).get());
        EXPECT_EQ(b->Save(), E_FAIL);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "evil.sig"));
    b->put_Name(Bstr(u"plain").get());
    EXPECT_EQ(b->Save(), S_OK);
    EXPECT_TRUE(std::filesystem::exists(dir / "work" / "plain.sig"));
}

TEST(SigBuffer, SaveRefusesWhatItCannotWrite)
{
    const auto dir = qxtest::freshDir("refuse");
    auto b = sourceBuffer(dtInt32, 12, 1, 10);
    // The start is 13 * 50 ns before zero, so a finish of -1 s lies before it and the step comes
    // out negative.
    b->put_Finish(-1.0);  // step <= 0
    EXPECT_EQ(b->SaveAs(name(dir / "s").get()), E_FAIL);
    auto f = newBuffer();
    // The time span is valid here, which leaves the float type as the reason for the refusal.
    f->CreateEmpty(dtFloat, 10);
    f->put_Finish(1.0);
    EXPECT_EQ(f->SaveAs(name(dir / "f").get()), E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(dir / "s.sig"));
    EXPECT_FALSE(std::filesystem::exists(dir / "f.sig"));
}

TEST(SigBuffer, OnlyTheParameterFileWhenAsked)
{
    const auto dir = qxtest::freshDir("wfp");
    auto b = sourceBuffer(dtInt32, 12, 1, 10);
    b->put_SaveWFPFile(1);
    b->put_SaveOnlyWFPFile(1);
    // The result is left unchecked on purpose of this step: what counts is that no .sig file
    // appears while only the parameter file is asked for.
    b->SaveAs(name(dir / "w").get());
    EXPECT_FALSE(std::filesystem::exists(dir / "w.sig"));
    b->put_SaveOnlyWFPFile(0);
    EXPECT_EQ(b->SaveAs(name(dir / "w").get()), S_OK);
    EXPECT_TRUE(std::filesystem::exists(dir / "w.sig"));
}

TEST(SigBuffer, GlobalLoadBuffer)
{
    const auto dir = qxtest::freshDir("global");
    // Start 0 and end 19 fill the memory of 20 without a wrap, so the samples are expected in
    // plain memory order.
    writeBytes(dir / "g.sig", sigtest::ringFile(20, 0, 19, 5).bytes());
    ComPtr<IGlobal> g;
    ASSERT_EQ(CoCreateInstance(CLSID_Global, nullptr, 1, IID_IGlobal, g.putVoid()), S_OK);
    ComPtr<ITarnBuffer> b;
    // Here the global object makes the buffer itself and hands it back, where the other tests load
    // into a buffer they already hold.
    ASSERT_EQ(g->LoadBuffer(name(dir / "g.sig").get(), b.put()), S_OK);
    EXPECT_EQ(samplesOf(b.get()),
              sigtest::times10({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
}
