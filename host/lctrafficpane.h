// The traffic pane: every message both ways, filterable by command, with the selected one's
// JSON pretty-printed, and saved as JSON Lines on request.
#ifndef LECTERN_HOST_LCTRAFFICPANE_H
#define LECTERN_HOST_LCTRAFFICPANE_H

#include <QWidget>

class LcTrafficModel;
class QLineEdit;
class QPlainTextEdit;
class QSortFilterProxyModel;
class QTableView;

class LcTrafficPane : public QWidget
{
    Q_OBJECT

public:
    explicit LcTrafficPane(LcTrafficModel *model, QWidget *parent = nullptr);

    void setFilter(const QString &text);
    int visibleRows() const;
    void saveAs();

private:
    void _onCurrentChanged();

    LcTrafficModel *m_model;
    QSortFilterProxyModel *m_proxy = nullptr;
    QLineEdit *m_filter = nullptr;
    QTableView *m_table = nullptr;
    QPlainTextEdit *m_detail = nullptr;
};

#endif // LECTERN_HOST_LCTRAFFICPANE_H
