/*
 * Drives the overlay from one number: setStatus stores the status code, for some codes tells
 * listeners whether video is opening, then shows or hides the child widgets that the constructor
 * built once. The centred parts are then placed again, and the line-up prompt is settled last
 * because it needs the stored code and the new place of the text row. Hovering fills a prompt from
 * the room data at that moment, while the capacity button keeps what the constructor read. Clicks
 * leave the camera and the upgrade to others, through signals or the controller's UI call.
 */
#include "widget/lcstatuswidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "hostchannel/lcdata.h"
#include "lclectern.h"
#include "lcuitranscall.h"
#include "log/logger.h"
#include "widget/educustombutton.h"
#include "widget/eduqlabel.h"
#include "widget/lcpromptwidgets.h"

namespace {

// Viewer limits above this have no limit at all.
constexpr int32_t kLargestLimitedCapacity = 99999;
constexpr int32_t kCapacityLimited = 2;
constexpr int32_t kCapacityUnlimited = 3;

const QString kOpeningText = QStringLiteral(
    "<span style='font:12px Microsoft YaHei,sans-serif;color:#DDDDDD'>正在开启摄像头...</span>");
const QString kClosingText
    = QStringLiteral("<span style='font:12px Microsoft YaHei,sans-serif;color:#DDDDDD'>关闭摄像头...</span>");
const QString kLoadingText = QStringLiteral(
    "<span style='font:12px Microsoft YaHei,sans-serif;color:#DDDDDD'>正在加载直播画面...</span>");

EduQLabel *makeLink(QWidget *parent, const char *name, const QString &text)
{
    auto *link = new EduQLabel(parent);
    link->setObjectName(QLatin1String(name));
    link->setTextFormat(Qt::RichText);
    link->setCursor(Qt::PointingHandCursor);
    link->setText(text);
    return link;
}

} // namespace

// Without room data the limit is 0, which the constructor treats as a limited capacity and
// m_authPrompt turns into 10 students.
int32_t LcStatusWidget::viewerLimit()
{
    const LcData *data = Lectern::currentData();
    return data ? data->m_maxViewerCount : 0;
}

// Without room data the answer is -1, the value for which the deposit line stays hidden.
int32_t LcStatusWidget::deposit()
{
    const LcData *data = Lectern::currentData();
    return data ? data->m_deposit : -1;
}

// The fallback 1 differs from the 2 that setStatus tests, so a failure code does not ask to close
// while there is no room data.
int32_t LcStatusWidget::gameType()
{
    const LcData *data = Lectern::currentData();
    return data ? data->m_gameType : 1;
}

LcStatusWidget::LcStatusWidget(QWidget *parent)
    : QWidget(parent)
{
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(QStringLiteral("#0c0c44")));
    setPalette(background);
    setAutoFillBackground(true);

    m_startPixmap = std::make_unique<QPixmap>(QStringLiteral(":/theme/game/startupcamera.png"));
    m_openingPixmap = std::make_unique<QPixmap>(QStringLiteral(":/theme/game/openning_state.png"));

    m_loadingMovie = new QMovie(QStringLiteral(":/theme/game/loading.gif"), QByteArray(), this);
    m_loadingMovie->setObjectName(QStringLiteral("loadingMovie"));

    m_loadingBar = new EduQLabel(this);
    m_loadingBar->setObjectName(QStringLiteral("loadingBar"));
    m_loadingBar->setFixedSize(102, 6);
    m_loadingBar->setMovie(m_loadingMovie);

    m_statusPicture = new QLabel(this);
    m_statusPicture->setObjectName(QStringLiteral("statusPicture"));
    m_statusPicture->setPixmap(*m_openingPixmap);
    // recentre moves this rectangle but keeps its size, so the size has to be right from here on.
    m_statusPicture->resize(m_openingPixmap->size());
    m_statusPicture->hide();

    m_textRow = new QWidget(this);
    m_textRow->setObjectName(QStringLiteral("textRow"));
    m_textRow->setFixedHeight(20);
    auto *rowLayout = new QHBoxLayout(m_textRow);
    rowLayout->setSpacing(5);
    rowLayout->setContentsMargins(0, 0, 0, 0);

    m_statusText = new EduQLabel(m_textRow);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    m_statusText->setTextFormat(Qt::RichText);
    m_statusText->setMouseTracking(true);

    const QString linkStyle
        = QStringLiteral("<span style='font:12px Microsoft YaHei,sans-serif; "
                         "text-decoration:underline; font-weight:bold; color:#FFFFFF'>%1</span>");
    m_retryLink = makeLink(m_textRow, "retryLink", linkStyle.arg(QStringLiteral("重试")));
    m_retryLink->hide();
    m_closeLink = makeLink(m_textRow, "closeLink", linkStyle.arg(QStringLiteral("关闭")));
    m_closeLink->hide();

    rowLayout->addWidget(new QWidget(m_textRow));
    rowLayout->addWidget(m_statusText);
    rowLayout->addWidget(m_retryLink);
    rowLayout->addWidget(m_closeLink);
    rowLayout->addWidget(new QWidget(m_textRow));

    m_startCameraPicture = new QLabel(this);
    m_startCameraPicture->setObjectName(QStringLiteral("startCameraPicture"));
    m_startCameraPicture->setPixmap(*m_startPixmap);
    m_startCameraPicture->setGeometry(QRect(QPoint(65, 35), m_startPixmap->size()));
    m_startCameraPicture->hide();

    m_startCameraLink = makeLink(this, "startCameraLink",
                                 QStringLiteral("<span style='font:14px Microsoft SongTi,sans-serif; "
                                                "text-decoration:underline; font-weight:bold; "
                                                "color:#FFFFFF'>开启摄像头</span>"));
    m_startCameraLink->setGeometry(140, 55, 80, 40);
    m_startCameraLink->hide();

    m_upgradeButton = new QPushButton(this);
    m_upgradeButton->setObjectName(QStringLiteral("upgradeButton"));
    m_upgradeButton->setFixedSize(60, 24);
    m_upgradeButton->setCursor(Qt::PointingHandCursor);
    m_upgradeButton->move(150, 120);
    m_upgradeButton->setStyleSheet(
        QStringLiteral("QPushButton{border-image: url(:/theme/game/upgrade_normal.png);}"
                       "QPushButton:hover{border-image: url(:/theme/game/upgrade_hover.png);}"
                       "QPushButton:pressed{border-image: url(:/theme/game/upgrade_down.png);}"));
    m_upgradeButton->hide();

    m_capacityButton = new EduCustomButton(this);
    m_capacityButton->setObjectName(QStringLiteral("capacityButton"));
    m_capacityButton->setEnabled(false);
    const int32_t limit = viewerLimit();
    QString capacityPicture;
    // A limit of 50 gives a button reading 50人版, 99,999 is still limited, and 100,000 takes the
    // other branch. At 85 wide the button ends at x = 65 + 85 = 150, exactly where the upgrade
    // button begins.
    if (limit <= kLargestLimitedCapacity) {
        m_capacityButton->setGeometry(65, 120, 85, 24);
        m_capacityButton->setText(QStringLiteral("%1%2").arg(limit).arg(QStringLiteral("人版")));
        capacityPicture = QStringLiteral("url(:/theme/game/authversion_background.png)");
        m_capacityKind = kCapacityLimited;
    } else {
        // At 145 wide it ends at 65 + 145 = 210, the right edge of the upgrade button (150 + 60),
        // and so covers its place. That fits because setStatus keeps the upgrade button hidden for
        // this kind.
        m_capacityButton->setGeometry(65, 120, 145, 24);
        m_capacityButton->setText(QStringLiteral("最终版，人数无上限"));
        capacityPicture = QStringLiteral("url(:/theme/game/final_version_background.png)");
        m_capacityKind = kCapacityUnlimited;
    }
    m_capacityButton->setStyleSheet(QStringLiteral("QPushButton{border-image: %1;color: white;}"
                                                   "QPushButton:hover{border-image: %1;}"
                                                   "QPushButton:pressed{border-image: %1;}")
                                        .arg(capacityPicture));
    m_capacityButton->hide();

    // The prompts are created after the parts they overlap, because Qt stacks a later sibling on
    // top.
    m_lineUpPrompt = new LineUpPropmtWidget(this, QStringLiteral(":/theme/game/line_up_prompt.png"));
    m_lineUpPrompt->setObjectName(QStringLiteral("lineUpPrompt"));
    m_lineUpPrompt->hide();
    m_authPrompt
        = new AuthVersionPropmtWidget(this, QStringLiteral(":/theme/game/authverprompt_background.png"));
    m_authPrompt->setObjectName(QStringLiteral("authPrompt"));
    m_authPrompt->hide();
    // Each prompt overlaps the top of the part that opens it. Were the prompts to take the
    // pointer, showing one would make that part see the pointer leave, hide the prompt, see it
    // enter again, and so on: the prompts would flicker while the pointer rests there.
    m_lineUpPrompt->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_authPrompt->setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(m_statusText, &EduQLabel::sigMouseIn, this, &LcStatusWidget::onSigShowLineUpPromptTip);
    connect(m_retryLink, &EduQLabel::clicked, this, &LcStatusWidget::_onRetryPublishClicked);
    connect(m_closeLink, &EduQLabel::clicked, this, &LcStatusWidget::sigClose);
    connect(m_startCameraLink, &EduQLabel::clicked, this, &LcStatusWidget::sigStartUpCamera);
    connect(m_upgradeButton, &QPushButton::clicked, this, &LcStatusWidget::videoUpgrade);
    connect(m_capacityButton, &EduCustomButton::sigMouseIn, this, &LcStatusWidget::onSigShowAuthPromptTip);
}

// Defined here because the header only declares QPixmap, and unique_ptr needs the complete type to
// delete it. The child widgets and the movie go with their parent.
LcStatusWidget::~LcStatusWidget() = default;

// The signals go out after the code is stored but before the widgets change, so a directly
// connected slot sees the new currentStatus() and the old picture. Members are still used after
// the emits, so such a slot must not delete this widget on the spot. For example, 103 first emits
// false and then swaps the status picture for the start offer.
void LcStatusWidget::setStatus(int code)
{
    m_loadingBar->hide();
    m_loadingMovie->stop();
    m_currentStatus = code;

    switch (code) {
    case 100:
    case 200:
    case 201:
        Q_EMIT sigOpenVideoStatus(true);
        break;
    case 101:
    case 102:
    case 103:
    case 202:
    case 203:
    case 400:
        Q_EMIT sigOpenVideoStatus(false);
        if (gameType() == 2)
            Q_EMIT sigClose();
        break;
    default:
        break;
    }

    switch (code) {
    case 100:
    case 200:
    case 201:
        m_startCameraLink->hide();
        m_startCameraPicture->hide();
        m_capacityButton->hide();
        m_upgradeButton->hide();
        m_statusPicture->setPixmap(*m_openingPixmap);
        m_statusPicture->show();
        m_statusText->setText(kOpeningText);
        m_statusText->show();
        m_retryLink->hide();
        m_closeLink->hide();
        break;
    case 103:
        m_statusPicture->hide();
        m_startCameraLink->show();
        m_startCameraPicture->show();
        m_statusText->hide();
        m_capacityButton->show();
        m_upgradeButton->setVisible(m_capacityKind != kCapacityUnlimited);
        break;
    case 204:
        m_statusPicture->setPixmap(*m_openingPixmap);
        m_statusPicture->show();
        m_statusText->setText(kClosingText);
        m_retryLink->hide();
        m_closeLink->hide();
        m_startCameraLink->hide();
        m_startCameraPicture->hide();
        m_capacityButton->hide();
        m_upgradeButton->hide();
        break;
    case 402:
        m_statusPicture->hide();
        m_loadingBar->show();
        m_loadingMovie->start();
        m_statusText->setText(kLoadingText);
        break;
    default:
        // Codes such as 101, 202 and 400 keep the picture and text of the status before them; for
        // 400 the line-up prompt can follow below.
        m_retryLink->hide();
        m_closeLink->hide();
        break;
    }

    // Has to come before the prompt call, which places the prompt relative to the text row.
    recentre();
    // The pointer may rest on the text while the status under it changes: the line-up prompt
    // follows the status, not only the pointer's entries and exits.
    onSigShowLineUpPromptTip(m_statusText->isVisible() && m_statusText->underMouse());
}

// Runs after each status, as the text may have changed width, and after each resize. In a 320 x
// 240 overlay rect().center() is (159, 119), so the picture and the bar are centred on (159, 99)
// and the text row on (159, 179).
void LcStatusWidget::recentre()
{
    const QPoint centre = rect().center();

    QRect picture = m_statusPicture->geometry();
    picture.moveCenter(centre + QPoint(0, -20));
    m_statusPicture->setGeometry(picture);

    QRect bar = m_loadingBar->geometry();
    bar.moveCenter(centre + QPoint(0, -20));
    m_loadingBar->setGeometry(bar);

    m_statusText->adjustSize();
    m_textRow->adjustSize();
    QRect row = m_textRow->geometry();
    row.moveCenter(centre + QPoint(0, 60));
    m_textRow->setGeometry(row);
}

void LcStatusWidget::resizeEvent(QResizeEvent *event)
{
    recentre();
    QWidget::resizeEvent(event);
}

void LcStatusWidget::_onRetryPublishClicked()
{
    logInfo("Retry start up camera");
    // Status 200 hides the retry link at once, so it cannot be clicked again during the second
    // before the camera is asked for. The timer is bound to this object and drops the call if the
    // overlay is destroyed meanwhile.
    setStatus(200);
    QTimer::singleShot(1000, this, &LcStatusWidget::sigStartUpCamera);
}

void LcStatusWidget::videoUpgrade()
{
    Lectern *controller = Lectern::instance();
    if (controller && controller->uiCall())
        controller->uiCall()->sendVideoUpgrade(false);
}

// Called for the pointer and by setStatus alike: the prompt shows only while the pointer is on the
// text and the last code is 400, and any other combination hides it.
void LcStatusWidget::onSigShowLineUpPromptTip(bool mouseIn)
{
    if (mouseIn && m_currentStatus == 400) {
        QRect prompt = m_lineUpPrompt->geometry();
        // The prompt is 89 high, so centred 45 above the row's centre its last pixel row lies just
        // above that centre, over the upper half of the text.
        prompt.moveCenter(m_textRow->geometry().center() + QPoint(0, -45));
        m_lineUpPrompt->setGeometry(prompt);
        m_lineUpPrompt->setViewerLimit(viewerLimit());
        m_lineUpPrompt->show();
    } else {
        m_lineUpPrompt->hide();
    }
}

void LcStatusWidget::onSigShowAuthPromptTip(bool show)
{
    if (!show) {
        m_authPrompt->hide();
        return;
    }
    // From the button's corner (65, 120) the prompt goes to (5, 15); 112 high, it ends at y = 126
    // and overlaps the top 7 pixel rows of the button.
    const QPoint corner = m_capacityButton->geometry().topLeft();
    m_authPrompt->setGeometry(corner.x() - 60, corner.y() - 105, 216, 112);
    m_authPrompt->setViewerLimit(viewerLimit());
    m_authPrompt->setDeposit(deposit());
    m_authPrompt->show();
}
