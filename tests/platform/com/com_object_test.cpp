// Objects, the class table, enumerators, connection points, marshalling and
// self-registration of the component layer.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/connpoint.h"
#include "platform/com/enumvariant.h"
#include "platform/com/marshal.h"
#include "platform/com/object.h"
#include "platform/com/registrar.h"
#include "platform/registry/registry.h"

// Deriving from IDispatch lets one object answer IDispatch, ITestThing and ITestDerived through a
// single chain, so a pointer to the derived interface also serves as an IDispatch pointer, as the
// enumerator test needs.
struct ITestThing : IDispatch {
    virtual HRESULT Value(LONG* out) = 0;
};
QX_DECLARE_INTERFACE(ITestThing, IDispatch, "6B0C1E10-0000-4000-8000-000000000001");

struct ITestDerived : ITestThing {
    virtual HRESULT Twice(LONG* out) = 0;
};
QX_DECLARE_INTERFACE(ITestDerived, ITestThing, "6B0C1E10-0000-4000-8000-000000000002");

// Hangs directly off IUnknown, outside the IDispatch chain. TestThing therefore has a second,
// separate base with its own IUnknown, which is what gives the identity comparison something to
// prove.
struct ITestOther : IUnknown {
    virtual HRESULT Ping() = 0;
};
QX_DECLARE_INTERFACE(ITestOther, IUnknown, "6B0C1E10-0000-4000-8000-000000000003");

// The outgoing interface: Sink implements it and TestThing does not. The tests use that gap to
// provoke E_NOINTERFACE and CONNECT_E_CANNOTCONNECT, so adding it to TestThing would break them.
struct ITestEvents : IUnknown {
    virtual HRESULT Fired(LONG v) = 0;
};
QX_DECLARE_INTERFACE(ITestEvents, IUnknown, "6B0C1E10-0000-4000-8000-000000000004");

inline constexpr CLSID CLSID_TestThing = qx::guid("6B0C1E10-0000-4000-8000-0000000000A1");
inline constexpr CLSID CLSID_TestControl = qx::guid("6B0C1E10-0000-4000-8000-0000000000A2");
inline constexpr GUID LIBID_Test = qx::guid("6B0C1E10-0000-4000-8000-0000000000B1");

namespace comtest {

// ITestDerived stands first in the list and is the primary interface. The order matters: the
// error-info check expects S_OK for ITestDerived but S_FALSE for ITestOther.
class TestThing final : public qx::ComObject<TestThing, ITestDerived, ITestOther, IConnectionPointContainer> {
public:
    // The point receives its owner, which it hands back from GetConnectionPointContainer, and the
    // one interface id a sink has to answer in Advise.
    TestThing() : events_(this, qx::uuid_of<ITestEvents>()) {}
    // TestThing answers 21 and TestControl answers 1, so the value shows which class an object
    // came from.
    HRESULT Value(LONG* out) override
    {
        *out = 21;
        return S_OK;
    }
    HRESULT Twice(LONG* out) override
    {
        *out = 42;
        return S_OK;
    }
    HRESULT Ping() override { return S_OK; }
    // Enumeration and lookup each pass their own list of points. A further connection point has to
    // be added to both, or the two would disagree.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** e) override { return qx::enumConnectionPoints({&events_}, e); }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** cp) override
    {
        return qx::findConnectionPoint({&events_}, iid, cp);
    }
    // Calls each advised sink in turn and ignores what Fired returns, so one failing sink does not
    // stop the others. The threaded test calls this while another thread changes the list.
    void fire(LONG v)
    {
        events_.forEach<ITestEvents>([v](ITestEvents* s) { s->Fired(v); });
    }

private:
    qx::ConnectionPoint events_;
};
// Puts the class into the module's table under its class id. The registrar test expects the
// versionless name ComTest.Thing to follow from the ProgID given here.
QX_COM_CLASS(TestThing, CLSID_TestThing, "ComTest.Thing.1", "Thing Class")

class TestControl final : public qx::ComObject<TestControl, ITestThing> {
public:
    HRESULT Value(LONG* out) override
    {
        *out = 1;
        return S_OK;
    }
};
// The two texts go to different keys: "Control Class" under the ProgID and "Ctl Class" under the
// CLSID key. ClassControl is what brings the additional control keys that TestThing lacks.
QX_COM_CLASS_EX(TestControl, CLSID_TestControl, "ComTest.Control.1", "Control Class", "Ctl Class", qx::ClassControl)

class Sink final : public qx::ComObject<Sink, ITestEvents> {
public:
    HRESULT Fired(LONG v) override
    {
        last = v;
        return S_OK;
    }
    // Not atomic: in the threaded test only the firing thread writes it and nobody reads it. A
    // check of it there would need synchronisation.
    LONG last = 0;
};

}  // namespace comtest

namespace {

using comtest::TestThing;

TEST(ComObject, CountsReferencesAndKeepsOneIdentity)
{
    auto thing = TestThing::create();
    ASSERT_TRUE(thing);
    EXPECT_EQ(qx::refCountOf(thing->identity()), 1u);

    qx::ComPtr<ITestThing> base = thing.as<ITestThing>();
    qx::ComPtr<ITestOther> other = thing.as<ITestOther>();
    qx::ComPtr<IDispatch> disp = other.as<IDispatch>();
    ASSERT_TRUE(base && other && disp);
    // One reference each for thing, base, other and disp makes 4. disp was asked for through
    // ITestOther, so the query also crosses from one base to the other.
    EXPECT_EQ(qx::refCountOf(thing->identity()), 4u);

    // IUnknown from every interface is the same pointer.
    auto u1 = base.as<IUnknown>(), u2 = other.as<IUnknown>(), u3 = disp.as<IUnknown>();
    EXPECT_EQ(u1.get(), u2.get());
    EXPECT_EQ(u1.get(), u3.get());
    // A base interface id answers the primary interface itself.
    EXPECT_EQ(static_cast<void*>(base.get()), static_cast<void*>(thing.as<ITestDerived>().get()));

    // Starts as a non-null dummy, so the null check below proves that a failed query clears the
    // output instead of leaving it untouched.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(thing->QueryInterface(qx::uuid_of<ITestEvents>(), &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(thing->QueryInterface(qx::uuid_of<IUnknown>(), nullptr), E_POINTER);

    // The 9 shows that the call really writes its 0: the object offers no type information, and
    // Invoke is accordingly not implemented.
    std::uint32_t n = 9;
    EXPECT_EQ(disp->GetTypeInfoCount(&n), S_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(disp->Invoke(0, GUID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);

    auto sei = thing.as<ISupportErrorInfo>();
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(qx::uuid_of<ITestDerived>()), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(qx::uuid_of<ITestOther>()), S_FALSE);
}

TEST(ComObject, ModuleCountsLiveObjectsAndServerLocks)
{
    qx::Module& m = qx::currentModule();
    // The count covers the whole module, so objects alive elsewhere in the process would show up
    // in it. The checks compare against this start value instead of assuming 0.
    const auto before = m.liveObjects();
    {
        auto thing = TestThing::create();
        EXPECT_EQ(m.liveObjects(), before + 1);
        EXPECT_EQ(m.canUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(m.liveObjects(), before);
    // S_OK is only due when nothing else is alive; with a non-zero start the module would rightly
    // still refuse.
    if (before == 0) {
        EXPECT_EQ(m.canUnloadNow(), S_OK);
    }
    qx::ComPtr<IClassFactory> f;
    ASSERT_EQ(m.getClassObject(CLSID_TestThing, qx::uuid_of<IClassFactory>(), f.putVoid()), S_OK);
    // A server lock keeps the module loaded without any object of the class existing. Each lock
    // needs its matching unlock, or the count checked below stays above 0.
    f->LockServer(true);
    EXPECT_EQ(m.canUnloadNow(), S_FALSE);
    f->LockServer(false);
    EXPECT_EQ(m.lockCount(), 0);
}

TEST(ClassTable, CreatesByClassIdOnly)
{
    qx::ComPtr<ITestThing> t;
    ASSERT_EQ(
        CoCreateInstance(CLSID_TestThing, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<ITestThing>(), t.putVoid()),
        S_OK);
    LONG v = 0;
    t->Value(&v);
    EXPECT_EQ(v, 21);

    // A dummy again, to show that an unknown class id also nulls the output.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(
        CoCreateInstance(qx::guid("6B0C1E10-0000-4000-8000-0000000000FF"), nullptr, 1, qx::uuid_of<IUnknown>(), &p),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    // A non-null outer object asks for aggregation, which the classes do not support. The
    // factory's own CreateInstance must refuse it in the same way, as checked further down.
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, t.get(), 1, qx::uuid_of<IUnknown>(), &p), CLASS_E_NOAGGREGATION);
    // A class that does not answer the interface: no object is left behind.
    const auto live = qx::currentModule().liveObjects();
    EXPECT_EQ(CoCreateInstance(CLSID_TestControl, nullptr, 1, qx::uuid_of<ITestOther>(), &p), E_NOINTERFACE);
    EXPECT_EQ(qx::currentModule().liveObjects(), live);

    qx::ComPtr<IClassFactory> f;
    ASSERT_EQ(CoGetClassObject(CLSID_TestThing, 1, nullptr, qx::uuid_of<IClassFactory>(), f.putVoid()), S_OK);
    EXPECT_EQ(f->CreateInstance(t.get(), qx::uuid_of<IUnknown>(), &p), CLASS_E_NOAGGREGATION);
    qx::ComPtr<IUnknown> u;
    EXPECT_EQ(f->CreateInstance(nullptr, qx::uuid_of<IUnknown>(), u.putVoid()), S_OK);
    EXPECT_TRUE(u);
}

TEST(VariantEnum, IsASnapshotThatKeepsItsItemsAlive)
{
    std::vector<qx::ComPtr<TestThing>> things;
    std::vector<IDispatch*> disp;
    for (int i = 0; i < 3; ++i) {
        things.push_back(TestThing::create());
        // These are raw pointers without references of their own; up to the enumerator's creation
        // only the entries in things keep the objects alive.
        disp.push_back(things.back()->primary());
    }
    qx::ComPtr<IEnumVARIANT> e;
    ASSERT_EQ(qx::VariantEnum::makeFromDispatch(disp.data(), disp.size(), e.put()), S_OK);
    // Remembered before the vector is cleared, to compare identity later. It is not counted, so it
    // is valid only as long as the enumerator or a fetched variant holds the object.
    IDispatch* first = disp[0];
    things.clear();  // the enumerator holds the only references now
    disp.clear();

    VARIANT out[4];
    ULONG fetched = 0;
    // Two of three items are fetched, which is the full number asked for, hence S_OK. Each
    // returned variant owns a reference that VariantClear has to drop.
    EXPECT_EQ(e->Next(2, out, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(out[0].vt, VT_DISPATCH);
    EXPECT_EQ(out[0].pdispVal, first);
    LONG v = 0;
    qx::ComPtr<IDispatch>(out[0].pdispVal).as<ITestThing>()->Value(&v);
    EXPECT_EQ(v, 21);
    VariantClear(&out[0]);
    VariantClear(&out[1]);

    qx::ComPtr<IEnumVARIANT> clone;
    // Taken with e at position 2. The clone moves on its own from there, so e still finds its last
    // item afterwards.
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    EXPECT_EQ(e->Next(4, out, &fetched), S_FALSE);  // only one left
    EXPECT_EQ(fetched, 1u);
    VariantClear(&out[0]);
    // Skipping past the end gives S_FALSE, while skipping exactly the 3 items after Reset gives
    // S_OK. The following Next then has nothing left and reports 0 fetched.
    EXPECT_EQ(clone->Skip(5), S_FALSE);
    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(clone->Skip(3), S_OK);
    EXPECT_EQ(clone->Next(1, out, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    // Without a count the caller could not tell how many of several items arrived, so a null
    // pointer is refused when more than one is requested.
    EXPECT_EQ(e->Next(2, out, nullptr), E_POINTER);
}

TEST(ConnectionPoint, AdvisesUnadvisesAndEnumeratesSinks)
{
    auto thing = TestThing::create();
    auto cpc = thing.as<IConnectionPointContainer>();
    qx::ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(cpc->FindConnectionPoint(qx::uuid_of<ITestEvents>(), cp.put()), S_OK);
    EXPECT_EQ(cpc->FindConnectionPoint(qx::uuid_of<ITestOther>(), cp.put()), CONNECT_E_NOCONNECTION);
    // cp was the output of the failed lookup just above, so the point is fetched again before it
    // is used.
    ASSERT_EQ(cpc->FindConnectionPoint(qx::uuid_of<ITestEvents>(), cp.put()), S_OK);
    qx::ComPtr<IConnectionPointContainer> back;
    cp->GetConnectionPointContainer(back.put());
    EXPECT_EQ(back.get(), cpc.get());

    auto sink = comtest::Sink::create();
    std::uint32_t cookie = 0;
    ASSERT_EQ(cp->Advise(sink->identity(), &cookie), S_OK);
    // One reference belongs to the sink variable and one to the connection.
    EXPECT_EQ(qx::refCountOf(sink->identity()), 2u);
    thing->fire(5);
    EXPECT_EQ(sink->last, 5);

    // A live object that lacks ITestEvents is refused at Advise, not later when the event fires.
    auto notASink = TestThing::create();
    std::uint32_t c2 = 0;
    EXPECT_EQ(cp->Advise(notASink->identity(), &c2), CONNECT_E_CANNOTCONNECT);

    qx::ComPtr<IEnumConnections> conns;
    ASSERT_EQ(cp->EnumConnections(conns.put()), S_OK);
    CONNECTDATA cd[2];
    ULONG fetched = 0;
    // Fewer items than requested gives S_FALSE, yet the one that exists is delivered and must be
    // released by the caller.
    EXPECT_EQ(conns->Next(2, cd, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(cd[0].dwCookie, cookie);
    cd[0].pUnk->Release();

    // The container's point list is a snapshot too: each fetched point and
    // each clone holds the container alive.
    qx::ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(cpc->EnumConnectionPoints(points.put()), S_OK);
    qx::ComPtr<IEnumConnectionPoints> pointsClone;
    ASSERT_EQ(points->Clone(pointsClone.put()), S_OK);
    IConnectionPoint* got[2] = {};
    EXPECT_EQ(pointsClone->Next(2, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(got[0], cp.get());
    got[0]->Release();
    // The clone has already run to its end, but points is still at the start, so skipping its
    // single entry succeeds.
    EXPECT_EQ(points->Skip(1), S_OK);
    EXPECT_EQ(points->Next(1, got, nullptr), S_FALSE);
    points.reset();
    pointsClone.reset();

    EXPECT_EQ(cp->Unadvise(cookie + 100), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp->Unadvise(cookie), S_OK);
    // The connection enumerator still holds the sink after Unadvise. It has to go first, or the
    // count would not be back at 1.
    conns.reset();
    EXPECT_EQ(qx::refCountOf(sink->identity()), 1u);
}

// Firing and enumerating on one thread while another advises sinks and
// unadvises them again, each Unadvise dropping a sink's last reference: a
// sink must be held before the list lock is let go, or it is freed under the
// firing thread.
TEST(ConnectionPoint, FiringWhileSinksComeAndGoTouchesOnlyLiveSinks)
{
    auto thing = TestThing::create();
    qx::ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(thing.as<IConnectionPointContainer>()->FindConnectionPoint(qx::uuid_of<ITestEvents>(), cp.put()), S_OK);
    std::atomic<bool> done{false};
    std::atomic<long> fired{0};
    // The thread uses the locals by reference, so it must be joined before they go. Up to the join
    // only EXPECT is used: an ASSERT would return with the thread still joinable, and destroying
    // it would end the program.
    std::thread firing([&] {
        LONG v = 0;
        while (!done.load()) {
            thing->fire(++v);
            qx::ComPtr<IEnumConnections> conns;
            if (cp->EnumConnections(conns.put()) == S_OK) {
                CONNECTDATA cd;
                // The enumerator hands out a counted sink, and since the other thread may have
                // unadvised it meanwhile, this Release may be the one that frees it.
                while (conns->Next(1, &cd, nullptr) == S_OK)
                    cd.pUnk->Release();
            }
            // Counted after both firing and enumerating, so each step stands for a complete round.
            ++fired;
        }
    });
    // The sinks come and go while the firing thread runs: it has fired
    // once before the first comes, and they keep coming until it fired a
    // few rounds more (a loaded machine may keep it waiting for longer than
    // the advising takes).
    const auto hard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fired.load() == 0 && std::chrono::steady_clock::now() < hard)
        std::this_thread::yield();
    const long before = fired.load();
    std::vector<std::uint32_t> cookies;
    int advised = 0;
    // Both goals must be met before the loop ends. With before at 1, it runs until 11 rounds have
    // been fired and 5000 sinks advised, unless the ten-second limit comes first.
    const auto going = [&] {
        return std::chrono::steady_clock::now() < hard && (fired.load() < before + 10 || advised < 5000);
    };
    while (going()) {
        {
            auto sink = comtest::Sink::create();
            std::uint32_t cookie = 0;
            EXPECT_EQ(cp->Advise(sink->identity(), &cookie), S_OK);
            cookies.push_back(cookie);
            ++advised;
        }  // the connection holds the only reference now
        // Once a 33rd cookie is stored the oldest is dropped, so about 32 sinks stay connected
        // while the list changes at both ends.
        if (cookies.size() > 32) {
            EXPECT_EQ(cp->Unadvise(cookies.front()), S_OK);
            cookies.erase(cookies.begin());
        }
    }
    // Must be set before the join, as the firing loop has no other way to end.
    done = true;
    firing.join();
    for (std::uint32_t c : cookies)
        EXPECT_EQ(cp->Unadvise(c), S_OK);
    // These two fail when the time limit cut the run short, so a run without real overlap does not
    // pass unnoticed.
    EXPECT_GT(before, 0);
    EXPECT_GE(fired.load(), before + 10);
}

TEST(Marshal, HandsTheSameObjectToAnotherThread)
{
    auto thing = TestThing::create();
    qx::ComPtr<ITestThing> original = thing.as<ITestThing>();
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(qx::uuid_of<ITestThing>(), original.get(), &stream), S_OK);
    // Taken while the stream still holds its reference, so an equal count after the transfer shows
    // that the reference moved and none was added or lost.
    const ULONG held = qx::refCountOf(thing->identity());

    ITestThing* received = nullptr;
    HRESULT hr = E_FAIL;
    std::thread t([&] {
        hr = CoGetInterfaceAndReleaseStream(stream, qx::uuid_of<ITestThing>(), reinterpret_cast<void**>(&received));
    });
    // The join also orders the accesses: hr and received are written by the other thread and may
    // be read only after it.
    t.join();
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(received, original.get());
    // The stream's reference moved to the receiver.
    EXPECT_EQ(qx::refCountOf(thing->identity()), held);
    received->Release();

    // An interface the object does not have is refused up front.
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(qx::uuid_of<ITestEvents>(), original.get(), &stream),
              E_NOINTERFACE);
    // The variable still held the stream that the receiver already released; the failed call must
    // replace that stale pointer with null.
    EXPECT_EQ(stream, nullptr);
}

TEST(Apartments, InitialisationsAreCountedPerThread)
{
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // OleInitialize raises the same per-thread count as CoInitializeEx, so as the second call it
    // answers S_FALSE. The S_OK before it requires a thread that was not initialised yet.
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
    std::thread([] {
        // The new thread starts from 0 although its creator stands at 2, and its own balanced pair
        // leaves the creator's count alone.
        EXPECT_EQ(qx::comInitCount(), 0);
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    }).join();
    EXPECT_EQ(qx::comInitCount(), 2);
    OleUninitialize();
    CoUninitialize();
    CoUninitialize();  // unmatched: ignored
    EXPECT_EQ(qx::comInitCount(), 0);
}

TEST(Registrar, WritesAndRemovesTheRegistrationKeys)
{
    qx::Module& m = qx::currentModule();
    // This changes the shared module and is not undone here. It has to precede registerModule,
    // which writes the TypeLib keys from it.
    m.setTypeLib({LIBID_Test, "ComTest 1.0 Type Library", "1.0"});
    auto& r = qx::Registry::instance();
    constexpr auto HKCR = qx::Hive::ClassesRoot;
    const std::string thing = "CLSID\\" + qx::formatGuid(CLSID_TestThing);
    const std::string control = "CLSID\\" + qx::formatGuid(CLSID_TestControl);
    // A stale subkey under the class key goes (the class key is rebuilt).
    ASSERT_EQ(r.setString(HKCR, thing + "\\Stale", "", "x"), qx::RegStatus::Ok);

    ASSERT_EQ(qx::registerModule(m), S_OK);
    // The fallback text keeps a missing value distinct from one that exists but is empty.
    auto str = [&](const std::string& key, const char* name = "") {
        return r.getString(HKCR, key, name).value_or("<absent>");
    };
    EXPECT_EQ(str("ComTest.Thing.1"), "Thing Class");
    EXPECT_EQ(str("ComTest.Thing.1\\CLSID"), qx::formatGuid(CLSID_TestThing));
    EXPECT_EQ(str("ComTest.Thing"), "Thing Class");
    EXPECT_EQ(str("ComTest.Thing\\CurVer"), "ComTest.Thing.1");
    EXPECT_EQ(str(thing), "Thing Class");
    EXPECT_EQ(str(thing + "\\ProgID"), "ComTest.Thing.1");
    EXPECT_EQ(str(thing + "\\VersionIndependentProgID"), "ComTest.Thing");
    EXPECT_TRUE(r.keyExists(HKCR, thing + "\\Programmable"));
    EXPECT_FALSE(r.keyExists(HKCR, thing + "\\Stale"));
    EXPECT_FALSE(r.keyExists(HKCR, thing + "\\Control"));
    // The expected path is found from the address of a function of the class, so it names the
    // binary that contains the class, here the test program itself.
    const std::string path = str(thing + "\\InprocServer32");
    EXPECT_EQ(path, qx::modulePathOf(reinterpret_cast<const void*>(&TestThing::classCreate)));
    EXPECT_NE(path.find("test_platform_com"), std::string::npos) << path;
    EXPECT_EQ(str(thing + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(str(thing + "\\TypeLib"), qx::formatGuid(LIBID_Test));
    EXPECT_EQ(str("TypeLib\\" + qx::formatGuid(LIBID_Test) + "\\1.0"), "ComTest 1.0 Type Library");
    // A control: its own CLSID-key text and the control keys.
    EXPECT_EQ(str(control), "Ctl Class");
    EXPECT_EQ(str("ComTest.Control.1"), "Control Class");
    EXPECT_TRUE(r.keyExists(HKCR, control + "\\Control"));
    EXPECT_TRUE(r.keyExists(HKCR, control + "\\Insertable"));
    EXPECT_EQ(str(control + "\\ToolboxBitmap32"), path + ", 101");
    EXPECT_EQ(str(control + "\\MiscStatus"), "0");
    EXPECT_EQ(str(control + "\\MiscStatus\\1"), "131473");
    EXPECT_EQ(str(control + "\\Version"), "1.0");

    ASSERT_EQ(qx::unregisterModule(m), S_OK);
    for (const std::string& key :
         {std::string("ComTest.Thing.1"), std::string("ComTest.Thing"), std::string("ComTest.Control"), thing, control,
          "TypeLib\\" + qx::formatGuid(LIBID_Test)})
        EXPECT_FALSE(r.keyExists(HKCR, key)) << key;
    // Nothing there: still S_OK.
    EXPECT_EQ(qx::unregisterModule(m), S_OK);
}

}  // namespace
