// themegen: paints the video window's pictures.
//   themegen <picture-dir> <gif-frame-dir> [<preview.png>]
// Writes every PNG into <picture-dir> and the frames of the loading animation into
// <gif-frame-dir> as frame-NN.png with delay.txt (hundredths of a second); the caller
// assembles loading.gif from them.
#include "themeart.h"
#include "themepreview.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QTextStream>

#include <cstdio>

namespace {

bool writePng(const QImage &image, const QString &path, bool raw)
{
    QImageWriter writer(path, "png");
    // Quality 100 is zlib level 0 for PNG; everything else is packed as tightly as it goes.
    writer.setQuality(raw ? 100 : 0);
    if (!writer.write(image.convertToFormat(QImage::Format_ARGB32))) {
        std::fprintf(stderr, "themegen: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || args.size() > 4) {
        std::fprintf(stderr, "usage: themegen <picture-dir> <gif-frame-dir> [<preview.png>]\n");
        return 2;
    }

    QString problem;
    if (!themeart::checkCjkFont(&problem)) {
        std::fprintf(stderr, "themegen: %s\n", qPrintable(problem));
        return 1;
    }

    const QDir pictureDir(args.at(1));
    const QDir frameDir(args.at(2));
    if (!QDir().mkpath(pictureDir.path()) || !QDir().mkpath(frameDir.path())) {
        std::fprintf(stderr, "themegen: cannot create the output folders\n");
        return 1;
    }

    const QList<themeart::Picture> pictures = themeart::paintPictures();
    for (const themeart::Picture &picture : pictures) {
        if (!writePng(picture.image, pictureDir.filePath(picture.fileName), picture.storedRaw))
            return 1;
    }

    const QList<QImage> frames = themeart::paintLoadingFrames();
    for (int i = 0; i < frames.size(); ++i) {
        if (!writePng(frames.at(i),
                      frameDir.filePath(QStringLiteral("frame-%1.png").arg(i, 2, 10, QChar('0'))), false))
            return 1;
    }
    QFile delay(frameDir.filePath(QStringLiteral("delay.txt")));
    if (!delay.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "themegen: cannot write %s\n", qPrintable(delay.fileName()));
        return 1;
    }
    QTextStream(&delay) << themeart::loadingFrameDelayCs << '\n';

    if (args.size() == 4 && !writePng(themeart::contactSheet(pictures, frames), args.at(3), false))
        return 1;
    return 0;
}
