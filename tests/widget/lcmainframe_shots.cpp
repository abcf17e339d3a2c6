// Renders the main frame as users see it, embedded in a host window of another X client, and
// saves what the X server shows of that host window as PNG files. Run by tools/screenshots.sh.
// Usage: lectern_frameshots OUTDIR [NAME...]   (names without .png; default: every picture)
// Needs an X display (QT_QPA_PLATFORM=xcb); exits non-zero when a picture cannot be made.
#include "hostchannel/lcdata.h"
#include "lclectern.h"
#include "widget/lcmainframe.h"
#include "widgetroom.h"
#include "xtestsupport.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The host window and where the frame is placed in it.
const QSize kHostSize(400, 300);
const QRect kFrameGeometry(40, 30, 320, 240);
// Where the pointer rests when it is not over the frame: outside every window of the tests.
const QPoint kPointerPark(1279, 1023);

// A 320 x 240 picture standing in for a camera: a sky, a hill and a sun, as a bottom-up 32-bit
// DIB, the format the engine delivers.
struct CameraFrame
{
    std::vector<unsigned char> header = std::vector<unsigned char>(40, 0);
    std::vector<unsigned char> bits;

    CameraFrame()
    {
        const int width = 320;
        const int height = 240;
        QImage picture(width, height, QImage::Format_RGB32);
        QPainter painter(&picture);
        QLinearGradient sky(0, 0, 0, height);
        sky.setColorAt(0, QColor(70, 130, 200));
        sky.setColorAt(1, QColor(190, 220, 240));
        painter.fillRect(picture.rect(), sky);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 210, 90));
        painter.drawEllipse(QPoint(240, 60), 28, 28);
        painter.setBrush(QColor(70, 140, 70));
        painter.drawEllipse(QRect(-80, 150, 300, 200));
        painter.setBrush(QColor(50, 115, 60));
        painter.drawEllipse(QRect(120, 170, 320, 180));
        painter.end();

        auto put32 = [this](int offset, uint32_t value) {
            for (int i = 0; i < 4; ++i)
                header[offset + i] = uint8_t(value >> (8 * i));
        };
        put32(0, 40);
        put32(4, width);
        put32(8, height);
        header[12] = 1;
        header[14] = 32;
        bits.resize(size_t(width) * height * 4);
        for (int y = 0; y < height; ++y)
            std::memcpy(&bits[size_t(height - 1 - y) * width * 4], picture.constScanLine(y),
                        size_t(width) * 4);
    }
};

class Shots
{
public:
    Shots(const QString &outDir, const QStringList &wanted)
        : m_outDir(outDir)
        , m_wanted(wanted)
    {
        m_hostWindow = m_x.createWindow(QRect(QPoint(60, 60), kHostSize));
        paintHost();
    }

    // One picture: the room set up by `room`, the frame built and placed, `act` run on it,
    // then the host window's pixels saved as `name`.
    bool shoot(const char *name, const std::function<void(LcData &)> &room,
               const std::function<void(LcMainFrame &)> &act, bool pointerInside)
    {
        if (!m_wanted.isEmpty() && !m_wanted.contains(QString::fromLatin1(name)))
            return true;
        auto widgetRoom = std::make_unique<WidgetRoom>();
        LcData &data = widgetRoom->data();
        data.m_topWindow = m_hostWindow;
        room(data);

        auto frame = std::make_unique<LcMainFrame>(m_hostWindow);
        frame->setAttribute(Qt::WA_QuitOnClose, false);
        frame->setGeometry(kFrameGeometry);
        frame->show();
        if (!QTest::qWaitFor([&] { return m_x.isViewable(xcb_window_t(frame->winId())); }, 5000))
            return false;
        act(*frame);

        const QPoint hostOrigin = hostScreenOrigin();
        QCursor::setPos(pointerInside ? hostOrigin + kFrameGeometry.center() : kPointerPark);
        settle();
        frame->repaint();
        settle();

        const QImage shot = grabHost();
        frame.reset();
        widgetRoom.reset();
        QCursor::setPos(kPointerPark);
        settle();
        const QString path = QDir(m_outDir).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
        if (shot.isNull() || !shot.save(path)) {
            std::fprintf(stderr, "frameshots: could not save %s\n", qPrintable(path));
            return false;
        }
        std::printf("%s\n", qPrintable(path));
        return true;
    }

    static void playVideo(LcMainFrame &frame)
    {
        static const CameraFrame camera;
        frame.onVideoStatus(406);
        frame.onVideoData(camera.bits.data(), unsigned(camera.bits.size()), camera.header.data());
    }

private:
    // A plain host client area: a dark page with a lighter panel where the video goes.
    void paintHost()
    {
        xcb_connection_t *c = m_x.connection();
        const xcb_gcontext_t gc = xcb_generate_id(c);
        const uint32_t page[] = {0x2b2f36};
        xcb_create_gc(c, gc, m_hostWindow, XCB_GC_FOREGROUND, page);
        const xcb_rectangle_t all = {0, 0, uint16_t(kHostSize.width()), uint16_t(kHostSize.height())};
        xcb_poly_fill_rectangle(c, m_hostWindow, gc, 1, &all);
        const uint32_t background[] = {0x2b2f36};
        xcb_change_window_attributes(c, m_hostWindow, XCB_CW_BACK_PIXEL, background);
        xcb_clear_area(c, false, m_hostWindow, 0, 0, 0, 0);
        xcb_free_gc(c, gc);
        m_x.sync();
    }

    QPoint hostScreenOrigin()
    {
        xcb_connection_t *c = m_x.connection();
        xcb_translate_coordinates_reply_t *reply = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, m_hostWindow, m_x.root(), 0, 0), nullptr);
        QPoint origin;
        if (reply)
            origin = QPoint(reply->dst_x, reply->dst_y);
        std::free(reply);
        return origin;
    }

    QImage grabHost()
    {
        xcb_connection_t *c = m_x.connection();
        xcb_get_image_reply_t *reply = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_hostWindow, 0, 0, uint16_t(kHostSize.width()),
                          uint16_t(kHostSize.height()), ~0u),
            nullptr);
        if (!reply)
            return {};
        QImage image;
        if (reply->depth == 24 || reply->depth == 32) {
            const uint8_t *data = xcb_get_image_data(reply);
            image = QImage(data, kHostSize.width(), kHostSize.height(), kHostSize.width() * 4,
                           QImage::Format_RGB32)
                        .copy();
        }
        std::free(reply);
        return image;
    }

    void settle()
    {
        m_x.sync();
        m_watch.settle();
        QCoreApplication::processEvents();
        m_watch.settle();
    }

    QString m_outDir;
    QStringList m_wanted;
    XEventWatch m_watch;
    XHostClient m_x;
    xcb_window_t m_hostWindow = XCB_WINDOW_NONE;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: lectern_frameshots OUTDIR [NAME...]\n");
        return 2;
    }
    if (!QDir().mkpath(arguments.first())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(arguments.first()));
        return 1;
    }
    Shots shots(arguments.first(), arguments.mid(1));

    auto teacher = [](LcData &data) {
        data.m_uid = 7;
        data.m_teacherUid = 7;
        data.m_drag = true;
    };
    auto viewer = [](LcData &data) {
        data.m_uid = 8;
        data.m_teacherUid = 7;
        data.m_drag = true;
    };

    bool ok = true;
    // The teacher publishing, the pointer over the video: close, resize and voice buttons,
    // the stop-live label at the bottom and the compere label at the right.
    ok &= shots.shoot(
        "frame-teacher-hover", teacher,
        [](LcMainFrame &frame) {
            frame.onVideoStatus(201);
            Shots::playVideo(frame);
        },
        true);
    // The same with the room's voice off: the voice button shows its struck-through frame.
    ok &= shots.shoot(
        "frame-teacher-muted", teacher,
        [](LcMainFrame &frame) {
            frame.onVideoStatus(201);
            Shots::playVideo(frame);
            frame.voiceButton(false);
        },
        true);
    // The teacher's camera opening, before the video shows.
    ok &= shots.shoot(
        "frame-teacher-opening", teacher, [](LcMainFrame &) {}, false);
    // A viewer watching, with the subscription bar and its count in the bottom-right corner.
    ok &= shots.shoot(
        "frame-student-bar", [&](LcData &data) { viewer(data); },
        [](LcMainFrame &frame) {
            Shots::playVideo(frame);
            Q_EMIT Lectern::instance()->data()->sigSubscribeState(1, 128);
        },
        false);
    // A viewer not allowed to drag, pointer over the video: voice and switch buttons only.
    ok &= shots.shoot(
        "frame-student-hover",
        [&](LcData &data) {
            viewer(data);
            data.m_drag = false;
        },
        [](LcMainFrame &frame) {
            Shots::playVideo(frame);
            Q_EMIT Lectern::instance()->data()->sigSubscribeState(0, 5);
        },
        true);
    // Game type 2: no controls at all, even with the pointer over the video.
    ok &= shots.shoot(
        "frame-gametype2",
        [&](LcData &data) {
            teacher(data);
            data.m_gameType = 2;
        },
        [](LcMainFrame &frame) {
            frame.onVideoStatus(201);
            Shots::playVideo(frame);
            frame._onHideForDeZhou(2);
        },
        true);
    return ok ? 0 : 1;
}
