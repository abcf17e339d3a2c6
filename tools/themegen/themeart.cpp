/*
 * Paints the window's pictures as images in memory, from vector paths, gradients and text. Small
 * functions return glyph outlines, and the picture functions fill them on a canvas from paint(),
 * or from strip() when button states lie side by side. paintPictures() pairs the results with
 * their file names. paintLoadingFrames() works apart from that, because its frames need hard-edged
 * transparency. checkCjkFont() is to be called first, since the labels are measured and drawn in a
 * single font without fallback.
 */
#include "themeart.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>

#include <cmath>
#include <functional>
#include <initializer_list>

namespace themeart {
namespace {

using FramePainter = std::function<void(QPainter &)>;

// The label texts are shared with checkCjkFont(), which looks up each of their characters. A label
// drawn from a string that is not listed there would go unchecked.
const QString compereText = QStringLiteral("主持人");
const QString stopLiveText = QStringLiteral("结束直播");
const QString upgradeText = QStringLiteral("升级");

// A new QImage holds uninitialised memory, so it has to be cleared before anything translucent is
// drawn on it.
QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Render hints belong to the painter and not to the image, so each new painter needs them set
// again.
void prepare(QPainter &p)
{
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
}

// Runs the callback on a clear canvas with the origin at its top left, one unit to the pixel.
QImage paint(int width, int height, const FramePainter &painter)
{
    QImage image = blank(width, height);
    QPainter p(&image);
    prepare(p);
    painter(p);
    return image;
}

// Each frame is clipped to its own cell: a button shows one cell per state, so a stroke that
// bled over would appear as a sliver on the neighbouring state.
QImage strip(int frameWidth, int height, const QList<FramePainter> &frames)
{
    // Three cells of 20 pixels give a strip of 60.
    QImage image = blank(frameWidth * int(frames.size()), height);
    QPainter p(&image);
    prepare(p);
    for (int i = 0; i < frames.size(); ++i) {
        // Restoring undoes the clip, the shift and any pen or brush a frame has set, so each frame
        // starts from the same state.
        p.save();
        // The clip is set before the shift and so uses strip coordinates: the third 20-pixel cell
        // covers columns 40 to 59, and its painter then draws at 0 to 19.
        p.setClipRect(i * frameWidth, 0, frameWidth, height);
        p.translate(i * frameWidth, 0);
        frames[i](p);
        p.restore();
    }
    return image;
}

// Turns a line into the filled outline of its stroke, so that it can be united, subtracted or
// given a rim like any other shape. Half the width falls on each side of the line. For a closed
// shape the result is just a band along the edge, so callers unite it with the shape to grow it.
QPainterPath stroked(const QPainterPath &line, qreal width, Qt::PenCapStyle cap = Qt::RoundCap,
                     Qt::PenJoinStyle join = Qt::RoundJoin)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(join);
    stroker.setMiterLimit(4);
    // Overlapping parts of the outline are merged here, which keeps them from turning into holes
    // when the path is filled.
    return stroker.createStroke(line).simplified();
}

// Needs at least one point, because the first is read without a check.
QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    auto it = points.begin();
    path.moveTo(*it);
    for (++it; it != points.end(); ++it)
        path.lineTo(*it);
    return path;
}

QPainterPath polygon(std::initializer_list<QPointF> points)
{
    QPainterPath path = polyline(points);
    path.closeSubpath();
    return path;
}

// Merging the parts into one silhouette lets a rim or shadow run round the whole glyph and not
// along its inner seams.
QPainterPath unite(std::initializer_list<QPainterPath> parts)
{
    QPainterPath all;
    for (const QPainterPath &part : parts)
        all = all.united(part);
    return all.simplified();
}

// Angles follow Qt: degrees counter-clockwise from three o'clock. A start of -48 with a span of 96
// therefore bulges to the right, evenly above and below the centre.
QPainterPath arc(QPointF centre, qreal radius, qreal startDeg, qreal spanDeg)
{
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    // Moves to the start of the arc first, since arcTo() would otherwise draw a line from the
    // path's origin to it.
    path.arcMoveTo(box, startDeg);
    path.arcTo(box, startDeg, spanDeg);
    return path;
}

QPainterPath roundedRect(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath circle(QPointF centre, qreal radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// A glyph over live video: a thin dark rim and a soft drop below keep the shape readable over
// bright pictures without looking outlined on dark ones.
void drawGlyph(QPainter &p, const QPainterPath &shape, const QColor &colour, qreal rimAlpha = 1.0)
{
    // A stroke 2 wide grows the shape by 1 pixel all round.
    const QPainterPath rim = shape.united(stroked(shape, 2.0));
    // The order matters, as each fill covers part of the one before: drop, rim, then glyph. With a
    // rimAlpha of 0.6 the alphas 70 and 50 become 42 and 30.
    p.fillPath(rim.translated(0, 0.8), QColor(0, 0, 0, int(70 * rimAlpha)));
    p.fillPath(rim, QColor(0, 0, 0, int(50 * rimAlpha)));
    p.fillPath(shape, colour);
}

// The pressed state of the white buttons: the glyph sinks into a dark well.
void drawPressedWell(QPainter &p, QPointF centre)
{
    // Around the cell centre a radius of 9 spans x 1 to 19, which leaves the outer columns of a
    // 20-pixel cell clear.
    p.fillPath(circle(centre, 9.0), QColor(0, 0, 0, 120));
    p.setPen(QPen(QColor(255, 255, 255, 40), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 8.5, 8.5);
}

// The 20 x 21 button cells share one centre.
const QPointF cellCentre(10.0, 10.5);

// Both strokes have their midpoint at (10, 10.5), the centre of the button cell.
QPainterPath closeGlyph()
{
    return unite({stroked(polyline({{5.5, 6.0}, {14.5, 15.0}}), 2.0),
                  stroked(polyline({{5.5, 15.0}, {14.5, 6.0}}), 2.0)});
}

QPainterPath speakerBody()
{
    const QPainterPath body
        = polygon({{3.0, 8.5}, {6.5, 8.5}, {10.5, 5.0}, {10.5, 16.0}, {6.5, 12.5}, {3.0, 12.5}});
    // Adding a stroke 1 wide thickens the body by half a pixel and rounds its corners.
    return body.united(stroked(body, 1.0)).simplified();
}

// On the mouth of the cone at x 10.5, so the waves spread from where the sound leaves. The outer
// wave reaches 10.5 + 6.2 + 0.8 = 17.5, which leaves room in the 20-pixel cell for the rim.
const QPointF waveCentre(10.5, 10.5);

QPainterPath speakerGlyph()
{
    return unite({speakerBody(), stroked(arc(waveCentre, 3.2, -48, 96), 1.6),
                  stroked(arc(waveCentre, 6.2, -52, 104), 1.6)});
}

// Muted: the outer wave goes quiet and a slash, cut free of the speaker, strikes it through.
QPainterPath mutedSpeakerGlyph()
{
    const QPainterPath slash = polyline({{4.0, 4.0}, {16.0, 17.0}});
    const QPainterPath speaker = unite({speakerBody(), stroked(arc(waveCentre, 3.2, -48, 96), 1.6)});
    // The wide slash is cut out before the narrow one is added. In the other order the cut would
    // remove the strike as well. Widths of 4.6 and 2.0 leave a gap of 1.3 pixels on each side.
    return speaker.subtracted(stroked(slash, 4.6)).united(stroked(slash, 2.0)).simplified();
}

QPainterPath resizeGlyph()
{
    // An arrowhead made of two strokes at a right angle. Flat ends and a mitred corner keep it
    // crisp where the default round ones would blur it.
    const auto head = [](std::initializer_list<QPointF> corner) {
        return stroked(polyline(corner), 2.0, Qt::FlatCap, Qt::MiterJoin);
    };
    return unite({head({{10.0, 6.0}, {15.0, 6.0}, {15.0, 11.0}}),
                  head({{5.0, 10.0}, {5.0, 15.0}, {10.0, 15.0}}),
                  stroked(polyline({{6.2, 13.8}, {13.8, 7.2}}), 2.0)});
}

QPainterPath switchGlyph()
{
    // A frame open at its top-right corner, with an arrow leaving through the opening.
    const QPainterPath frame
        = stroked(polyline({{9.0, 7.0}, {4.0, 7.0}, {4.0, 16.0}, {13.0, 16.0}, {13.0, 12.0}}), 2.0,
                  Qt::FlatCap, Qt::RoundJoin);
    // The corner lies at (16, 5), while the shaft stops at (15.2, 5.8), so the shaft's round cap
    // stays inside the mitred corner.
    const QPainterPath head
        = stroked(polyline({{11.0, 5.0}, {16.0, 5.0}, {16.0, 10.0}}), 2.0, Qt::FlatCap, Qt::MiterJoin);
    return unite({frame, head, stroked(polyline({{8.5, 12.5}, {15.2, 5.8}}), 2.0)});
}

QPainterPath dragGlyph()
{
    // The middle of a 41-pixel canvas is the centre of pixel 20, hence the half. The arms are
    // built symmetrically around it, which keeps the arrow centred on the cursor's hot spot.
    const qreal c = 20.5;
    const QPainterPath heads = unite({
        polygon({{c + 17.0, c}, {c + 9.5, c - 5.5}, {c + 9.5, c + 5.5}}),
        polygon({{c - 17.0, c}, {c - 9.5, c - 5.5}, {c - 9.5, c + 5.5}}),
        polygon({{c, c - 17.0}, {c - 5.5, c - 9.5}, {c + 5.5, c - 9.5}}),
        polygon({{c, c + 17.0}, {c - 5.5, c + 9.5}, {c + 5.5, c + 9.5}}),
    });
    QPainterPath shafts;
    // The shafts reach 10 from the centre and the heads start at 9.5, so they overlap by half a
    // pixel and unite without a seam.
    shafts.addRect(QRectF(c - 10.0, c - 1.5, 20.0, 3.0));
    shafts.addRect(QRectF(c - 1.5, c - 10.0, 3.0, 20.0));
    return unite({heads, stroked(heads, 1.0), shafts, circle({c, c}, 3.5)});
}

// The three frames are normal, hover and pressed. Normal and hover draw the same path and differ
// in colour alone, which keeps the glyph still under the pointer. The painters hold the glyph by
// reference, which works because strip() runs them before it returns.
QImage iconStrip(const QPainterPath &glyph)
{
    return strip(20, 21,
                 {
                     [&](QPainter &p) { drawGlyph(p, glyph, colours::glyph); },
                     [&](QPainter &p) { drawGlyph(p, glyph, colours::accent); },
                     [&](QPainter &p) {
                         // The well goes under the glyph. It already darkens the surroundings, so
                         // the glyph's own rim is drawn fainter.
                         drawPressedWell(p, cellCentre);
                         drawGlyph(p, glyph, colours::glyph, 0.6);
                     },
                 });
}

// Unlike the strips from iconStrip(), the third frame here is the muted state and not a pressed
// one, so it has its own shape and no well.
QImage voiceStrip()
{
    return strip(20, 21,
                 {
                     [](QPainter &p) { drawGlyph(p, speakerGlyph(), colours::glyph); },
                     [](QPainter &p) { drawGlyph(p, speakerGlyph(), colours::accent); },
                     [](QPainter &p) { drawGlyph(p, mutedSpeakerGlyph(), colours::mutedGold); },
                 });
}

QImage dragPicture()
{
    return paint(41, 41, [](QPainter &p) {
        // Also the drag cursor: a firmer rim so that it reads over white windows too.
        const QPainterPath glyph = dragGlyph();
        // The rim adds 1.2 pixels and the drop 1 more. The lower arrow tip ends at 38, so the
        // shadow stops at 40.2, still inside the 41 pixels.
        const QPainterPath rim = glyph.united(stroked(glyph, 2.4));
        p.fillPath(rim.translated(0, 1.0), QColor(0, 0, 0, 60));
        p.fillPath(rim, QColor(0, 0, 0, 130));
        p.fillPath(glyph, colours::glyph);
    });
}

// Draws text centred on a point of the cap-height band, which for CJK faces sits lower than
// the box that QPainter::drawText centres.
void drawCentredText(QPainter &p, const QFont &font, const QString &text, QPointF centre,
                     const QColor &colour, const QColor &shadow = QColor())
{
    const QFontMetricsF metrics(font);
    // The box is relative to the baseline, so its top is negative. Ink from -10 to 1 has its
    // middle at -4.5, which puts the baseline 4.5 below the wanted centre.
    const QRectF ink = metrics.tightBoundingRect(text);
    const QPointF origin(centre.x() - metrics.horizontalAdvance(text) / 2.0,
                         centre.y() - (ink.top() + ink.bottom()) / 2.0);
    // Starting the text on whole pixels keeps its strokes from smearing over two rows or columns.
    const QPointF snapped(std::round(origin.x()), std::round(origin.y()));
    p.setFont(font);
    // A default QColor is invalid, which is how callers ask for no shadow.
    if (shadow.isValid()) {
        p.setPen(shadow);
        p.drawText(snapped + QPointF(0, 1), text);
    }
    p.setPen(colour);
    p.drawText(snapped, text);
}

QImage comperePicture()
{
    return paint(50, 20, [](QPainter &p) {
        // The label sits flush against the window's right edge: only its left corners round.
        p.fillPath(roundedRect(QRectF(0, 0, 60, 20), 4), QColor(0x0a, 0x0b, 0x2a, 0xc8));
        p.fillRect(QRectF(3, 5, 2, 10), colours::accent);
        // Three 12-pixel characters are 36 wide, so the text starts at 27.5 - 18 = 9.5, rounded to
        // 10. That clears the accent bar, which ends at 5, and ends at 46 of 50.
        drawCentredText(p, cjkFont(12, false), compereText, {27.5, 10.0}, colours::glyph);
    });
}

void drawSoftShadow(QPainter &p, const QRectF &rect, qreal radius, int alpha)
{
    // Goes from the widest, faintest layer to the narrowest, strongest one. An alpha of 140 gives
    // 28, 35, 46 and 70, and where layers overlap they add up, which makes the soft falloff. The
    // layers spread sideways and down but not up.
    for (int i = 3; i >= 0; --i) {
        const QRectF spread = rect.adjusted(-i * 0.5, 0, i * 0.5, i * 0.6);
        p.fillPath(roundedRect(spread.translated(0, 1.2), radius + i * 0.5),
                   QColor(0, 0, 0, alpha / (i + 2)));
    }
}

QImage stopLivePicture()
{
    return paint(100, 35, [](QPainter &p) {
        // The margins round the pill hold its shadow: the widest layer reaches x 0.5 to 99.5 and y
        // 34 on the 100 x 35 canvas.
        const QRectF pill(2, 3, 96, 28);
        drawSoftShadow(p, pill, 14, 140);
        QLinearGradient fill(pill.topLeft(), pill.bottomLeft());
        fill.setColorAt(0.0, colours::accentLight);
        fill.setColorAt(0.55, colours::accent);
        fill.setColorAt(1.0, colours::accentDeep);
        p.fillPath(roundedRect(pill, 14), fill);
        QLinearGradient gloss(pill.topLeft(), pill.bottomLeft());
        gloss.setColorAt(0.0, QColor(255, 255, 255, 110));
        gloss.setColorAt(0.5, QColor(255, 255, 255, 0));
        p.setPen(QPen(QBrush(gloss), 1.0));
        p.setBrush(Qt::NoBrush);
        // Inset by half a pixel, with a radius to match, so that the 1-pixel gloss line lies
        // wholly within the pill. The gradient fades it out at half height.
        p.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);

        const QFont font = cjkFont(14, true);
        const qreal textWidth = QFontMetricsF(font).horizontalAdvance(stopLiveText);
        // Centres the square, gap and text as one group: 8 + 6 + 56 = 70 leaves 15 on the left.
        // The text's centre is then at 15 + 14 + 28 = 57.
        const qreal left = std::round((100 - (8 + 6 + textWidth)) / 2.0);
        p.fillPath(roundedRect(QRectF(left, 13, 8, 8), 1.5), colours::glyph);
        drawCentredText(p, font, stopLiveText, {left + 14 + textWidth / 2.0, 17.0}, colours::glyph,
                        QColor(0x9a, 0x3c, 0x00, 0x90));
    });
}

// The camera of the state pictures: a round head with its lens on a small stand.
void drawWebcam(QPainter &p, QPointF head, qreal r, bool dimmed)
{
    // The dimmed palette is for the failed state and turns the bluish shell and lens grey. The
    // geometry is shared by both.
    const QColor shellTop = dimmed ? QColor(0xb4, 0xb8, 0xc8) : QColor(0xf5, 0xf7, 0xff);
    const QColor shellBottom = dimmed ? QColor(0x80, 0x85, 0x9c) : QColor(0xbf, 0xc7, 0xe6);
    const QColor standTop = dimmed ? QColor(0xa0, 0xa4, 0xb6) : QColor(0xdc, 0xe1, 0xf4);
    const QColor standBottom = dimmed ? QColor(0x6c, 0x70, 0x86) : QColor(0x98, 0xa1, 0xc8);

    // Parts are painted from back to front: neck, base, head, lens. The base covers the lower end
    // of the neck and the head its upper end. All main measures scale with r, and the base reaches
    // 1.66 r below the head's centre, which sets how much room a picture needs under it.
    const QRectF neck(head.x() - 0.16 * r, head.y() + 0.8 * r, 0.32 * r, 0.5 * r);
    QLinearGradient neckFill(neck.topLeft(), neck.topRight());
    neckFill.setColorAt(0, standBottom);
    neckFill.setColorAt(0.5, standTop);
    neckFill.setColorAt(1, standBottom);
    p.fillRect(neck, neckFill);

    const QRectF base(head.x() - 0.78 * r, head.y() + 1.22 * r, 1.56 * r, 0.44 * r);
    p.fillPath(
        [&] {
            QPainterPath e;
            e.addEllipse(base.translated(0, 1.5));
            return e;
        }(),
        QColor(0, 0, 0, 70));
    QLinearGradient baseFill(base.topLeft(), base.bottomLeft());
    baseFill.setColorAt(0, standTop);
    baseFill.setColorAt(1, standBottom);
    // The caller may have left a pen set, as the opening picture does after its waves, and it
    // would outline the base.
    p.setPen(Qt::NoPen);
    p.setBrush(baseFill);
    p.drawEllipse(base);

    p.fillPath(circle(head + QPointF(0, 1.5), r), QColor(0, 0, 0, 70));
    QLinearGradient shell(head - QPointF(0, r), head + QPointF(0, r));
    shell.setColorAt(0, shellTop);
    shell.setColorAt(1, shellBottom);
    p.fillPath(circle(head, r), shell);
    p.setPen(QPen(QColor(255, 255, 255, 150), 1.0));
    p.setBrush(Qt::NoBrush);
    // From 35 to 145 degrees, so the highlight is centred on the top of the head.
    p.drawPath(arc(head, r - 0.5, 35, 110));

    const QPointF lensCentre = head + QPointF(0, 0.06 * r);
    p.fillPath(circle(lensCentre, 0.58 * r), dimmed ? QColor(0x3a, 0x3c, 0x4c) : QColor(0x23, 0x27, 0x5e));
    // The centre of the gradient sits up and left of the lens's own, in the direction of the large
    // reflection painted below.
    QRadialGradient glass(lensCentre - QPointF(0.12 * r, 0.14 * r), 0.45 * r);
    glass.setColorAt(0, dimmed ? QColor(0x5a, 0x5e, 0x70) : QColor(0x4a, 0x66, 0xd8));
    glass.setColorAt(0.6, dimmed ? QColor(0x26, 0x28, 0x34) : QColor(0x16, 0x1e, 0x6a));
    glass.setColorAt(1, dimmed ? QColor(0x14, 0x15, 0x1c) : QColor(0x06, 0x08, 0x24));
    p.fillPath(circle(lensCentre, 0.42 * r), glass);
    p.fillPath(circle(lensCentre + QPointF(-0.15 * r, -0.16 * r), 0.11 * r), QColor(255, 255, 255, 200));
    p.fillPath(circle(lensCentre + QPointF(0.14 * r, 0.16 * r), 0.05 * r), QColor(255, 255, 255, 110));
}

void drawBadgeDisc(QPainter &p, QPointF centre, qreal r)
{
    p.fillPath(circle(centre + QPointF(0, 1), r + 1.5), QColor(0, 0, 0, 80));
    // A navy ring 1.5 pixels wide separates the badge from the camera it overlaps.
    p.fillPath(circle(centre, r + 1.5), colours::navy);
    QLinearGradient fill(centre - QPointF(0, r), centre + QPointF(0, r));
    fill.setColorAt(0, colours::accentLight);
    fill.setColorAt(1, colours::accentDeep);
    p.fillPath(circle(centre, r), fill);
}

QImage openingStatePicture()
{
    return paint(89, 95, [](QPainter &p) {
        const QPointF head(44.5, 38.0);
        // Waves either side: the camera is coming on.
        for (int side = 0; side < 2; ++side) {
            // The right wave runs from -28 to 28 degrees and the left one from 152 to 208, its
            // mirror image. The outer waves start 6 degrees later and span 44, so they stay
            // centred on the inner ones.
            const qreal start = side == 0 ? -28 : 152;
            p.setPen(QPen(QColor(255, 255, 255, 150), 2.0, Qt::SolidLine, Qt::RoundCap));
            p.drawPath(arc(head, 35, start, 56));
            p.setPen(QPen(QColor(255, 255, 255, 70), 2.0, Qt::SolidLine, Qt::RoundCap));
            p.drawPath(arc(head, 41, start + 6, 44));
        }
        drawWebcam(p, head, 28, false);
        // The accent lamp above the lens.
        p.fillPath(circle(head + QPointF(0, -21.5), 4.5), QColor(0xff, 0x8c, 0x1a, 60));
        p.fillPath(circle(head + QPointF(0, -21.5), 2.6), colours::accent);
    });
}

QImage failedStatePicture()
{
    return paint(84, 83, [](QPainter &p) {
        drawWebcam(p, {40.0, 31.0}, 25, true);
        const QPointF badge(63.0, 58.0);
        drawBadgeDisc(p, badge, 10.5);
        // An exclamation mark: the bar ends 2 below the badge's centre and the dot starts at 3.5,
        // which leaves a gap of 1.5.
        p.fillPath(roundedRect(QRectF(badge.x() - 1.25, badge.y() - 6.5, 2.5, 8.5), 1.25), colours::glyph);
        p.fillPath(circle(badge + QPointF(0, 5.0), 1.5), colours::glyph);
    });
}

QImage startupCameraPicture()
{
    return paint(65, 69, [](QPainter &p) {
        drawWebcam(p, {29.0, 26.0}, 21, false);
        const QPointF badge(50.0, 51.0);
        drawBadgeDisc(p, badge, 10.0);
        // A power sign: switch the camera on.
        p.setPen(QPen(colours::glyph, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Starts at 125 degrees and ends at 415, which is 55, leaving a gap of 70 degrees at the
        // top for the upright stroke.
        p.drawPath(arc(badge + QPointF(0, 0.5), 5.0, 125, 290));
        p.drawLine(QPointF(badge.x(), badge.y() - 6.0), QPointF(badge.x(), badge.y() - 0.5));
    });
}

// Button grounds share one look: a vertical gradient, a gloss line along the top and a darker
// edge. `shape` decides which corners round.
void drawButtonGround(QPainter &p, const QPainterPath &shape, const QColor &top, const QColor &bottom,
                      const QColor &edge)
{
    const QRectF box = shape.boundingRect();
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.fillPath(shape, fill);
    p.save();
    // The edge line is 2 wide and centred on the outline. The clip removes its outer half, so a
    // 1-pixel edge remains and nothing spills outside the shape.
    p.setClipPath(shape);
    p.setPen(QPen(edge, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    QLinearGradient gloss(box.topLeft(), box.bottomLeft());
    gloss.setColorAt(0, QColor(255, 255, 255, 90));
    gloss.setColorAt(0.45, QColor(255, 255, 255, 0));
    p.setPen(QPen(QBrush(gloss), 2.0));
    // Shifted down 1 pixel so that the gloss shows just below the top edge. It fades to nothing at
    // 45 percent of the height.
    p.drawPath(shape.translated(0, 1));
    p.restore();
}

// Rounded on the chosen sides only; the square sides meet a neighbouring button.
QPainterPath sidedPill(const QRectF &rect, bool roundLeft, bool roundRight)
{
    const qreal r = rect.height() / 2.0;
    // A square side is pushed out by the full height, so its rounded end falls outside rect and
    // the intersection cuts it off. With a rect of 60 x 24 and a square left side, the grown shape
    // starts at -24 and its curve ends at -12.
    const QRectF grown = rect.adjusted(roundLeft ? 0 : -2 * r, 0, roundRight ? 0 : 2 * r, 0);
    return roundedRect(grown, r).intersected([&] {
        QPainterPath clip;
        clip.addRect(rect);
        return clip;
    }());
}

// What sets the normal, hover and pressed versions of one button picture apart.
struct ButtonState
{
    QColor top;
    QColor bottom;
    QColor edge;
    // Pixels by which the pressed state moves down. The upgrade button lowers its arrow and text,
    // while the zoom button lowers its top edge.
    qreal sink;
};

QImage upgradePicture(const ButtonState &state)
{
    return paint(60, 24, [&](QPainter &p) {
        // The left side meets the capacity button that sits just before it.
        drawButtonGround(p, sidedPill(QRectF(0, 0, 60, 24), false, true), state.top, state.bottom,
                         state.edge);
        const QFont font = cjkFont(12, true);
        const qreal textWidth = QFontMetricsF(font).horizontalAdvance(upgradeText);
        // The arrow, gap and two characters take 7 + 3 + 24 = 34, which leaves 13 on each side,
        // and the group is then moved 1 to the left, to start at 12.
        const qreal left = std::round((60 - (7 + 3 + textWidth)) / 2.0) - 1;
        // The arrow and the text both hang on this line, so they sink together while the ground
        // stays put.
        const qreal mid = 12.0 + state.sink;
        const QPainterPath arrow = unite({
            stroked(polyline({{left + 3.5, mid + 4.5}, {left + 3.5, mid - 3.5}}), 1.8, Qt::FlatCap),
            stroked(polyline({{left + 0.5, mid - 0.5}, {left + 3.5, mid - 4.0}, {left + 6.5, mid - 0.5}}),
                    1.8, Qt::RoundCap, Qt::MiterJoin),
        });
        p.fillPath(arrow.translated(0, 1), QColor(0x9a, 0x3c, 0x00, 0x90));
        p.fillPath(arrow, colours::glyph);
        drawCentredText(p, font, upgradeText, {left + 10 + textWidth / 2.0, mid}, colours::glyph,
                        QColor(0x9a, 0x3c, 0x00, 0x90));
    });
}

// Shared by the two capacity pictures, so that both have the same ground.
const QColor capacityTop(0x2a, 0x2e, 0x78);
const QColor capacityBottom(0x1a, 0x1d, 0x58);

// Rounded left and square right, the counterpart of the upgrade button. Side by side the two make
// one pill of 85 + 60 = 145 pixels, the width that finalVersionPicture() paints in one piece.
QImage authVersionPicture()
{
    return paint(85, 24, [](QPainter &p) {
        drawButtonGround(p, sidedPill(QRectF(0, 0, 85, 24), true, false), capacityTop, capacityBottom,
                         QColor(255, 255, 255, 40));
    });
}

QImage finalVersionPicture()
{
    return paint(145, 24, [](QPainter &p) {
        const QPainterPath shape = sidedPill(QRectF(0, 0, 145, 24), true, true);
        drawButtonGround(p, shape, capacityTop, capacityBottom, QColor(0xff, 0x8c, 0x1a, 0xd0));
    });
}

// A dark tooltip panel whose pointer at the bottom points down at what it explains.
QImage promptPicture(int width, int height, qreal bodyHeight, qreal pointerX)
{
    return paint(width, height, [=](QPainter &p) {
        // The half-pixel offset puts the 1-pixel outline on pixel centres, so it is drawn sharp.
        QPainterPath body = roundedRect(QRectF(0.5, 0.5, width - 1.0, bodyHeight), 6);
        // The bottom edge of the panel. The pointer's polygon starts 1 above it so that the two
        // shapes merge, and its tip lies 7 below it: a body height of 97 puts the tip at 104.5 of
        // 112.
        const qreal base = bodyHeight + 0.5;
        body
            = body.united(
                      polygon({{pointerX - 7.5, base - 1}, {pointerX, base + 7}, {pointerX + 7.5, base - 1}}))
                  .simplified();
        p.fillPath(body.translated(0, 1.5), QColor(0, 0, 0, 60));
        // Ends at the base of the panel. The pointer below it continues in the last colour.
        QLinearGradient fill(0, 0, 0, base);
        fill.setColorAt(0, QColor(0x1e, 0x21, 0x56));
        fill.setColorAt(1, QColor(0x10, 0x12, 0x36));
        p.fillPath(body, fill);
        p.setPen(QPen(colours::panelEdge, 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawPath(body);
        p.fillPath(roundedRect(QRectF(12, 1.0, width - 24.0, 2.0), 1.0), colours::accent);
    });
}

QImage windowBackground()
{
    return paint(240, 220, [](QPainter &p) {
        // The lower corners are about 175 from the centre and so just reach the last colour. The
        // upper ones, about 151 away, stay a little lighter.
        QRadialGradient fill(QPointF(120, 92), 170);
        fill.setColorAt(0, QColor(0x1a, 0x1f, 0x66));
        fill.setColorAt(0.6, colours::navy);
        fill.setColorAt(1, QColor(0x05, 0x05, 0x24));
        p.fillRect(QRect(0, 0, 240, 220), fill);
        p.setPen(QPen(QColor(255, 255, 255, 22), 1.0));
        p.drawRect(QRectF(0.5, 0.5, 239, 219));
    });
}

QImage controlBarBackground()
{
    return paint(240, 35, [](QPainter &p) {
        // Fades from clear at the top to an alpha of 170 at the bottom, so the bar has no visible
        // upper edge over the video.
        QLinearGradient fill(0, 0, 0, 35);
        fill.setColorAt(0, QColor(0, 0, 0, 0));
        fill.setColorAt(1, QColor(0, 0, 0, 170));
        p.fillRect(QRect(0, 0, 240, 35), fill);
    });
}

QPainterPath heartGlyph()
{
    QPainterPath path;
    // Starts at the lower tip, runs up the left lobe to the notch and comes back down the right
    // one. The right half mirrors the left about x = 7.5 (0.8 becomes 14.2), so a change to one
    // half needs the same on the other.
    path.moveTo(7.5, 12.2);
    path.cubicTo(2.6, 8.8, 0.8, 6.5, 0.8, 4.1);
    path.cubicTo(0.8, 2.1, 2.4, 0.8, 4.2, 0.8);
    path.cubicTo(5.6, 0.8, 6.8, 1.6, 7.5, 2.9);
    path.cubicTo(8.2, 1.6, 9.4, 0.8, 10.8, 0.8);
    path.cubicTo(12.6, 0.8, 14.2, 2.1, 14.2, 4.1);
    path.cubicTo(14.2, 6.5, 12.4, 8.8, 7.5, 12.2);
    path.closeSubpath();
    return path;
}

QImage lovePicture(const QColor &colour)
{
    return paint(15, 13, [&](QPainter &p) {
        // The shadow's tip ends at 12.2 + 0.6 = 12.8, just inside the 13-pixel height.
        p.fillPath(heartGlyph().translated(0, 0.6), QColor(0, 0, 0, 60));
        p.fillPath(heartGlyph(), colour);
        p.setPen(QPen(QColor(255, 255, 255, 90), 1.0, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(arc({4.3, 4.2}, 2.0, 100, 70));
    });
}

QImage zoomPicture(const ButtonState &state)
{
    return paint(80, 25, [&](QPainter &p) {
        // The radius remains half the height: with a sink of 1 the shape is 24 high and the radius
        // 12, so the ends stay fully round.
        drawButtonGround(p, roundedRect(QRectF(0, state.sink, 80, 25 - state.sink), 12.5 - state.sink / 2),
                         state.top, state.bottom, state.edge);
    });
}

} // namespace

// Needs a running QGuiApplication for the font database. It writes to problem just when it returns
// false, and the pointer must not be null.
bool checkCjkFont(QString *problem)
{
    if (!QFontDatabase::families().contains(cjkFamily)) {
        *problem
            = QStringLiteral("font family \"%1\" is not installed (Debian: fonts-noto-cjk)").arg(cjkFamily);
        return false;
    }
    // Both weights are checked, because the compere label is drawn in the regular one and the
    // others in bold.
    for (bool bold : {false, true}) {
        const QFont font = cjkFont(12, bold);
        // Qt silently substitutes another family when it cannot match a font, so the family it
        // really resolved to has to be compared.
        if (QFontInfo(font).family() != cjkFamily) {
            *problem = QStringLiteral("\"%1\" resolves to \"%2\"").arg(cjkFamily, QFontInfo(font).family());
            return false;
        }
        const QFontMetricsF metrics(font);
        for (const QString &text : {compereText, stopLiveText, upgradeText}) {
            // Looks at single UTF-16 units, which is enough for these texts. A character outside
            // the Basic Multilingual Plane would be tested as two halves.
            for (QChar c : text) {
                if (!metrics.inFont(c)) {
                    *problem = QStringLiteral("\"%1\" has no glyph for %2").arg(cjkFamily, QString(c));
                    return false;
                }
            }
        }
    }
    return true;
}

QFont cjkFont(int pixelSize, bool bold)
{
    QFont font(cjkFamily);
    // A size in pixels, not points, makes the labels independent of the screen's resolution.
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    // NoFontMerging stops Qt from borrowing missing characters from other fonts, so the labels
    // keep to the one family that checkCjkFont() has examined.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoFontMerging));
    font.setHintingPreference(QFont::PreferVerticalHinting);
    return font;
}

// The file names must match the table in tst_theme.cpp, which also fixes each picture's size.
// line_up_prompt.png is the one entry that sets the third value, storedRaw, which makes themegen
// write it without compression.
QList<Picture> paintPictures()
{
    const ButtonState upgradeNormal {QColor(0xff, 0x9e, 0x3a), QColor(0xf0, 0x74, 0x0e),
                                     QColor(0xb8, 0x52, 0x00, 0x90), 0};
    const ButtonState upgradeHover {QColor(0xff, 0xb4, 0x5c), QColor(0xff, 0x86, 0x1e),
                                    QColor(0xc8, 0x5e, 0x00, 0x90), 0};
    // The pressed states are darker and carry a sink of 1, unlike normal and hover.
    const ButtonState upgradeDown {QColor(0xe0, 0x6a, 0x06), QColor(0xc8, 0x5a, 0x02),
                                   QColor(0x8a, 0x3a, 0x00, 0xa0), 1};
    const ButtonState zoomNormal {QColor(0x52, 0x7a, 0xf4), colours::blue, QColor(0x1c, 0x36, 0x9a, 0x90), 0};
    const ButtonState zoomHover {QColor(0x6a, 0x8e, 0xff), QColor(0x46, 0x70, 0xf4),
                                 QColor(0x24, 0x40, 0xa8, 0x90), 0};
    const ButtonState zoomDown {QColor(0x2e, 0x52, 0xc8), QColor(0x24, 0x42, 0xa8),
                                QColor(0x14, 0x28, 0x78, 0xa0), 1};

    return {
        {QStringLiteral("close.png"), iconStrip(closeGlyph())},
        {QStringLiteral("voice.png"), voiceStrip()},
        {QStringLiteral("resize.png"), iconStrip(resizeGlyph())},
        {QStringLiteral("switch.png"), iconStrip(switchGlyph())},
        {QStringLiteral("drag.png"), dragPicture()},
        {QStringLiteral("compere.png"), comperePicture()},
        {QStringLiteral("stoplive.png"), stopLivePicture()},
        {QStringLiteral("openning_state.png"), openingStatePicture()},
        {QStringLiteral("failed_state.png"), failedStatePicture()},
        {QStringLiteral("startupcamera.png"), startupCameraPicture()},
        {QStringLiteral("upgrade_normal.png"), upgradePicture(upgradeNormal)},
        {QStringLiteral("upgrade_hover.png"), upgradePicture(upgradeHover)},
        {QStringLiteral("upgrade_down.png"), upgradePicture(upgradeDown)},
        {QStringLiteral("authversion_background.png"), authVersionPicture()},
        {QStringLiteral("final_version_background.png"), finalVersionPicture()},
        {QStringLiteral("authverprompt_background.png"), promptPicture(216, 112, 97, 102.5)},
        {QStringLiteral("line_up_prompt.png"), promptPicture(256, 89, 76, 128), true},
        {QStringLiteral("background.png"), windowBackground()},
        {QStringLiteral("control_bg.png"), controlBarBackground()},
        {QStringLiteral("icon_love_normal.png"), lovePicture(QColor(0xe8, 0xea, 0xf4))},
        {QStringLiteral("icon_love_hover.png"), lovePicture(colours::accent)},
        {QStringLiteral("zoom_normal.png"), zoomPicture(zoomNormal)},
        {QStringLiteral("zoom_hover.png"), zoomPicture(zoomHover)},
        {QStringLiteral("zoom_down.png"), zoomPicture(zoomDown)},
    };
}

QList<QImage> paintLoadingFrames()
{
    const int width = 102;
    const int height = 6;
    const int count = 24;
    const qreal comet = 38;
    // The radius is half the height, 3 pixels, so both ends are half circles.
    const QPainterPath track = roundedRect(QRectF(0, 0, width, height), height / 2.0);

    // GIF transparency is all or nothing, so the rounded ends are blended onto the overlay's
    // navy, the ground this strip is shown on; pixels less than half inside are left clear.
    const QImage coverage = paint(width, height, [&](QPainter &p) { p.fillPath(track, Qt::black); });

    QList<QImage> frames;
    for (int i = 0; i < count; ++i) {
        QImage frame(width, height, QImage::Format_ARGB32);
        // Starting from opaque navy, everything painted later blends into a solid colour. The
        // frame therefore has no partial alpha, which GIF could not store.
        frame.fill(colours::navy);
        {
            // This painter lives in a block of its own, so that it is finished before the pixels
            // are changed directly below.
            QPainter p(&frame);
            prepare(p);
            p.fillPath(track, QColor(0x2a, 0x2e, 0x74));
            // A comet runs left to right round a belt as long as the strip: as its head
            // re-enters on the left its tail is still leaving on the right, so it never
            // vanishes and the last frame leads smoothly into the first.
            const qreal head = width * (i + 0.5) / count;
            p.setClipPath(track);
            // The second copy is one strip width ahead. In frame 0 it spans 66.125 to 104.125, so
            // its tail still shows on the right. From frame 9 on it lies wholly beyond the strip
            // and the clip hides it.
            for (const qreal end : {head, head + width}) {
                QLinearGradient tail(end - comet, 0, end, 0);
                tail.setColorAt(0, QColor(0xff, 0x8c, 0x1a, 0));
                tail.setColorAt(0.75, colours::accent);
                tail.setColorAt(1, colours::accentLight);
                p.fillPath(roundedRect(QRectF(end - comet, 0, comet, height), height / 2.0), tail);
            }
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Pixels at least half covered keep their opaque blend with navy and the rest
                // become fully clear. This comes last, because painting afterwards could fill the
                // corners again.
                if (qAlpha(coverage.pixel(x, y)) < 128)
                    frame.setPixel(x, y, 0);
            }
        }
        frames.append(frame);
    }
    return frames;
}

} // namespace themeart
