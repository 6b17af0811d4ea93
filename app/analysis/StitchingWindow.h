#pragma once
// Joins single radiographs of one study, taken one below another, into one tall image: the user
// checks and orders the images, the window finds each pair's overlap (or takes shifts by hand),
// previews the result and exports it as PNG or stores it as a new series of the study.

#include "viewer/LaunchRegistry.h"

#include <QFutureWatcher>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPoint>

#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace db {
class Database;
}
namespace dicom {
struct DicomFileSummary;
}
namespace analysis::stitch {
struct SavedStitchedSeries;
}

class StitchingWindow : public QMainWindow {
    Q_OBJECT

public:
    using SourceImage = launch::StitchingInput;

    StitchingWindow(const QList<SourceImage>& images, db::Database* db, const QString& studyUid,
                    QWidget* parent = nullptr);
    ~StitchingWindow() override;

    static QPoint findOverlap(const QImage& upper, const QImage& lower);
    static int pairKey(int upper, int lower) { return (upper << 16) | lower; }

    QList<int> checkedOrder() const;
    QImage& imageAt(int index);
    QImage composeStitchedImage();
    void rebuildPreview();

    const QImage& currentComposite() const { return composite; }
    // Checked images are being read and brought onto the first one's grid off the GUI thread.
    bool preparing() const { return preparingImages; }
    const QMap<int, QPoint>& offsets() const { return pairOffsets; }
    bool searching() const { return searchWatcher.isRunning(); }
    // The long image is being read, built and written off the GUI thread.
    bool saving() const { return savingSeries; }

signals:
    void stitchedSeriesSaved();
    // The automatic overlap search has finished and its offsets are stored.
    void autoAlignFinished();

public slots:
    void onAutoAlignClicked();
    void onSelectionChanged();
    void onOffsetEdited();
    void onExportPngClicked();
    void onSaveDicomClicked();

private:
    struct PairResult {
        int key = 0;
        QPoint offset;
        bool unmatched = false;
    };
    // What the search thread hands back: the offsets, and the composite of the searched order
    // with its preview, so the GUI thread does not recompose a full-size image after the search.
    // One candidate read and brought onto the first one's grid; null when unreadable or refused.
    struct Prepared {
        int index = -1;
        QImage image;
        QPointF window; // centre, width it was shown with
    };
    struct SearchOutcome {
        QList<int> order;
        QList<PairResult> pairs;
        QImage composite;
        QImage preview;
        QList<Prepared> prepared; // the images that were not yet in the cache
    };
    static Prepared prepare(const SourceImage& image, const SourceImage& first, int index);
    void keepPrepared(const QList<Prepared>& prepared);
    void startPreparing(const QList<int>& indices);
    void onSearchFinished();
    // summary: the written file as the archive files it; empty when it cannot be read back.
    void onSeriesSaved(const analysis::stitch::SavedStitchedSeries& saved, const std::optional<dicom::DicomFileSummary>& summary);
    int previewWidth() const;
    static QImage previewOf(const QImage& composite, int targetWidth);

    QList<SourceImage> images;
    db::Database* db = nullptr;
    QString studyUid;
    QMap<int, QImage> imageCache;
    QMap<int, QPointF> shownWindows; // image index to the window it was prepared with (centre, width)
    QMap<int, QPoint> pairOffsets;
    QImage composite;
    QListWidget* imageList = nullptr;
    QSpinBox* sideShiftSpin = nullptr;
    QSpinBox* downShiftSpin = nullptr;
    QLabel* overlapLabel = nullptr;
    QScrollArea* previewArea = nullptr;
    QLabel* previewLabel = nullptr;
    QPushButton* autoButton = nullptr;
    bool updatingControls = false;
    QFutureWatcher<SearchOutcome> searchWatcher;
    QFutureWatcher<QList<Prepared>> prepareWatcher;
    bool preparingImages = false; // from the start of a preparation until its images are kept
    bool savingSeries = false;
    QList<bool> refused; // per candidate: its pixel size is implausibly far from the first one's
};
