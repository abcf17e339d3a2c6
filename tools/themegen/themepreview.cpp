/*
 * Lays the painted pictures out on one sheet so they can be judged by eye. contactSheet turns the
 * pictures, the loading frames and three mock-ups into tiles, adds up the sheet size from them,
 * then draws the tiles one below another. The mock-ups fetch pictures by file name and place them
 * at fixed positions on a small canvas. Text and pictures go through QPainter, so a
 * QGuiApplication must exist before the call.
 */
#include "themepreview.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace themeart {
namespace {

// Both are in sheet pixels and do not grow with a tile's scale.
const int margin = 16;
const int labelHeight = 18;

// Something bright and busy, like a classroom camera picture, to judge the glyphs over.
void paintVideoLike(QPainter &p, const QRect &rect)
{
    QLinearGradient sky(rect.topLeft(), rect.bottomRight());
    sky.setColorAt(0, QColor(0xf2, 0xe8, 0xd0));
    sky.setColorAt(0.5, QColor(0x9c, 0xc4, 0xe4));
    sky.setColorAt(1, QColor(0x5a, 0x70, 0x48));
    p.fillRect(rect, sky);
    // The lamp sits 70% across and 30% down. Beyond its radius the last stop, fully transparent,
    // carries on, so this second fill leaves the sky there unchanged.
    QRadialGradient lamp(rect.topLeft() + QPointF(rect.width() * 0.7, rect.height() * 0.3),
                         rect.width() * 0.4);
    lamp.setColorAt(0, QColor(255, 255, 255, 230));
    lamp.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(rect, lamp);
}

void paintChecker(QPainter &p, const QRect &rect)
{
    const int cell = 8;
    p.save();
    // Cells at the right and bottom may reach past rect; the clip cuts them off, and save/restore
    // keeps it from affecting later drawing.
    p.setClipRect(rect);
    for (int y = rect.top(); y <= rect.bottom(); y += cell) {
        for (int x = rect.left(); x <= rect.right(); x += cell) {
            // Counted from the corner of rect, so the top left cell is light wherever the tile
            // lies.
            const bool dark = ((x - rect.left()) / cell + (y - rect.top()) / cell) % 2;
            p.fillRect(QRect(x, y, cell, cell), dark ? QColor(0x9a, 0x9a, 0x9a) : QColor(0xd0, 0xd0, 0xd0));
        }
    }
    p.restore();
}

// Largest whole factor that fits 400 x 240, held between 1 and 8. A 20 x 21 picture gives min(20,
// 11) = 11, so 8; one 300 wide gives 1. Both sides are divisors, so size must not be empty.
int scaleFor(const QSize &size)
{
    return std::clamp(std::min(400 / size.width(), 240 / size.height()), 1, 8);
}

// An unknown name yields a null image, which QPainter skips, so the mock-up shows a gap instead of
// failing.
QImage findPicture(const QList<Picture> &pictures, const QString &name)
{
    for (const Picture &picture : pictures) {
        if (picture.fileName == name)
            return picture.image;
    }
    return {};
}

// The pictures where the window shows them, at the size a user sees.
QImage mainFrameMock(const QList<Picture> &pictures)
{
    QImage mock(240, 220, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&mock);
    paintVideoLike(p, mock.rect());
    // The source rectangle cuts one 20 x 21 cell out of a wider strip; x offsets 0, 20 and 40 pick
    // the first, second and third cell.
    p.drawImage(QPoint(210, 10), findPicture(pictures, "close.png"), QRect(0, 0, 20, 21));
    p.drawImage(QPoint(10, 189), findPicture(pictures, "resize.png"), QRect(20, 0, 20, 21));
    p.drawImage(QPoint(40, 189), findPicture(pictures, "voice.png"), QRect(40, 0, 20, 21));
    p.drawImage(QPoint(99, 89), findPicture(pictures, "drag.png"));
    p.drawImage(QPoint(70, 165), findPicture(pictures, "stoplive.png"));
    p.drawImage(QPoint(190, 40), findPicture(pictures, "compere.png"));
    return mock;
}

QImage overlayMock(const QList<Picture> &pictures, const QImage &loading)
{
    QImage mock(240, 220, QImage::Format_ARGB32_Premultiplied);
    mock.fill(colours::navy);
    QPainter p(&mock);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.drawImage(QPoint(65, 35), findPicture(pictures, "startupcamera.png"));
    p.setFont(cjkFont(14, true));
    p.setPen(Qt::white);
    p.drawText(QRect(140, 55, 80, 40), Qt::AlignCenter, QStringLiteral("开启摄像头"));
    p.drawImage(QPoint(65, 120), findPicture(pictures, "authversion_background.png"));
    p.drawImage(QPoint(150, 120), findPicture(pictures, "upgrade_normal.png"));
    p.setFont(cjkFont(12, false));
    // The box is 85 wide from x = 65, so it ends at 150, where the upgrade picture starts.
    p.drawText(QRect(65, 120, 85, 24), Qt::AlignCenter, QStringLiteral("50人版"));
    p.drawImage(QPoint(69, 190), loading);
    return mock;
}

QImage promptMock(const QList<Picture> &pictures)
{
    QImage mock(256, 89, QImage::Format_ARGB32_Premultiplied);
    mock.fill(colours::navy);
    QPainter p(&mock);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.drawImage(QPoint(0, 0), findPicture(pictures, "line_up_prompt.png"));
    p.setFont(cjkFont(12, false));
    p.setPen(QColor(0xaa, 0xaa, 0xaa));
    p.drawText(QRect(0, 18, 256, 20), Qt::AlignCenter, QStringLiteral("当前讲师仅能向30位学生直播视频"));
    p.drawText(QRect(0, 42, 256, 20), Qt::AlignCenter, QStringLiteral("您当前无法观看"));
    return mock;
}

// The image stays at its own size; scale is applied only when the sheet is drawn.
struct Tile
{
    QString label;
    QImage image;
    int scale;
};

} // namespace

QImage contactSheet(const QList<Picture> &pictures, const QList<QImage> &loadingFrames)
{
    QList<Tile> tiles;
    for (const Picture &picture : pictures) {
        tiles.append({QStringLiteral("%1  %2 x %3")
                          .arg(picture.fileName)
                          .arg(picture.image.width())
                          .arg(picture.image.height()),
                      picture.image, scaleFor(picture.image.size())});
    }
    // Frames are 6 high but stacked every 7 rows, which leaves a transparent row between them.
    QImage frames(102, 7 * int(loadingFrames.size()), QImage::Format_ARGB32_Premultiplied);
    frames.fill(Qt::transparent);
    {
        // The block ends the painter before frames is copied into a tile.
        QPainter p(&frames);
        for (int i = 0; i < loadingFrames.size(); ++i)
            p.drawImage(QPoint(0, 7 * i), loadingFrames.at(i));
    }
    // The scale is fixed because scaleFor would shrink the stack as frames are added.
    tiles.append({QStringLiteral("loading.gif  %1 frames").arg(loadingFrames.size()), frames, 3});
    tiles.append({QStringLiteral("in the window"), mainFrameMock(pictures), 2});
    // value() returns a null image when there are fewer than nine frames, where at() would be out
    // of range.
    tiles.append({QStringLiteral("status overlay"), overlayMock(pictures, loadingFrames.value(8)), 2});
    tiles.append({QStringLiteral("line-up prompt"), promptMock(pictures), 2});

    // Each picture on three grounds: transparent, the overlay's navy, and bright video.
    const int columns = 3;
    int sheetWidth = 0;
    int sheetHeight = margin;
    for (const Tile &tile : tiles) {
        // A 20 x 21 picture at scale 8 shows as 160 x 168, needing 16 + 3 * 176 = 544 in width and
        // 18 + 168 + 16 = 202 in height. The drawing loop must advance y by the same amounts, or
        // tiles run off the sheet.
        const QSize shown = tile.image.size() * tile.scale;
        sheetWidth = std::max(sheetWidth, margin + columns * (shown.width() + margin));
        sheetHeight += labelHeight + shown.height() + margin;
    }

    QImage sheet(sheetWidth, sheetHeight, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0x30, 0x30, 0x34));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont labelFont = p.font();
    labelFont.setPixelSize(12);
    p.setFont(labelFont);
    int y = margin;
    for (const Tile &tile : tiles) {
        const QSize shown = tile.image.size() * tile.scale;
        p.setPen(QColor(0xe0, 0xe0, 0xe0));
        // The point is the text's baseline, not its top, hence the 12 pixels.
        p.drawText(QPoint(margin, y + 12), tile.label);
        y += labelHeight;
        for (int column = 0; column < columns; ++column) {
            const QRect target(margin + column * (shown.width() + margin), y, shown.width(), shown.height());
            if (column == 0)
                paintChecker(p, target);
            else if (column == 1)
                p.fillRect(target, colours::navy);
            else
                paintVideoLike(p, target);
            // Smooth scaling is left off, so a source pixel becomes a sharp square of scale x
            // scale.
            p.drawImage(target, tile.image);
        }
        y += shown.height() + margin;
    }
    return sheet;
}

} // namespace themeart
