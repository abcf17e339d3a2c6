// Reading the test pattern's capture stamp back from painted pixels, and the video statuses
// from the plug-in's debugger output.
#include "lcdebugtap.h"
#include "lcstampreader.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A picture as the canvas paints it: the band of 40 cells (16 rows at the source size, scaled),
// then a busy picture below, placed at `at` inside a window of another colour.
// With raggedEdges, the band's rows after the first end a pixel or two short of it at either
// side, as encoding leaves them.
QImage paintedPicture(uint32_t us, QRect at, bool blurredEdges = false, bool raggedEdges = false,
                      QColor background = QColor(28, 38, 64))
{
    QImage image(at.right() + 40, at.bottom() + 30, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.fillRect(at, QColor(200, 40, 40));
    const uint64_t bits = LcStampReader::stampBits(us);
    const int bandHeight = std::max(3, at.height() * 16 / 720);
    for (int i = 0; i < LcStampReader::kCells; ++i) {
        const bool one = (bits >> (LcStampReader::kCells - 1 - i)) & 1;
        const int x0 = at.left() + i * at.width() / LcStampReader::kCells;
        const int x1 = at.left() + (i + 1) * at.width() / LcStampReader::kCells;
        // 16 and 235: the test pattern's black and white after the trip through YUV.
        painter.fillRect(QRect(x0, at.top(), x1 - x0, bandHeight),
                         one ? QColor(235, 235, 235) : QColor(16, 16, 16));
        // Scaling leaves a grey column where two cells meet.
        if (blurredEdges && i > 0)
            painter.fillRect(QRect(x0, at.top(), 1, bandHeight), QColor(126, 126, 126));
    }
    for (int row = 1; raggedEdges && row < bandHeight; ++row) {
        if (row % 2 == 1)
            painter.fillRect(QRect(at.left(), at.top() + row, 1, 1), background);
        if (row % 3 != 0)
            painter.fillRect(QRect(at.right() + 1 - row % 3, at.top() + row, row % 3, 1), background);
    }
    return image;
}

} // namespace

TEST(LcStampReader, FindsTheBandWhereverThePictureIsAndAtAnyScale)
{
    const struct
    {
        const char *name;
        QRect picture;
        bool blurredEdges;
        bool raggedEdges;
    } cases[] = {
        {"720p at the origin", QRect(0, 0, 1280, 720), false, false},
        {"scaled down inside a frame", QRect(13, 41, 640, 360), false, false},
        {"scaled with grey between cells", QRect(0, 121, 498, 280), true, false},
        {"small with grey between cells", QRect(5, 5, 200, 112), true, false},
        {"rows a pixel or two off", QRect(13, 41, 640, 360), false, true},
        {"small, rows off and grey between cells", QRect(5, 5, 200, 112), true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LcStampReader reader;
        const uint32_t stamp = 0xC0FFEE17u;
        const auto read = reader.read(paintedPicture(stamp, c.picture, c.blurredEdges, c.raggedEdges));
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, stamp);
        EXPECT_EQ(reader.lastBand().left(), c.picture.left());
        EXPECT_EQ(reader.lastBand().width(), c.picture.width());
        // The next frame at the same place is read from the remembered band.
        EXPECT_EQ(reader.read(paintedPicture(stamp + 33333, c.picture, c.blurredEdges, c.raggedEdges)),
                  stamp + 33333);
    }
}

TEST(LcStampReader, RefusesPicturesWithoutAWholeBand)
{
    const uint32_t stamp = 123456789u;
    LcStampReader reader;
    // A picture cropped at its left edge loses the first cells: the check bits fail.
    QImage cropped = paintedPicture(stamp, QRect(0, 0, 640, 360)).copy(64, 0, 576, 360);
    EXPECT_FALSE(reader.read(cropped));
    // One cell flipped.
    QImage flipped = paintedPicture(stamp, QRect(0, 0, 640, 360));
    QPainter(&flipped).fillRect(QRect(16 * 3, 0, 16, 8),
                                (LcStampReader::stampBits(stamp) >> (39 - 3)) & 1 ? QColor(16, 16, 16)
                                                                                  : QColor(235, 235, 235));
    EXPECT_FALSE(reader.read(flipped));
    // No picture at all.
    QImage plain(320, 240, QImage::Format_RGB32);
    plain.fill(Qt::black);
    EXPECT_FALSE(reader.read(plain));
    EXPECT_FALSE(reader.read(QImage()));
}

TEST(LcDebugTap, ReadsTheStatusOfTheWindowsStatusLinesOnly)
{
    const struct
    {
        const char *line;
        int status;
    } cases[] = {
        {"@@@:\xE3\x80\x90LcMainFrame::onVideoStatus\xE3\x80\x91 status:201", 201},
        {"@@@:\xE3\x80\x90LcMainFrame::onVideoStatus\xE3\x80\x91 status:301\r", 301},
        {"@@@:\xE3\x80\x90LcMainFrame::onVideoStatus\xE3\x80\x91 status:-1", -1},
        {"@@@:\xE3\x80\x90LcMainFrame::onVideoStatus\xE3\x80\x91 status:", 0},
        {"@@@:\xE3\x80\x90Lectern::onVideoWindowOpened\xE3\x80\x91 current:1", 0},
        {"status:406", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const auto status = LcDebugTap::videoStatus(QString::fromUtf8(c.line));
        if (c.status == 0)
            EXPECT_FALSE(status);
        else
            EXPECT_EQ(status, c.status);
    }
}
