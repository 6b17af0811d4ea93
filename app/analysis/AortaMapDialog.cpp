#include "analysis/AortaMapDialog.h"

#include "analysis/AnalysisWindowKit.h"
#include "calc/MeasurementSheets.h"
#include "output/protocoldraft.h"
#include "viewport/LenientDoubleSpinBox.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
QList<radiocalc::sheets::AortaLevel> levelsOf(const QList<AortaMapDialog::LevelRow>& rows)
{
    QList<radiocalc::sheets::AortaLevel> levels;
    for (const AortaMapDialog::LevelRow& r : rows)
        levels.append({radiocalc::AortaSegment(r.segment), r.diameterSpin->value()});
    return levels;
}
} // namespace

AortaMapDialog::AortaMapDialog(Provider providerIn, const QString& titleIn, QWidget* parent)
    : QDialog(parent), provider(std::move(providerIn)), title(titleIn)
{
    setWindowTitle(QStringLiteral("Аортальная карта — %1").arg(title));
    windowsize::resizeWithinScreen(this, 980, 620);
    // No section until a level is measured: a bare header would go into every draft.
    protocoldraft::registerSection(this, QString(), [this] {
        if (radiocalc::sheets::measuredLevelCount(levelsOf(rows)) == 0)
            return protocoldraft::Section{QStringLiteral("Аортальная карта"), QString()};
        return protocoldraft::Section{QStringLiteral("Аортальная карта"), summaryText()};
    });

    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(
        QStringLiteral("Перетащите референсную линию на развёрнутом изображении на нужный уровень аорты и нажмите "
                       "«Взять» в строке этого уровня — диаметр контрастированного просвета измерится автоматически "
                       "перпендикулярно ходу аорты. При пристеночном тромбе или для наружного диаметра "
                       "(стенка–стенка) измерьте линейкой на панели перпендикулярных срезов и впишите значение "
                       "вручную."),
        this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#aaa;"));
    layout->addWidget(hint);

    auto* choices = new QHBoxLayout;
    choices->addWidget(new QLabel(QStringLiteral("Пол:"), this));
    sexCombo = new QComboBox(this);
    sexCombo->addItem(QStringLiteral("Мужской"), 0);
    sexCombo->addItem(QStringLiteral("Женский"), 1);
    choices->addWidget(sexCombo);
    choices->addSpacing(16);
    choices->addWidget(new QLabel(QStringLiteral("Брать при автоизмерении:"), this));
    modeCombo = new QComboBox(this);
    modeCombo->addItems({QStringLiteral("Максимальный диаметр просвета"),
                         QStringLiteral("Эквивалентный диаметр (по площади)")});
    choices->addWidget(modeCombo);
    choices->addStretch();
    layout->addLayout(choices);

    const QList<radiocalc::AortaSegment> segments = radiocalc::aortaSegments();
    levelTable = new QTableWidget(int(segments.size()), 7, this);
    levelTable->setHorizontalHeaderLabels({QStringLiteral("Уровень"), QStringLiteral("Диаметр, мм"), QString(),
                                           QString(), QStringLiteral("Позиция"), QStringLiteral("Норма до"),
                                           QStringLiteral("Заключение")});
    levelTable->verticalHeader()->hide();
    levelTable->setSelectionMode(QAbstractItemView::NoSelection);
    levelTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int i = 0; i < segments.size(); ++i) {
        LevelRow r;
        r.segment = int(segments[i]);
        levelTable->setItem(i, 0, new QTableWidgetItem(radiocalc::aortaSegmentName(segments[i])));
        r.diameterSpin = new LenientDoubleSpinBox(levelTable);
        r.diameterSpin->setRange(0, 150);
        r.diameterSpin->setDecimals(1);
        r.diameterSpin->setSingleStep(0.5);
        r.diameterSpin->setSpecialValueText(QStringLiteral("—"));
        r.diameterSpin->setValue(0);
        levelTable->setCellWidget(i, 1, r.diameterSpin);
        auto* take = new QPushButton(QStringLiteral("Взять"), levelTable);
        take->setToolTip(QStringLiteral("Измерить в текущей позиции референсной линии"));
        levelTable->setCellWidget(i, 2, take);
        auto* clear = new QPushButton(QStringLiteral("Удалить"), levelTable);
        clear->setToolTip(QStringLiteral("Удалить измерение этого уровня"));
        levelTable->setCellWidget(i, 3, clear);
        r.positionLabel = new QLabel(QStringLiteral("—"), levelTable);
        r.normLabel = new QLabel(levelTable);
        r.verdictLabel = new QLabel(levelTable);
        for (QLabel* label : {r.positionLabel, r.normLabel, r.verdictLabel})
            label->setContentsMargins(6, 0, 6, 0);
        levelTable->setCellWidget(i, 4, r.positionLabel);
        levelTable->setCellWidget(i, 5, r.normLabel);
        levelTable->setCellWidget(i, 6, r.verdictLabel);
        connect(take, &QPushButton::clicked, this, [this, i] { measureLevel(i); });
        connect(clear, &QPushButton::clicked, this, [this, i] { clearLevel(i); });
        connect(r.diameterSpin, &QDoubleSpinBox::valueChanged, this, [this, i] { refreshLevel(i); });
        rows.append(r);
    }
    levelTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    levelTable->horizontalHeader()->setSectionResizeMode(6, QHeaderView::Stretch);
    layout->addWidget(levelTable, 1);

    summaryLabel = new QLabel(this);
    summaryLabel->setWordWrap(true);
    summaryLabel->setTextFormat(Qt::RichText);
    layout->addWidget(summaryLabel);
    auto* note = new QLabel(
        QStringLiteral("Нормы — ориентировочные значения наружного диаметра у взрослых без индексации по росту и "
                       "площади поверхности тела (ESC Guidelines on aortic diseases; ACC/AHA 2022). Автоизмерение "
                       "даёт диаметр ПРОСВЕТА (без стенки и тромба)."),
        this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#888;"));
    layout->addWidget(note);

    auto* buttons = new QHBoxLayout;
    auto* clearAll = new QPushButton(QStringLiteral("Удалить все измерения"), this);
    auto* copy = new QPushButton(QStringLiteral("Копировать текст"), this);
    auto* png = new QPushButton(QStringLiteral("Экспорт (PNG)"), this);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    buttons->addWidget(clearAll);
    buttons->addStretch();
    buttons->addWidget(copy);
    buttons->addWidget(png);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(clearAll, &QPushButton::clicked, this, &AortaMapDialog::clearAllLevels);
    connect(copy, &QPushButton::clicked, this, &AortaMapDialog::copyText);
    connect(png, &QPushButton::clicked, this, &AortaMapDialog::exportPng);
    connect(close, &QPushButton::clicked, this, &QDialog::close);

    connect(sexCombo, &QComboBox::currentIndexChanged, this, [this] {
        for (int i = 0; i < rows.size(); ++i)
            refreshLevel(i);
    });
    for (int i = 0; i < rows.size(); ++i)
        refreshLevel(i);
}

bool AortaMapDialog::female() const { return sexCombo->currentData(Qt::UserRole).toBool(); }

QString AortaMapDialog::verdictColor(const QString& verdict) { return radiocalc::sheets::aortaVerdictColor(verdict); }

void AortaMapDialog::refreshLevel(int row)
{
    if (row < 0 || row >= rows.size())
        return;
    const LevelRow& r = rows[row];
    const auto segment = radiocalc::AortaSegment(r.segment);
    const bool isFemale = female();
    r.normLabel->setText(
        QStringLiteral("%1 мм").arg(radiocalc::aortaSegmentNormalLimits(segment, isFemale).normalUpperMm, 0, 'f', 0));
    const QString verdict = radiocalc::interpretAortaDiameter(segment, r.diameterSpin->value(), isFemale);
    r.verdictLabel->setText(verdict);
    r.verdictLabel->setStyleSheet(QStringLiteral("color:%1;").arg(verdictColor(verdict)));
    summaryLabel->setText(radiocalc::sheets::aortaMapSummaryHtml(levelsOf(rows), isFemale));
}

void AortaMapDialog::measureLevel(int row)
{
    if (!provider || row < 0 || row >= rows.size())
        return;
    QString error;
    const Sample sample = provider(&error);
    if (!sample.valid) {
        plaintext::warning(this, QStringLiteral("Аортальная карта"),
                           error.isEmpty() ? QStringLiteral("Просвет в текущей позиции не найден.") : error);
        return;
    }
    if (sample.touchesEdge) {
        QMessageBox::warning(this, QStringLiteral("Аортальная карта"),
                             QStringLiteral("Просвет в этой точке выходит за окно поперечного среза — значение может "
                                            "быть занижено. Проверьте позицию референсной линии (она должна лежать "
                                            "внутри аорты)."));
    }
    const LevelRow& r = rows[row];
    r.diameterSpin->setValue(modeCombo->currentIndex() == 0 ? sample.maxDiameterMm : sample.equivalentDiameterMm);
    r.positionLabel->setText(QStringLiteral("%1 мм").arg(sample.positionMm, 0, 'f', 0));
    r.positionLabel->setToolTip(QStringLiteral("Макс. %1 мм, мин. %2 мм, экв. %3 мм, площадь %4 мм²")
                                    .arg(sample.maxDiameterMm, 0, 'f', 1)
                                    .arg(sample.minDiameterMm, 0, 'f', 1)
                                    .arg(sample.equivalentDiameterMm, 0, 'f', 1)
                                    .arg(sample.areaMm2, 0, 'f', 0));
    refreshLevel(row);
}

void AortaMapDialog::clearLevel(int row)
{
    if (row < 0 || row >= rows.size())
        return;
    rows[row].diameterSpin->setValue(0);
    rows[row].positionLabel->setText(QStringLiteral("—"));
    rows[row].positionLabel->setToolTip(QString());
}

void AortaMapDialog::clearAllLevels()
{
    if (radiocalc::sheets::measuredLevelCount(levelsOf(rows)) == 0)
        return;
    if (QMessageBox::question(this, QStringLiteral("Аортальная карта"),
                              QStringLiteral("Удалить измерения всех уровней?"), QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    for (int i = 0; i < rows.size(); ++i)
        clearLevel(i);
}

QString AortaMapDialog::summaryText() const
{
    return radiocalc::sheets::aortaMapText(title, sexCombo->currentText(), levelsOf(rows), female());
}

void AortaMapDialog::copyText() { QApplication::clipboard()->setText(summaryText()); }

void AortaMapDialog::exportPng()
{
    const QPixmap picture = grab();
    const QString proposed =
        analysiswindows::exportFileName(QStringLiteral("AortaMap"), title, QDateTime::currentDateTime());
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт аортальной карты"), proposed,
                                                      QStringLiteral("PNG изображение (*.png)"));
    if (path.isEmpty())
        return;
    const QImage withHeader =
        analysiswindows::withPatientHeader(picture.toImage(), analysiswindows::patientHeaderAbove(this));
    if (!withHeader.save(path, "PNG"))
        QMessageBox::warning(this, QStringLiteral("Экспорт"), QStringLiteral("Не удалось сохранить файл."));
}
