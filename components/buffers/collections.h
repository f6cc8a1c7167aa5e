// The thin collection classes of the buffer: TarnBuffers (stays empty: no
// member adds to it) and Records with its items, Record. Nothing in the
// library creates records; the library's own code can fill a Records
// collection with addItem.
//
// Constructors and destructors are out of line so that the objects are
// always counted in this library's module, whoever constructs them.
#pragma once

#include "components/buffers/framework.h"

namespace bufcore {

class BUFCORE_API TarnBuffers final : public CollectionObject<TarnBuffers, ITarnBuffers, ITarnBuffer> {
public:
    TarnBuffers();
    ~TarnBuffers() override;
    HRESULT get_Item(LONG Index, ITarnBuffer** pTarnBuffer) override { return itemAt(Index, pTarnBuffer); }
    HRESULT Clear() override { return S_OK; }
    HRESULT Remove(SHORT) override { return S_OK; }
    HRESULT Add(LONG, double, double, double, double, LONG, ITarnBuffer**) override { return S_OK; }
};

class BUFCORE_API Record final : public ItemObject<Record, IRecord> {
public:
    Record();
    ~Record() override;
    HRESULT get_Buffer(ITarnBuffer** pVal) override { return GetOwnerBuffer(pVal); }
    HRESULT get_Index(LONG* pVal) override { return GetItemIndex(pVal); }
    HRESULT get_IsFirst(LONG*) override { return S_OK; }
    HRESULT get_IsLast(LONG*) override { return S_OK; }
    HRESULT get_Next(IRecord** pVal) override;
    HRESULT get_Previous(IRecord** pVal) override;
    HRESULT Delete() override { return DeleteItem(); }
    HRESULT Activate() override { return S_OK; }
    HRESULT get_Start(double*) override { return S_OK; }
    HRESULT get_Finish(double*) override { return S_OK; }
    HRESULT get_Size(LONG*) override { return S_OK; }
    HRESULT get_Data(std::intptr_t*) override { return S_OK; }
};

class BUFCORE_API Records final : public CollectionObject<Records, IRecords, IRecord> {
public:
    Records();
    ~Records() override;
    HRESULT get_Buffer(ITarnBuffer** pVal) override { return GetOwnerBuffer(pVal); }
    HRESULT get_Item(LONG Index, IRecord** ppRecord) override { return itemAt(Index, ppRecord); }
    HRESULT get_First(IRecord**) override { return S_OK; }
    HRESULT get_Last(IRecord**) override { return S_OK; }
    HRESULT get_ActiveItem(IRecord** pVal) override
    {
        if (!pVal)
            return E_POINTER;
        return GetFirstItem(pVal);
    }
    HRESULT ClearAll() override { return ClearItems(); }
};

}  // namespace bufcore
