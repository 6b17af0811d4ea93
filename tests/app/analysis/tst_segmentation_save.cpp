#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"
#include "app/viewer/ViewerFixture.h"

#include "analysis/AnalysisWindowKit.h"
#include "analysis/HematomaVolume.h"
#include "analysis/HematomaVolumeWindow.h"
#include "analysis/MsLesionsDialog.h"
#include "analysis/SegmentationSaver.h"
#include "viewer/StudyResultsSaver.h"
#include "db/Database.h"
#include "db/SettingsStore.h"
#include "dicom/DicomFile.h"
#include "dicom/ReadingObjectFiles.h"
#include "dicom/SegmentationFiles.h"
#include "viewer/ReadingSession.h"
#include "viewer/ViewerWindow.h"
#include "viewport/MeasurementController.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// «Сохранить сегментацию» of an analysis window opened from a viewer: the regions the window
// found become a SEG series of the study in the archive, voxel for voxel.
namespace {

QPushButton* button(QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

void drawEllipse(ImageViewportWidget* panel, int slice, const QRectF& rect)
{
    panel->showSlice(slice);
    MeasurementController* c = panel->measurementController();
    c->begin(rect.topLeft());
    c->update(rect.bottomRight());
    c->finish(rect.bottomRight());
}

// A voxel: the plane's position along z (0.01 mm) and the pixel's index on it.
using Voxel = QPair<qint64, int>;

// The study's segmentation files in the archive.
QStringList segmentationFiles(const db::Database& database, const QString& studyUid)
{
    QStringList out;
    for (const db::SopInstanceRow& row : database.sopInstancesForStudy(studyUid))
        if (row.sopClassUid == QLatin1String(dicom::seg::kSegmentationClass))
            out << row.filePath;
    return out;
}

} // namespace

class SegmentationSaveTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // Opened from a real viewer, whose study's windows share a session it does not parent: both
    // save buttons find that session and show.
    void saversFindTheViewersSession()
    {
        viewertest::Archive archive;
        const QString study = QStringLiteral("1.2.840.77");
        const QString uid = archive.add(viewertest::axialPlan(study, 4, QStringLiteral("Head")));
        ViewerWindow viewer(&archive.database, study, uid, ViewerServices());
        viewer.setAttribute(Qt::WA_DeleteOnClose, false);
        viewer.show();
        QVERIFY(viewertest::opened(viewer));
        QVERIFY(viewer.readingSession());
        auto* window = new HematomaVolumeWindow(archive.database.instancesForSeries(uid), 1, QStringLiteral("гематома"),
                                                &viewer, 40, 80);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        QCOMPARE(window->segmentationSaver()->session(), viewer.readingSession());
        QVERIFY(window->segmentationSaver()->button()->isVisible());
        QCOMPARE(window->resultsSaver()->session(), viewer.readingSession());
        QVERIFY(window->resultsSaver()->button()->isVisible());
        delete window;
    }

    void hematomaGoesIntoTheStudy()
    {
        // 24 × 20 pixels of 0.9 × 0.7 mm, slices 1.25 mm apart: blood (70 HU) in a block that
        // grows slice by slice, brain (30 HU) around it.
        fixtures::SeriesPlan plan;
        plan.columns = 24;
        plan.rows = 20;
        plan.slices = 5;
        plan.pixel = [](int x, int y, int k) { return x >= 5 && x <= 10 + k && y >= 4 && y <= 9 ? 70 : 30; };
        const fixtures::WrittenSeries written = fixtures::writeSeries(tmp.filePath(QStringLiteral("head")), plan);
        db::Database database;
        QVERIFY(database.open(tmp.filePath(QStringLiteral("archive.db"))));
        QList<dicom::DicomFileSummary> summaries;
        for (const QString& f : written.files)
            summaries << *dicom::DicomFile::readSummary(f);
        QCOMPARE(database.importFiles(summaries), summaries.size());
        const QList<db::InstanceRow> rows = database.instancesForSeries(written.seriesUid);
        QCOMPARE(rows.size(), 5);
        db::SettingsStore::current().open()->setValue(QLatin1String(ReadingSession::kAuthorKey),
                                                      QStringLiteral("Петрова Анна"));

        QMainWindow viewer;
        auto* session = new ReadingSession(&database, written.studyUid, &viewer);
        session->start();
        QTRY_VERIFY(session->loaded());
        auto* window = new HematomaVolumeWindow(rows, 1, QStringLiteral("гематома"), &viewer, 40, 80);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        SegmentationSaver* saver = window->segmentationSaver();
        QCOMPARE(saver->session(), session);
        QVERIFY(saver->button()->isVisible());
        QVERIFY(!saver->button()->isEnabled()); // nothing found yet

        // Outlines on slices 1 and 3; slice 2 borrows one. The outline on slice 3 leaves out the
        // block's right end.
        button(window, QStringLiteral("Обводить гематому"))->setChecked(true);
        for (QComboBox* box : window->findChildren<QComboBox*>())
            if (box->findText(QStringLiteral("Эллипс")) >= 0)
                box->setCurrentIndex(box->findText(QStringLiteral("Эллипс")));
        drawEllipse(window->viewport(), 1, QRectF(2, 1, 14, 12));
        drawEllipse(window->viewport(), 3, QRectF(2, 1, 11, 12));
        button(window, QStringLiteral("Обводить гематому"))->setChecked(false);
        button(window, QStringLiteral("Рассчитать объём"))->click();
        QTRY_VERIFY(window->reportDialog() && window->reportDialog()->isVisible());
        QTRY_VERIFY(saver->button()->isEnabled());

        // What the window shows as blood, slice by slice.
        const analysis::RegionSnapshot outlines =
            analysiswindows::snapshotRegions(*window->viewport(), [](const QString& t) { return t == QLatin1String("hematoma"); });
        QSet<Voxel> expected;
        for (int i = 0; i < rows.size(); ++i)
            for (const QPoint& p :
                 analysis::bloodOnSlice(rows[i], i, analysis::regionsForSlice(outlines, i, true), 50, 90).pixels)
                expected.insert({qRound64(rows[i].imagePositionZ * 100), p.y() * 24 + p.x()});
        QVERIFY(expected.size() > 100);

        saver->button()->click();
        QVERIFY(!saver->button()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->currentMessage(),
                                  QStringLiteral("Сегментация сохранена в исследование"), 20000);
        QVERIFY(saver->button()->isEnabled());

        // In the archive: a new SEG series of the study, numbered after the image series.
        db::SeriesRow segSeries;
        for (const db::SeriesRow& s : database.seriesForStudy(written.studyUid))
            if (s.modality == QLatin1String("SEG"))
                segSeries = s;
        QCOMPARE(segSeries.seriesNumber, QStringLiteral("2"));
        const QString path = segmentationFiles(database, written.studyUid).value(0);
        QVERIFY(!path.isEmpty());

        dicom::seg::Segmentation back;
        QString error;
        QVERIFY2(dicom::seg::readSegmentation(path, &back, &error), qPrintable(error));
        QCOMPARE(back.segments.size(), 1);
        QCOMPARE(back.segments[0].label, QStringLiteral("Гематома"));
        QCOMPARE(back.segments[0].type.value, QStringLiteral("50960005"));
        QCOMPARE(back.grid.columns, 24);
        QCOMPARE(back.grid.rows, 20);
        QCOMPARE(back.grid.columnSpacing, 0.9);
        QCOMPARE(back.grid.rowSpacing, 0.7);
        QSet<Voxel> found;
        for (size_t k = 0; k < back.grid.planes.size(); ++k) {
            const dicom::seg::PlaneMaskPtr& mask = back.masks[0][k];
            for (int i = 0; mask && i < 24 * 20; ++i)
                if (mask->at(i))
                    found.insert({qRound64(back.grid.planes[k].position[2] * 100), i});
        }
        QCOMPARE(found, expected);
        dicom::reading::ObjectHeader header;
        QVERIFY(dicom::reading::readObjectHeader(path, &header, nullptr));
        QCOMPARE(header.author, QStringLiteral("Петрова^Анна"));

        // A second save is a series of its own, numbered next.
        saver->button()->click();
        QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->currentMessage(),
                                  QStringLiteral("Сегментация сохранена в исследование"), 20000);
        QStringList numbers;
        for (const db::SeriesRow& s : database.seriesForStudy(written.studyUid))
            if (s.modality == QLatin1String("SEG"))
                numbers << s.seriesNumber;
        numbers.sort();
        QCOMPARE(numbers, (QStringList{QStringLiteral("2"), QStringLiteral("3")}));

        // Regions cleared: nothing to save.
        testsupport::whenModal([](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                box->button(QMessageBox::Yes)->click();
        });
        button(window, QStringLiteral("Очистить"))->click();
        QVERIFY(!saver->button()->isEnabled());
        delete window;
    }

    // The MS-lesion list belongs to the viewer, made before its session: the save finds the session
    // when the list is shown, and the series the lesions were measured on among the study's.
    void msLesionsOnTheirSeries()
    {
        fixtures::SeriesPlan plan;
        plan.modality = QStringLiteral("MR");
        plan.columns = 24;
        plan.rows = 20;
        const fixtures::WrittenSeries flair = fixtures::writeSeries(tmp.filePath(QStringLiteral("flair")), plan);
        plan.studyUid = flair.studyUid;
        plan.seriesNumber = 2;
        plan.origin = {0.0, 0.0, 0.5}; // planes between FLAIR's
        const fixtures::WrittenSeries t1 = fixtures::writeSeries(tmp.filePath(QStringLiteral("t1")), plan);
        db::Database database;
        QVERIFY(database.open(tmp.filePath(QStringLiteral("ms.db"))));
        QList<dicom::DicomFileSummary> summaries;
        for (const QString& f : t1.files + flair.files)
            summaries << *dicom::DicomFile::readSummary(f);
        QCOMPARE(database.importFiles(summaries), summaries.size());

        QMainWindow viewer;
        auto* dialog = new MsLesionsDialog(flair.studyUid, &viewer);
        auto* session = new ReadingSession(&database, flair.studyUid, &viewer);
        session->start();
        QTRY_VERIFY(session->loaded());
        // A 3 mm line on FLAIR's third slice (z = 2.5 mm).
        dialog->addLesionAxis(QVector3D(9.0f, 7.0f, 2.5f), QVector3D(12.0f, 7.0f, 2.5f));
        dialog->show();
        SegmentationSaver* saver = dialog->segmentationSaver();
        QCOMPARE(saver->session(), session);
        QVERIFY(saver->button()->isVisible());
        QVERIFY(saver->button()->isEnabled());
        saver->button()->click();
        QTRY_COMPARE_WITH_TIMEOUT(saver->statusLabel()->text(), QStringLiteral("Сегментация сохранена в исследование"),
                                  20000);
        const QString path = segmentationFiles(database, flair.studyUid).value(0);
        dicom::seg::Segmentation back;
        QString error;
        QVERIFY2(dicom::seg::readSegmentation(path, &back, &error), qPrintable(error));
        QCOMPARE(back.segments.size(), 1);
        QCOMPARE(back.segments[0].label, QStringLiteral("Очаги РС без накопления контраста"));
        // Along z the sphere of 1.5 mm reaches FLAIR's slices at 1.25, 2.5 and 3.75 mm.
        QList<double> planes;
        for (size_t k = 0; k < back.grid.planes.size(); ++k)
            if (back.masks[0][k] && !back.masks[0][k]->isEmpty())
                planes << back.grid.planes[k].position[2];
        QCOMPARE(planes, (QList<double>{1.25, 2.5, 3.75}));
        delete dialog;
    }
};

QW_TEST_CLASS(SegmentationSaveTest)
#include "tst_segmentation_save.moc"
