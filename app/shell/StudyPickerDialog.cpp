/*
 * Lets the user pick one study from the whole archive, narrowing the list by typing. The
 * constructor builds the widgets and fills the table once with an empty filter; after that each
 * change of the filter text rebuilds the rows from a list held in memory. The study UID travels
 * hidden in the first cell of its row, and accepting copies it from there into the public result
 * field before the dialog closes. Cancelling leaves that field untouched.
 */
#include "shell/StudyPickerDialog.h"

#include "db/Database.h"
#include "dicom/PatientName.h"
#include "widgets/windowsize.h"

#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

StudyPickerDialog::StudyPickerDialog(db::Database* database, const QString& excluded, QWidget* parent)
    : QDialog(parent)
    , archive(database)
    , excludedStudyUid(excluded)
{
    setWindowTitle(QStringLiteral("Выбрать исследование для сравнения"));
    windowsize::resizeWithinScreen(this, 700, 500);
    auto* layout = new QVBoxLayout(this);

    auto* hint = new QLabel(QStringLiteral("Автоматический поиск по ID пациента ничего не нашёл (или вы хотите сравнить "
                                           "с чем-то другим) — выберите исследование из всего локального архива вручную."),
                            this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #999;"));
    layout->addWidget(hint);

    filterEdit = new QLineEdit(this);
    filterEdit->setPlaceholderText(QStringLiteral("Фильтр: ФИО, ID пациента или описание исследования…"));
    layout->addWidget(filterEdit);

    table = new QTableWidget(0, 5, this);
    table->setHorizontalHeaderLabels({QStringLiteral("Пациент"), QStringLiteral("ID"), QStringLiteral("Дата"),
                                      QStringLiteral("Описание"), QStringLiteral("Модальности")});
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setWordWrap(false); // one line per row: long UIDs and descriptions are elided, not wrapped
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    layout->addWidget(table, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* openButton = new QPushButton(QStringLiteral("Открыть рядом"), this);
    // Enter in the filter field presses this button, so it can reach onAccept with no row
    // selected; onAccept then returns and the dialog stays open.
    openButton->setDefault(true);
    auto* cancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    buttons->addWidget(openButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    connect(filterEdit, &QLineEdit::textChanged, this, &StudyPickerDialog::populateTable);
    connect(table, &QTableWidget::cellDoubleClicked, this, [this] { onAccept(); });
    connect(openButton, &QPushButton::clicked, this, &StudyPickerDialog::onAccept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // The first fill runs the archive query, so the constructor does not return until the studies
    // have been read.
    populateTable(QString());
    filterEdit->setFocus();
}

void StudyPickerDialog::populateTable(const QString& filterText)
{
    // Dropping the rows deletes their items and the selection with them, so a row must be chosen
    // again after the filter text changes.
    table->setRowCount(0);
    if (archive == nullptr)
        return;
    const QString needle = filterText.trimmed().toLower();
    // One archive query per dialog; typing in the filter only filters the rows in memory.
    if (!studiesLoaded) {
        // The flag, not the size of the list, records that the query was made: an empty result is
        // kept too and is not asked for again.
        studies = archive->allStudies();
        studiesLoaded = true;
    }
    for (const db::StudyRow& study : studies) {
        if (study.studyInstanceUid == excludedStudyUid)
            continue;
        const QString name = dicom::formatPatientName(study.patientName, QStringLiteral("(без имени)"));
        // The name is found as shown ("иванов иван") as well as stored ("иванов^иван").
        if (!needle.isEmpty() && !name.toLower().contains(needle) && !study.patientName.toLower().contains(needle)
            && !study.patientId.toLower().contains(needle) && !study.studyDescription.toLower().contains(needle))
            continue;
        // "20240305" is shown as "05.03.2024"; a value that does not parse as a date is shown as
        // stored.
        const QDate date = QDate::fromString(study.studyDate, QStringLiteral("yyyyMMdd"));
        const QString dateText = date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : study.studyDate;
        // The row number stays right through the setItem calls below because sorting is off in
        // this table; with sorting on, a row could move after its first cell is set.
        const int row = table->rowCount();
        table->insertRow(row);
        auto* nameItem = new QTableWidgetItem(name);
        // onAccept reads the UID from column 0 under this same role, so the two must change
        // together.
        nameItem->setData(Qt::UserRole, study.studyInstanceUid);
        table->setItem(row, 0, nameItem);
        table->setItem(row, 1, new QTableWidgetItem(study.patientId));
        table->setItem(row, 2, new QTableWidgetItem(dateText));
        table->setItem(row, 3, new QTableWidgetItem(study.studyDescription.isEmpty() ? QStringLiteral("(без описания)")
                                                                                    : study.studyDescription));
        table->setItem(row, 4, new QTableWidgetItem(study.modalities));
    }
}

void StudyPickerDialog::onAccept()
{
    // Whole rows are selected, one at a time, so any selected cell gives the row.
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    if (selected.isEmpty())
        return;
    const QTableWidgetItem* first = table->item(selected.first()->row(), 0);
    if (first == nullptr)
        return;
    selectedStudyUid = first->data(Qt::UserRole).toString();
    accept();
}
