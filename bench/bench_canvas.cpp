// The video canvas on the frame path: takeFrame with its synchronous paint, side by side with
// libyuv's clipped bilinear scale of the same frame to the visible rectangle, a plain memcpy of
// the frame (the physical floor), and the two Qt roads a canvas could take instead. Every
// benchmark counts the heap allocations it makes per frame.
#include "paintcounter.h"
#include "widget/lcbitmapframe.h"
#include "widget/lccanvaswidget.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QWindow>

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// Allocation counting: every malloc, calloc and realloc of the process (operator new included)
// goes through these. Left out under AddressSanitizer, which owns the allocator there.
#if defined(__SANITIZE_ADDRESS__)
#define LECTERN_COUNT_ALLOCATIONS 0
#else
#define LECTERN_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<uint64_t> g_allocations {0};
std::atomic<uint64_t> g_allocatedBytes {0};
} // namespace

#if LECTERN_COUNT_ALLOCATIONS
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);

void *malloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocatedBytes.fetch_add(count * size, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
}
#endif

namespace {

// A 32-bit bottom-up frame as the engine hands it over: header and bits.
struct Frame
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> header;
    std::vector<uint8_t> bits;

    size_t stride() const { return size_t(width) * 4; }
    // The top row on screen is the last in memory; walking up the memory goes down the screen.
    const uint8_t *topRow() const { return bits.data() + (size_t(height) - 1) * stride(); }
};

Frame makeFrame(int width, int height)
{
    Frame f;
    f.width = width;
    f.height = height;
    auto put = [&f](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            f.header.push_back(uint8_t(value >> (8 * i)));
    };
    put(40, 4);
    put(uint32_t(width), 4);
    put(uint32_t(height), 4);
    put(1, 2);
    put(32, 2);
    for (int i = 0; i < 6; ++i)
        put(0, 4);
    f.bits.resize(f.stride() * size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *p = f.bits.data() + size_t(y) * f.stride() + size_t(x) * 4;
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            p[2] = uint8_t((x ^ y) & 0xff);
            p[3] = 0;
        }
    }
    return f;
}

QSize frameSize(const benchmark::State &state)
{
    return {int(state.range(0)), int(state.range(1))};
}

QSize canvasSize(const benchmark::State &state)
{
    return {int(state.range(2)), int(state.range(3))};
}

// Allocations between construction and report(), per iteration, as counters.
class AllocationMeter
{
public:
    AllocationMeter()
        : m_count(g_allocations.load())
        , m_bytes(g_allocatedBytes.load())
    { }

    void report(benchmark::State &state) const
    {
        if (!LECTERN_COUNT_ALLOCATIONS)
            return;
        const double frames = double(state.iterations());
        state.counters["allocs/frame"] = double(g_allocations.load() - m_count) / frames;
        state.counters["alloc_bytes/frame"] = double(g_allocatedBytes.load() - m_bytes) / frames;
    }

private:
    uint64_t m_count;
    uint64_t m_bytes;
};

// A shown window of the canvas's size with the canvas covering it, as in the main frame.
struct CanvasWindow
{
    QWidget window;
    LcCanvasWidget *canvas = nullptr;
    PaintCounter counter;

    explicit CanvasWindow(QSize size)
    {
        canvas = new LcCanvasWidget(&window);
        window.resize(size);
        canvas->setGeometry(QRect(QPoint(0, 0), size));
        canvas->installEventFilter(&counter);
        window.show();
        while (!window.windowHandle() || !window.windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
    }
};

void canvasCases(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"fw", "fh", "cw", "ch"});
    b->Args({640, 360, 240, 220});
    b->Args({1280, 720, 480, 360});
    // Shrinks of more than twofold, where every source pixel is averaged in.
    b->Args({1280, 720, 240, 220});
    b->Args({1920, 1080, 240, 220});
    b->Unit(benchmark::kMicrosecond);
    // The machine is shared: the fastest repetition is the least disturbed one.
    b->ComputeStatistics("min",
                         [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
}

// The canvas as the frame calls it: check, scale straight from the bits, paint, all before
// takeFrame returns.
void BM_CanvasTakeFrame(benchmark::State &state)
{
    const Frame f = makeFrame(frameSize(state).width(), frameSize(state).height());
    CanvasWindow w(canvasSize(state));
    const LcFillTarget target = LcBitmapFrame::fillTarget(frameSize(state), canvasSize(state));
    w.canvas->takeFrame(f.bits.data(), unsigned(f.bits.size()), f.header.data());
    if (w.canvas->currentFrame().size() != target.kept.size()) {
        state.SkipWithError("the canvas did not paint the frame");
        return;
    }
    const int paintsBefore = w.counter.paints;
    const AllocationMeter meter;
    for (auto _ : state) {
        w.canvas->takeFrame(f.bits.data(), unsigned(f.bits.size()), f.header.data());
        benchmark::ClobberMemory();
    }
    meter.report(state);
    state.counters["paints/frame"] = double(w.counter.paints - paintsBefore) / double(state.iterations());
}
BENCHMARK(BM_CanvasTakeFrame)->Apply(canvasCases);

// The paint alone: repainting a canvas whose stored frame is already scaled to its size.
void BM_CanvasRepaintStoredFrame(benchmark::State &state)
{
    const Frame f = makeFrame(frameSize(state).width(), frameSize(state).height());
    CanvasWindow w(canvasSize(state));
    w.canvas->takeFrame(f.bits.data(), unsigned(f.bits.size()), f.header.data());
    const AllocationMeter meter;
    for (auto _ : state)
        w.canvas->repaint();
    meter.report(state);
}
BENCHMARK(BM_CanvasRepaintStoredFrame)->Apply(canvasCases);

// The canvas's own work without the widget: check and scale from the bits.
void BM_FrameScaleOnly(benchmark::State &state)
{
    const Frame f = makeFrame(frameSize(state).width(), frameSize(state).height());
    const LcFillTarget target = LcBitmapFrame::fillTarget(frameSize(state), canvasSize(state));
    QImage out, scratch;
    const AllocationMeter meter;
    for (auto _ : state) {
        LcBitmapFrame frame;
        frame.reset(f.bits.data(), f.bits.size(), f.header.data(),
                    LcBitmapFrame::headerBytesUsed(f.header.data()));
        frame.scaleInto(target, &out, &scratch);
        benchmark::DoNotOptimize(out.constBits());
    }
    meter.report(state);
}
BENCHMARK(BM_FrameScaleOnly)->Apply(canvasCases);

// What Qt's paint machinery costs around any widget: a repaint of an empty canvas.
void BM_EmptyCanvasRepaint(benchmark::State &state)
{
    CanvasWindow w(canvasSize(state));
    const AllocationMeter meter;
    for (auto _ : state)
        w.canvas->repaint();
    meter.report(state);
}
BENCHMARK(BM_EmptyCanvasRepaint)->Apply(canvasCases);

// The peer: libyuv's bilinear scale of the same frame, clipped to the visible rectangle.
void BM_LibyuvScaleClip(benchmark::State &state)
{
    const Frame f = makeFrame(frameSize(state).width(), frameSize(state).height());
    const LcFillTarget target = LcBitmapFrame::fillTarget(frameSize(state), canvasSize(state));
    const QSize visible = canvasSize(state);
    // The visible rectangle of the whole scaled frame, by the centring rule.
    const int clipX = int((target.width - 1) / 2 - (visible.width() - 1) / 2);
    const int clipY = int((target.height - 1) / 2 - (visible.height() - 1) / 2);
    const int dstStride = visible.width() * 4;
    std::vector<uint8_t> dst(size_t(dstStride) * size_t(visible.height()));
    // libyuv takes the origin of the whole scaled image; formed as an address only.
    auto *origin = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(dst.data()) - uintptr_t(clipX) * 4
                                               - uintptr_t(clipY) * uintptr_t(dstStride));
    const AllocationMeter meter;
    for (auto _ : state) {
        libyuv::ARGBScaleClip(f.topRow(), -int(f.stride()), f.width, f.height, origin, dstStride,
                              int(target.width), int(target.height), clipX, clipY, visible.width(),
                              visible.height(), libyuv::kFilterBilinear);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    meter.report(state);
}
BENCHMARK(BM_LibyuvScaleClip)->Apply(canvasCases);

// libyuv scaling the whole expanded frame, which is what the canvas stores (the parts outside
// the widget come into view when it is resized before the next frame).
void BM_LibyuvScaleWhole(benchmark::State &state)
{
    const Frame f = makeFrame(frameSize(state).width(), frameSize(state).height());
    const LcFillTarget target = LcBitmapFrame::fillTarget(frameSize(state), canvasSize(state));
    const int dstStride = int(target.width) * 4;
    std::vector<uint8_t> dst(size_t(dstStride) * size_t(target.height));
    const AllocationMeter meter;
    for (auto _ : state) {
        libyuv::ARGBScale(f.topRow(), -int(f.stride()), f.width, f.height, dst.data(), dstStride,
                          int(target.width), int(target.height), libyuv::kFilterBilinear);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    meter.report(state);
}
BENCHMARK(BM_LibyuvScaleWhole)->Apply(canvasCases);

// The floor: one plain copy of the frame's bytes.
void BM_FrameMemcpy(benchmark::State &state)
{
    const Frame f = makeFrame(frameSize(state).width(), frameSize(state).height());
    std::vector<uint8_t> copy(f.bits.size());
    const AllocationMeter meter;
    for (auto _ : state) {
        std::memcpy(copy.data(), f.bits.data(), f.bits.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    meter.report(state);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bits.size()));
}
BENCHMARK(BM_FrameMemcpy)->Apply(canvasCases);

// Qt's road taken literally: a new converted image per frame, QImage::scaled with smooth
// filtering to the expanded size, then the visible part drawn.
void BM_QtConvertScaleDraw(benchmark::State &state)
{
    const Frame f = makeFrame(frameSize(state).width(), frameSize(state).height());
    const QSize visible = canvasSize(state);
    QImage screen(visible, QImage::Format_RGB32);
    const AllocationMeter meter;
    for (auto _ : state) {
        LcBitmapFrame frame;
        frame.reset(f.bits.data(), f.bits.size(), f.header.data(), 40);
        QImage converted;
        frame.convertInto(&converted);
        const QImage scaled
            = converted.scaled(visible, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QRect drawn(QPoint(0, 0), scaled.size());
        drawn.moveCenter(QRect(QPoint(0, 0), visible).center());
        QPainter painter(&screen);
        painter.drawImage(drawn.topLeft(), scaled);
    }
    meter.report(state);
}
BENCHMARK(BM_QtConvertScaleDraw)->Apply(canvasCases);

// Qt's smooth scaling alone, of an already converted frame to the same expanded size as the
// canvas scales to: the quality the canvas matches, and its price.
void BM_QtScaledSmooth(benchmark::State &state)
{
    const Frame f = makeFrame(frameSize(state).width(), frameSize(state).height());
    const LcFillTarget target = LcBitmapFrame::fillTarget(frameSize(state), canvasSize(state));
    const QSize scaledSize(int(target.width), int(target.height));
    LcBitmapFrame frame;
    frame.reset(f.bits.data(), f.bits.size(), f.header.data(), 40);
    QImage converted;
    frame.convertInto(&converted);
    const AllocationMeter meter;
    for (auto _ : state) {
        const QImage scaled = converted.scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(scaled.constBits());
    }
    meter.report(state);
}
BENCHMARK(BM_QtScaledSmooth)->Apply(canvasCases);

// A painter that scales while drawing: convert, then drawImage into the expanded rectangle
// with smooth transformation, which computes only the visible pixels.
void BM_QtPainterScaling(benchmark::State &state)
{
    const Frame f = makeFrame(frameSize(state).width(), frameSize(state).height());
    const QSize visible = canvasSize(state);
    const LcFillTarget target = LcBitmapFrame::fillTarget(frameSize(state), visible);
    QRect drawn(0, 0, int(target.width), int(target.height));
    drawn.moveCenter(QRect(QPoint(0, 0), visible).center());
    QImage screen(visible, QImage::Format_RGB32);
    QImage converted;
    const AllocationMeter meter;
    for (auto _ : state) {
        LcBitmapFrame frame;
        frame.reset(f.bits.data(), f.bits.size(), f.header.data(), 40);
        frame.convertInto(&converted);
        QPainter painter(&screen);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(drawn, converted);
    }
    meter.report(state);
}
BENCHMARK(BM_QtPainterScaling)->Apply(canvasCases);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
