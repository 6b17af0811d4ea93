#include "analysis/MsLesionsDialog.h"

#include "analysis/MsLesionsResults.h"
#include "analysis/RegionSegments.h"
#include "analysis/SegmentationSaver.h"
#include "viewer/StudyResultsSaver.h"
#include "db/Database.h"

#include "output/protocoldraft.h"
#include "widgets/windowsize.h"

#include "db/SettingsStore.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
enum Column { ColNumber = 0, ColSize, ColVolume, ColLocalisation, ColEnhancing };
}

MsLesionsDialog::MsLesionsDialog(const QString& studyUid, QWidget* parent)
    : MsLesionsTracker(parent)
    , studyUid(studyUid)
{
    setWindowTitle(QStringLiteral("Очаги рассеянного склероза"));
    windowsize::resizeWithinScreen(this, 760, 560);
    // An empty list has nothing to report: the provider's empty text keeps the section out of
    // the draft of a study nobody assessed.
    protocoldraft::registerSection(this, studyUid, [this] {
        return protocoldraft::Section{QStringLiteral("Очаги рассеянного склероза"),
                                      lesionList.isEmpty() ? QString() : plainReportText()};
    });

    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(
        QStringLiteral("Проведите линию через очаг по его наибольшему размеру (инструмент «Очаги РС»). Очаг сразу "
                       "отмечается кружком с номером на всех сериях и плоскостях исследования — так один и тот же очаг "
                       "не будет посчитан дважды. Линия через уже отмеченный очаг (на другом срезе или в другой "
                       "плоскости) добавляет ему размер — так уточняется объём. Клик по центру кружка выбирает очаг в "
                       "списке."),
        this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    lesionTable = new QTableWidget(0, 5, this);
    lesionTable->setHorizontalHeaderLabels({QStringLiteral("№"), QStringLiteral("Размеры, мм"),
                                            QStringLiteral("Объём, мм³"), QStringLiteral("Локализация"),
                                            QStringLiteral("Накапливает контраст")});
    lesionTable->verticalHeader()->setVisible(false);
    lesionTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    lesionTable->setSelectionMode(QAbstractItemView::SingleSelection);
    lesionTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lesionTable->horizontalHeader()->setSectionResizeMode(ColLocalisation, QHeaderView::Stretch);
    lesionTable->setColumnWidth(ColNumber, 40);
    lesionTable->setColumnWidth(ColSize, 150);
    lesionTable->setColumnWidth(ColVolume, 90);
    // The last header is the longest: wide enough to read whole (a fixed width, so that adding
    // rows never measures the column again).
    const QFontMetrics headerFont = lesionTable->horizontalHeader()->fontMetrics();
    lesionTable->setColumnWidth(ColEnhancing,
                                headerFont.horizontalAdvance(lesionTable->horizontalHeaderItem(ColEnhancing)->text()) + 24);
    layout->addWidget(lesionTable, 1);

    summary = new QLabel(this);
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary);
    segmentation = new SegmentationSaver(this, QStringLiteral("Очаги РС (сегментация)"));
    segmentation->setPrepare([this] { offerSegmentation(true); });
    layout->addWidget(segmentation->statusLabel());
    results = new StudyResultsSaver(this, QString::fromUtf8(analysis::mslesions::kResultsKind));
    results->setPrepare([this] { return chooseResultsSeries(); });
    layout->addWidget(results->statusLabel());

    auto* buttons = new QHBoxLayout;
    auto* show = new QPushButton(QStringLiteral("Показать очаг"), this);
    auto* remove = new QPushButton(QStringLiteral("Удалить очаг"), this);
    auto* removeAll = new QPushButton(QStringLiteral("Удалить все"), this);
    auto* copy = new QPushButton(QStringLiteral("Копировать отчёт"), this);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    buttons->addWidget(show);
    buttons->addWidget(remove);
    buttons->addWidget(removeAll);
    buttons->addStretch();
    buttons->addWidget(results->button());
    buttons->addWidget(segmentation->button());
    buttons->addWidget(copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(lesionTable, &QTableWidget::itemSelectionChanged, this, &MsLesionsDialog::onSelectionChanged);
    connect(lesionTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (updating || item->column() != ColEnhancing)
            return;
        if (MsLesion* lesion = lesionById(item->data(Qt::UserRole).toInt())) {
            lesion->enhancing = item->checkState() == Qt::Checked;
            updateReport();
            saveLesions();
        }
    });
    connect(lesionTable, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (row >= 0 && row < lesionList.size())
            emit showLesionRequested(lesionList.at(row).center());
    });
    connect(show, &QPushButton::clicked, this, [this] {
        if (MsLesion* lesion = lesionById(selectedId))
            emit showLesionRequested(lesion->center());
    });
    connect(remove, &QPushButton::clicked, this, &MsLesionsDialog::deleteSelected);
    connect(removeAll, &QPushButton::clicked, this, &MsLesionsDialog::deleteAll);
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(plainReportText()); });
    connect(close, &QPushButton::clicked, this, &QDialog::hide);

    loadLesions();
    refreshTable();
}

int MsLesionsDialog::addLesionAxis(const QVector3D& a, const QVector3D& b, bool* created)
{
    const int target = analysis::mslesions::joinTarget(lesionList, a, b);
    if (target >= 0) {
        lesionList[target].axes.append(MsLesionAxis{a, b});
        selectedId = lesionList.at(target).id;
    } else {
        MsLesion lesion;
        lesion.id = nextId++;
        lesion.axes.append(MsLesionAxis{a, b});
        lesionList.append(lesion);
        selectedId = lesion.id;
    }
    if (created)
        *created = target < 0;
    refreshTable();
    saveLesions();
    emit lesionsChanged();
    return selectedId;
}

void MsLesionsDialog::selectLesion(int id)
{
    selectedId = id;
    updating = true;
    const int row = int(std::find_if(lesionList.begin(), lesionList.end(), [id](const MsLesion& l) { return l.id == id; }) -
                        lesionList.begin());
    if (row < lesionList.size()) {
        lesionTable->selectRow(row);
        lesionTable->scrollToItem(lesionTable->item(row, ColNumber));
    } else {
        lesionTable->clearSelection();
    }
    updating = false;
    emit lesionsChanged();
}

QString MsLesionsDialog::plainReportText() const { return analysis::mslesions::plainText(lesionList); }

void MsLesionsDialog::refreshTable()
{
    // Rows are filled in place: a line added to a long list rewrites only texts, and the
    // localisation boxes are made once per row.
    updating = true;
    lesionTable->setRowCount(int(lesionList.size()));
    for (int row = 0; row < lesionList.size(); ++row)
        fillRow(row);
    const auto it = std::find_if(lesionList.begin(), lesionList.end(), [this](const MsLesion& l) { return l.id == selectedId; });
    if (it != lesionList.end())
        lesionTable->selectRow(int(it - lesionList.begin()));
    else
        lesionTable->clearSelection();
    updating = false;
    updateReport();
}

void MsLesionsDialog::updateReport()
{
    summary->setText(analysis::mslesions::summaryHtml(lesionList));
    // Lesions are lines in patient millimetres: their sizes never depend on a series' spacing.
    results->setResults({}, analysis::mslesions::studyResults(lesionList));
    offerSegmentation(false);
}

QList<QList<db::InstanceRow>> MsLesionsDialog::seriesInSpace(ReadingSession* session) const
{
    QList<QList<db::InstanceRow>> out;
    if (!session || !session->database())
        return out;
    db::Database* database = session->database();
    for (const db::SeriesRow& series : database->seriesForStudy(studyUid)) {
        QList<db::InstanceRow> rows = database->instancesForSeries(series.seriesInstanceUid);
        if (!rows.isEmpty() && rows.first().hasSpatialInfo)
            out.append(rows);
    }
    return out;
}

QString MsLesionsDialog::chooseResultsSeries()
{
    const QList<QList<db::InstanceRow>> candidates = seriesInSpace(results->session());
    if (candidates.isEmpty())
        return QStringLiteral("в исследовании нет серии с пространственными координатами");
    // Lines drawn on a reconstruction lie on no series' slice: the study's first series then.
    const int chosen = analysis::regionsegments::msLesionSeries(candidates, lesionList);
    results->setResults(candidates.value(std::max(chosen, 0)).first(), results->results());
    return {};
}

void MsLesionsDialog::offerSegmentation(bool withSeries)
{
    if (lesionList.isEmpty()) {
        segmentation->clearSegmentation();
        return;
    }
    // The study's image series with geometry; which of them the lesions were measured on is
    // decided off the GUI thread, with the masks.
    const QList<QList<db::InstanceRow>> candidates =
        withSeries ? seriesInSpace(segmentation->session()) : QList<QList<db::InstanceRow>>();
    const db::InstanceRow source = candidates.isEmpty() ? db::InstanceRow{} : candidates.first().first();
    segmentation->setSegmentation(source, [candidates, lesions = lesionList](dicom::seg::Segmentation* seg,
                                                                              QString* error) {
        const int chosen = analysis::regionsegments::msLesionSeries(candidates, lesions);
        if (chosen < 0) {
            *error = QStringLiteral("не найдена серия, на которой измерены очаги");
            return false;
        }
        return analysis::regionsegments::msLesionSegmentation(candidates[chosen], lesions, seg, error);
    });
}

namespace {

QTableWidgetItem* itemAt(QTableWidget* table, int row, int column)
{
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        table->setItem(row, column, item);
    }
    return item;
}

} // namespace

void MsLesionsDialog::fillRow(int row)
{
    const MsLesion& lesion = lesionList.at(row);
    QTableWidgetItem* number = itemAt(lesionTable, row, ColNumber);
    number->setText(QString::number(lesion.id));
    number->setTextAlignment(Qt::AlignCenter);
    QTableWidgetItem* size = itemAt(lesionTable, row, ColSize);
    size->setText(analysis::mslesions::sizeText(lesion));
    size->setToolTip(QStringLiteral("Линий по очагу: %1. Недостающие оси для объёма приняты равными измеренным — "
                                    "проведите линии в других плоскостях, чтобы уточнить.")
                         .arg(lesion.axes.size()));
    itemAt(lesionTable, row, ColVolume)->setText(QString::number(lesion.volumeMm3(), 'f', 0));
    auto* place = qobject_cast<QComboBox*>(lesionTable->cellWidget(row, ColLocalisation));
    if (!place) {
        place = new QComboBox(lesionTable);
        place->addItems(localisationNames());
        // The row, not a captured number: rows are reused for other lesions after a deletion.
        connect(place, qOverload<int>(&QComboBox::currentIndexChanged), this, [this, place](int index) {
            if (updating)
                return;
            for (int r = 0; r < lesionTable->rowCount(); ++r) {
                if (lesionTable->cellWidget(r, ColLocalisation) == place && r < lesionList.size()) {
                    lesionList[r].localisation = index;
                    updateReport();
                    saveLesions();
                    return;
                }
            }
        });
        lesionTable->setCellWidget(row, ColLocalisation, place);
    }
    place->setCurrentIndex(analysis::mslesions::clampedLocalisation(lesion.localisation));
    QTableWidgetItem* enhancing = itemAt(lesionTable, row, ColEnhancing);
    enhancing->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    enhancing->setCheckState(lesion.enhancing ? Qt::Checked : Qt::Unchecked);
    enhancing->setData(Qt::UserRole, lesion.id);
}

QString MsLesionsDialog::settingsKey() const { return analysis::mslesions::settingsKey(studyUid); }

QStringList MsLesionsDialog::localisationNames() { return analysis::mslesions::localisationNames(); }

void MsLesionsDialog::loadLesions()
{
    const QString key = settingsKey();
    if (key.isEmpty())
        return;
    lesionList = analysis::mslesions::fromJson(db::SettingsStore::current().value(key).toString().toUtf8(), &nextId);
}

void MsLesionsDialog::saveLesions()
{
    // A study whose UID could not serve as a key keeps its list in memory only.
    const QString key = settingsKey();
    if (key.isEmpty())
        return;
    const auto settings = db::SettingsStore::current().open();
    if (lesionList.isEmpty())
        settings->remove(key);
    else
        settings->setValue(key, QString::fromUtf8(analysis::mslesions::toJson(lesionList)));
}

MsLesion* MsLesionsDialog::lesionById(int id)
{
    for (MsLesion& lesion : lesionList)
        if (lesion.id == id)
            return &lesion;
    return nullptr;
}

void MsLesionsDialog::deleteSelected()
{
    const auto it = std::find_if(lesionList.begin(), lesionList.end(), [this](const MsLesion& l) { return l.id == selectedId; });
    if (it == lesionList.end()) {
        // Shown without a local event loop of its own.
        auto* box = new QMessageBox(QMessageBox::Information, windowTitle(), QStringLiteral("Выберите очаг в списке."),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    lesionList.erase(it);
    selectedId = -1;
    refreshTable();
    saveLesions();
    emit lesionsChanged();
}

void MsLesionsDialog::deleteAll()
{
    if (lesionList.isEmpty())
        return;
    auto* ask = new QMessageBox(QMessageBox::Question, windowTitle(),
                                QStringLiteral("Удалить все отмеченные очаги этого исследования?"),
                                QMessageBox::Yes | QMessageBox::No, this);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    connect(ask, &QMessageBox::finished, this, [this, ask](int) {
        if (ask->standardButton(ask->clickedButton()) == QMessageBox::Yes)
            clearAll();
    });
    ask->open();
}

void MsLesionsDialog::clearAll()
{
    lesionList.clear();
    nextId = 1;
    selectedId = -1;
    refreshTable();
    saveLesions();
    emit lesionsChanged();
}

void MsLesionsDialog::onSelectionChanged()
{
    if (updating)
        return;
    const int row = lesionTable->currentRow();
    const int id = row >= 0 && row < lesionList.size() && lesionTable->selectionModel()->isRowSelected(row, {})
                       ? lesionList.at(row).id
                       : -1;
    if (id == selectedId)
        return;
    selectedId = id;
    emit lesionsChanged();
}
