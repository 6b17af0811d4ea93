/*
 * Collects export choices on the GUI thread, turns them into plain job data and runs the export as
 * a background job. A click validates the folder and prefix, gathers sources from the viewports
 * and snapshots the settings; anonymised exports then pass a burned-in text check that the user
 * may have to confirm. The job shares only an atomic stop flag with the dialog and reports
 * progress through queued calls. Its end restores the idle controls, announces the counts and
 * opens a summary. Closing during a run requests a stop and is carried out once the job ends.
 */
#include "output/ExportDialog.h"

#include "output/exportnames.h"
#include "viewport/ImageViewportWidget.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"
#include "services/jobs.h"
#include "dicom/Deidentification.h"
#include "output/deidsettings.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The group, not the parent widget, decides which buttons exclude each other. This matters in the
// file options box, where the size and annotation buttons share a parent: without separate groups,
// picking a size would clear the annotation choice. The layout hands the button to its parent
// widget, which then owns it.
QRadioButton* radio(const QString& text, QButtonGroup* group, QLayout* layout)
{
    auto* button = new QRadioButton(text);
    group->addButton(button);
    layout->addWidget(button);
    return button;
}

// The panel's measurements for each slice the source exports.
QHash<int, QList<ExportDialog::ExportableMeasurement>> measurementsOf(const ImageViewportWidget* panel,
                                                                       const QList<int>& slices)
{
    QHash<int, QList<ExportDialog::ExportableMeasurement>> out;
    if (!panel)
        return out;
    // Slices without measurements get no key, so a missing entry means there is nothing to draw. A
    // repeated slice number is skipped once it has an entry, which saves a second lookup.
    for (int slice : slices) {
        if (out.contains(slice))
            continue;
        const auto list = outputpanel::measurementsForSlice(panel, slice);
        if (!list.isEmpty())
            out.insert(slice, list);
    }
    return out;
}

// Gives the zero-based slice numbers for a whole series: n = 3 yields 0, 1, 2, and n = 0 an empty
// list. Using it for sliceIndices relies on the instance list being in the same order as the
// viewport's slices, since measurements are looked up by these numbers.
QList<int> countingUpTo(qsizetype n)
{
    QList<int> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out << i;
    return out;
}

} // namespace

ExportDialog::ExportDialog(db::Database* archive, QWidget* parent) : QDialog(parent), archive(archive)
{
    // Must come first, because folderEdit and the other controls used afterwards are created
    // there.
    setupUi();
    setWindowTitle(QStringLiteral("Экспорт изображений"));
    windowsize::resizeWithinScreen(this, 560, 620);
    folderEdit->setText(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    // Connected once, before a future is set, so a job that ends very quickly still reaches
    // onJobFinished. The same watcher serves each later export.
    connect(&watcher, &QFutureWatcher<exportjob::Outcome>::finished, this, &ExportDialog::onJobFinished);
}

ExportDialog::~ExportDialog()
{
    // Not waited for: the job works on its own copies and reports through a guarded pointer, so
    // it may end after this dialog; the program's end waits for the pool.
    if (stopFlag)
        stopFlag->store(true);
}

void ExportDialog::setupUi()
{
    auto* layout = new QVBoxLayout(this);

    auto* scopeBox = new QGroupBox(QStringLiteral("Экспорт"));
    auto* scopeRow = new QHBoxLayout(scopeBox);
    auto* scopeGroup = new QButtonGroup(this);
    scopeImage = radio(QStringLiteral("Текущее изображение"), scopeGroup, scopeRow);
    scopeSeries = radio(QStringLiteral("Текущая серия"), scopeGroup, scopeRow);
    scopeAll = radio(QStringLiteral("Все открытые серии"), scopeGroup, scopeRow);
    // Starting choice until setActiveViewport is given a panel with a loaded series, which moves
    // it to the single image.
    scopeSeries->setChecked(true);
    layout->addWidget(scopeBox);

    auto* formatBox = new QGroupBox(QStringLiteral("Формат файла"));
    auto* formatRow = new QHBoxLayout(formatBox);
    auto* formatGroup = new QButtonGroup(this);
    formatJpeg = radio(QStringLiteral("JPEG"), formatGroup, formatRow);
    formatBmp = radio(QStringLiteral("BMP"), formatGroup, formatRow);
    formatDicom = radio(QStringLiteral("DICOM"), formatGroup, formatRow);
    formatDicom->setToolTip(QStringLiteral("Копия исходного файла как есть — без применения аннотаций/размера"));
    formatMp4 = radio(QStringLiteral("MP4 (видео)"), formatGroup, formatRow);
    formatMp4->setToolTip(QStringLiteral("Один видеофайл из всех срезов серии, с наложенными аннотациями/измерениями — "
                                         "как Cine-проигрыватель, только сохранённый в файл"));
    auto* noWmv = new QLabel(QStringLiteral("(WMV не поддерживается)"));
    noWmv->setStyleSheet(QStringLiteral("color: #999; font-size: 11px;"));
    formatRow->addWidget(noWmv);
    formatRow->addStretch();
    formatJpeg->setChecked(true);
    layout->addWidget(formatBox);

    auto* placeBox = new QGroupBox(QStringLiteral("Место сохранения"));
    auto* placeLayout = new QVBoxLayout(placeBox);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel(QStringLiteral("Каталог:")));
    folderEdit = new QLineEdit;
    folderRow->addWidget(folderEdit, 1);
    auto* browse = new QPushButton(QStringLiteral("Выбрать каталог"));
    folderRow->addWidget(browse);
    placeLayout->addLayout(folderRow);
    auto* prefixRow = new QHBoxLayout;
    prefixRow->addWidget(new QLabel(QStringLiteral("Префикс имени:")));
    prefixEdit = new QLineEdit;
    prefixRow->addWidget(prefixEdit, 1);
    placeLayout->addLayout(prefixRow);
    openFolderCheck = new QCheckBox(QStringLiteral("Показать в проводнике после завершения экспорта"));
    placeLayout->addWidget(openFolderCheck);
    layout->addWidget(placeBox);

    auto* fileBox = new QGroupBox(QStringLiteral("Параметры файла"));
    auto* fileLayout = new QVBoxLayout(fileBox);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(new QLabel(QStringLiteral("Размер:")));
    auto* sizeGroup = new QButtonGroup(this);
    sizeOriginal = radio(QStringLiteral("По умолчанию (1:1)"), sizeGroup, sizeRow);
    sizeFit = radio(QStringLiteral("Подходит для:"), sizeGroup, sizeRow);
    // The box size stays editable whichever size mode is chosen; frameOptions passes both numbers
    // on together with a flag telling whether to fit to them.
    widthSpin = new QSpinBox;
    widthSpin->setRange(16, 8192);
    widthSpin->setValue(1024);
    sizeRow->addWidget(widthSpin);
    sizeRow->addWidget(new QLabel(QStringLiteral("×")));
    heightSpin = new QSpinBox;
    heightSpin->setRange(16, 8192);
    heightSpin->setValue(768);
    sizeRow->addWidget(heightSpin);
    sizeRow->addWidget(new QLabel(QStringLiteral("пикс.")));
    sizeRow->addStretch();
    sizeOriginal->setChecked(true);
    fileLayout->addLayout(sizeRow);

    auto* annotationRow = new QHBoxLayout;
    annotationRow->addWidget(new QLabel(QStringLiteral("Аннотации:")));
    auto* annotationGroup = new QButtonGroup(this);
    annotationsFull = radio(QStringLiteral("Полный"), annotationGroup, annotationRow);
    annotationsBasic = radio(QStringLiteral("Основной (анонимный)"), annotationGroup, annotationRow);
    annotationsBasic->setToolTip(QStringLiteral("Без ФИО и ID пациента — только срез/W-L"));
    annotationsOff = radio(QStringLiteral("Отключено"), annotationGroup, annotationRow);
    annotationRow->addStretch();
    annotationsFull->setChecked(true);
    fileLayout->addLayout(annotationRow);

    // Offered for anonymised DICOM copies only; remembered between exports.
    keepIntervalsCheck = new QCheckBox(QStringLiteral("Сохранить интервалы между датами (даты сдвинуты)"));
    keepIntervalsCheck->setToolTip(QStringLiteral("Все даты пациента сдвигаются на одно и то же случайное число дней: "
                                                  "интервалы между исследованиями сохраняются, сами даты — нет"));
    cleanDescriptionsCheck = new QCheckBox(QStringLiteral("Оставить описания, очистив их"));
    cleanDescriptionsCheck->setToolTip(QStringLiteral("Описания исследования и серий, протокол и комментарии остаются, "
                                                      "из них удаляются ФИО, ID и дата рождения пациента"));
    // The remembered values are set before the toggled signals are connected below, so loading
    // them does not write them straight back to the settings. After that, each user change is
    // stored at once, whether or not an export follows.
    const dicom::deid::Options remembered = deidsettings::load();
    keepIntervalsCheck->setChecked(remembered.retainTemporal);
    cleanDescriptionsCheck->setChecked(remembered.cleanDescriptors);
    fileLayout->addWidget(keepIntervalsCheck);
    fileLayout->addWidget(cleanDescriptionsCheck);
    connect(keepIntervalsCheck, &QCheckBox::toggled, this, &deidsettings::setKeepDateIntervals);
    connect(cleanDescriptionsCheck, &QCheckBox::toggled, this, &deidsettings::setCleanDescriptions);
    // Both groups are watched because the two options depend on the format and the annotation
    // level together. One switch emits toggled for the button that goes off and for the one that
    // goes on; the repeated call is harmless, as the slot reads the current state afresh.
    for (QRadioButton* b : {formatJpeg, formatBmp, formatDicom, formatMp4, annotationsFull, annotationsBasic, annotationsOff})
        connect(b, &QRadioButton::toggled, this, &ExportDialog::updateDeidOptions);
    // The default buttons were checked before these connections existed, so the first state has to
    // be set by hand. With JPEG and full annotations both boxes start disabled. The call needs the
    // format buttons, annotation buttons and both check boxes to exist already.
    updateDeidOptions();

    fileLayout->addWidget(new QLabel(QStringLiteral("Качество JPEG:")));
    qualitySlider = new QSlider(Qt::Horizontal);
    qualitySlider->setRange(10, 100);
    qualitySlider->setValue(90);
    fileLayout->addWidget(qualitySlider);
    auto* qualityLegend = new QHBoxLayout;
    qualityLegend->addWidget(new QLabel(QStringLiteral("худшее (меньший файл)")));
    qualityLegend->addStretch();
    qualityLegend->addWidget(new QLabel(QStringLiteral("лучшее (больший файл)")));
    fileLayout->addLayout(qualityLegend);

    auto* fpsRow = new QHBoxLayout;
    fpsRow->addWidget(new QLabel(QStringLiteral("Частота кадров (видео):")));
    fpsSpin = new QSpinBox;
    fpsSpin->setRange(1, 60);
    fpsSpin->setValue(10);
    fpsSpin->setSuffix(QStringLiteral(" кадр/сек"));
    fpsRow->addWidget(fpsSpin);
    fpsRow->addStretch();
    fileLayout->addLayout(fpsRow);
    layout->addWidget(fileBox);

    layout->addStretch();

    // Progress of a running export: hidden while idle.
    progressLabel = new QLabel;
    progressBar = new QProgressBar;
    stopButton = new QPushButton(QStringLiteral("Остановить"));
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progressLabel);
    progressRow->addWidget(progressBar, 1);
    progressRow->addWidget(stopButton);
    layout->addLayout(progressRow);
    progressLabel->hide();
    progressBar->hide();
    stopButton->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    exportButton = new QPushButton(QStringLiteral("Экспорт"));
    exportButton->setDefault(true);
    closeButton = new QPushButton(QStringLiteral("Закрыть"));
    buttons->addWidget(exportButton);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);

    connect(browse, &QPushButton::clicked, this, &ExportDialog::onBrowseFolderClicked);
    connect(exportButton, &QPushButton::clicked, this, &ExportDialog::onExportClicked);
    connect(closeButton, &QPushButton::clicked, this, &ExportDialog::reject);
    // Only requests the stop: the job sees the flag through its own pointer and ends in its own
    // time, after which onJobFinished hides the button. Disabling it shows that the request was
    // taken, and startExport enables it again for the next run. The flag is null while no export
    // is active.
    connect(stopButton, &QPushButton::clicked, this, [this] {
        if (stopFlag)
            stopFlag->store(true);
        stopButton->setEnabled(false);
    });
}

void ExportDialog::updateDeidOptions()
{
    // Only enabling changes here; the check marks stay as they are, so switching to JPEG and back
    // to anonymised DICOM brings back the same choices without touching the remembered settings.
    const bool anonymous = formatDicom->isChecked() && annotationsBasic->isChecked();
    keepIntervalsCheck->setEnabled(anonymous);
    cleanDescriptionsCheck->setEnabled(anonymous);
}

void ExportDialog::setActiveViewport(ImageViewportWidget* panel)
{
    activeViewport = panel;
    // Without a loaded series the two scopes that depend on the active panel are disabled, but the
    // checked one is not changed. An export started in that state finds no source and ends with
    // the message that there is nothing to export, unless the user picks all open series.
    const bool holdsSeries = panel && panel->hasSeriesLoaded();
    scopeImage->setEnabled(holdsSeries);
    scopeSeries->setEnabled(holdsSeries);
    if (holdsSeries)
        scopeImage->setChecked(true);
}

// The two lists are parallel: instanceLists[i] holds the images of panels[i]. Reordering one
// without the other would export a series with another panel's window, overlay and measurements.
void ExportDialog::setAllViewports(const QList<ImageViewportWidget*>& panels,
                                   const QList<QList<db::InstanceRow>>& instanceLists)
{
    viewports = panels;
    viewportInstances = instanceLists;
}

// Covers the export job only. During the burned-in text check, which has its own watcher, this is
// still false.
bool ExportDialog::isExporting() const
{
    return watcher.isRunning();
}

void ExportDialog::onBrowseFolderClicked()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Выберите каталог для экспорта"),
                                                             folderEdit->text(), QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        folderEdit->setText(folder);
}

// Reads live widgets, so it belongs on the GUI thread. The result is a snapshot: changing the
// window or scrolling afterwards does not alter an export that has already been collected.
QList<ExportDialog::ExportSource> ExportDialog::collectSources() const
{
    QList<ExportSource> sources;
    auto fromPanel = [](ImageViewportWidget* panel) {
        ExportSource source;
        source.overlay = panel->seriesOverlayInfo();
        source.windowCenter = panel->currentWindowCentre();
        source.windowWidth = panel->currentWindowWidth();
        source.viewport = panel;
        return source;
    };
    if (scopeAll->isChecked()) {
        for (int i = 0; i < viewports.size(); ++i) {
            ImageViewportWidget* panel = viewports[i];
            // A panel needs both a loaded series and a non-empty instance list at its own index.
            // With three panels and two lists, the third panel is skipped instead of reading past
            // the end.
            if (!panel || !panel->hasSeriesLoaded() || i >= viewportInstances.size() || viewportInstances[i].isEmpty())
                continue;
            ExportSource source = fromPanel(panel);
            source.instances = viewportInstances[i];
            source.sliceIndices = countingUpTo(source.instances.size());
            sources << source;
        }
    } else if (activeViewport && activeViewport->hasSeriesLoaded()) {
        ExportSource source = fromPanel(activeViewport);
        // Keeps the real slice position beside the single image. If the panel shows slice 12,
        // instances has one entry and sliceIndices is {12}, so the measurements of slice 12 are
        // fetched and not those of slice 0. With no current instance both lists stay empty and the
        // source is dropped below.
        auto currentOnly = [&] {
            if (const auto current = activeViewport->currentInstance()) {
                source.instances = {*current};
                source.sliceIndices = {activeViewport->currentSliceIndex()};
            }
        };
        if (scopeImage->isChecked()) {
            currentOnly();
        } else {
            // The full series is known only through the parallel lists. indexOf gives -1 for a
            // panel that was not passed to setAllViewports, and the export then falls back to the
            // image on screen.
            const int at = int(viewports.indexOf(activeViewport));
            if (at >= 0 && at < viewportInstances.size()) {
                source.instances = viewportInstances[at];
                source.sliceIndices = countingUpTo(source.instances.size());
            } else {
                currentOnly();
            }
        }
        sources << source;
    }
    // Sources without images are removed before measurements are fetched, so an empty return value
    // means there is nothing to export. onExportClicked relies on that.
    QList<ExportSource> out;
    for (ExportSource& source : sources) {
        if (source.instances.isEmpty())
            continue;
        source.measurements = measurementsOf(source.viewport, source.sliceIndices);
        out << source;
    }
    return out;
}

QString ExportDialog::sanitizedPatientFolderName(const db::SeriesOverlayInfo& overlay) const
{
    return exportnames::patientFolderName(overlay);
}

exportframe::Options ExportDialog::frameOptions() const
{
    // Shared by the single-frame methods and the background job, so both render with the same
    // options. The box size is filled in even when fitToBox is false.
    exportframe::Options options;
    options.fitToBox = sizeFit->isChecked();
    options.boxWidth = widthSpin->value();
    options.boxHeight = heightSpin->value();
    options.annotations = annotationsFull->isChecked()    ? exportframe::Annotations::Full
                        : annotationsBasic->isChecked() ? exportframe::Annotations::Basic
                                                        : exportframe::Annotations::Off;
    return options;
}

exportjob::Settings ExportDialog::currentSettings() const
{
    exportjob::Settings settings;
    // The format group is exclusive and JPEG is checked at construction, so the last branch stands
    // for MP4 and not for an unset state.
    settings.format = formatJpeg->isChecked()  ? exportjob::Format::Jpeg
                    : formatBmp->isChecked()   ? exportjob::Format::Bmp
                    : formatDicom->isChecked() ? exportjob::Format::Dicom
                                               : exportjob::Format::Mp4;
    // Trimmed in the same way as in onExportClicked, so the text that passed the checks there is
    // the text the job receives.
    settings.folder = folderEdit->text().trimmed();
    settings.prefix = prefixEdit->text().trimmed();
    settings.frame = frameOptions();
    settings.jpegQuality = qualitySlider->value();
    settings.fps = fpsSpin->value();
    // Taken from the check marks even while updateDeidOptions keeps the boxes disabled; the format
    // and annotation level travel in the same settings.
    settings.deid.retainTemporal = keepIntervalsCheck->isChecked();
    settings.deid.cleanDescriptors = cleanDescriptionsCheck->isChecked();
    return settings;
}

// Copies everything except the viewport pointer. The job may outlive the dialog and runs off the
// GUI thread, so it must not be given a widget; measurements were already read from the panel by
// collectSources.
exportjob::Source ExportDialog::jobSource(const ExportSource& source)
{
    exportjob::Source out;
    out.instances = source.instances;
    out.overlay = source.overlay;
    out.windowCenter = source.windowCenter;
    out.windowWidth = source.windowWidth;
    out.sliceIndices = source.sliceIndices;
    out.measurements = source.measurements;
    return out;
}

// Renders one image directly in the calling thread with the options now selected. It reads the
// panel and the controls, so it must be called on the GUI thread. measurementSlice selects the
// measurements and is separate from sliceNumber, which is passed on with sliceCount to the
// renderer.
std::optional<QImage> ExportDialog::renderExportFrame(const db::InstanceRow& instance,
                                                      const db::SeriesOverlayInfo& overlay, double windowCenter,
                                                      double windowWidth, int sliceNumber, int sliceCount,
                                                      ImageViewportWidget* panel, int measurementSlice,
                                                      QString* error) const
{
    return exportframe::render(instance, overlay, windowCenter, windowWidth, sliceNumber, sliceCount,
                               outputpanel::measurementsForSlice(panel, measurementSlice), frameOptions(), error);
}

void ExportDialog::drawMeasurementsOnImage(QImage& image, const QList<ExportableMeasurement>& measurements)
{
    exportframe::drawMeasurements(image, measurements);
}

// Single-file counterpart of the background job: it uses the current settings and fetches the
// panel's measurements at call time, and returns when the export call does. Like
// renderExportFrame, it needs the GUI thread.
bool ExportDialog::exportOneInstance(const db::InstanceRow& instance, const db::SeriesOverlayInfo& overlay,
                                     double windowCenter, double windowWidth, int sliceNumber, int sliceCount,
                                     ImageViewportWidget* panel, int measurementSlice, const QString& targetPath,
                                     QString* error) const
{
    return exportjob::exportInstance(currentSettings(), instance, overlay, windowCenter, windowWidth, sliceNumber,
                                     sliceCount, outputpanel::measurementsForSlice(panel, measurementSlice),
                                     targetPath, error);
}

bool ExportDialog::exportSourceAsVideo(const ExportSource& source, const QString& targetPath, QString* error) const
{
    return exportjob::exportVideo(currentSettings(), jobSource(source), targetPath, error);
}

// Checks run from cheap to costly and each failure returns before any export state is changed, so
// the user can correct the input and click again.
void ExportDialog::onExportClicked()
{
    if (watcher.isRunning())
        return;
    const QString folder = folderEdit->text().trimmed();
    if (folder.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Экспорт"), QStringLiteral("Выберите каталог для сохранения."));
        return;
    }
    const QString prefix = prefixEdit->text().trimmed();
    // A prefix that cleaning would alter is refused instead of being changed silently, so file
    // names start with exactly what the user typed.
    if (exportnames::safeComponent(prefix) != prefix) {
        QMessageBox::information(this, QStringLiteral("Экспорт"),
                                 QStringLiteral("Префикс имени не может содержать символы \\ / : * ? \" < > |, "
                                                "управляющие символы и точку в начале. Измените префикс."));
        return;
    }
    // mkpath creates missing parent folders and also succeeds when the folder already exists.
    // Being writable is tested separately below so that the user gets a different message for each
    // cause.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        plaintext::information(this, QStringLiteral("Экспорт"),
                               QStringLiteral("Не удалось создать каталог %1.").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    if (!QFileInfo(folder).isWritable()) {
        plaintext::information(this, QStringLiteral("Экспорт"),
                               QStringLiteral("Каталог %1 недоступен для записи.").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    const QList<ExportSource> sources = collectSources();
    if (sources.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Экспорт"),
                                 QStringLiteral("Нечего экспортировать — нет открытой серии."));
        return;
    }

    // Settings and sources are fixed here, before the asynchronous steps. Edits made to the form
    // while the check, the warning or the export is in progress do not affect this run.
    const exportjob::Settings settings = currentSettings();
    QList<exportjob::Source> jobSources;
    for (const ExportSource& source : sources)
        jobSources << jobSource(source);
    // Kept for onJobFinished, because the folder field and the check box can be changed during the
    // run. The absolute form is needed to build a proper file URL from a folder typed as a
    // relative path.
    runningFolder = QFileInfo(folder).absoluteFilePath();
    runningOpenFolder = openFolderCheck->isChecked();
    if (exportjob::anonymised(settings))
        confirmBurnedIn(settings, jobSources);
    else
        startExport(settings, jobSources);
}

// Text written into the pixels survives de-identification: the images that have it, or are of a
// kind that usually has it, are named before anything is written. The files are read off the GUI
// thread.
void ExportDialog::confirmBurnedIn(const exportjob::Settings& settings, const QList<exportjob::Source>& jobSources)
{
    QStringList files;
    // Maps each file path to its series description, because the check works on bare paths while
    // the warning text is also given the series.
    QHash<QString, QString> seriesOf;
    for (const exportjob::Source& source : jobSources) {
        for (const db::InstanceRow& row : source.instances) {
            files << row.filePath;
            seriesOf.insert(row.filePath, source.overlay.seriesDescription);
        }
    }
    // The export watcher is not running yet, so its guard in onExportClicked would not stop a
    // second click during the check. The disabled button does. It stays disabled if the export
    // follows, and is enabled again if the user declines.
    exportButton->setEnabled(false);
    progressLabel->setText(QStringLiteral("Проверка изображений…"));
    progressLabel->show();
    auto* check = new QFutureWatcher<QList<dicom::deid::BurnedInFile>>(this);
    // Everything is captured by value, since this function has returned by the time the check
    // finishes. With the dialog as context object, the handler is dropped if the dialog is
    // destroyed first; the watcher is its child and goes with it.
    connect(check, &QFutureWatcherBase::finished, this, [this, check, settings, jobSources, seriesOf, files] {
        const QList<dicom::deid::BurnedInFile> found = check->result();
        check->deleteLater();
        progressLabel->hide();
        if (found.isEmpty()) {
            startExport(settings, jobSources);
            return;
        }
        const QString text = deidsettings::burnedInWarning(found, files.size(), seriesOf, QStringLiteral("экспорт"));
        QMessageBox* box = plaintext::messageBox(QMessageBox::Warning, QStringLiteral("Экспорт"), text,
                                                 QMessageBox::Yes | QMessageBox::No, this);
        box->setObjectName(QStringLiteral("burnedInWarning"));
        box->button(QMessageBox::Yes)->setText(QStringLiteral("Продолжить"));
        box->button(QMessageBox::No)->setText(QStringLiteral("Остановить"));
        // Pressing Enter without reading the warning stops the export rather than writing the
        // files.
        box->setDefaultButton(QMessageBox::No);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Only an explicit Yes continues. Any other way of closing the box counts as stopping:
        // nothing has been written yet, so enabling the button is enough to return to the idle
        // state.
        connect(box, &QMessageBox::finished, this, [this, settings, jobSources](int answer) {
            if (answer == QMessageBox::Yes)
                startExport(settings, jobSources);
            else
                exportButton->setEnabled(true);
        });
        box->open();
    });
    check->setFuture(jobs::future([files] { return dicom::deid::burnedInAnnotationFiles(files); }));
}

void ExportDialog::startExport(const exportjob::Settings& settings, const QList<exportjob::Source>& jobSources)
{
    // Each run gets its own flag, so a stop requested in an earlier run cannot cancel this one.
    // Shared ownership keeps it valid for the job after the dialog is gone.
    stopFlag = std::make_shared<std::atomic_bool>(false);

    exportButton->setEnabled(false);
    // An equal minimum and maximum make the bar show a busy animation until the first progress
    // report supplies the total.
    progressBar->setRange(0, 0);
    progressLabel->setText(QStringLiteral("Экспорт…"));
    progressLabel->show();
    progressBar->show();
    stopButton->setEnabled(true);
    stopButton->show();

    // The report is called from the job, possibly after the dialog has been deleted. It therefore
    // posts to qApp instead of the dialog, and the guarded pointer is tested on the GUI thread,
    // where the dialog is also destroyed, so it cannot vanish between the test and the call.
    QPointer<ExportDialog> self(this);
    const auto stop = stopFlag;
    auto report = [self](int done, int total) {
        QMetaObject::invokeMethod(
            qApp, [self, done, total] { if (self) self->onProgress(done, total); }, Qt::QueuedConnection);
    };
    // The lambda holds copies and the shared flag but not this. Capturing the member stopFlag
    // directly would bring in the dialog pointer; the local copy also keeps the raw pointer given
    // to run() valid until it returns.
    watcher.setFuture(jobs::future([settings, jobSources, stop, report] {
        return exportjob::run(settings, jobSources, stop.get(), report);
    }));
}

void ExportDialog::onProgress(int done, int total)
{
    // Reports are queued, so the last ones can arrive after the job has ended. They are dropped so
    // that they do not overwrite the idle state.
    if (!watcher.isRunning())
        return;
    progressBar->setRange(0, total);
    progressBar->setValue(done);
    progressLabel->setText(QStringLiteral("Экспорт: %1 из %2").arg(done).arg(total));
}

void ExportDialog::onJobFinished()
{
    // Runs on the GUI thread for a completed and for a stopped export alike; outcome.cancelled
    // tells them apart in the summary. The controls are back in their idle state before
    // exportFinished is emitted, so a listener finds the dialog ready for another export.
    const exportjob::Outcome outcome = watcher.result();
    progressLabel->hide();
    progressBar->hide();
    stopButton->hide();
    exportButton->setEnabled(true);
    stopFlag.reset();
    emit exportFinished(outcome.files, int(outcome.errors.size()));
    showSummary(outcome);
    // The folder is shown only if something was written, so a run that failed completely leaves
    // just the summary.
    if (runningOpenFolder && outcome.files > 0)
        QDesktopServices::openUrl(QUrl::fromLocalFile(runningFolder));
    // Carries out the close that reject() put off while the job was running.
    if (closeWhenDone)
        QDialog::reject();
}

void ExportDialog::showSummary(const exportjob::Outcome& outcome)
{
    QString text = QStringLiteral("Экспортировано файлов: %1").arg(outcome.files);
    if (!outcome.errors.isEmpty()) {
        text += QStringLiteral("\n\nОшибок: %1").arg(outcome.errors.size());
        // The first few failures with file and reason; all of them in the details.
        constexpr int kShown = 5;
        // mid() returns what there is when fewer than five errors exist. With seven errors the
        // text shows five lines and an ellipsis, and the details hold all seven; with exactly five
        // there is neither an ellipsis nor a details section.
        text += QLatin1String("\n\n") + QStringList(outcome.errors.mid(0, kShown)).join(QLatin1Char('\n'));
        if (outcome.errors.size() > kShown)
            text += QStringLiteral("\n…");
    }
    if (outcome.cancelled)
        text += QStringLiteral("\n\nЭкспорт остановлен.");
    // Opened, not waited for: this is the export's completion.
    QMessageBox* box = plaintext::messageBox(QMessageBox::Information, QStringLiteral("Экспорт завершён"), text,
                                             QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (outcome.errors.size() > 5)
        box->setDetailedText(outcome.errors.join(QLatin1Char('\n')));
    box->open();
}

// Overriding the virtual reject() catches the Close button, the Esc key and the window's own close
// button, since QDialog routes all of them here. While the job runs the dialog stays open and
// onJobFinished closes it later.
void ExportDialog::reject()
{
    if (watcher.isRunning()) {
        // Finish the file in hand, then close with the summary.
        if (stopFlag)
            stopFlag->store(true);
        closeWhenDone = true;
        return;
    }
    QDialog::reject();
}
