/*
 * Builds two fixed-size message panels whose texts stay empty until a setter fills them with rich
 * text over a background picture. LineUpPropmtWidget installs its layout in the constructor and
 * later changes only the wording. AuthVersionPropmtWidget arranges its lines in setDeposit, which
 * must run once before they are laid out; its setViewerLimit may come before or after. Labels and
 * spacers are children of their panel, which deletes them.
 */
#include "widget/lcpromptwidgets.h"

#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

// A grey 12 px text; every line of both panels is made of these.
QString grey(const QString &text)
{
    return QStringLiteral("<span style='font:12px Microsoft SongTi,sans-serif;color:#AAAAAA'>") + text
        + QStringLiteral("</span>");
}

void paintBackground(QWidget *panel, const QString &backgroundPath)
{
    QPalette palette = panel->palette();
    palette.setBrush(QPalette::Window, QBrush(QPixmap(backgroundPath)));
    panel->setPalette(palette);
    // Without this a child widget does not paint its Window brush, and the picture would not show.
    panel->setAutoFillBackground(true);
}

QLabel *makeLine(QWidget *panel, const char *name, int height)
{
    auto *line = new QLabel(panel);
    line->setObjectName(QLatin1String(name));
    line->setTextFormat(Qt::RichText);
    line->setFixedHeight(height);
    return line;
}

QWidget *makeSpacer(QWidget *panel, const char *name)
{
    auto *spacer = new QWidget(panel);
    spacer->setObjectName(QLatin1String(name));
    return spacer;
}

} // namespace

LineUpPropmtWidget::LineUpPropmtWidget(QWidget *parent, const QString &backgroundPath)
    : QWidget(parent)
{
    paintBackground(this, backgroundPath);
    setFixedSize(256, 89);

    m_firstLine = makeLine(this, "firstLine", 20);
    m_secondLine = makeLine(this, "secondLine", 20);
    m_box = new QVBoxLayout();
    m_topSpacer = makeSpacer(this, "topSpacer");
    m_topSpacer->setFixedHeight(1);
    m_bottomSpacer = makeSpacer(this, "bottomSpacer");
    m_bottomSpacer->setFixedHeight(5);

    m_box->setAlignment(Qt::AlignHCenter);
    m_box->addWidget(m_topSpacer);
    m_box->addWidget(m_firstLine);
    m_box->addWidget(m_secondLine);
    m_box->addWidget(m_bottomSpacer);
    setLayout(m_box);
}

void LineUpPropmtWidget::setViewerLimit(int32_t n)
{
    // The three-argument arg() replaces all markers in one pass, so a percent sign inside an
    // inserted text is not taken for a marker.
    m_firstLine->setText(
        QStringLiteral(
            "%1<span style='font:12px Microsoft SongTi,sans-serif;color:#AAAAAA'><b>%2</b></span>%3")
            .arg(grey(QStringLiteral("当前讲师仅能向")), QString::number(n),
                 grey(QStringLiteral("位学生直播视频"))));
    m_secondLine->setText(grey(QStringLiteral("您当前无法观看")));
    m_firstLine->show();
    m_secondLine->show();
}

AuthVersionPropmtWidget::AuthVersionPropmtWidget(QWidget *parent, const QString &backgroundPath)
    : QWidget(parent)
{
    paintBackground(this, backgroundPath);
    setFixedSize(216, 112);

    m_capacityLine = makeLine(this, "capacityLine", 25);
    m_depositLine = makeLine(this, "depositLine", 25);
    // Not installed yet: until setDeposit hands it to the panel, the box has no owner but this
    // class.
    m_box = new QVBoxLayout();
    m_box->setAlignment(Qt::AlignHCenter);
    m_topSpacer = makeSpacer(this, "topSpacer");
    m_bottomSpacer = makeSpacer(this, "bottomSpacer");
}

AuthVersionPropmtWidget::~AuthVersionPropmtWidget()
{
    // An installed layout belongs to the widget and goes with it; only a box that setDeposit never
    // installed has to be deleted here.
    if (layout() != m_box)
        delete m_box;
}

void AuthVersionPropmtWidget::setViewerLimit(int32_t n)
{
    if (n <= 99999) {
        // A limit of 0 is shown as 10, and other values up to 99999 as they are; from 100000 on
        // the text without a number is used.
        const int32_t shown = n == 0 ? 10 : n;
        m_capacityLine->setText(
            QStringLiteral(
                "%1 <span style='font:12px Microsoft SongTi,sans-serif;color:#777777'><b>%2</b></span> %3")
                .arg(grey(QStringLiteral("您可以向")), QString::number(shown),
                     grey(QStringLiteral("名学生直播视频"))));
    } else {
        m_capacityLine->setText(grey(QStringLiteral("您直播视频观众数无上限")));
    }
    m_capacityLine->show();
}

void AuthVersionPropmtWidget::setDeposit(int32_t d)
{
    // Items are taken out and put back in the new order; the widgets stay where they are.
    while (QLayoutItem *item = m_box->takeAt(0))
        delete item;

    // For -1 and -2 the deposit line is hidden, and taller spacers of 20 px surround the remaining
    // line. Other values, 0 included, are printed, with the deposit above the capacity.
    if (d == -1 || d == -2) {
        m_depositLine->hide();
        m_topSpacer->setFixedHeight(20);
        m_bottomSpacer->setFixedHeight(20);
        m_box->addWidget(m_topSpacer);
        m_box->addWidget(m_capacityLine);
        m_box->addWidget(m_bottomSpacer);
    } else {
        m_depositLine->setText(
            QStringLiteral(
                "%1<span style='font:12px Microsoft SongTi,sans-serif;color:#777777'><b>%2</b></span>")
                .arg(grey(QStringLiteral("个人直播保证金：")), QString::number(d)));
        m_depositLine->show();
        m_topSpacer->setFixedHeight(1);
        m_bottomSpacer->setFixedHeight(5);
        m_box->addWidget(m_topSpacer);
        m_box->addWidget(m_depositLine);
        m_box->addWidget(m_capacityLine);
        m_box->addWidget(m_bottomSpacer);
    }

    // The first call installs the filled box; later calls only discard its cached sizes, so that
    // the new order and spacer heights are measured again.
    if (layout() != m_box)
        setLayout(m_box);
    else
        m_box->invalidate();
}
