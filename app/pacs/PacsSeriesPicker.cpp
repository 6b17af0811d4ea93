/*
 * Lets the user tick series of a study and choose what to do with them. The table itself holds the
 * state: the first cell of each row carries both the tick and the series UID, and the queries read
 * it back from there. An action button records its choice and then accepts the dialog, so the
 * caller reads choice and ticks after it closes.
 */
#include "PacsSeriesPicker.h"
#include "widgets/windowsize.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// On the number cell, next to the tick, so that one item answers both whether a series is wanted
// and which one it is.
constexpr int kSeriesUidRole = Qt::UserRole;
}

PacsSeriesPicker::PacsSeriesPicker(const QList<pacs::SeriesResult>& series, const QString& patientName,
                                   QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Серии исследования — %1").arg(patientName));
    windowsize::resizeWithinScreen(this, 680, 460);
    auto* layout = new QVBoxLayout(this);

    m_table = new QTableWidget(series.size(), 4, this);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("№"), QStringLiteral("Модальность"), QStringLiteral("Описание"), QStringLiteral("Снимков")});
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int i = 0; i < series.size(); ++i) {
        const pacs::SeriesResult& s = series.at(i);
        auto* number = new QTableWidgetItem(s.seriesNumber);
        number->setFlags((number->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
        // Everything is ticked at the start, so accepting without a change means the whole study.
        number->setCheckState(Qt::Checked);
        number->setData(kSeriesUidRole, s.seriesInstanceUid);
        m_table->setItem(i, 0, number);
        m_table->setItem(i, 1, new QTableWidgetItem(s.modality));
        m_table->setItem(i, 2, new QTableWidgetItem(s.seriesDescription));
        // An empty count means the server did not send one; "?" keeps it apart from a real zero.
        m_table->setItem(i, 3, new QTableWidgetItem(s.numberOfInstances.isEmpty() ? QStringLiteral("?")
                                                                                 : s.numberOfInstances));
    }
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int column) {
        // The view toggles the check box in this column by itself; toggling again here would put
        // the tick back as it was.
        if (column == 0)
            return;
        QTableWidgetItem* item = m_table->item(row, 0);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    layout->addWidget(m_table, 1);

    auto* tickRow = new QHBoxLayout;
    auto* all = new QPushButton(QStringLiteral("Отметить все"), this);
    auto* none = new QPushButton(QStringLiteral("Снять все"), this);
    tickRow->addWidget(all);
    tickRow->addWidget(none);
    tickRow->addStretch();
    layout->addLayout(tickRow);
    connect(all, &QPushButton::clicked, this, [this] { setAllTicks(true); });
    connect(none, &QPushButton::clicked, this, [this] { setAllTicks(false); });

    auto* actionRow = new QHBoxLayout;
    actionRow->addStretch();
    const QList<QPair<QString, Choice>> actions = {{QStringLiteral("Открыть без скачивания"), OpenWithoutSaving},
                                                   {QStringLiteral("Скачать и открыть"), DownloadAndOpen},
                                                   {QStringLiteral("Скачать"), DownloadOnly}};
    for (const auto& a : actions) {
        auto* b = new QPushButton(a.first, this);
        // Copied for the lambda, because the loop variable is gone by the time a button is
        // clicked.
        const Choice c = a.second;
        connect(b, &QPushButton::clicked, this, [this, c] {
            // Set before accept(), so that choice() is already right for whoever handles the
            // accepted signal. Cancel leaves it untouched.
            m_choice = c;
            accept();
        });
        actionRow->addWidget(b);
    }
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    actionRow->addWidget(cancel);
    layout->addLayout(actionRow);
}

void PacsSeriesPicker::setAllTicks(bool on)
{
    for (int i = 0; i < m_table->rowCount(); ++i)
        m_table->item(i, 0)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

QStringList PacsSeriesPicker::tickedSeries() const
{
    QStringList uids;
    for (int i = 0; i < m_table->rowCount(); ++i) {
        // Every row has an item in column 0 from the constructor, so it is used without a null
        // check; a new row would need one too.
        if (m_table->item(i, 0)->checkState() == Qt::Checked)
            uids << m_table->item(i, 0)->data(kSeriesUidRole).toString();
    }
    return uids;
}

bool PacsSeriesPicker::allTicked() const
{
    // Compares counts, so a table without rows also counts as all ticked.
    return tickedSeries().size() == m_table->rowCount();
}
