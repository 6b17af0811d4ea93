#pragma once
// The viewer's export window: the current image, the active series or every open series as JPEG
// or BMP pictures, DICOM copies (anonymised in the "Основной (анонимный)" mode) or one MP4 video per
// series; before anonymised copies, images that may carry text in their pixels are named and the
// user chooses to go on or stop. The panels are borrowed and must outlive the dialog. The export itself runs on a worker
// thread with a progress window; the panels' state is copied before it starts.

#include "db/InstanceRow.h"
#include "output/exportframe.h"
#include "output/exportjob.h"
#include "viewport/SeriesOverlayInfo.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QHash>
#include <QList>

#include <atomic>
#include <memory>
#include <optional>

class ImageViewportWidget;
class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace db {
class Database;
}

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    using ExportableMeasurement = exportframe::Measurement;

    struct ExportSource {
        QList<db::InstanceRow> instances;
        db::SeriesOverlayInfo overlay;
        double windowCenter = 0.0;
        double windowWidth = 0.0;
        ImageViewportWidget* viewport = nullptr;
        QList<int> sliceIndices;
        // The panel's measurements by slice index, copied when the source is collected, so that
        // the export thread never reads the panel.
        QHash<int, QList<ExportableMeasurement>> measurements;
    };

    explicit ExportDialog(db::Database* archive, QWidget* parent = nullptr);
    ~ExportDialog() override;

    void setActiveViewport(ImageViewportWidget* panel);
    void setAllViewports(const QList<ImageViewportWidget*>& panels, const QList<QList<db::InstanceRow>>& instanceLists);

    std::optional<QImage> renderExportFrame(const db::InstanceRow& instance, const db::SeriesOverlayInfo& overlay,
                                            double windowCenter, double windowWidth, int sliceNumber, int sliceCount,
                                            ImageViewportWidget* panel, int measurementSlice, QString* error) const;
    static void drawMeasurementsOnImage(QImage& image, const QList<ExportableMeasurement>& measurements);

    // True while an export runs on its worker thread.
    bool isExporting() const;

signals:
    // The summary text, after the export's last file (the summary box shows the same text).
    void exportFinished(int files, int errors);

private slots:
    void onBrowseFolderClicked();
    void onExportClicked();

private:
    void setupUi();
    QList<ExportSource> collectSources() const;
    QString sanitizedPatientFolderName(const db::SeriesOverlayInfo& overlay) const;
    bool exportOneInstance(const db::InstanceRow& instance, const db::SeriesOverlayInfo& overlay, double windowCenter,
                           double windowWidth, int sliceNumber, int sliceCount, ImageViewportWidget* panel,
                           int measurementSlice, const QString& targetPath, QString* error) const;
    bool exportSourceAsVideo(const ExportSource& source, const QString& targetPath, QString* error) const;

    exportjob::Settings currentSettings() const;
    exportframe::Options frameOptions() const;
    static exportjob::Source jobSource(const ExportSource& source);
    void startExport(const exportjob::Settings& settings, const QList<exportjob::Source>& jobSources);
    void confirmBurnedIn(const exportjob::Settings& settings, const QList<exportjob::Source>& jobSources);
    void updateDeidOptions();
    void onJobFinished();
    void onProgress(int done, int total);
    void showSummary(const exportjob::Outcome& outcome);
    void reject() override;

    db::Database* archive = nullptr;
    ImageViewportWidget* activeViewport = nullptr;
    QList<ImageViewportWidget*> viewports;
    QList<QList<db::InstanceRow>> viewportInstances;

    QRadioButton* scopeImage = nullptr;
    QRadioButton* scopeSeries = nullptr;
    QRadioButton* scopeAll = nullptr;
    QRadioButton* formatJpeg = nullptr;
    QRadioButton* formatBmp = nullptr;
    QRadioButton* formatDicom = nullptr;
    QRadioButton* formatMp4 = nullptr;
    QLineEdit* folderEdit = nullptr;
    QLineEdit* prefixEdit = nullptr;
    QCheckBox* openFolderCheck = nullptr;
    QRadioButton* sizeOriginal = nullptr;
    QRadioButton* sizeFit = nullptr;
    QSpinBox* widthSpin = nullptr;
    QSpinBox* heightSpin = nullptr;
    QRadioButton* annotationsFull = nullptr;
    QRadioButton* annotationsBasic = nullptr;
    QRadioButton* annotationsOff = nullptr;
    QCheckBox* keepIntervalsCheck = nullptr;    // anonymised copies: dates shifted, intervals kept
    QCheckBox* cleanDescriptionsCheck = nullptr; // anonymised copies: descriptions kept, cleaned
    QSlider* qualitySlider = nullptr;
    QSpinBox* fpsSpin = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* closeButton = nullptr;

    // The running export.
    QFutureWatcher<exportjob::Outcome> watcher;
    std::shared_ptr<std::atomic_bool> stopFlag;
    QProgressBar* progressBar = nullptr;
    QLabel* progressLabel = nullptr;
    QPushButton* stopButton = nullptr;
    QString runningFolder;
    bool runningOpenFolder = false;
    bool closeWhenDone = false;
};
