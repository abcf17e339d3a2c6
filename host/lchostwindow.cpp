/*
 * Builds the main window around one session and connects the two. Changed settings and hand-typed
 * messages go from the side panel through this class to the session, while resizes of the video
 * area go to the session directly. The session's signals come back to change the layout and the
 * status bar. Building the window does not start the plug-in: startPlugin() does, once the video
 * area can give its native id.
 */
#include "lchostwindow.h"

#include "lchostsession.h"
#include "lcsidepanel.h"
#include "lctrafficpane.h"
#include "lcvideoarea.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QWindow>

LcHostWindow::LcHostWindow(const LcHostSettings &settings, QWidget *parent)
    : QMainWindow(parent)
    , m_session(std::make_unique<LcHostSession>(settings))
{
    setWindowTitle(QStringLiteral("Lectern host - %1")
                       .arg(settings.isTeacher() ? QStringLiteral("teacher") : QStringLiteral("student")));
    m_videoArea = new LcVideoArea;
    m_sidePanel = new LcSidePanel;
    m_sidePanel->setMaximumWidth(330);
    // The traffic model belongs to the session, so the session has to exist before this pane.
    m_trafficPane = new LcTrafficPane(m_session->traffic());

    auto *columns = new QSplitter(Qt::Horizontal);
    columns->addWidget(m_videoArea);
    columns->addWidget(m_sidePanel);
    columns->setStretchFactor(0, 1);
    // The video area cannot be dragged shut, here or in the vertical splitter; the side panel and
    // the traffic pane can.
    columns->setCollapsible(0, false);
    m_rows = new QSplitter(Qt::Vertical);
    m_rows->addWidget(columns);
    m_rows->addWidget(m_trafficPane);
    // Extra height is shared two to one between the upper row and the traffic.
    m_rows->setStretchFactor(0, 2);
    m_rows->setStretchFactor(1, 1);
    m_rows->setCollapsible(0, false);
    setCentralWidget(m_rows);

    m_roomLabel = new QLabel;
    m_roleLabel = new QLabel;
    m_videoLabel = new QLabel;
    statusBar()->addWidget(m_roomLabel);
    statusBar()->addWidget(m_roleLabel);
    statusBar()->addWidget(m_videoLabel, 1);

    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("&Save traffic as JSON Lines..."), m_trafficPane, &LcTrafficPane::saveAs);
    file->addAction(tr("&Quit"), this, &QWidget::close);

    // Filled before its signal is connected, so showing the first values cannot come back as
    // changes.
    m_sidePanel->showSettings(settings);
    connect(m_sidePanel, &LcSidePanel::sigSettingChanged, this,
            [this](const QString &key, const QString &value) {
                QString error;
                // A refused value is shown for five seconds and the session keeps its old one.
                if (!applySetting(key, value, &error))
                    statusBar()->showMessage(error, 5000);
            });
    connect(m_sidePanel, &LcSidePanel::sigSendManual, this, &LcHostWindow::_onSendManual);
    connect(m_session.get(), &LcHostSession::sigZoom, this, &LcHostWindow::_onZoom);
    connect(m_session.get(), &LcHostSession::sigStatusChanged, this, &LcHostWindow::_onStatusChanged);
    connect(m_videoArea, &LcVideoArea::sigResized, m_session.get(), &LcHostSession::videoAreaResized);
    // No signal has come yet, so the labels get their first text here.
    _onStatusChanged();
}

LcHostWindow::~LcHostWindow()
{
    // The plug-in's window lives in the video area: the plug-in goes before the area does.
    m_session->stop();
}

bool LcHostWindow::startPlugin(const QString &pluginPath, QString *error)
{
    // Comes before start(), during which the plug-in may already ask for its window and needs this
    // id and size in the answer.
    m_session->setVideoArea(m_videoArea->nativeId(), m_videoArea->size());
    return m_session->start(pluginPath, error);
}

void LcHostWindow::setCameraSource(std::function<QStringList()> source)
{
    m_sidePanel->setCameraSource(std::move(source));
}

bool LcHostWindow::applySetting(const QString &key, const QString &value, QString *error)
{
    if (!m_session->applySetting(key, value, error))
        return false;
    // One key can change another field, so the whole panel is shown anew: with the default ids,
    // "role" set to teacher turns uid 2 into 1. Changes that did not start in the panel appear
    // there too.
    m_sidePanel->showSettings(m_session->settings());
    return true;
}

bool LcHostWindow::saveScreenshot(const QString &path, QString *error)
{
    // windowHandle() is null until the widget has a native window; the primary screen stands in
    // then.
    QScreen *screen = windowHandle() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
    // From the X server, so that the plug-in's own window inside the video area is in it.
    const QPixmap pixels = screen ? screen->grabWindow(winId()) : QPixmap();
    // Covers both a missing screen and a grab that gave nothing.
    if (pixels.isNull()) {
        if (error)
            *error = QStringLiteral("could not read the window's pixels");
        return false;
    }
    // The format is PNG whatever the file name ends in.
    if (!pixels.save(path, "PNG")) {
        if (error)
            *error = QStringLiteral("could not write %1").arg(path);
        return false;
    }
    return true;
}

void LcHostWindow::closeEvent(QCloseEvent *event)
{
    // Closing the window ends the class for this host: the plug-in stops its video now.
    m_session->stop();
    // Only the instance is gone; the session and its traffic stay until the window is destroyed.
    event->accept();
}

void LcHostWindow::_onZoom(bool enlarge)
{
    // Hiding both panes leaves their space to the video area. Its resize signal then makes the
    // session place the plug-in's window again.
    m_sidePanel->setVisible(!enlarge);
    m_trafficPane->setVisible(!enlarge);
}

void LcHostWindow::_onStatusChanged()
{
    // The signal does not say what changed, so each label is rebuilt from the session's state.
    const LcHostSettings &settings = m_session->settings();
    m_roomLabel->setText(tr("Room %1").arg(settings.roomId));
    m_roleLabel->setText(settings.isTeacher()
                             ? tr("teacher (uid %1)").arg(settings.uid)
                             : tr("student (uid %1, teacher %2)").arg(settings.uid).arg(settings.teacherUid));
    const QString last = m_session->lastVideoCommand();
    m_videoLabel->setText(last.isEmpty() ? tr("no video command yet")
                                         : tr("last video command: %1").arg(last));
}

void LcHostWindow::_onSendManual(const QString &text)
{
    QString error;
    m_session->sendManual(text, &error);
    // The result of sendManual() is not needed: error stays empty on success, and the panel is
    // told either way.
    m_sidePanel->showSendResult(error);
}
