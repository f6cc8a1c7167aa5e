/*
 * Gives each test a fresh control, reached through its dispatch interface as a host would, and a
 * sink that stores the events it fires. SetUp creates the control and connects the sink; the
 * window comes into being only at the first call of window(), directly or through paint(). Tests
 * then add graphics, paint so that the layout and drawn traces are up to date, and read back
 * properties or recorded events. TearDown disconnects the sink before it lets go of the control.
 */
#pragma once
// A Tracelet control created by class id, with its window shown, a recording
// event sink, and helpers to call it by dispatch id.
#include <QApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

#include "displaycontrol/include/tracelet.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/object.h"
#include "platform/ui/message.h"
#include "tests/components/render/render_fixture.h"
#include "tests/support/gui_test.h"

namespace tracelettest {

namespace d = dispid::tracelet;

// A plain dispatch sink: records every event with its arguments (in their
// natural order).
class RecordingSink final : public qx::ComObject<RecordingSink, IDispatch> {
public:
    struct Event {
        DISPID dispid;
        std::vector<qx::Variant> args;
    };
    // Dispatch arguments arrive last first, so the loop runs backwards: with two of them it copies
    // rgvarg[1] and then rgvarg[0]. Null params count as no arguments.
    HRESULT Invoke(DISPID dispid, REFIID, LCID, std::uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   std::uint32_t*) override
    {
        Event e{dispid, {}};
        for (std::uint32_t i = params ? params->cArgs : 0; i > 0; --i) {
            qx::Variant v;
            // The arguments belong to the caller and may be freed after the call, so the record
            // needs its own copies.
            VariantCopy(&v, &params->rgvarg[i - 1]);
            e.args.push_back(v);
        }
        events.push_back(std::move(e));
        return S_OK;
    }
    int count(DISPID dispid) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.dispid == dispid;
        return n;
    }
    std::vector<Event> events;
};

class TraceletTest : public qxtest::GuiTest {
protected:
    // When an ASSERT here fails, gtest skips the test body but still runs TearDown, which
    // therefore has to cope with a half-built fixture.
    void SetUp() override
    {
        GuiTest::SetUp();
        ASSERT_EQ(CoCreateInstance(CLSID_Tracelet, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<IDispatch>(),
                                   ctrl.putVoid()),
                  S_OK);
        ASSERT_TRUE(ctrl);
        sink = RecordingSink::create();
        auto container = ctrl.as<IConnectionPointContainer>();
        ASSERT_TRUE(container);
        ASSERT_EQ(container->FindConnectionPoint(DIID__DTraceletEvents, point.put()), S_OK);
        ASSERT_EQ(point->Advise(sink->primary(), &cookie), S_OK);
    }
    void TearDown() override
    {
        // Null when SetUp stopped early or the test has already disconnected the sink itself.
        if (point)
            point->Unadvise(cookie);
        point.reset();
        graphicsColl.reset();
        ctrl.reset();
        // Qt carries out deleteLater() from a running event loop; here the pending deletions are
        // forced through before the base class cleans up.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        GuiTest::TearDown();
    }

    // Creates and shows the window with a client area of w x h.
    QWidget* window(int w = 459, int h = 257)
    {
        // The size counts only for the first call; later calls, such as those from paint(), return
        // the same window and ignore it.
        if (!win) {
            auto cw = ctrl.as<IControlWindow>();
            EXPECT_TRUE(cw);
            EXPECT_EQ(cw->CreateControlWindow(nullptr, &win), S_OK);
            win->resize(w, h);
            win->show();
            QApplication::processEvents();
        }
        return win;
    }

    qx::Variant get(DISPID id)
    {
        qx::Variant v;
        EXPECT_EQ(qx::dispatchGet(ctrl.get(), id, &v), S_OK) << id;
        return v;
    }
    HRESULT put(DISPID id, const qx::Variant& v) { return qx::dispatchPut(ctrl.get(), id, v); }
    HRESULT call(DISPID id, std::initializer_list<qx::Variant> args = {}, VARIANT* result = nullptr)
    {
        return qx::dispatchCall(ctrl.get(), id, args, result);
    }
    // The graphics collection as the host sees it.
    ITarnGraphics* graphics()
    {
        // Fetched once and then kept. QueryInterface adds a reference of its own, so the pointer
        // stays valid after the variant is gone.
        if (!graphicsColl) {
            qx::Variant v = get(d::Graphics);
            EXPECT_EQ(v.vt, VT_DISPATCH);
            if (v.vt == VT_DISPATCH && v.pdispVal)
                v.pdispVal->QueryInterface(qx::uuid_of<ITarnGraphics>(), graphicsColl.putVoid());
        }
        return graphicsColl.get();
    }
    // Adds a buffer of n samples over 0 .. finish hertz, values -1 .. 1.
    qx::ComPtr<ITarnGraphic> addSpectrum(int n, double finish, std::int32_t code = 0)
    {
        // All samples hold the same code, which makes a flat trace whose level is known in
        // advance.
        auto b = rendertest::int32Buffer(std::vector<std::int32_t>(std::size_t(n), code), 0, finish);
        qx::ComPtr<ITarnGraphic> g;
        EXPECT_EQ(graphics()->Add(b.get(), g.put()), S_OK);
        return g;
    }
    QImage paint()
    {
        QImage img = qxtest::grab(window());
        return img;
    }
    qx::ComPtr<ITraceletCursor> cursor(int index)
    {
        IDispatch* p = nullptr;
        EXPECT_EQ(call(d::GetCursor, {qx::Variant::i2(std::int16_t(index)), qx::Variant::dispatchOut(&p)}), S_OK);
        // Takes over the reference that the call handed out without adding another, so it is
        // released exactly once.
        auto disp = qx::ComPtr<IDispatch>::attach(p);
        return disp.as<ITraceletCursor>();
    }
    double windowStart()
    {
        double s = 0;
        graphics()->get_Start(&s);
        return s;
    }
    double windowFinish()
    {
        double f = 0;
        graphics()->get_Finish(&f);
        return f;
    }

public:
    // The members are public because free helper functions that take the fixture by reference use
    // them too.
    qx::ComPtr<IDispatch> ctrl;
    qx::ComPtr<RecordingSink> sink;
    qx::ComPtr<IConnectionPoint> point;
    std::uint32_t cookie = 0;
    QWidget* win = nullptr;
    qx::ComPtr<ITarnGraphics> graphicsColl;
};

}  // namespace tracelettest
