// The host's command line.
#ifndef LECTERN_HOST_LCHOSTOPTIONS_H
#define LECTERN_HOST_LCHOSTOPTIONS_H

#include "lchostsettings.h"

#include <QRect>
#include <QString>
#include <QStringList>

struct LcHostOptions
{
    LcHostSettings settings;
    QString pluginPath;
    QString streamAddress;
    QString scenarioFile;
    QString screenshotFile;
    double screenshotDelaySeconds = 5;
    double quitAfterSeconds = 0;
    QString trafficLog;
    QString reportFile;
    QString frameLog;
    QString framePictures;
    // The main window's size (empty: the default) and, when hasPosition, its place.
    QRect geometry;
    bool hasPosition = false;
    bool statusTap = true;
    QString xvfbScreen = QStringLiteral("1280x800x24");

    // Parses the arguments (QCoreApplication must exist). On --help or --version it prints and
    // sets *exitNow with code 0; on a bad option it sets *error and *exitNow with code 2.
    static LcHostOptions parse(const QStringList &arguments, bool *exitNow, int *exitCode, QString *error);
};

#endif // LECTERN_HOST_LCHOSTOPTIONS_H
