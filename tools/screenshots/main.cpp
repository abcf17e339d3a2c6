// lectern_screenshots OUTDIR [NAME...]: renders every scene (or the named ones) to
// OUTDIR/NAME.png and prints each file written. Needs a display with a window system (the
// xcb platform under Xvfb); exits non-zero when a scene cannot be rendered.
#include <QApplication>
#include <QDir>
#include <QTest>

#include <cstdio>

#include "screenshotroom.h"
#include "screenshotscene.h"

namespace {

std::vector<ScreenshotScene> allScenes()
{
    std::vector<ScreenshotScene> scenes;
    for (auto &&list : {widgetScenes()})
        scenes.insert(scenes.end(), list.begin(), list.end());
    return scenes;
}

bool render(ScreenshotRoom &room, const ScreenshotScene &scene, const QString &file)
{
    room.reset();
    std::unique_ptr<QWidget> widget = scene.build(room);
    if (!widget)
        return false;
    // Away from the corner where the X server's pointer rests, so it points at nothing.
    widget->move(40, 40);
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget.get()))
        return false;
    if (scene.settle && !scene.settle(widget.get()))
        return false;
    QCoreApplication::processEvents();
    const QPixmap picture = widget->grab();
    return !picture.isNull() && picture.save(file, "PNG");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: lectern_screenshots OUTDIR [NAME...]\n");
        return 2;
    }
    const QDir out(arguments.first());
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out.path()));
        return 1;
    }
    const QStringList wanted = arguments.mid(1);

    ScreenshotRoom room;
    int failures = 0;
    for (const ScreenshotScene &scene : allScenes()) {
        if (!wanted.isEmpty() && !wanted.contains(scene.name))
            continue;
        const QString file = out.filePath(scene.name + QStringLiteral(".png"));
        if (render(room, scene, file)) {
            std::printf("%s\n", qPrintable(file));
        } else {
            std::fprintf(stderr, "failed: %s\n", qPrintable(scene.name));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
