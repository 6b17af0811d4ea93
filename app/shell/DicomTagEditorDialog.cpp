/*
 * Shows the tags of one DICOM file in a table and writes edited values back to it and, depending
 * on the tag's level, to other files of the study. reloadTags fills the table and loadedValues
 * together; saving compares the two, checks the changes, builds a plan of file writes, asks the
 * user, runs the plan and reloads. Reading the series and writing the files run as jobs, and
 * during them the saving flag blocks editing, a second save and closing.
 */
#include "shell/DicomTagEditorDialog.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "dicom/TagValueCheck.h"
#include "shell/tagedit.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"
#include "services/jobs.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The order has to match the header labels and the list of texts in reloadTags, since both fill
// the columns by position.
enum Column { GroupColumn, ElementColumn, VrColumn, NameColumn, ValueColumn };

// Four upper-case hex digits with leading zeros: 0x10 becomes 0010 and 0x7fe0 becomes 7FE0.
// loadedValueOf finds tags by comparing this text with the cells, so a change of format must cover
// both uses.
QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

// An empty studyPaths means that only the shown file can be written. The database pointer is kept
// for finishWrite and has to stay valid as long as the dialog; null skips the archive refresh.
DicomTagEditorDialog::DicomTagEditorDialog(const QString& path, QWidget* parent, const QStringList& studyPaths,
                                           db::Database* database)
    : QDialog(parent)
    , filePath(path)
    , studyFilePaths(studyPaths)
    , archive(database)
{
    setWindowTitle(QStringLiteral("DICOM-теги — %1").arg(QFileInfo(path).fileName()));
    windowsize::resizeWithinScreen(this, 820, 640);
    auto* layout = new QVBoxLayout(this);

    auto* fileLabel = new QLabel(QStringLiteral("Файл: %1").arg(path), this);
    fileLabel->setWordWrap(true);
    fileLabel->setStyleSheet(QStringLiteral("color: #999;"));
    layout->addWidget(fileLabel);

    auto* warning = new QLabel(
        QStringLiteral("⚠ Редактирование значений сохраняется НЕПОСРЕДСТВЕННО в файл и необратимо (перезаписывает "
                       "исходник). Редактируются только текстовые поля (имена, описания, даты, ID и т.п.) — "
                       "числовые/бинарные/служебные теги показаны серым и доступны только для просмотра, чтобы "
                       "случайно не повредить файл."),
        this);
    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("color: #cc8800; font-weight: bold;"));
    layout->addWidget(warning);

    table = new QTableWidget(0, 5, this);
    table->setHorizontalHeaderLabels({QStringLiteral("Группа"), QStringLiteral("Элемент"), QStringLiteral("VR"),
                                      QStringLiteral("Имя тега"), QStringLiteral("Значение")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(ValueColumn, QHeaderView::Stretch);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setWordWrap(false); // one line per row: long UIDs and descriptions are elided, not wrapped
    table->verticalHeader()->hide();
    layout->addWidget(table, 1);

    statusLabel = new QLabel(this);
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setStyleSheet(QStringLiteral("color: #999;"));
    layout->addWidget(statusLabel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    saveButton = new QPushButton(QStringLiteral("Сохранить изменения"), this);
    saveButton->setToolTip(studyFilePaths.size() < 2
                               ? QStringLiteral("Изменённые значения будут записаны в этот файл.")
                               : QStringLiteral("Изменённые значения будут записаны во ВСЕ %1 снимков текущего "
                                                "исследования, не только в этот один.")
                                     .arg(studyFilePaths.size()));
    closeButton = new QPushButton(QStringLiteral("Закрыть"), this);
    buttons->addWidget(saveButton);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
    connect(saveButton, &QPushButton::clicked, this, &DicomTagEditorDialog::onApplyToWholeStudyClicked);
    // accept() does not pass through the reject() below, so what keeps this button from closing
    // the dialog during a write is that setSaving disables it.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    reloadTags();
}

bool DicomTagEditorDialog::isEditableVr(const QString& vr)
{
    // VRs whose values are stored as characters. IS and DS hold numbers, but DICOM writes them as
    // text, so they can be edited like the others; binary ones such as US and OB are left out.
    static const QStringList editable = {QStringLiteral("PN"), QStringLiteral("LO"), QStringLiteral("SH"),
                                         QStringLiteral("ST"), QStringLiteral("LT"), QStringLiteral("UT"),
                                         QStringLiteral("DA"), QStringLiteral("TM"), QStringLiteral("DT"),
                                         QStringLiteral("UI"), QStringLiteral("CS"), QStringLiteral("AS"),
                                         QStringLiteral("IS"), QStringLiteral("DS")};
    return editable.contains(vr);
}

void DicomTagEditorDialog::reloadTags()
{
    QString error;
    const QList<dicom::DicomTagEntry> entries = dicom::DicomFile::readAllTags(filePath, &error);
    // After a failed read the table and loadedValues both keep their previous content, so they
    // still match each other.
    if (entries.isEmpty() && !error.isEmpty()) {
        // Opened, not waited for: a write's completion reloads too.
        plaintext::notify(QMessageBox::Critical, this, QStringLiteral("Ошибка"), error);
        return;
    }
    table->setRowCount(int(entries.size()));
    // Filled in row order, one value per row. collectChangedEntries and loadedValueOf pair it with
    // the table by row index, so letting the user sort the table would compare values with the
    // wrong tags.
    loadedValues.clear();
    for (int row = 0; row < entries.size(); ++row) {
        const dicom::DicomTagEntry& entry = entries.at(row);
        loadedValues << entry.value;
        const QStringList texts = {hex4(entry.group), hex4(entry.element), entry.vr, entry.name, entry.value};
        for (int column = 0; column < texts.size(); ++column) {
            auto* item = new QTableWidgetItem(texts.at(column));
            if (column != ValueColumn)
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            // The table takes ownership of the item and deletes the one the cell held before, so a
            // reload needs no clearing.
            table->setItem(row, column, item);
        }
        // Group 0002 is the file meta information, which describes how the file itself is encoded.
        // It stays locked even where its VR is a text one, and collectChangedEntries repeats the
        // same test.
        if (entry.group == 0x0002 || !isEditableVr(entry.vr)) {
            QTableWidgetItem* value = table->item(row, ValueColumn);
            value->setFlags(value->flags() & ~Qt::ItemIsEditable);
            value->setBackground(QColor(45, 45, 48));
            value->setToolTip(entry.group == 0x0002
                                  ? QStringLiteral("Служебный тег файла (группа 0002) — не редактируется")
                                  : QStringLiteral("Этот VR (%1) не редактируется — риск повредить файл").arg(entry.vr));
        }
    }
    statusLabel->setText(QStringLiteral("Всего тегов: %1").arg(entries.size()));
}

QList<dicom::DicomTagEntry> DicomTagEditorDialog::collectChangedEntries() const
{
    QList<dicom::DicomTagEntry> changed;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* value = table->item(row, ValueColumn);
        const QTableWidgetItem* vr = table->item(row, VrColumn);
        const QTableWidgetItem* group = table->item(row, GroupColumn);
        if (value == nullptr || vr == nullptr || group == nullptr)
            continue;
        // The cell holds hex text, so it is read in base 16: "0010" gives 0x0010, not ten.
        const quint16 groupNumber = quint16(group->text().toUInt(nullptr, 16));
        if (!isEditableVr(vr->text()) || groupNumber == 0x0002)
            continue;
        // The comparison is with the text as loaded, so a value that was changed and then typed
        // back is not written.
        if (row < loadedValues.size() && loadedValues.at(row) == value->text())
            continue;
        dicom::DicomTagEntry entry;
        entry.group = groupNumber;
        entry.element = quint16(table->item(row, ElementColumn)->text().toUInt(nullptr, 16));
        entry.vr = vr->text();
        entry.name = table->item(row, NameColumn)->text();
        entry.value = value->text();
        changed << entry;
    }
    return changed;
}

// Returns the value as read from the file, not the cell's current text. An edit to the series UID
// itself therefore does not change which series the save looks for. The first matching row wins,
// and a missing tag gives an empty string.
QString DicomTagEditorDialog::loadedValueOf(quint16 group, quint16 element) const
{
    for (int row = 0; row < table->rowCount() && row < loadedValues.size(); ++row) {
        if (table->item(row, GroupColumn)->text() == hex4(group) && table->item(row, ElementColumn)->text() == hex4(element))
            return loadedValues.at(row);
    }
    return QString();
}

void DicomTagEditorDialog::onApplyToWholeStudyClicked()
{
    if (saving)
        return;
    const QList<dicom::DicomTagEntry> changes = collectChangedEntries();
    if (changes.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Нет изменений"),
                                 QStringLiteral("Ни одно значение не отличается от исходного — сохранять нечего.\n\n"
                                                "Если вы уже меняли это поле раньше и сохраняли — возможно, текущее "
                                                "значение уже совпадает с тем, что вы хотите указать."));
        return;
    }
    // Values that do not fit their VR are refused before any file is touched.
    QStringList invalid;
    // The loop goes through all changes before stopping, so the user sees each refused value in
    // one message.
    for (const dicom::DicomTagEntry& change : changes) {
        QString why;
        if (!dicom::isValidTextValue(change.vr, change.value, &why))
            invalid << QStringLiteral("(%1,%2) %3: %4").arg(hex4(change.group), hex4(change.element), change.name, why);
    }
    if (!invalid.isEmpty()) {
        plaintext::warning(this, QStringLiteral("Неверное значение"),
                           QStringLiteral("Ничего не записано. Исправьте значения:\n\n%1").arg(invalid.join(QLatin1Char('\n'))));
        return;
    }

    const QStringList targets = studyFilePaths.isEmpty() ? QStringList{filePath} : studyFilePaths;
    // (0020,000E) is the Series Instance UID.
    const QString currentSeries = loadedValueOf(0x0020, 0x000E);
    bool needsSeries = false;
    for (const dicom::DicomTagEntry& change : changes)
        needsSeries = needsSeries || tagedit::levelOf(change.group, change.element) == tagedit::Level::Series;
    // The series of the other files matters only if a series-level value changed and there is more
    // than one target. Otherwise the plan is made at once with an empty series map, and no file is
    // read for it.
    if (!needsSeries || targets.size() < 2) {
        confirmAndWrite(changes, tagedit::planWrites(changes, filePath, currentSeries, targets, {}));
        return;
    }
    // Which files share the series is read from the files themselves, off the GUI thread.
    setSaving(true, QStringLiteral("Подготовка…"));
    auto* watcher = new QFutureWatcher<QHash<QString, QString>>(this);
    // The changes and targets are copied into the handler because this method returns before the
    // job ends. With the dialog as context and parent of the watcher, the handler does not run
    // once the dialog is gone. Connecting before setFuture makes sure that a job which finishes at
    // once is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, changes, targets, currentSeries] {
        watcher->deleteLater();
        // Released before the question appears, so that answering No leaves the dialog usable;
        // writePlan sets the flag again after a Yes.
        setSaving(false, QString());
        confirmAndWrite(changes, tagedit::planWrites(changes, filePath, currentSeries, targets, watcher->result()));
    });
    watcher->setFuture(jobs::future([targets] { return tagedit::readSeriesUids(targets); }));
}

void DicomTagEditorDialog::confirmAndWrite(const QList<dicom::DicomTagEntry>& changes,
                                           const QList<tagedit::FileWrite>& plan)
{
    // Counted from the plan, not from the study: a change that concerns just this file gives the
    // single-file wording even in a large study.
    const int files = int(plan.size());
    QString question
        = files < 2 ? QStringLiteral("Файл будет перезаписан с новыми значениями тегов (%1 шт.). Это необратимо. Продолжить?")
                          .arg(changes.size())
                    : QStringLiteral("Эти же %1 изменённых значений тегов будут записаны во ВСЕ %2 файлов текущего "
                                     "исследования. Это необратимо. Продолжить?")
                          .arg(changes.size())
                          .arg(files);
    bool perLevel = false;
    for (const dicom::DicomTagEntry& change : changes)
        perLevel = perLevel || tagedit::levelOf(change.group, change.element) != tagedit::Level::Study;
    // One change below study level is enough to add this note, since the files then do not all
    // receive the same values.
    if (files >= 2 && perLevel) {
        question += QStringLiteral("\n\nЗначения уровня серии записываются только в файлы этой серии, "
                                   "значения уровня снимка — только в этот файл.");
    }
    // Opened, not waited for: the question may come from the series reading's completion.
    QMessageBox* box = plaintext::messageBox(QMessageBox::Warning, QStringLiteral("Сохранить изменения?"), question,
                                             QMessageBox::Yes | QMessageBox::No, this);
    // Pressing Enter by reflex must not start an overwrite that cannot be undone.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The plan is copied into the handler, so what gets written is exactly what was asked about.
    // Escape counts as a click on No and writes nothing.
    connect(box, &QMessageBox::buttonClicked, this, [this, box, plan](QAbstractButton* clicked) {
        if (box->standardButton(clicked) == QMessageBox::Yes)
            writePlan(plan);
    });
    box->open();
}

void DicomTagEditorDialog::writePlan(const QList<tagedit::FileWrite>& plan)
{
    // Set before the job starts, so that no second save or close can slip in ahead of it.
    setSaving(true, QStringLiteral("Сохранение…"));
    jobs::run(
        this, [plan] { return tagedit::writeAll(plan); },
        [this](const QList<tagedit::WriteResult>& results) {
            // Unlocked first, because finishWrite reloads the table and puts its own text into the
            // status label.
            setSaving(false, QString());
            finishWrite(results);
        });
}

void DicomTagEditorDialog::finishWrite(const QList<tagedit::WriteResult>& results)
{
    int written = 0;
    QStringList failures;
    QList<dicom::DicomFileSummary> summaries;
    for (const tagedit::WriteResult& result : results) {
        // An empty error marks a written file. It counts as written even without a summary, but
        // then has nothing to pass to the archive.
        if (result.error.isEmpty()) {
            ++written;
            if (result.summary)
                summaries << *result.summary;
        } else {
            failures << QStringLiteral("%1: %2").arg(QFileInfo(result.path).fileName(), result.error);
        }
    }
    // Names, dates and descriptions in the browser and viewer follow the files; a refresh that
    // fails leaves the file written and the archive row as it was.
    if (archive && !summaries.isEmpty())
        archive->importFiles(summaries);
    // Comes after the archive refresh, so that a slot which reads the archive finds the refreshed
    // rows. Partial success is enough, as some files have changed by then.
    if (written > 0)
        emit tagsChanged();

    // The table shows the files' new content; the outcome stays readable under it.
    reloadTags();
    // reloadTags puts the tag count into the status label, so the outcome has to be set after it.
    const int targets = int(results.size());
    if (!failures.isEmpty()) {
        statusLabel->setText(QStringLiteral("Применено к %1 из %2 файлов — %3 с ошибкой.")
                                 .arg(written)
                                 .arg(targets)
                                 .arg(failures.size()));
        // Opened, not waited for: this is the write's completion.
        plaintext::notify(QMessageBox::Warning, this, QStringLiteral("Есть ошибки"),
                          QStringLiteral("Не удалось применить к %1 файлам:\n\n%2")
                              .arg(failures.size())
                              .arg(failures.join(QLatin1Char('\n'))));
    } else {
        const QString text = targets < 2 ? QStringLiteral("Изменения записаны.")
                                         : QStringLiteral("Изменения записаны во все %1 файлов исследования.").arg(written);
        statusLabel->setText(text);
        plaintext::notify(QMessageBox::Information, this, QStringLiteral("Готово"), text);
    }
}

// The flag and the disabled widgets change together: the flag guards the close paths and the save
// slot, the widgets stop clicks and edits. The status text is used only when switching on;
// switching off leaves the label as it is.
void DicomTagEditorDialog::setSaving(bool on, const QString& status)
{
    saving = on;
    saveButton->setEnabled(!on);
    closeButton->setEnabled(!on);
    table->setEnabled(!on);
    if (on)
        statusLabel->setText(status);
}

// Escape arrives here and does nothing during a write.
void DicomTagEditorDialog::reject()
{
    if (!saving) // files being rewritten are not left behind half-reported
        QDialog::reject();
}

void DicomTagEditorDialog::closeEvent(QCloseEvent* event)
{
    // The window's own close button sends a close event, so the check is needed here as well;
    // ignoring the event keeps the dialog open until the job has reported.
    if (saving)
        event->ignore();
    else
        QDialog::closeEvent(event);
}
