// The item and collection framework, the thin collections and the module of
// the signal-buffer library.
#include <gtest/gtest.h>

#include "components/buffers/collections.h"
#include "components/buffers/tarnbuffer.h"
#include "platform/com/registrar.h"
#include "platform/registry/registry.h"

namespace {

using bufcore::Record;
using bufcore::Records;
using qx::ComPtr;

// A Records collection with n records, as the library's own code fills one.
struct RecordsFixture {
    // Members are destroyed in reverse order of declaration, so the references in items go first
    // and the collection last. A test that wants another order has to drop them itself, as the
    // enumerator test does.
    ComPtr<Records> records = Records::create();
    std::vector<ComPtr<Record>> items;
    // The record at items[i] sits at one-based position i + 1 of the collection. With n = 0
    // nothing is added, which gives the empty collection that the range checks need.
    explicit RecordsFixture(int n)
    {
        for (int i = 0; i < n; ++i) {
            items.push_back(Record::create());
            records->addItem(items.back().get());
        }
    }
};

TEST(Collection, ItemIsOneBasedAndRefusesOutOfRange)
{
    RecordsFixture f(3);
    LONG count = 0;
    ASSERT_EQ(f.records->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    for (LONG k = 1; k <= 3; ++k) {
        ComPtr<IRecord> r;
        // The count is sampled before get_Item and compared while r still holds its pointer, so a
        // rise of exactly one shows that the caller got a reference of its own. r gives it back at
        // the end of the pass.
        const ULONG before = qx::refCountOf(f.items[k - 1]->identity());
        ASSERT_EQ(f.records->get_Item(k, r.put()), S_OK);
        EXPECT_EQ(static_cast<IRecord*>(r.get()), f.items[k - 1]->primary());
        EXPECT_EQ(qx::refCountOf(f.items[k - 1]->identity()), before + 1);
    }
    // With three items the valid positions are 1 to 3, so 0 and 4 lie just outside either end, and
    // -1 covers negative input.
    for (LONG bad : {0, 4, -1}) {
        // The address 8 is a marker that is never dereferenced. Finding null afterwards proves
        // that the failing call cleared the out pointer. It has to be a raw pointer, because a
        // smart pointer would try to release it.
        IRecord* r = reinterpret_cast<IRecord*>(8);
        EXPECT_EQ(f.records->get_Item(bad, &r), E_FAIL) << bad;
        EXPECT_EQ(r, nullptr);
    }
    RecordsFixture empty(0);
    IRecord* r = reinterpret_cast<IRecord*>(8);
    EXPECT_EQ(empty.records->get_Item(1, &r), E_FAIL);
    EXPECT_EQ(r, nullptr);
    // ActiveItem is Item(1) and succeeds whatever Item answered.
    EXPECT_EQ(empty.records->get_ActiveItem(&r), S_OK);
    // A caller of get_ActiveItem has to test the pointer and not just the result: on an empty
    // collection S_OK comes with null.
    EXPECT_EQ(r, nullptr);
    ComPtr<IRecord> first;
    EXPECT_EQ(f.records->get_ActiveItem(first.put()), S_OK);
    EXPECT_EQ(first.get(), f.items[0]->primary());
    // The variant form takes a 4-byte integer.
    ComPtr<IRecord> second;
    // The double 2.0 is converted to the integer 2 before the lookup, and position 2 is items[1].
    EXPECT_EQ(f.records->itemAtVariant(qx::Variant::r8(2.0), second.put()), S_OK);
    EXPECT_EQ(second.get(), f.items[1]->primary());
}

TEST(Collection, EnumeratorIsASnapshotThatOutlivesTheCollection)
{
    RecordsFixture f(2);
    ComPtr<IUnknown> unk;
    ASSERT_EQ(f.records->get__NewEnum(unk.put()), S_OK);
    auto e = unk.as<IEnumVARIANT>();
    ASSERT_TRUE(e);
    auto late = Record::create();
    f.records->addItem(late.get());  // after the snapshot: not in it

    // This raw pointer owns nothing and serves only for the identity check below. It stays valid
    // because the enumerator still holds the record after the fixture and the collection have let
    // go.
    IRecord* firstRaw = f.items[0]->primary();
    f.items.clear();
    f.records->ClearAll();
    f.records.reset();  // the enumerator alone keeps the two items alive

    // Three slots are asked for but two items exist, so Next answers S_FALSE with fetched = 2. The
    // array starts uninitialised, which is why the clean-up loop must stop at fetched: clearing
    // v[2] would read garbage.
    VARIANT v[3];
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(3, v, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    ComPtr<IRecord> r = ComPtr<IDispatch>(v[0].pdispVal).as<IRecord>();
    EXPECT_EQ(r.get(), firstRaw);
    LONG index = 0;
    EXPECT_EQ(r->get_Index(&index), E_FAIL);  // detached by the clear
    for (ULONG i = 0; i < fetched; ++i)
        VariantClear(&v[i]);
}

TEST(Item, OperationsOnFirstLastAndUnattachedItems)
{
    RecordsFixture f(3);
    struct Case {
        // Zero-based position in the fixture, whereas expectedIndex is the one-based number that
        // get_Index reports, so item 2 expects index 3.
        int item;  // -1: an unattached record
        HRESULT prev, next, index;
        LONG expectedIndex;
    };
    // The first item has no previous one and the last has no next one, and both cases answer
    // E_FAIL instead of S_OK with null. The unattached record fails all three queries.
    const Case cases[] = {
        {0, E_FAIL, S_OK, S_OK, 1},
        {1, S_OK, S_OK, S_OK, 2},
        {2, S_OK, E_FAIL, S_OK, 3},
        {-1, E_FAIL, E_FAIL, E_FAIL, 0},
    };
    auto loose = Record::create();
    for (const Case& c : cases) {
        Record* rec = c.item < 0 ? loose.get() : f.items[c.item].get();
        ComPtr<IRecord> prev, next;
        EXPECT_EQ(rec->get_Previous(prev.put()), c.prev) << c.item;
        EXPECT_EQ(rec->get_Next(next.put()), c.next) << c.item;
        if (c.prev == S_OK) {
            EXPECT_EQ(prev.get(), f.items[c.item - 1]->primary());
        }
        if (c.next == S_OK) {
            EXPECT_EQ(next.get(), f.items[c.item + 1]->primary());
        }
        LONG index = 0;
        EXPECT_EQ(rec->get_Index(&index), c.index) << c.item;
        if (c.index == S_OK) {
            EXPECT_EQ(index, c.expectedIndex);
        }
    }
    EXPECT_EQ(loose->Delete(), S_OK);  // nothing to leave

    // Delete of the middle item closes the gap.
    ASSERT_EQ(f.items[1]->Delete(), S_OK);
    // The third record moves from index 3 to 2 because its index follows its present place in the
    // list. The deleted record is still alive through the fixture but now behaves like an
    // unattached one.
    LONG count = 0, index = 0;
    f.records->get_Count(&count);
    EXPECT_EQ(count, 2);
    f.items[2]->get_Index(&index);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(f.items[1]->get_Index(&index), E_FAIL);
}

TEST(Item, DeleteWhenTheListHoldsTheLastReference)
{
    auto records = Records::create();
    {
        // The local reference ends with this block, so from then on the collection alone keeps the
        // record alive.
        auto rec = Record::create();
        records->addItem(rec.get());
    }
    ComPtr<IRecord> only;
    ASSERT_EQ(records->get_Item(1, only.put()), S_OK);
    // detach hands over the reference without releasing it, so the Release below gives it back by
    // hand. The raw pointer then works only as long as the list holds the record.
    IRecord* raw = only.detach();
    raw->Release();  // the list's reference is the last one now
    // Delete makes the list drop the last reference while the method is still running on that very
    // object, so the record has to stay alive until the call returns. After this line raw must not
    // be used again.
    EXPECT_EQ(raw->Delete(), S_OK);
    LONG count = -1;
    records->get_Count(&count);
    EXPECT_EQ(count, 0);
}

TEST(Item, OutlivingItsCollectionAndItsBuffer)
{
    // Declared outside the block so that the record survives both the buffer and the collection
    // created inside it.
    ComPtr<Record> rec = Record::create();
    {
        auto buffer = bufcore::TarnBuffer::create();
        auto records = Records::create();
        // The upward search needs both links: the record reaches its collection through addItem,
        // and the collection knows the buffer from these two setters.
        records->setParent(buffer->GetDispatch());
        records->setOwnerBuffer(buffer->primary());
        records->addItem(rec.get());
        ComPtr<ITarnBuffer> owner;
        ASSERT_EQ(rec->FindOwnerBuffer(owner), S_OK);  // two levels up
        EXPECT_EQ(owner.get(), buffer->primary());
        ComPtr<ITarnBuffer> viaItem;
        rec->get_Buffer(viaItem.put());
        EXPECT_EQ(viaItem.get(), buffer->primary());
        records->detach();  // the owner going away
    }
    ComPtr<ITarnBuffer> owner;
    EXPECT_EQ(rec->FindOwnerBuffer(owner), E_FAIL);
    ComPtr<IRecord> next;
    LONG index = 0;
    EXPECT_EQ(rec->get_Index(&index), E_FAIL);
    EXPECT_EQ(rec->get_Next(next.put()), E_FAIL);
    EXPECT_EQ(rec->Delete(), S_OK);
    ComPtr<IDispatch> parent;
    // An orphaned record reports its missing parent as S_OK with null, while FindOwnerBuffer
    // reports the missing buffer as E_FAIL. Callers have to check each in its own way.
    EXPECT_EQ(rec->get_Parent(parent.put()), S_OK);
    EXPECT_FALSE(parent);
    // Dropping the last collection reference also detaches.
    auto records = Records::create();
    // The record left its first collection on detach, so it can join a new one. The variable holds
    // the only outside reference to that collection, and reset therefore destroys it with the
    // record still attached.
    records->addItem(rec.get());
    records.reset();
    EXPECT_EQ(rec->get_Index(&index), E_FAIL);
}

TEST(Item, CreatorWritesNothingAndBaseInterfacesAnswerTheDualPointer)
{
    auto rec = Record::create();
    // An arbitrary value that must survive the call: get_Creator answers S_OK without touching the
    // out parameter, so callers have to initialise theirs.
    LONG creator = 1234;
    EXPECT_EQ(rec->get_Creator(&creator), S_OK);
    EXPECT_EQ(creator, 1234);
    auto records = Records::create();
    auto coll = ComPtr<IRecords>(records->primary()).as<ITarnComCollection>();
    auto basic = ComPtr<IRecords>(records->primary()).as<ITarnComBasic>();
    // Equal addresses mean that the base interfaces share the vtable of the dual interface instead
    // of having separate ones, so the base members must stay at its front.
    EXPECT_EQ(static_cast<void*>(coll.get()), static_cast<void*>(records->primary()));
    EXPECT_EQ(static_cast<void*>(basic.get()), static_cast<void*>(records->primary()));
    EXPECT_FALSE(ComPtr<IRecords>(records->primary()).as<ITarnComCollectionItem>());
    auto sei = ComPtr<IRecord>(rec->primary()).as<ISupportErrorInfo>();
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IRecord), S_OK);
    // Error information is claimed for the record's own dual interface and not for the base
    // interface, although the object answers both.
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_ITarnComBasic), S_FALSE);
}

TEST(TarnBuffers, StaysEmpty)
{
    ComPtr<ITarnBuffers> buffers;
    ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffers, nullptr, 1, IID_ITarnBuffers, buffers.putVoid()), S_OK);
    ITarnBuffer* added = reinterpret_cast<ITarnBuffer*>(8);
    // Add reports success but creates nothing and leaves the out pointer as it was, so a caller
    // who passes an uninitialised pointer keeps garbage. get_Item below differs: it fails and
    // writes null.
    EXPECT_EQ(buffers->Add(dtInt16, 0, 1, -1, 1, 100, &added), S_OK);
    EXPECT_EQ(added, reinterpret_cast<ITarnBuffer*>(8));
    EXPECT_EQ(buffers->Remove(1), S_OK);
    EXPECT_EQ(buffers->Clear(), S_OK);
    LONG count = -1;
    buffers->get_Count(&count);
    EXPECT_EQ(count, 0);
    ITarnBuffer* item = reinterpret_cast<ITarnBuffer*>(8);
    EXPECT_EQ(buffers->get_Item(1, &item), E_FAIL);
    EXPECT_EQ(item, nullptr);
}

TEST(Module, CanUnloadOnlyWhenNothingIsAlive)
{
    // The count covers the whole process, so an object leaked by an earlier test would already
    // fail here. The check is fatal because the later answers would then mean nothing.
    ASSERT_EQ(bufcore::DllCanUnloadNow(), S_OK);
    {
        ComPtr<IClassFactory> f;
        ASSERT_EQ(bufcore::DllGetClassObject(CLSID_TarnBuffer, qx::uuid_of<IClassFactory>(), f.putVoid()), S_OK);
        ComPtr<ITarnBuffer> b;
        ASSERT_EQ(f->CreateInstance(nullptr, IID_ITarnBuffer, b.putVoid()), S_OK);
        EXPECT_EQ(bufcore::DllCanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(bufcore::DllCanUnloadNow(), S_OK);
    {
        ComPtr<IGlobal> g;
        ASSERT_EQ(CoCreateInstance(CLSID_Global, nullptr, 1, IID_IGlobal, g.putVoid()), S_OK);
        ComPtr<ITarnBuffer> b;
        g->CreateBuffer(0, 1, -1, 1, dtInt16, 10, nullptr, b.put());
        // With the global object gone, the buffer it created is the one thing left that can hold
        // the library, so buffers must count for themselves and not through their creator.
        g.reset();
        EXPECT_EQ(bufcore::DllCanUnloadNow(), S_FALSE);  // the buffer
    }
    {
        // Declared outside the inner block so that the collection is released there while its
        // enumerator lives on.
        ComPtr<IUnknown> e;
        {
            auto records = Records::create();
            records->get__NewEnum(e.put());
        }
        EXPECT_EQ(bufcore::DllCanUnloadNow(), S_FALSE);  // the enumerator
        // A clone counts in the library as well, after its original is gone.
        ComPtr<IEnumVARIANT> clone;
        // The temporary interface pointer made by as is released at the end of this statement, so
        // the reset that follows really drops the last reference to the original enumerator.
        ASSERT_EQ(e.as<IEnumVARIANT>()->Clone(clone.put()), S_OK);
        e.reset();
        EXPECT_EQ(bufcore::DllCanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(bufcore::DllCanUnloadNow(), S_OK);
    void* p = nullptr;
    EXPECT_EQ(bufcore::DllGetClassObject(CLSID_TarnRenders, qx::uuid_of<IClassFactory>(), &p),
              CLASS_E_CLASSNOTAVAILABLE);
}

TEST(Module, RegistersItsClassesAndTypeLibrary)
{
    auto& r = qx::Registry::instance();
    constexpr auto HKCR = qx::Hive::ClassesRoot;
    struct Class {
        const char* clsid;
        const char* progId;       // version-dependent; the other drops ".1"
        const char* description;  // of the ProgID keys
        const char* clsidText;    // of the CLSID key
    };
    const Class classes[] = {
        {"{1E523EB0-5712-11D2-9578-966404F3F75A}", "Bufcore.TarnBuffer", "TarnBuffer Class", "TarnBuffer Class"},
        {"{1E523EB2-5712-11D2-9578-966404F3F75A}", "Bufcore.TarnGraphic", "TarnGraphic Class", "TarnGraphic Class"},
        {"{1E523ECC-5712-11D2-9578-966404F3F75A}", "Bufcore.Global", "Global Class", "Global Class"},
        {"{1E523EBE-5712-11D2-9578-966404F3F75A}", "Bufcore.TarnGraphics", "TarnGraphics Class", "TarnGraphics Class"},
        {"{1E523EBC-5712-11D2-9578-966404F3F75A}", "Bufcore.TarnBuffers", "TarnBuffers Class", "TarnBuffers Class"},
        {"{1E523ECA-5712-11D2-9578-966404F3F75A}", "Bufcore.TarnPoints", "TarnPoints Class", "TarnPoints Class"},
        {"{1E523EC8-5712-11D2-9578-966404F3F75A}", "Bufcore.TarnPoint", "TarnPoint Class", "Point Class"},
        {"{1E523EC0-5712-11D2-9578-966404F3F75A}", "Bufcore.TarnParameter", "TarnParameter Class",
         "TarnParameter Class"},
        {"{1E523EC2-5712-11D2-9578-966404F3F75A}", "Bufcore.TarnParameters", "TarnParameters Class",
         "TarnParameters Class"},
        {"{1E523EB6-5712-11D2-9578-966404F3F75A}", "Bufcore.Cycles", "Cycles Class", "Cycles Class"},
        {"{1E523EB4-5712-11D2-9578-966404F3F75A}", "Bufcore.Cycle", "Cycle Class", "Cycle Class"},
        {"{1E523EB8-5712-11D2-9578-966404F3F75A}", "Bufcore.Range", "Range Class", "Range Class"},
        {"{1E523EBA-5712-11D2-9578-966404F3F75A}", "Bufcore.Ranges", "Ranges Class", "Ranges Class"},
        {"{1E523EC4-5712-11D2-9578-966404F3F75A}", "Bufcore.Record", "Record Class", "Record Class"},
        {"{1E523EC6-5712-11D2-9578-966404F3F75A}", "Bufcore.Records", "Records Class", "Records Class"},
    };
    const std::string typeLib = "{1E523EA3-5712-11D2-9578-966404F3F75A}";
    // A missing key or value turns into a visible text, so it can never compare equal to an
    // expected string and the failure message shows what was absent.
    auto str = [&](const std::string& key, const char* name = "") {
        return r.getString(HKCR, key, name).value_or("<absent>");
    };
    ASSERT_EQ(bufcore::DllRegisterServer(), S_OK);
    // Kept outside the loop because the toolbox bitmap entry checked afterwards is built from the
    // same module path.
    std::string modulePath;
    for (const Class& c : classes) {
        SCOPED_TRACE(c.progId);
        // Every class of the table is a class of the library.
        GUID clsid{};
        ASSERT_TRUE(qx::parseGuid(c.clsid, clsid));
        void* factory = nullptr;
        ASSERT_EQ(bufcore::DllGetClassObject(clsid, qx::uuid_of<IClassFactory>(), &factory), S_OK);
        // DllGetClassObject hands out a reference, which is returned at once so that the loop
        // leaves no factory alive.
        static_cast<IUnknown*>(factory)->Release();
        // The table holds the version-independent ProgID. Appending ".1" gives the versioned one,
        // for example Bufcore.Range.1, to which CurVer and the ProgID key of the class must both
        // lead.
        const std::string progId = std::string(c.progId) + ".1";
        const std::string key = std::string("CLSID\\") + c.clsid;
        EXPECT_EQ(str(progId), c.description);
        EXPECT_EQ(str(progId + "\\CLSID"), c.clsid);
        EXPECT_EQ(str(c.progId), c.description);
        EXPECT_EQ(str(std::string(c.progId) + "\\CLSID"), c.clsid);
        EXPECT_EQ(str(std::string(c.progId) + "\\CurVer"), progId);
        // The CLSID text has its own column because it can differ from the ProgID text: TarnPoint
        // is registered as "TarnPoint Class" under its ProgIDs but as "Point Class" here.
        EXPECT_EQ(str(key), c.clsidText);
        EXPECT_EQ(str(key + "\\ProgID"), progId);
        EXPECT_EQ(str(key + "\\VersionIndependentProgID"), c.progId);
        EXPECT_TRUE(r.keyExists(HKCR, key + "\\Programmable"));
        EXPECT_EQ(str(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_EQ(str(key + "\\TypeLib"), typeLib);
        modulePath = str(key + "\\InprocServer32");
        EXPECT_NE(modulePath.find("libbufcore.so"), std::string::npos);
        // Only the graphics collection is a control.
        EXPECT_EQ(r.keyExists(HKCR, key + "\\Control"), std::string_view(c.progId) == "Bufcore.TarnGraphics");
    }
    const std::string graphics = "CLSID\\{1E523EBE-5712-11D2-9578-966404F3F75A}";
    EXPECT_TRUE(r.keyExists(HKCR, graphics + "\\Insertable"));
    EXPECT_EQ(str(graphics + "\\ToolboxBitmap32"), modulePath + ", 101");
    EXPECT_EQ(str(graphics + "\\MiscStatus"), "0");
    EXPECT_EQ(str(graphics + "\\MiscStatus\\1"), "131473");
    EXPECT_EQ(str(graphics + "\\Version"), "1.0");
    EXPECT_EQ(str("TypeLib\\" + typeLib + "\\1.0"), "Bufcore 1.0 Type Library");
    // Declared but not a class of the library.
    EXPECT_FALSE(r.keyExists(HKCR, "CLSID\\{5924A321-559F-11D2-9578-FFB453332E55}"));
    EXPECT_FALSE(r.keyExists(HKCR, "Bufcore.TarnRenders.1"));

    // Unregistering comes last because it removes what the checks above read. Both ProgID forms,
    // the CLSID keys and the type library key must all be gone afterwards.
    ASSERT_EQ(bufcore::DllUnregisterServer(), S_OK);
    for (const Class& c : classes) {
        EXPECT_FALSE(r.keyExists(HKCR, std::string("CLSID\\") + c.clsid)) << c.progId;
        EXPECT_FALSE(r.keyExists(HKCR, std::string(c.progId) + ".1")) << c.progId;
        EXPECT_FALSE(r.keyExists(HKCR, c.progId)) << c.progId;
    }
    EXPECT_FALSE(r.keyExists(HKCR, "TypeLib\\" + typeLib));
}

}  // namespace
