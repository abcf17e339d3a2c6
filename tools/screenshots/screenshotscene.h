// One picture of the screenshot tool: a name, which becomes the file name, and how to build the
// widget in that state.
//
// build() returns a top-level widget that is not shown yet, sized as it would be in the window.
// The runner shows it, waits until it is on screen, then calls settle(), which brings it to the
// state that the picture shows (pointer moves, animations, anything that needs a shown widget),
// and grabs it.
//
// To add pictures, write a function that returns scenes (see widgetscenes.cpp) and list it in
// main.cpp.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class ScreenshotRoom;

struct ScreenshotScene
{
    QString name;
    std::function<std::unique_ptr<QWidget>(ScreenshotRoom &room)> build;
    // Optional; returns false when the state could not be reached, which fails the run.
    std::function<bool(QWidget *shown)> settle;
};

// The status overlay in each status, with its prompts, and the subscription bar.
std::vector<ScreenshotScene> widgetScenes();
