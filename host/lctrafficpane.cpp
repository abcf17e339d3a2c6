/*
 * Puts a filter line and a save button above a splitter holding the traffic table and a read-only
 * detail view. The table shows the model through a filtering proxy, so its rows are proxy rows and
 * must be mapped back before the model is asked for an entry. The constructor's connections drive
 * the rest: filter text, save clicks, row changes and new rows.
 */
#include "lctrafficpane.h"

#include "lctrafficmodel.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

LcTrafficPane::LcTrafficPane(LcTrafficModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(model);
    m_proxy->setFilterKeyColumn(LcTrafficModel::CommandColumn);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);

    m_filter = new QLineEdit;
    m_filter->setPlaceholderText(tr("Filter by command"));
    m_filter->setClearButtonEnabled(true);
    auto *save = new QPushButton(tr("Save as JSON Lines..."));
    auto *top = new QHBoxLayout;
    top->addWidget(m_filter, 1);
    top->addWidget(save);

    m_table = new QTableView;
    m_table->setModel(m_proxy);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(20);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(LcTrafficModel::TimeColumn, 95);
    m_table->setColumnWidth(LcTrafficModel::DirectionColumn, 95);
    m_table->setColumnWidth(LcTrafficModel::CommandColumn, 210);
    m_detail = new QPlainTextEdit;
    m_detail->setReadOnly(true);
    m_detail->setFont(QFont(QStringLiteral("monospace")));

    auto *split = new QSplitter(Qt::Horizontal);
    split->addWidget(m_table);
    split->addWidget(m_detail);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    layout->addWidget(split, 1);

    connect(m_filter, &QLineEdit::textChanged, this, &LcTrafficPane::setFilter);
    connect(save, &QPushButton::clicked, this, &LcTrafficPane::saveAs);
    // Has to follow setModel(), which gives the table the selection model for the proxy's rows.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &LcTrafficPane::_onCurrentChanged);
    // New rows keep the view at the bottom, unless the user has scrolled up to read.
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, [this] {
        // The test is for a current row: while there is none, each insertion scrolls down.
        if (!m_table->currentIndex().isValid())
            m_table->scrollToBottom();
    });
}

void LcTrafficPane::setFilter(const QString &text)
{
    // When called from code, setText() emits textChanged and re-enters here with equal text, so
    // the recursion ends after one level.
    if (m_filter->text() != text)
        m_filter->setText(text);
    // Matched literally anywhere in the command, so dots and stars are no wildcards; empty text
    // lets every row through.
    m_proxy->setFilterFixedString(text);
}

int LcTrafficPane::visibleRows() const
{
    return m_proxy->rowCount();
}

void LcTrafficPane::saveAs()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save traffic"), QStringLiteral("traffic.jsonl"), tr("JSON Lines (*.jsonl);;All files (*)"));
    if (path.isEmpty())
        return;
    QString error;
    // Asks the source model, not the proxy, so entries hidden by the filter are saved too.
    if (!m_model->saveJsonLines(path, &error))
        QMessageBox::warning(this, tr("Save traffic"), tr("Could not save %1: %2").arg(path, error));
}

void LcTrafficPane::_onCurrentChanged()
{
    // If the filter hides the first five entries, table row 0 maps to entry 5. An invalid index
    // stays invalid and clears the detail view.
    const QModelIndex index = m_proxy->mapToSource(m_table->currentIndex());
    m_detail->setPlainText(index.isValid() ? m_model->entry(index.row()).prettyText() : QString());
}
