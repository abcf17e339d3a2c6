// LcCanvasWidget in a real window: what a frame looks like on the canvas (filled, centred by
// the integer rule, cropped, never letter-boxed), when it is scaled and when not, refused
// frames, and the caller's bytes.
#include "widget/lccanvaswidget.h"

#include "paintcounter.h"
#include "tst_bitmapframe_support.h"
#include "widget/lcbitmapframe.h"

#include <QEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using lctest::DibLayout;

namespace {

constexpr QRgb kUntouched = 0xff123456;

struct Frame
{
    DibLayout layout;
    QImage picture; // what the frame shows, top row first
    std::vector<uint8_t> header;
    std::vector<uint8_t> bits;
};

Frame makeFrame(QSize size, uint16_t bitCount = 32, bool bottomUp = true, QImage picture = {})
{
    Frame f;
    f.layout.width = size.width();
    f.layout.height = bottomUp ? size.height() : -size.height();
    f.layout.bitCount = bitCount;
    f.picture = picture.isNull() ? lctest::testScene(size.width(), size.height()) : picture;
    f.header = lctest::dibHeader(f.layout);
    f.bits = lctest::dibBits(f.picture, f.layout);
    return f;
}

// What Qt's own smooth scaling shows of picture on a canvas of the given size.
QImage smoothView(const QImage &picture, QSize canvas, QPoint drawnAt)
{
    return picture.scaled(canvas, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
        .copy(QRect(-drawnAt, canvas));
}

class CanvasTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_window = std::make_unique<QWidget>();
        m_canvas = new LcCanvasWidget(m_window.get());
        m_canvas->installEventFilter(&m_counter);
    }

    // The canvas covers the window, as it covers the main frame.
    void resizeCanvas(QSize size)
    {
        m_window->resize(size);
        m_canvas->setGeometry(QRect(QPoint(0, 0), size));
    }

    void showCanvas(QSize size)
    {
        resizeCanvas(size);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void take(const Frame &f)
    {
        m_canvas->takeFrame(f.bits.data(), unsigned(f.bits.size()), f.header.data());
    }

    // The canvas painted over a known colour, so that what it leaves alone shows.
    QImage rendered() const
    {
        QImage out(m_canvas->size(), QImage::Format_RGB32);
        out.fill(kUntouched);
        m_canvas->render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
        return out;
    }

    // Inside the drawn rectangle the canvas must show the stored frame exactly, outside it
    // nothing at all.
    void expectDrawnAt(const QImage &out, QPoint topLeft) const
    {
        const QImage &frame = m_canvas->currentFrame();
        const QRect drawn(topLeft, frame.size());
        for (int y = 0; y < out.height(); ++y) {
            for (int x = 0; x < out.width(); ++x) {
                const QRgb expected
                    = drawn.contains(x, y) ? frame.pixel(x - topLeft.x(), y - topLeft.y()) : kUntouched;
                if (out.pixel(x, y) != expected) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << out.pixel(x, y)
                                  << ", not " << expected;
                    return;
                }
            }
        }
    }

    std::unique_ptr<QWidget> m_window;
    LcCanvasWidget *m_canvas = nullptr;
    PaintCounter m_counter;
};

} // namespace

TEST_F(CanvasTest, StartsEmptyAndPaintsNothing)
{
    EXPECT_STREQ(m_canvas->metaObject()->className(), "LcCanvasWidget");
    EXPECT_EQ(m_canvas->parentWidget(), m_window.get());
    EXPECT_FALSE(m_canvas->isWindow());
    showCanvas({240, 220});
    EXPECT_TRUE(m_canvas->currentFrame().isNull());
    const QImage out = rendered();
    QImage untouched(out.size(), out.format());
    untouched.fill(kUntouched);
    EXPECT_EQ(out, untouched);
}

// Scaled only when both sides differ; the scaled copy fills the canvas; everything is placed
// with the integer centre rule: left = (width - 1) / 2 - (frame width - 1) / 2.
TEST_F(CanvasTest, FillsCentresAndCropsEachFrame)
{
    struct Case
    {
        const char *name;
        QSize frame;
        QSize canvas;
        QSize stored;
        QPoint drawnAt;
        bool scaled;
        // Of the difference from Qt's smooth scaling; upscaling places its samples a little
        // differently (ends aligned rather than centres), which shows at sharp edges.
        double meanLimit = 3.0;
        // Fine text instead of the smooth scene: shrinks of more than twofold that skip source
        // pixels show here.
        bool text = false;
    };
    const Case cases[] = {
        {"320x240 into 240x180: scaled to exactly the canvas",
         {320, 240},
         {240, 180},
         {240, 180},
         {0, 0},
         true},
        {"640x360 into 240x220: 391x220, left and right cropped",
         {640, 360},
         {240, 220},
         {391, 220},
         {-76, 0},
         true},
        {"1280x720 into 480x360: 640x360", {1280, 720}, {480, 360}, {640, 360}, {-80, 0}, true},
        {"640x360 text into 240x220", {640, 360}, {240, 220}, {391, 220}, {-76, 0}, true, 3.0, true},
        {"1280x720 text into 240x220", {1280, 720}, {240, 220}, {391, 220}, {-76, 0}, true, 3.0, true},
        {"1920x1080 text into 240x220", {1920, 1080}, {240, 220}, {391, 220}, {-76, 0}, true, 3.0, true},
        {"100x75 into 240x220: up to 293x220", {100, 75}, {240, 220}, {293, 220}, {119 - 146, 0}, true, 4.0},
        {"as wide, shorter: unscaled, bands above and below",
         {240, 100},
         {240, 180},
         {240, 100},
         {0, 40},
         false},
        {"as wide, taller: unscaled, top and bottom cropped",
         {240, 300},
         {240, 180},
         {240, 300},
         {0, -60},
         false},
        {"as tall, narrower: unscaled, bands left and right",
         {101, 180},
         {240, 180},
         {101, 180},
         {69, 0},
         false},
        {"the canvas's own size: drawn as it is", {240, 220}, {240, 220}, {240, 220}, {0, 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        showCanvas(c.canvas);
        const Frame f = makeFrame(c.frame, 32, true,
                                  c.text ? lctest::textScene(c.frame.width(), c.frame.height()) : QImage());
        const int paintsBefore = m_counter.paints;
        take(f);
        EXPECT_EQ(m_counter.paints, paintsBefore + 1) << "painted before takeFrame returned";
        ASSERT_EQ(m_canvas->currentFrame().size(), c.stored);
        EXPECT_EQ(m_canvas->currentFrame().format(), QImage::Format_RGB32);
        // Only a frame that covers the canvas may spare Qt the background under it.
        EXPECT_EQ(m_canvas->testAttribute(Qt::WA_OpaquePaintEvent),
                  c.stored.width() >= c.canvas.width() && c.stored.height() >= c.canvas.height());
        const QImage out = rendered();
        expectDrawnAt(out, c.drawnAt);
        if (c.scaled) {
            EXPECT_LE(lctest::difference(out, smoothView(f.picture, c.canvas, c.drawnAt)).mean, c.meanLimit);
        } else {
            EXPECT_EQ(m_canvas->currentFrame(), f.picture);
        }
    }
}

TEST_F(CanvasTest, ARefusedFrameClearsTheCanvasUntilAValidOneArrives)
{
    showCanvas({240, 220});
    const Frame good = makeFrame({320, 240});
    take(good);
    ASSERT_FALSE(m_canvas->currentFrame().isNull());

    Frame tooTall = good;
    tooTall.layout.height = 241; // one row more than the bytes hold
    tooTall.header = lctest::dibHeader(tooTall.layout);
    Frame eightBit = good;
    eightBit.layout.bitCount = 8;
    eightBit.header = lctest::dibHeader(eightBit.layout);
    for (const Frame *bad : {&tooTall, &eightBit}) {
        take(good);
        const int paintsBefore = m_counter.paints;
        take(*bad);
        EXPECT_EQ(m_counter.paints, paintsBefore + 1);
        EXPECT_TRUE(m_canvas->currentFrame().isNull());
        EXPECT_FALSE(m_canvas->testAttribute(Qt::WA_OpaquePaintEvent));
        EXPECT_EQ(rendered().pixel(120, 110), kUntouched);
    }
    m_canvas->takeFrame(good.bits.data(), unsigned(good.bits.size()), nullptr);
    EXPECT_TRUE(m_canvas->currentFrame().isNull());

    take(good);
    EXPECT_EQ(m_canvas->currentFrame().size(), QSize(293, 220));
    expectDrawnAt(rendered(), {119 - 146, 0});
}

TEST_F(CanvasTest, PaintsAgainWithoutScalingUnlessResizedBothWays)
{
    showCanvas({240, 220});
    take(makeFrame({640, 360}));
    const qint64 scaledKey = m_canvas->currentFrame().cacheKey();
    ASSERT_EQ(m_canvas->currentFrame().size(), QSize(391, 220));

    m_canvas->repaint();
    rendered();
    EXPECT_EQ(m_canvas->currentFrame().cacheKey(), scaledKey);

    // Height still that of the stored frame: drawn as it is, centred again.
    resizeCanvas({300, 220});
    expectDrawnAt(rendered(), {149 - 195, 0});
    EXPECT_EQ(m_canvas->currentFrame().cacheKey(), scaledKey);

    // Both sides differ now: the stored (already scaled) frame is scaled again and replaced.
    resizeCanvas({320, 240});
    const QImage out = rendered();
    EXPECT_NE(m_canvas->currentFrame().cacheKey(), scaledKey);
    ASSERT_EQ(m_canvas->currentFrame().size(), QSize(426, 240));
    expectDrawnAt(out, {159 - 212, 0});
}

TEST_F(CanvasTest, AHiddenCanvasKeepsTheFrameAsItCameUntilItIsPainted)
{
    resizeCanvas({240, 220});
    const Frame f = makeFrame({640, 360});
    take(f);
    EXPECT_EQ(m_counter.paints, 0);
    EXPECT_EQ(m_canvas->currentFrame(), f.picture);

    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_canvas->currentFrame().size() == QSize(391, 220); }));
    const qint64 key = m_canvas->currentFrame().cacheKey();

    // The last frame survives hiding and showing.
    m_canvas->hide();
    m_canvas->show();
    EXPECT_EQ(m_canvas->currentFrame().cacheKey(), key);
    expectDrawnAt(rendered(), {-76, 0});
}

TEST_F(CanvasTest, FramesOfASteadySizeShareOneBufferAndEachShowsItsOwnPixels)
{
    showCanvas({240, 220});
    const QImage first = lctest::testScene(640, 360);
    const QImage second = first.mirrored(true, true);
    take(makeFrame({640, 360}, 32, true, first));
    const uchar *buffer = m_canvas->currentFrame().constBits();
    const QImage shownFirst = rendered();
    take(makeFrame({640, 360}, 32, true, second));
    EXPECT_EQ(m_canvas->currentFrame().constBits(), buffer);
    const QImage shownSecond = rendered();
    EXPECT_LE(lctest::difference(shownFirst, smoothView(first, {240, 220}, {-76, 0})).mean, 3.0);
    EXPECT_LE(lctest::difference(shownSecond, smoothView(second, {240, 220}, {-76, 0})).mean, 3.0);
    EXPECT_GT(lctest::difference(shownFirst, shownSecond).mean, 20);
}

// The bits and the header end exactly before an inaccessible page and are read-only: a read
// past the end or any write faults, on the scaled and the unscaled road alike.
TEST_F(CanvasTest, ReadsOnlyInsideTheCallersBytesAndNeverWritesThem)
{
    struct Case
    {
        const char *name;
        QSize frame;
        uint16_t bitCount;
        bool bottomUp;
        QSize canvas;
    };
    const Case cases[] = {
        {"32-bit 640x360 scaled into 240x220", {640, 360}, 32, true, {240, 220}},
        {"32-bit top-down 33x17 scaled up", {33, 17}, 32, false, {240, 220}},
        {"24-bit 641x361 scaled into 240x220", {641, 361}, 24, true, {240, 220}},
        {"24-bit 240x301 drawn unscaled", {240, 301}, 24, true, {240, 220}},
        {"32-bit 240x100 drawn unscaled", {240, 100}, 32, true, {240, 220}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        showCanvas(c.canvas);
        const Frame f = makeFrame(c.frame, c.bitCount, c.bottomUp);
        const lctest::GuardedBytes bits(f.bits);
        const lctest::GuardedBytes header(f.header);
        m_canvas->takeFrame(bits.data(), unsigned(bits.size()), header.data());

        const QImage picture = lctest::referenceConversion(f.bits.data(), f.layout);
        QImage expected = picture;
        if (c.frame.width() != c.canvas.width() && c.frame.height() != c.canvas.height()) {
            ASSERT_TRUE(
                LcBitmapFrame::scaleImage(picture, LcBitmapFrame::fillTarget(c.frame, c.canvas), &expected));
        }
        EXPECT_EQ(m_canvas->currentFrame(), expected);
    }
}
