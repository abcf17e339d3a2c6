#include "widget/lccontrolbar.h"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include "hostchannel/lcdata.h"
#include "lclectern.h"
#include "widget/eduqlabel.h"

namespace {

const QString kCountText = QStringLiteral("订阅主播(%1)");

} // namespace

LcControlBar::LcControlBar(QWidget *frame)
    : QWidget(frame)
{
    if (Lectern *controller = Lectern::instance(); controller && controller->data())
        connect(controller->data(), &LcData::sigSubscribeState, this, &LcControlBar::_onSubscritState);

    const QFont labelFont(QStringLiteral("SimSun"), 9);
    m_label = new EduQLabel(this);
    m_label->setObjectName(QStringLiteral("subscribeLabel"));
    m_label->setFont(labelFont);
    m_label->setCursor(Qt::PointingHandCursor);
    m_label->setText(QStringLiteral("订阅主播(0)"));
    m_label->setFont(labelFont);
    m_label->setStyleSheet(QStringLiteral(
        "QLabel{background-color: transparent;}QLabel:hover{color: white;}QLabel:pressed{color: white;}"));
    QPalette labelPalette = m_label->palette();
    labelPalette.setColor(QPalette::WindowText, QColor(0x99, 0x99, 0x99, 255));
    m_label->setPalette(labelPalette);

    m_checkBox = new QCheckBox(this);
    m_checkBox->setObjectName(QStringLiteral("subscribeCheckBox"));
    m_checkBox->setFixedSize(20, 20);
    QPalette boxPalette = m_checkBox->palette();
    boxPalette.setColor(QPalette::Window, QColor(0xCC, 0xCC, 0xCC, 0));
    m_checkBox->setPalette(boxPalette);
    // No background-color rule: a style sheet background also becomes the base and button
    // colours the indicator is drawn in, and a transparent one would leave no box to see. The
    // ground stays clear all the same: the palette's window colour is transparent and a check
    // box fills no background of its own.
    m_checkBox->setStyleSheet(
        QStringLiteral("QCheckBox:hover{color: white;}QCheckBox:pressed{color: white;}"));

    auto *layout = new QHBoxLayout();
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(m_checkBox, 0);
    layout->addWidget(m_label, 0);
    setLayout(layout);

    m_label->show();
    m_checkBox->show();

    connect(m_checkBox, &QCheckBox::stateChanged, this, &LcControlBar::_onSubscriptionCheckBoxStateChanged);
    connect(m_label, &EduQLabel::clicked, this, &LcControlBar::_onSubscriptionButtonClicked);

    adjustWidth();
    // Explicitly hidden, so that showing the frame does not show the bar with it.
    hide();
}

void LcControlBar::adjustWidth()
{
    QString text = m_label->text();
    text.remove(QChar(10));
    text.remove(QChar(13));
    m_label->setText(text);

    const QSizeF size = QFontMetricsF(m_label->font()).size(Qt::TextSingleLine, text);
    m_label->setFixedWidth(static_cast<int>(size.width()));
    setFixedWidth(m_checkBox->width() + m_label->width() + 5);
}

void LcControlBar::onChangeSubscribe(int subscribe)
{
    m_label->setText(kCountText.arg(subscribe));
    adjustWidth();
}

void LcControlBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
}

void LcControlBar::_onSubscriptionButtonClicked()
{
    m_checkBox->setChecked(!m_checkBox->isChecked());
    Q_EMIT sigSubscribe(m_checkBox->isChecked());
}

void LcControlBar::_onSubscritState(int state, int count)
{
    if (state != 0)
        m_checkBox->setChecked(true);
    onChangeSubscribe(count);
}

void LcControlBar::_onSubscriptionCheckBoxStateChanged(int state)
{
    Q_EMIT sigSubscribe(state != 0);
}
