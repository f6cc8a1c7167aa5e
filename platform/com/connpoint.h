// Connection points: a sink list per outgoing interface. A class that offers
// them derives from IConnectionPointContainer (as a further interface of its
// ComObject) and holds one ConnectionPoint per outgoing interface; it
// implements the container members with ConnectionPoints::find/enumerate.
#pragma once

#include <mutex>
#include <vector>

#include "platform/com/snapshotenum.h"

namespace qx {

// The snapshot enumerator of a sink list.
class ConnectionEnum final : public SnapshotEnum<ConnectionEnum, IEnumConnections, CONNECTDATA> {
public:
    ConnectionEnum() = default;
    explicit ConnectionEnum(const std::vector<CONNECTDATA>& items) { assign(items.data(), items.size()); }
};

// One outgoing interface's sink list. Its lifetime follows the container:
// AddRef/Release forward to the container's identity.
class ConnectionPoint final : public IConnectionPoint {
public:
    // With `dispatchSinks`, a sink that does not answer the outgoing
    // interface is connected through its IDispatch (events of a dispatch
    // interface reach it by dispatch id).
    ConnectionPoint(IConnectionPointContainer* container, const IID& iid, bool dispatchSinks = false)
        : container_(container), iid_(iid), dispatchSinks_(dispatchSinks)
    {}
    ~ConnectionPoint()
    {
        for (auto& c : sinks_)
            if (c.pUnk)
                c.pUnk->Release();
    }
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == uuid_of<IUnknown>() || iid == uuid_of<IConnectionPoint>()) {
            *ppv = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return container_->AddRef(); }
    ULONG Release() override { return container_->Release(); }

    HRESULT GetConnectionInterface(IID* piid) override
    {
        if (!piid)
            return E_POINTER;
        *piid = iid_;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override
    {
        return copyOut(container_, ppCPC);
    }
    HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) override
    {
        if (!sink || !cookie)
            return E_POINTER;
        void* p = nullptr;
        if (FAILED(sink->QueryInterface(iid_, &p)) || !p) {
            p = nullptr;
            if (!dispatchSinks_ || FAILED(sink->QueryInterface(uuid_of<IDispatch>(), &p)) || !p)
                return CONNECT_E_CANNOTCONNECT;
        }
        std::lock_guard g(mutex_);
        *cookie = ++lastCookie_;
        sinks_.push_back({static_cast<IUnknown*>(p), *cookie});
        return S_OK;
    }
    HRESULT Unadvise(std::uint32_t cookie) override
    {
        IUnknown* sink = nullptr;
        {
            std::lock_guard g(mutex_);
            for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
                if (it->dwCookie == cookie) {
                    sink = it->pUnk;
                    sinks_.erase(it);
                    break;
                }
            }
        }
        if (!sink)
            return CONNECT_E_NOCONNECTION;
        sink->Release();
        return S_OK;
    }
    HRESULT EnumConnections(IEnumConnections** ppEnum) override
    {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = nullptr;
        const std::vector<Connection> held = connections();
        std::vector<CONNECTDATA> items;
        items.reserve(held.size());
        for (const Connection& c : held)
            items.push_back({c.sink.get(), c.cookie});
        auto e = ConnectionEnum::create(items);
        if (!e)
            return E_OUTOFMEMORY;
        *ppEnum = e.detach();
        return S_OK;
    }

    const IID& iid() const { return iid_; }

    // One sink (as queried for the outgoing interface), held alive.
    struct Connection {
        ComPtr<IUnknown> sink;
        std::uint32_t cookie;
    };
    // A copy of the sink list. Each sink is AddRef'd while the list lock is
    // held, so an Unadvise on another thread cannot free it before the copy
    // holds it; the references are dropped by the caller, outside the lock.
    std::vector<Connection> connections() const
    {
        std::vector<Connection> held;
        std::lock_guard g(mutex_);
        held.reserve(sinks_.size());  // the only step that may throw: before any AddRef
        for (const CONNECTDATA& c : sinks_)
            held.push_back({ComPtr<IUnknown>(c.pUnk), c.dwCookie});
        return held;
    }
    // Calls f(sink) for every sink, outside the list lock, each held alive.
    template <class Sink, class F>
    void forEach(F&& f) const
    {
        for (const Connection& c : connections())
            f(static_cast<Sink*>(c.sink.get()));
    }

private:
    IConnectionPointContainer* container_;
    IID iid_;
    bool dispatchSinks_ = false;
    mutable std::mutex mutex_;
    std::vector<CONNECTDATA> sinks_;
    std::uint32_t lastCookie_ = 0;
};

// Snapshot enumerator of a container's connection points.
class ConnectionPointEnum final : public SnapshotEnum<ConnectionPointEnum, IEnumConnectionPoints, IConnectionPoint*> {
public:
    ConnectionPointEnum() = default;
    explicit ConnectionPointEnum(const std::vector<IConnectionPoint*>& points) { assign(points.data(), points.size()); }
};

// Helpers for a container holding connection points.
inline HRESULT findConnectionPoint(std::initializer_list<ConnectionPoint*> points, REFIID iid, IConnectionPoint** ppCP)
{
    if (!ppCP)
        return E_POINTER;
    *ppCP = nullptr;
    for (auto* p : points) {
        if (p->iid() == iid) {
            *ppCP = p;
            p->AddRef();
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}
inline HRESULT enumConnectionPoints(std::initializer_list<ConnectionPoint*> points, IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    auto e = ConnectionPointEnum::create(std::vector<IConnectionPoint*>(points.begin(), points.end()));
    if (!e)
        return E_OUTOFMEMORY;
    *ppEnum = e.detach();
    return S_OK;
}

}  // namespace qx
