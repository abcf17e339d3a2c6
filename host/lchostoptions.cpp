/*
 * Turns the command line into the host's options, or into a reason to leave at once. The options
 * are declared and registered, the arguments are parsed, and help and version are answered first.
 * Then the values are stored: room settings go through LcHostSettings::set, while times, screen
 * and geometry are checked here, and the first bad value ends the parse with code 2. The order
 * matters for the ids, as the user id starts from the teacher id.
 */
#include "lchostoptions.h"

#include "lcpluginloader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

// The caller must look at exitNow before using the result, since an early return hands back
// options only partly filled. exitNow and exitCode are written at once and must not be null; error
// is written only on failure and otherwise keeps what it held.
LcHostOptions LcHostOptions::parse(const QStringList &arguments, bool *exitNow, int *exitCode, QString *error)
{
    LcHostOptions options;
    *exitNow = false;
    *exitCode = 0;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the Lectern plug-in the way a classroom client does: loads lectern.so, enters a room, "
        "tells it the room's settings and gives it a native window for its video."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // An option with a value name, such as path here, takes a value; one without, such as voice,
    // is a plain switch. This one has no default value, so that isSet can tell when to look for
    // the module instead.
    const QCommandLineOption plugin(
        QStringLiteral("plugin"),
        QStringLiteral("The plug-in module to load (default: the lectern.so beside this "
                       "program, else the installed one, else the one built beside it)."),
        QStringLiteral("path"));
    const QCommandLineOption role(
        QStringLiteral("role"),
        QStringLiteral("teacher (publishes the camera) or student (shows the teacher's "
                       "stream). Default: student."),
        QStringLiteral("role"), QStringLiteral("student"));
    const QCommandLineOption uid(
        QStringLiteral("uid"),
        QStringLiteral("The local user's id (default: the teacher id for a teacher, the "
                       "teacher id + 1 for a student)."),
        QStringLiteral("id"));
    const QCommandLineOption teacherUid(QStringLiteral("teacher-uid"),
                                        QStringLiteral("The room's teacher id (default 1)."),
                                        QStringLiteral("id"), QStringLiteral("1"));
    const QCommandLineOption room(QStringLiteral("room"), QStringLiteral("The room id to enter (default 1)."),
                                  QStringLiteral("id"), QStringLiteral("1"));
    const QCommandLineOption camera(
        QStringLiteral("camera"),
        QStringLiteral("The camera name to tell the plug-in (default: none, which makes "
                       "it use the engine's first camera)."),
        QStringLiteral("name"));
    const QCommandLineOption stream(
        QStringLiteral("stream"),
        QStringLiteral(
            "The engine's stream address: where a teacher publishes and a "
            "student subscribes, rtsp://host:port/path (sets CAMLET_STREAM_ADDRESS; see camlet/README.md)."),
        QStringLiteral("url"));
    const QCommandLineOption noPriv(
        QStringLiteral("no-publish-priv"),
        QStringLiteral("Deny the publish privilege (the plug-in then asks for it and is "
                       "refused)."));
    const QCommandLineOption gameType(QStringLiteral("game-type"),
                                      QStringLiteral("The room's game type (default 1)."),
                                      QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption noDrag(QStringLiteral("no-drag"),
                                    QStringLiteral("Do not allow moving the video window."));
    const QCommandLineOption voice(QStringLiteral("voice"), QStringLiteral("Start with voice on."));
    const QCommandLineOption maxViewers(
        QStringLiteral("max-viewers"),
        QStringLiteral("The viewer limit of the teacher's video (default 10)."), QStringLiteral("n"),
        QStringLiteral("10"));
    const QCommandLineOption deposit(QStringLiteral("deposit"),
                                     QStringLiteral("The deposit value (default 0)."), QStringLiteral("n"),
                                     QStringLiteral("0"));
    const QCommandLineOption viewHidden(
        QStringLiteral("view-hidden"),
        QStringLiteral("Start with the video view hidden (no window until it is made "
                       "visible from the side panel or a scenario)."));
    const QCommandLineOption scenario(
        QStringLiteral("scenario"),
        QStringLiteral("Run a scenario file of host messages and waits (format in "
                       "README.md). The host quits when it ends, with status 0 if every "
                       "step passed, 3 if one failed, 2 if the file has an error (then "
                       "nothing runs)."),
        QStringLiteral("file"));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Save the main window's pixels as a PNG after the screenshot "
                       "delay."),
        QStringLiteral("file"));
    const QCommandLineOption screenshotDelay(
        QStringLiteral("screenshot-delay"),
        QStringLiteral("Seconds from start to the screenshot (default 5)."), QStringLiteral("seconds"),
        QStringLiteral("5"));
    // Has no default value: when it is not given, quitAfterSeconds keeps the value it was created
    // with.
    const QCommandLineOption quitAfter(QStringLiteral("quit-after"),
                                       QStringLiteral("Close the window and quit after this many seconds."),
                                       QStringLiteral("seconds"));
    const QCommandLineOption trafficLog(
        QStringLiteral("traffic-log"),
        QStringLiteral("Also write every message, as it passes, to this JSON Lines "
                       "file."),
        QStringLiteral("file"));
    const QCommandLineOption report(
        QStringLiteral("report"),
        QStringLiteral("At exit, write what this host saw (statuses, frames shown, "
                       "latency read from the video area's pixels) to this file, one \"key: value\" a line."),
        QStringLiteral("file"));
    const QCommandLineOption frameLog(
        QStringLiteral("frame-log"),
        QStringLiteral(
            "With --report: at exit, also write one line per frame seen in the video area: when "
            "it was seen (milliseconds of the real-time clock), its latency (microseconds) and its stamp."),
        QStringLiteral("file"));
    const QCommandLineOption framePictures(
        QStringLiteral("frame-pictures"),
        QStringLiteral(
            "With --report: at exit, also write each frame seen, shrunk to 160x90 grey pixels of one "
            "byte, one after the other in the order of --frame-log's lines."),
        QStringLiteral("file"));
    const QCommandLineOption geometry(QStringLiteral("geometry"),
                                      QStringLiteral("The main window's size and place, WxH+X+Y or WxH."),
                                      QStringLiteral("geometry"));
    const QCommandLineOption xvfbScreen(
        QStringLiteral("xvfb-screen"),
        QStringLiteral("Screen of the private Xvfb started when DISPLAY is unset "
                       "(default 1280x800x24)."),
        QStringLiteral("WxHxD"), QStringLiteral("1280x800x24"));
    const QCommandLineOption noStatusTap(
        QStringLiteral("no-status-tap"),
        QStringLiteral("Leave standard error alone: without it the host reads the video statuses from the "
                       "plug-in's debugger output through a pipe, which can cut short what a process that "
                       "dies writes last (a sanitizer's report, say). The traffic pane and the report then "
                       "show no statuses."));
    // An option must be registered before the parse, or the parser treats it as unknown. A new one
    // has to be added here as well as declared; help and version were registered by the calls that
    // made them.
    parser.addOptions({noStatusTap, plugin,     role,       uid,      teacherUid, room,
                       camera,      stream,     noPriv,     gameType, noDrag,     voice,
                       maxViewers,  deposit,    viewHidden, scenario, screenshot, screenshotDelay,
                       quitAfter,   trafficLog, report,     geometry, xvfbScreen});
    parser.addOption(frameLog);
    parser.addOption(framePictures);

    // Sets the message, the flag and the code together, so that no failure leaves with code 0.
    auto fail = [&](const QString &what) {
        *error = what;
        *exitNow = true;
        *exitCode = 2;
        return options;
    };
    // Unlike QCommandLineParser::process, parse neither prints nor ends the program, so errors can
    // go back to the caller. The first argument is taken as the program's name and skipped.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Comes after the parse, so --help beside an unknown option is an error, but before the values
    // are checked, so --help --room x still prints the help. The code stays 0.
    if (parser.isSet(help)) {
        *exitNow = true;
        fputs(qPrintable(parser.helpText()), stdout);
        return options;
    }
    if (parser.isSet(version)) {
        *exitNow = true;
        fprintf(stdout, "%s %s\n", qPrintable(QCoreApplication::applicationName()),
                qPrintable(QCoreApplication::applicationVersion()));
        return options;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    LcHostSettings &s = options.settings;
    QString problem;
    // Each key is both the option's name and the key given to set: --room 7 becomes set("room",
    // "7"). This loop must store the teacher id before the user id is derived from it below.
    const std::pair<const QCommandLineOption *, const char *> numbers[] = {
        {&teacherUid, "teacher-uid"}, {&room, "room"},       {&gameType, "game-type"},
        {&maxViewers, "max-viewers"}, {&deposit, "deposit"},
    };
    for (const auto &[option, key] : numbers)
        if (!s.set(QString::fromLatin1(key), parser.value(*option), &problem))
            return fail(QStringLiteral("--%1").arg(problem));
    // The user id starts as the teacher id, then the role is applied, and a given --uid comes last
    // so that it wins. With --teacher-uid 5 the id is 5 when set handles the role.
    s.uid = s.teacherUid;
    if (!s.set(QStringLiteral("role"), parser.value(role), &problem))
        return fail(QStringLiteral("--%1").arg(problem));
    if (parser.isSet(uid) && !s.set(QStringLiteral("uid"), parser.value(uid), &problem))
        return fail(QStringLiteral("--%1").arg(problem));
    s.cameraName = parser.value(camera);
    // The switches that deny something are stored inverted: --no-publish-priv makes publishPriv
    // false, and leaving it out makes it true.
    s.publishPriv = !parser.isSet(noPriv);
    s.drag = !parser.isSet(noDrag);
    s.voice = parser.isSet(voice);
    s.viewVisible = !parser.isSet(viewHidden);

    // The default path is looked up only when --plugin is absent; an empty value that was given is
    // kept.
    options.pluginPath = parser.isSet(plugin) ? parser.value(plugin) : LcPluginLoader::defaultPluginPath();
    options.streamAddress = parser.value(stream);
    options.scenarioFile = parser.value(scenario);
    options.screenshotFile = parser.value(screenshot);
    options.trafficLog = parser.value(trafficLog);
    options.reportFile = parser.value(report);
    options.frameLog = parser.value(frameLog);
    options.framePictures = parser.value(framePictures);
    options.xvfbScreen = parser.value(xvfbScreen);
    options.statusTap = !parser.isSet(noStatusTap);
    // Checks the default too. Width and height need 2 to 5 digits and the depth must be 8, 16 or
    // 24, so 1280x800x32 is refused.
    if (!QRegularExpression(QStringLiteral("^[0-9]{2,5}x[0-9]{2,5}x(8|16|24)$"))
             .match(options.xvfbScreen)
             .hasMatch())
        return fail(QStringLiteral("--xvfb-screen needs WxHxD, for example 1280x800x24"));

    // Writes out only on success, so a refused value leaves the earlier one in place. Both ends
    // are allowed and fractions too: 0, 2.5 and 86400 pass, -1 and 5s do not.
    auto seconds = [&](const QCommandLineOption &option, double *out) {
        bool ok = false;
        const double value = parser.value(option).toDouble(&ok);
        if (!ok || value < 0 || value > 86400)
            return false;
        *out = value;
        return true;
    };
    // Checked even without --screenshot, as the default of 5 gives it something to read.
    if (!seconds(screenshotDelay, &options.screenshotDelaySeconds))
        return fail(QStringLiteral("--screenshot-delay needs seconds (0 to 86400)"));
    // isSet comes first because the empty text of an absent option is not a number and would be
    // refused.
    if (parser.isSet(quitAfter) && !seconds(quitAfter, &options.quitAfterSeconds))
        return fail(QStringLiteral("--quit-after needs seconds (0 to 86400)"));

    if (parser.isSet(geometry)) {
        // The place is optional but needs both numbers, each after a plus sign, so a negative one
        // is written 960x640+-10+5: the groups are 960, 640, -10 and 5.
        static const QRegularExpression form(
            QStringLiteral("^([0-9]{2,5})x([0-9]{2,5})(?:\\+(-?[0-9]{1,5})\\+(-?[0-9]{1,5}))?$"));
        const auto match = form.match(parser.value(geometry));
        if (!match.hasMatch())
            return fail(QStringLiteral("--geometry needs WxH or WxH+X+Y, for example 960x640+0+0"));
        // QRect takes the place before the size, hence groups 3 and 4 first. Without a place they
        // are empty and toInt gives 0.
        options.geometry = QRect(match.captured(3).toInt(), match.captured(4).toInt(),
                                 match.captured(1).toInt(), match.captured(2).toInt());
        // 960x640 and 960x640+0+0 give the same rectangle; this flag alone tells whether the place
        // was asked for.
        options.hasPosition = !match.captured(3).isEmpty();
    }
    return options;
}
