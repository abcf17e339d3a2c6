#include "lcvideoprobe.h"

#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <algorithm>

LcVideoProbe::LcVideoProbe(uint32_t window, int intervalMs, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    m_timer.setInterval(intervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &LcVideoProbe::_onGrab);
}

double LcVideoProbe::secondsOfVideo() const
{
    return m_sinceFirst.isValid() ? m_lastSeenMs / 1000.0 : 0.0;
}

double LcVideoProbe::latencyMs(double q) const
{
    if (m_latenciesUs.empty())
        return -1;
    std::vector<int64_t> sorted = m_latenciesUs;
    std::sort(sorted.begin(), sorted.end());
    const size_t at = std::min(sorted.size() - 1, size_t(q * double(sorted.size() - 1) + 0.5));
    return double(sorted[at]) / 1000.0;
}

void LcVideoProbe::_onGrab()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QImage image = screen->grabWindow(m_window).toImage();
    const uint32_t now = LcStampReader::clockUs();
    ++m_grabs;
    const auto stamp = m_reader.read(image);
    if (!stamp || (m_haveLast && *stamp == m_lastStamp))
        return;
    const int64_t age = int32_t(now - *stamp);
    // A stamp from the future or older than ten seconds is not this run's video.
    if (age < 0 || age > 10'000'000)
        return;
    m_haveLast = true;
    m_lastStamp = *stamp;
    m_latenciesUs.push_back(age);
    m_seenAtMs.push_back(QDateTime::currentMSecsSinceEpoch());
    m_stamps.push_back(*stamp);
    if (m_keepPictures) {
        const QSize fit = QSize(16, 9).scaled(image.size(), Qt::KeepAspectRatio);
        const QRect area(QPoint((image.width() - fit.width()) / 2, (image.height() - fit.height()) / 2), fit);
        const QImage small
            = image.copy(area)
                  .scaled(kPictureWidth, kPictureHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  .convertToFormat(QImage::Format_Grayscale8);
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
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(m_pictures) != m_pictures.size()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
