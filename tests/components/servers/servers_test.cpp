// The component libraries as servers: found by class id through the
// component layer's table, loaded on first use, each answering for its own
// classes through its plain-named entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "components/include/fourier.h"
#include "platform/com/object.h"
#include "platform/module/library.h"
#include "platform/registry/registry.h"

namespace {

// EXPECT records a failed creation without stopping the test, so the pointer returned can be null.
// Callers assert it before they call through it.
template <class I>
qx::ComPtr<I> create(REFCLSID clsid)
{
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<I>(), p.putVoid()), S_OK);
    return p;
}

// This binary is linked with neither library: whatever the linker kept, a
// class id alone brings in the library that serves it.
TEST(ComponentServers, ClassesComeFromLibrariesTheProgramIsNotLinkedWith)
{
    // Loaded libraries belong to the whole process, so these two checks must come before the first
    // create. They also need a process in which no earlier test has asked for one of these
    // classes.
    ASSERT_FALSE(qx::isLoaded("bufcore"));
    ASSERT_FALSE(qx::isLoaded("spectro"));
    auto src = create<ITarnBuffer>(CLSID_TarnBuffer);
    ASSERT_TRUE(src);
    EXPECT_TRUE(qx::isLoaded("bufcore"));
    EXPECT_EQ(qx::loadedModulePath("bufcore"), qx::libraryDirectory() / "libbufcore.so");

    const int n = 1024;
    ASSERT_EQ(src->CreateEmpty(dtInt16, n), S_OK);
    src->put_Finish(n * 1e-6);
    src->put_SampleBits(12);
    std::intptr_t d = 0;
    ASSERT_EQ(src->get_Data(&d), S_OK);
    auto* p = reinterpret_cast<std::int16_t*>(d);
    // The sine stays within -1000..1000, inside the -2048..2047 that 12 signed bits can hold, so
    // no sample is clipped or wraps.
    for (int j = 0; j < n; ++j)
        p[j] = std::int16_t(std::lround(1000 * std::sin(j * 0.3)));

    // A second, still empty buffer takes the result. The spectrum object comes from the other
    // library, so Calculate works on buffers served by bufcore through their interfaces alone.
    auto res = create<ITarnBuffer>(CLSID_TarnBuffer);
    auto spectrum = create<ISpectro>(CLSID_Spectro);
    ASSERT_TRUE(res && spectrum);
    EXPECT_TRUE(qx::isLoaded("spectro"));
    spectrum->put_ResBuffer(res.get());
    spectrum->put_Buffer(src.get());
    spectrum->put_Size(n);
    EXPECT_EQ(spectrum->Calculate(), S_OK);
    LONG bins = 0;
    res->get_Size(&bins);
    // A real signal of n samples has n / 2 + 1 distinct frequency bins, zero and the half-rate bin
    // included: 1024 samples give 513.
    EXPECT_EQ(bins, n / 2 + 1);
}

TEST(ComponentServers, TheTableNamesTheLibraryOfEveryCreatableClass)
{
    // A null module marks a class id that no library serves. Such an entry must be refused by the
    // class object lookup as well as by the table.
    const struct {
        CLSID clsid;
        const char* module;
    } classes[] = {
        {CLSID_TarnBuffer, "bufcore"},   {CLSID_TarnGraphic, "bufcore"},   {CLSID_Global, "bufcore"},
        {CLSID_TarnGraphics, "bufcore"}, {CLSID_TarnBuffers, "bufcore"},   {CLSID_TarnPoints, "bufcore"},
        {CLSID_TarnPoint, "bufcore"},    {CLSID_TarnParameter, "bufcore"}, {CLSID_TarnParameters, "bufcore"},
        {CLSID_Cycles, "bufcore"},       {CLSID_Cycle, "bufcore"},         {CLSID_Range, "bufcore"},
        {CLSID_Ranges, "bufcore"},       {CLSID_Record, "bufcore"},        {CLSID_Records, "bufcore"},
        {CLSID_Spectro, "spectro"},      {CLSID_TarnRenders, nullptr},
    };
    for (const auto& c : classes) {
        SCOPED_TRACE(qx::formatGuid(c.clsid));
        const char* module = qx::servingModule(c.clsid);
        if (!c.module) {
            EXPECT_EQ(module, nullptr);
            void* p = nullptr;
            EXPECT_EQ(CoGetClassObject(c.clsid, 1, nullptr, qx::uuid_of<IClassFactory>(), &p), REGDB_E_CLASSNOTREG);
            continue;
        }
        ASSERT_NE(module, nullptr);
        EXPECT_STREQ(module, c.module);
        // Getting the factory goes further than the table: the library has to load and recognise
        // the class id itself.
        qx::ComPtr<IClassFactory> f;
        EXPECT_EQ(CoGetClassObject(c.clsid, 1, nullptr, qx::uuid_of<IClassFactory>(), f.putVoid()), S_OK);
        EXPECT_TRUE(f);
    }
    // The pointer starts out non-null so that the null check below proves the failed call cleared
    // it.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(
        CoCreateInstance(qx::guid("6B0C1E10-0000-4000-8000-0000000000FF"), nullptr, 1, qx::uuid_of<IUnknown>(), &p),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    // With an outer object COM lets a caller ask only for IUnknown. Asking for exactly that makes
    // the refusal one of aggregation and not of the interface id.
    auto outer = create<ITarnBuffer>(CLSID_TarnBuffer);
    EXPECT_EQ(CoCreateInstance(CLSID_TarnBuffer, outer.get(), 1, qx::uuid_of<IUnknown>(), &p), CLASS_E_NOAGGREGATION);
}

// Both libraries export the same four names; each answers for itself.
TEST(ComponentServers, EachLibraryExportsItsOwnEntryPointsUnderThePlainNames)
{
    // Kept loaded, as the component layer keeps them.
    constexpr int kFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
    // RTLD_LOCAL keeps the equal export names of the two libraries out of the global symbol scope,
    // so neither hides the other. RTLD_NODELETE keeps the code mapped after the handles close.
    qx::Library bufcore = qx::Library::load("bufcore", kFlags);
    qx::Library spectro = qx::Library::load("spectro", kFlags);
    ASSERT_TRUE(bufcore && spectro) << bufcore.errorText() << spectro.errorText();
    for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
        EXPECT_NE(bufcore.symbol(name), nullptr) << name;
        EXPECT_NE(spectro.symbol(name), nullptr) << name;
        // Two different addresses show that each lookup ended in its own library and not in
        // whichever was loaded first.
        EXPECT_NE(bufcore.symbol(name), spectro.symbol(name)) << name;
    }
    auto bufGet = bufcore.function<qx::DllGetClassObjectFn>("DllGetClassObject");
    auto specGet = spectro.function<qx::DllGetClassObjectFn>("DllGetClassObject");
    qx::ComPtr<IClassFactory> f;
    EXPECT_EQ(bufGet(CLSID_TarnBuffer, qx::uuid_of<IClassFactory>(), f.putVoid()), S_OK);
    EXPECT_EQ(bufGet(CLSID_Spectro, qx::uuid_of<IClassFactory>(), f.putVoid()), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(specGet(CLSID_Spectro, qx::uuid_of<IClassFactory>(), f.putVoid()), S_OK);
    EXPECT_EQ(specGet(CLSID_TarnBuffer, qx::uuid_of<IClassFactory>(), f.putVoid()), CLASS_E_CLASSNOTAVAILABLE);
    // Let go of the factory before the unload questions, so that the test itself holds nothing
    // from either library.
    f.reset();

    // Unloading is answered per library.
    auto bufCanUnload = bufcore.function<qx::DllCanUnloadNowFn>("DllCanUnloadNow");
    auto specCanUnload = spectro.function<qx::DllCanUnloadNowFn>("DllCanUnloadNow");
    {
        // One live buffer must hold bufcore and leave spectro free. The inner scope releases it,
        // after which bufcore has to answer S_OK again.
        auto buffer = create<ITarnBuffer>(CLSID_TarnBuffer);
        EXPECT_EQ(bufCanUnload(), S_FALSE);
        EXPECT_EQ(specCanUnload(), S_OK);
    }
    EXPECT_EQ(bufCanUnload(), S_OK);

    // Registration writes each library's own classes, with its own path.
    auto& r = qx::Registry::instance();
    constexpr auto HKCR = qx::Hive::ClassesRoot;
    const std::string spectroKey = "CLSID\\" + qx::formatGuid(CLSID_Spectro) + "\\InprocServer32";
    const std::string bufferKey = "CLSID\\" + qx::formatGuid(CLSID_TarnBuffer) + "\\InprocServer32";
    // Spectro registers first and alone: only then does the missing buffer key show that it wrote
    // nothing for the other library. The keys must not exist beforehand.
    ASSERT_EQ(spectro.function<qx::DllRegisterServerFn>("DllRegisterServer")(), S_OK);
    EXPECT_EQ(r.getString(HKCR, spectroKey, "").value_or(""), spectro.path().string());
    EXPECT_FALSE(r.keyExists(HKCR, bufferKey));
    ASSERT_EQ(bufcore.function<qx::DllRegisterServerFn>("DllRegisterServer")(), S_OK);
    EXPECT_EQ(r.getString(HKCR, bufferKey, "").value_or(""), bufcore.path().string());
    // Unregistering runs while both are registered, so a library that removed more than its own
    // keys would take the buffer key with it.
    ASSERT_EQ(spectro.function<qx::DllUnregisterServerFn>("DllUnregisterServer")(), S_OK);
    EXPECT_FALSE(r.keyExists(HKCR, spectroKey));
    EXPECT_TRUE(r.keyExists(HKCR, bufferKey));
    ASSERT_EQ(bufcore.function<qx::DllUnregisterServerFn>("DllUnregisterServer")(), S_OK);
}

}  // namespace
