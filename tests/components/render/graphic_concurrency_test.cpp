// Rendering on several threads at once, without drawing (no painter runs in
// these threads, so the ThreadSanitizer stage sees all of the code).
#include <QPoint>
#include <QRect>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "components/buffers/render_points.h"
#include "tests/components/render/render_fixture.h"

using namespace rendertest;

namespace {

// Renders `b` into `g` at a rectangle `width` wide.
void renderInto(ITarnBuffer* b, ITarnGraphic* g, int width)
{
    qx::ComPtr<IViewObjectEx> view;
    if (FAILED(g->QueryInterface(qx::uuid_of<IViewObjectEx>(), view.putVoid())))
        return;
    const QRect rect(0, 0, width, 60);
    view->SetObjectRects(rect, rect);
    b->RenderGraphic(g);
}

// The same into a graphic no other thread uses, and its whole point array
// (the unused tail included).
std::vector<QPoint> renderAt(ITarnBuffer* b, ITarnGraphic* g, int width)
{
    renderInto(b, g, width);
    std::intptr_t data = 0;
    g->get_Data(&data);
    if (!data)
        return {};
    const auto* p = reinterpret_cast<const QPoint*>(data);
    return std::vector<QPoint>(p, p + qx::render::pointCapacityFor(width));
}

// Four threads render one buffer, each into a graphic of its own and all into
// one shared graphic, at changing widths. Each own graphic must hold exactly
// what a single thread renders at that width; the shared one, filled and
// resized by everybody, must never be filled while another resizes it.
TEST(GraphicConcurrency, RenderingOneBufferOnSeveralThreadsMatchesASingleThread)
{
    std::vector<std::int32_t> codes(20000);
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = std::int32_t(std::lround(1800 * std::sin(double(i) * 0.0021)));
    auto b = int32Buffer(codes, 0.0, 20000.0);
    const int widths[] = {200, 120, 333, 64};
    std::map<int, std::vector<QPoint>> reference;
    for (int w : widths) {
        auto g = newGraphic();
        g->put_Buffer(b.get());
        reference[w] = renderAt(b.get(), g.get(), w);
        ASSERT_FALSE(reference[w].empty());
    }

    auto shared = newGraphic();
    shared->put_Buffer(b.get());
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            qx::ComPtr<ITarnGraphic> own;
            if (FAILED(CoCreateInstance(CLSID_TarnGraphic, nullptr, qx::CLSCTX_INPROC_SERVER,
                                        qx::uuid_of<ITarnGraphic>(), own.putVoid()))) {
                ++mismatches;
                return;
            }
            own->put_Buffer(b.get());
            for (int i = 0; i < 150; ++i) {
                const int w = widths[(t + i) % 4];
                // (each change of width gives a fresh array, as the reference had)
                if (renderAt(b.get(), own.get(), w) != reference.at(w))
                    ++mismatches;
                renderInto(b.get(), shared.get(), widths[(t + 2 * i) % 4]);
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
