// The two capacity panels of the status overlay: why a student cannot watch the video now, and
// how many students the teacher can reach with which deposit on record. The overlay creates
// them hidden, fills and places them just before it shows them.
#pragma once

#include <QWidget>

#include <cstdint>

class QLabel;
class QVBoxLayout;

class LineUpPropmtWidget : public QWidget
{
    Q_OBJECT

public:
    // Fixed 256 x 89, backgroundPath painted as the window brush.
    LineUpPropmtWidget(QWidget *parent, const QString &backgroundPath);

    // "当前讲师仅能向 n 位学生直播视频" over "您当前无法观看"; shows both lines.
    void setViewerLimit(int32_t n);

private:
    QLabel *m_firstLine = nullptr;
    QLabel *m_secondLine = nullptr;
    QVBoxLayout *m_box = nullptr;
    QWidget *m_topSpacer = nullptr;
    QWidget *m_bottomSpacer = nullptr;
};

class AuthVersionPropmtWidget : public QWidget
{
    Q_OBJECT

public:
    // Fixed 216 x 112, backgroundPath painted as the window brush. The panel has no layout
    // until the first setDeposit.
    AuthVersionPropmtWidget(QWidget *parent, const QString &backgroundPath);
    ~AuthVersionPropmtWidget() override;

    // The capacity line: n students (10 when n is 0), or no limit above 99,999.
    void setViewerLimit(int32_t n);
    // The deposit line above the capacity line; -1 (not known yet) and -2 (in error) hide it.
    // Lays the panel out anew, so call it after setViewerLimit.
    void setDeposit(int32_t d);

private:
    QLabel *m_capacityLine = nullptr;
    QLabel *m_depositLine = nullptr;
    // Owned by the panel once installed, by this object before.
    QVBoxLayout *m_box = nullptr;
    QWidget *m_topSpacer = nullptr;
    QWidget *m_bottomSpacer = nullptr;
};
