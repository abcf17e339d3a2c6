// Scenes of the status overlay, its two capacity prompts and the subscription bar.
#include <QMovie>
#include <QPainter>
#include <QTest>

#include "hostchannel/lcdata.h"
#include "screenshotroom.h"
#include "screenshotscene.h"
#include "widget/lccontrolbar.h"
#include "widget/lcstatuswidget.h"

namespace {

// The overlay at the size the main frame gives it, in a status reached through codes, in order.
ScreenshotScene overlay(const char *name, std::vector<int> codes, int32_t viewerLimit = 50,
                        int32_t deposit = -1, std::function<bool(QWidget *)> settle = {})
{
    return {QLatin1String(name),
            [codes, viewerLimit, deposit](ScreenshotRoom &room) -> std::unique_ptr<QWidget> {
                room.data().m_maxViewerCount = viewerLimit;
                room.data().m_deposit = deposit;
                auto widget = std::make_unique<LcStatusWidget>(nullptr);
                widget->resize(240, 220);
                for (int code : codes)
                    widget->setStatus(code);
                return widget;
            },
            std::move(settle)};
}

// Moves Qt's pointer over the overlay's part of that name and waits until the prompt is up.
std::function<bool(QWidget *)> pointAt(const char *part, const char *prompt)
{
    return [part, prompt](QWidget *shown) {
        QWidget *target = shown->findChild<QWidget *>(QLatin1String(part));
        QWidget *opened = shown->findChild<QWidget *>(QLatin1String(prompt));
        if (!target || !opened)
            return false;
        QTest::mouseMove(shown->windowHandle(), QPoint(2, 2));
        QTest::mouseMove(shown->windowHandle(), target->mapTo(shown, target->rect().center()));
        return QTest::qWaitFor([opened] { return opened->isVisible(); }, 5000);
    };
}

// Waits for the loading animation to be some way along, so that the strip shows progress.
bool loadingUnderWay(QWidget *shown)
{
    auto *movie = shown->findChild<QMovie *>(QStringLiteral("loadingMovie"));
    if (!movie || movie->state() != QMovie::Running)
        return false;
    const int target = movie->frameCount() > 1 ? movie->frameCount() / 2 : 0;
    return QTest::qWaitFor([movie, target] { return movie->currentFrameNumber() >= target; }, 5000);
}

// A stand-in for the video under the bar: the bar is translucent, so it is shown over a picture,
// in the bottom-right corner where the main frame places it.
class VideoBackdrop : public QWidget
{
public:
    VideoBackdrop(LcData &room, int count, bool subscribed)
    {
        resize(240, 60);
        m_bar = new LcControlBar(this);
        // As the host reports it.
        Q_EMIT room.sigSubscribeState(subscribed ? 1 : 0, count);
        m_bar->show();
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        m_bar->adjustSize();
        m_bar->move(width() - m_bar->width() - 4, height() - m_bar->height() - 4);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient sky(0, 0, width(), height());
        sky.setColorAt(0, QColor(0x6a, 0x8c, 0xaf));
        sky.setColorAt(1, QColor(0xd8, 0xc3, 0x9a));
        painter.fillRect(rect(), sky);
    }

private:
    LcControlBar *m_bar = nullptr;
};

ScreenshotScene controlBar(const char *name, int count, bool subscribed = false)
{
    return {QLatin1String(name),
            [count, subscribed](ScreenshotRoom &room) -> std::unique_ptr<QWidget> {
                return std::make_unique<VideoBackdrop>(room.data(), count, subscribed);
            },
            {}};
}

} // namespace

std::vector<ScreenshotScene> widgetScenes()
{
    return {
        overlay("overlay-100-opening-camera", {100}),
        overlay("overlay-103-limited", {103}, 50),
        overlay("overlay-103-unlimited", {103}, 100000),
        overlay("overlay-103-capacity-prompt-deposit-unknown", {103}, 50, -1,
                pointAt("capacityButton", "authPrompt")),
        overlay("overlay-103-capacity-prompt-deposit-500", {103}, 50, 500,
                pointAt("capacityButton", "authPrompt")),
        overlay("overlay-103-unlimited-capacity-prompt", {103}, 100000, 500,
                pointAt("capacityButton", "authPrompt")),
        overlay("overlay-204-closing-camera", {201, 204}),
        overlay("overlay-400-line-up-prompt", {402, 400}, 30, -1, pointAt("statusText", "lineUpPrompt")),
        overlay("overlay-402-loading", {402}, 50, -1, loadingUnderWay),
        controlBar("controlbar-0", 0),
        controlBar("controlbar-12345", 12345),
        controlBar("controlbar-12345-subscribed", 12345, true),
    };
}
