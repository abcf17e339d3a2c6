// The video probe hears of painted pixels from the X server: it grabs the area each time a
// window in it changes, counts each new stamp once, and grabs nothing while nothing is painted.
#include "lcstampreader.h"
#include "lcvideoprobe.h"

#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Paints a picture whose top band holds a capture stamp, as the canvas paints a frame.
class StampedPicture : public QWidget
{
public:
    using QWidget::QWidget;
    void showStamp(uint32_t stamp)
    {
        m_stamp = stamp;
        repaint();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(200, 40, 40));
        const uint64_t bits = LcStampReader::stampBits(m_stamp);
        for (int i = 0; i < LcStampReader::kCells; ++i) {
            const bool one = (bits >> (LcStampReader::kCells - 1 - i)) & 1;
            const int x0 = i * width() / LcStampReader::kCells,
                      x1 = (i + 1) * width() / LcStampReader::kCells;
            painter.fillRect(QRect(x0, 0, x1 - x0, 8), one ? QColor(235, 235, 235) : QColor(16, 16, 16));
        }
    }

private:
    uint32_t m_stamp = 0;
};

TEST(LcVideoProbe, GrabsWhenAWindowInTheAreaChangesAndCountsEachNewStampOnce)
{
    QWidget area;
    area.setAttribute(Qt::WA_NativeWindow);
    // Away from the corner where other suites' windows open on a shared X server.
    area.setGeometry(760, 620, 400, 300);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    LcVideoProbe probe(static_cast<uint32_t>(area.winId()));
    ASSERT_TRUE(probe.start()) << "the X server has no Damage extension";

    // A native window made inside the area after the probe started, as the plug-in's is.
    auto picture = std::make_unique<StampedPicture>(&area);
    picture->setAttribute(Qt::WA_NativeWindow);
    picture->setGeometry(0, 0, 400, 300);
    picture->show();
    QTest::qWait(200);
    for (int i = 1; i <= 5; ++i) {
        picture->showStamp(LcStampReader::clockUs());
        EXPECT_TRUE(QTest::qWaitFor([&] { return probe.framesSeen() == i; }, 5000)) << "frame " << i;
    }
    ASSERT_EQ(probe.latenciesUs().size(), 5u);
    for (int64_t age : probe.latenciesUs())
        EXPECT_LT(age, 5'000'000);

    // The same stamp painted again is no new frame.
    picture->update();
    QTest::qWait(200);
    EXPECT_EQ(probe.framesSeen(), 5);
    // Nothing painted: nothing grabbed (a grab timer of 10 ms would make 30 here), but for an
    // expose or two when another suite's window passes over the area.
    const int grabs = probe.grabs();
    QTest::qWait(300);
    EXPECT_LE(probe.grabs() - grabs, 3);
}

} // namespace
