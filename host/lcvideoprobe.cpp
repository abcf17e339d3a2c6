/*
 * Turns X damage reports into latency samples. start() opens a separate X connection and watch()
 * covers the window tree; the socket notifier then runs _onXEvents(), which drains the queue and
 * passes the time of the first damage report to grab(). There a new, plausible stamp adds one
 * entry to each of the parallel sample lists. stop() closes the connection but keeps the samples,
 * so they can still be written afterwards.
 */
#include "lcvideoprobe.h"

#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <algorithm>

// Last: Xlib's macros (None, Bool, Status) would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace {

Display *display(void *d)
{
    return static_cast<Display *>(d);
}

} // namespace

LcVideoProbe::LcVideoProbe(uint32_t window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{ }

LcVideoProbe::~LcVideoProbe()
{
    stop();
}

bool LcVideoProbe::start()
{
    if (m_display)
        return true;
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    int damageError = 0;
    if (!XDamageQueryExtension(d, &m_damageEvent, &damageError)) {
        XCloseDisplay(d);
        return false;
    }
    m_display = d;
    // The plug-in's window is embedded into the area after the probe starts: new windows inside
    // it are watched as they come.
    watch(m_window);
    XFlush(d);
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(d), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &LcVideoProbe::_onXEvents);
    return true;
}

void LcVideoProbe::stop()
{
    if (!m_display)
        return;
    // The notifier goes before the connection closes, so it never watches a closed descriptor.
    m_notifier.reset();
    for (unsigned long damage : m_damages)
        XDamageDestroy(display(m_display), damage);
    XCloseDisplay(display(m_display));
    m_display = nullptr;
    m_damages.clear();
    m_watched.clear();
}

void LcVideoProbe::watch(unsigned long window)
{
    // A window can turn up both in the tree query and in an event; the set keeps it to one damage
    // object.
    if (!m_watched.insert(window).second)
        return;
    Display *d = display(m_display);
    // Selected before the tree is queried, so a child created in between still arrives as an
    // event; the reverse order could miss it.
    XSelectInput(d, window, SubstructureNotifyMask);
    m_damages.push_back(XDamageCreate(d, window, XDamageReportNonEmpty));
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            watch(children[i]);
        if (children)
            XFree(children);
    }
}

void LcVideoProbe::_onXEvents()
{
    Display *d = display(m_display);
    bool damaged = false;
    uint32_t firstUs = 0;
    while (XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == m_damageEvent + XDamageNotify) {
            const auto *notify = reinterpret_cast<const XDamageNotifyEvent *>(&event);
            // Taken as the report arrives: the pixels were in the server by then.
            if (!damaged)
                firstUs = LcStampReader::clockUs();
            damaged = true;
            // Empties the whole damage region. XDamageReportNonEmpty reports only the change from
            // empty to non-empty, so without this a window would report once and then fall silent.
            XDamageSubtract(d, notify->damage, 0, 0);
        } else if (event.type == CreateNotify) {
            watch(event.xcreatewindow.window);
        } else if (event.type == ReparentNotify) {
            watch(event.xreparent.window);
        }
    }
    XFlush(d);
    // Several reports drained together make one grab, timed from the first.
    if (damaged)
        grab(firstUs);
}

double LcVideoProbe::secondsOfVideo() const
{
    return m_sinceFirst.isValid() ? m_lastSeenMs / 1000.0 : 0.0;
}

double LcVideoProbe::latencyMs(double q) const
{
    if (m_latenciesUs.empty())
        return -1;
    // Sorts a copy, because entry i must keep matching m_seenAtMs[i] and m_stamps[i].
    std::vector<int64_t> sorted = m_latenciesUs;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank: with 5 samples, q = 0.95 gives 0.95 * 4 + 0.5 = 4.3, so index 4, the largest.
    const size_t at = std::min(sorted.size() - 1, size_t(q * double(sorted.size() - 1) + 0.5));
    return double(sorted[at]) / 1000.0;
}

void LcVideoProbe::grab(uint32_t nowUs)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QImage image = screen->grabWindow(m_window).toImage();
    ++m_grabs;
    const auto stamp = m_reader.read(image);
    // Damage that leaves the same stamp on screen is the same frame and is not counted again.
    if (!stamp || (m_haveLast && *stamp == m_lastStamp))
        return;
    // The 32-bit subtraction survives a clock wrap: now 100 and stamp 4294967196 give 200 us. A
    // stamp ahead of the clock comes out negative.
    const int64_t age = int32_t(nowUs - *stamp);
    // A stamp from the future or older than ten seconds is not this run's video.
    if (age < 0 || age > 10'000'000)
        return;
    m_haveLast = true;
    m_lastStamp = *stamp;
    m_latenciesUs.push_back(age);
    m_seenAtMs.push_back(QDateTime::currentMSecsSinceEpoch());
    m_stamps.push_back(*stamp);
    if (m_keepPictures) {
        // An 800x600 grab gives an 800x450 area starting at (0, 75).
        const QSize fit = QSize(16, 9).scaled(image.size(), Qt::KeepAspectRatio);
        const QRect area(QPoint((image.width() - fit.width()) / 2, (image.height() - fit.height()) / 2), fit);
        const QImage small
            = image.copy(area)
                  .scaled(kPictureWidth, kPictureHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  .convertToFormat(QImage::Format_Grayscale8);
        // Each frame adds 160 * 90 = 14400 bytes, with no header or separator between pictures.
        for (int row = 0; row < kPictureHeight; ++row)
            m_pictures.append(reinterpret_cast<const char *>(small.constScanLine(row)), kPictureWidth);
    }
    if (!m_sinceFirst.isValid())
        m_sinceFirst.start();
    m_lastSeenMs = m_sinceFirst.elapsed();
}

bool LcVideoProbe::writeFrames(const QString &path, QString *error) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = file.errorString();
        return false;
    }
    QByteArray text;
    for (size_t i = 0; i < m_latenciesUs.size(); ++i)
        text += QByteArray::number(m_seenAtMs[i]) + ' ' + QByteArray::number(m_latenciesUs[i]) + ' '
            + QByteArray::number(m_stamps[i]) + '\n';
    if (file.write(text) != text.size()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool LcVideoProbe::writePictures(const QString &path, QString *error) const
{
    QFile file(path);
    // Opened without the Text flag, since newline translation could alter pixel bytes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(m_pictures) != m_pictures.size()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
