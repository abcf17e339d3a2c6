// What the main frame tests share: the widgets' room (a controller over a recording host and a
// scripted engine, through which the frame reads the room data model), a host window of another
// X client at a place the window manager keeps, and the frame embedded in it.
#pragma once

#include "widget/lcmainframe.h"
#include "widgetroom.h"
#include "xtestsupport.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

class MainFrameFixture : public ::testing::Test
{
protected:
    // The host window's place on the screen.
    explicit MainFrameFixture(const QRect &hostGeometry)
        : m_hostGeometry(hostGeometry)
    { }

    void SetUp() override
    {
        m_room = std::make_unique<WidgetRoom>();
        m_hostWindow = createPlacedHostWindow(m_hostGeometry);
        // Under a window manager the host is mapped once the manager has framed it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_x.isViewable(m_hostWindow); }, 5000));
        data().m_topWindow = m_hostWindow;
    }

    void TearDown() override
    {
        m_frame.reset();
        m_room.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(m_watch.sync());
        EXPECT_TRUE(m_watch.errors().isEmpty()) << m_watch.describeErrors().toStdString();
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
    }

    LcData &data() const { return m_room->data(); }
    // A viewer (8) of teacher 7, or teacher 7 herself.
    void makeViewer()
    {
        data().m_uid = 8;
        data().m_teacherUid = 7;
    }
    void makeTeacher()
    {
        data().m_uid = 7;
        data().m_teacherUid = 7;
    }

    LcMainFrame &makeFrame()
    {
        m_frame = std::make_unique<LcMainFrame>(m_hostWindow);
        m_frame->setAttribute(Qt::WA_QuitOnClose, false);
        return *m_frame;
    }
    // Embedded at `geometry` in the host window and on screen.
    LcMainFrame &showFrame(const QRect &geometry)
    {
        LcMainFrame &frame = makeFrame();
        frame.setGeometry(geometry);
        frame.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_x.isViewable(frameId()); }, 5000));
        EXPECT_TRUE(m_watch.sync());
        return frame;
    }
    xcb_window_t frameId() const { return xcb_window_t(m_frame->winId()); }

    XEventWatch m_watch;
    XHostClient m_x;
    xcb_window_t m_hostWindow = XCB_WINDOW_NONE;
    std::unique_ptr<WidgetRoom> m_room;
    std::unique_ptr<LcMainFrame> m_frame;

private:
    // A top-level window that asks for its position as a user-given one, which window managers
    // keep, and is raised above the others.
    xcb_window_t createPlacedHostWindow(const QRect &geometry)
    {
        const xcb_window_t window = m_x.createWindow(geometry);
        xcb_connection_t *c = m_x.connection();
        // WM_NORMAL_HINTS: flags USPosition | USSize, then x, y, width and height; 18 values.
        uint32_t hints[18] = {};
        hints[0] = 1 | 2;
        hints[1] = uint32_t(geometry.x());
        hints[2] = uint32_t(geometry.y());
        hints[3] = uint32_t(geometry.width());
        hints[4] = uint32_t(geometry.height());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        const uint32_t position[] = {uint32_t(geometry.x()), uint32_t(geometry.y())};
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
        const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
        m_x.sync();
        return window;
    }

    QRect m_hostGeometry;
};
