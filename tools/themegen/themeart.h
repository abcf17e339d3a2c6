// The artwork of the video window: every picture is painted here, at its final pixel size.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QString>

namespace themeart {

// One palette for everything: white glyphs and dark translucent grounds over video, the
// overlay's navy, and orange as the single accent (dark gold only for the muted voice).
namespace colours {
inline const QColor glyph {0xff, 0xff, 0xff};
inline const QColor accent {0xff, 0x8c, 0x1a};
inline const QColor accentLight {0xff, 0xa6, 0x48};
inline const QColor accentDeep {0xe2, 0x6c, 0x08};
inline const QColor mutedGold {0xb3, 0x86, 0x2a};
inline const QColor navy {0x0c, 0x0c, 0x44};
inline const QColor panel {0x14, 0x16, 0x3e, 0xee};
inline const QColor panelEdge {0xff, 0xff, 0xff, 0x2e};
inline const QColor shade {0x00, 0x00, 0x00, 0x8c};
inline const QColor blue {0x3a, 0x64, 0xe8};
} // namespace colours

inline const QString cjkFamily = QStringLiteral("Noto Sans CJK SC");

// The CJK face every label uses; false (with the reason) when it is not installed or lacks
// a glyph of the labels, because a fallback face would change how the labels look.
bool checkCjkFont(QString *problem);
QFont cjkFont(int pixelSize, bool bold);

struct Picture
{
    QString fileName;
    QImage image;
    // Written with PNG compression off: the resource compiler compresses this one instead.
    bool storedRaw = false;
};

// All PNG pictures, in the order of the resource table.
QList<Picture> paintPictures();

// The frames of "loading.gif" (102 x 6) and the delay of each, in hundredths of a second.
QList<QImage> paintLoadingFrames();
constexpr int loadingFrameDelayCs = 4;

} // namespace themeart
