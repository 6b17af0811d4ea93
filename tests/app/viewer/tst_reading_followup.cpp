#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"
#include "core/dicom/ReadingStudy.h"

#include "db/SettingsStore.h"
#include "dicom/ReadingObjectFiles.h"
#include "viewer/ReadingActions.h"
#include "viewer/ReadingSession.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementExchange.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

using viewertest::Archive;
using viewertest::drag;
using viewertest::reference;

// A reading as a department does it: objects that reach the archive while the study is open, a
// prior measured and marked beside the current study, one series in two panels, one study in two
// windows. What the reader does is kept, once, and comes back when the study is opened again.
namespace {

namespace reading = dicom::reading;

struct Reading {
    Archive archive;
    QString study = fixtures::newUid();
    QString series;
    QStringList files;

    Reading()
    {
        fixtures::SeriesPlan plan = viewertest::axialPlan(study, 4, QStringLiteral("Axial"));
        plan.rowSpacing = 0.7;
        plan.columnSpacing = 0.9;
        series = archive.add(plan);
        files = archive.lastFiles;
    }

    std::unique_ptr<ViewerWindow> open(const QString& studyUid = QString())
    {
        auto w = std::make_unique<ViewerWindow>(&archive.database, studyUid.isEmpty() ? study : studyUid, QString());
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(1200, 800);
        w->show();
        if (!viewertest::opened(*w) || !QTest::qWaitFor([&] { return w->readingSession()->loaded(); }, 10000))
            return nullptr;
        w->panel(0)->viewTransform()->fit();
        return w;
    }

    QList<db::SopInstanceRow> objects(const char* sopClass, const QString& studyUid = QString())
    {
        QList<db::SopInstanceRow> out;
        for (const db::SopInstanceRow& row : archive.database.sopInstancesForStudy(studyUid.isEmpty() ? study : studyUid))
            if (row.sopClassUid == QLatin1String(sopClass))
                out << row;
        return out;
    }
};

// A colleague's report, state and key images on `source`, written by the independent writers.
QStringList colleaguesObjects(const QString& folder, const QString& source)
{
    QDir().mkpath(folder);
    const QString sr = folder + QStringLiteral("/sr.dcm"), ps = folder + QStringLiteral("/ps.dcm"),
                  ko = folder + QStringLiteral("/ko.dcm");
    if (reference(QStringLiteral(QW_SR_REFERENCE), {QStringLiteral("write-sr"), sr, source}).isEmpty()
        || reference(QStringLiteral(QW_PS_REFERENCE), {QStringLiteral("write"), ps, source}).isEmpty()
        || reference(QStringLiteral(QW_SR_REFERENCE), {QStringLiteral("write-ko"), ko, source}).isEmpty())
        return {};
    return {sr, ps, ko};
}

bool saveAndWait(ViewerWindow& w)
{
    QSignalSpy saved(w.readingSession(), &ReadingSession::saved);
    if (!w.readingSession()->save())
        return false;
    return saved.wait(20000) && saved.first().first().toString().isEmpty();
}

// The measurements of the one report the viewer wrote into the study, read back.
QList<reading::Measurement> reportOf(Reading& r, QString* path = nullptr)
{
    QList<reading::MeasurementReport> own;
    for (const db::SopInstanceRow& row : r.objects(reading::kComprehensive3dSrClass)) {
        reading::MeasurementReport report;
        if (reading::readMeasurementReport(row.filePath, &report, nullptr, nullptr) && report.header.ownProgram) {
            own << report;
            if (path)
                *path = row.filePath;
        }
    }
    return own.size() == 1 ? own.first().measurements : QList<reading::Measurement>();
}

int panelShowing(const ViewerWindow& w, const QString& studyUid)
{
    for (int i = 0; i < viewerpanels::kCount; ++i)
        if (w.state().panelSlots[size_t(i)].studyUid == studyUid)
            return i;
    return -1;
}

} // namespace

class TestReadingFollowUp : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        testsupport::clearSettings();
        db::SettingsStore::current().open()->setValue(QLatin1String(ReadingSession::kAuthorKey),
                                                      QStringLiteral("Петров Пётр"));
    }

    // A colleague's report, state and key images reach the archive while the reader works (a
    // retrieve still running): they are drawn at once beside the reader's unsaved line, a second
    // word of the same files draws nothing twice, and the save keeps both readers' measurements.
    void objectsArrivingAfterTheOpenAreDrawn()
    {
        Reading r;
        auto w = r.open();
        QVERIFY(w);
        ImageViewportWidget* panel = w->panel(0);
        MeasurementController* engine = panel->measurementController();
        panel->showSlice(2);
        drag(panel, QPointF(2, 8), QPointF(12, 8));
        QTRY_COMPARE(engine->count(), 1);

        const QStringList objects = colleaguesObjects(r.archive.dir.filePath(QStringLiteral("colleague")), r.files.at(1));
        QCOMPARE(objects.size(), 3);
        QCOMPARE(r.archive.importFiles(objects), 3);
        QSet<QString> objectSeries;
        for (const QString& f : objects)
            objectSeries.insert(dicom::DicomFile::readSummary(f)->seriesInstanceUid);
        for (int burst = 0; burst < 2; ++burst)
            for (const QString& uid : std::as_const(objectSeries))
                w->appendInstancesIfSeriesVisible(uid, r.archive.database.instancesForSeries(uid));
        // The reader's line and the report's three measurements; the state's text and polyline
        // are another program's, drawn with its state and not taken for measurements.
        QTRY_COMPARE_WITH_TIMEOUT(engine->count(), 4, 10000);
        QTRY_COMPARE(panel->stateGraphics().graphics().size(), 1);
        QTest::qWait(300);
        QCOMPARE(engine->count(), 4);
        QCOMPARE(panel->stateGraphics().graphics().size(), 1);
        QCOMPARE(panel->stateGraphics().texts().size(), 1);
        QVERIFY(panel->isInverted());
        QVERIFY(w->readingSession()->hasUnsavedWork());
        panel->showSlice(1);
        QCOMPARE(panel->stateGraphics().shownItems().size(), 2);
        QTRY_VERIFY(w->readingEntries()->keyImageAction()->isChecked());
        QCOMPARE(w->readingSession()->stateChoices(r.series).size(), 1);

        QVERIFY(saveAndWait(*w));
        QCOMPARE(reportOf(r).size(), 4);
    }

    // A colleague's report fetched from the browser while the viewer was behind it: nobody tells
    // the viewer, which looks for it when it comes back to the front.
    void objectsFetchedMeanwhileAreDrawnOnReturn()
    {
        Reading r;
        auto w = r.open();
        QVERIFY(w);
        const QStringList objects = colleaguesObjects(r.archive.dir.filePath(QStringLiteral("fetched")), r.files.at(1));
        QCOMPARE(objects.size(), 3);
        QCOMPARE(r.archive.importFiles({objects.first()}), 1);
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(w.get(), &activate);
        QTRY_COMPARE_WITH_TIMEOUT(w->panel(0)->measurementController()->count(), 3, 10000);
    }

    // Measurements and a key image on the prior shown beside the study are saved into this
    // study's report and selection, which name the prior's images under the prior's study; the
    // prior's own report is drawn on its panel and left out of ours; all comes back on reopening.
    void workOnThePriorIsKept()
    {
        Reading r;
        fixtures::SeriesPlan plan = viewertest::axialPlan(fixtures::newUid(), 4, QStringLiteral("Prior axial"));
        plan.studyDate = QStringLiteral("20230110");
        plan.rowSpacing = 0.7;
        plan.columnSpacing = 0.9;
        const QString priorStudy = plan.studyUid;
        r.archive.add(plan);
        const QStringList priorFiles = r.archive.lastFiles;
        const QString priorSr = r.archive.dir.filePath(QStringLiteral("prior_sr.dcm"));
        QVERIFY(!reference(QStringLiteral(QW_SR_REFERENCE), {QStringLiteral("write-sr"), priorSr, priorFiles.at(1)})
                     .isEmpty());
        QCOMPARE(r.archive.importFiles({priorSr}), 1);
        const QString priorImage = dicom::DicomFile::readSummary(priorFiles.at(2))->sopInstanceUid;

        {
            auto w = r.open();
            QVERIFY(w);
            w->compareWithStudy(priorStudy);
            const int index = panelShowing(*w, priorStudy);
            QVERIFY(index > 0);
            ImageViewportWidget* prior = w->panel(index);
            prior->viewTransform()->fit();
            QTRY_COMPARE_WITH_TIMEOUT(prior->measurementController()->count(), 3, 10000);
            prior->showSlice(2);
            drag(prior, QPointF(3, 5), QPointF(13, 9));
            QTRY_COMPARE(prior->measurementController()->count(), 4);
            w->setActiveViewport(index);
            w->readingEntries()->keyImageAction()->trigger();
            QVERIFY(w->readingEntries()->keyImageAction()->isChecked());
            QVERIFY(w->readingSession()->hasUnsavedWork());
            // An arrow on the prior has no state of this study to go into: the reader is told.
            measurementexchange::RestoredRecord arrow;
            arrow.mode = MeasureArrow;
            arrow.points = {QPointF(3, 3), QPointF(8, 8)};
            QVERIFY(prior->measurementController()->restoreRecord(2, arrow) >= 0);
            QVERIFY(saveAndWait(*w));
            QVERIFY2(w->statusBar()->currentMessage().contains(QStringLiteral("Надписи и стрелки на снимках предыдущего")),
                     qPrintable(w->statusBar()->currentMessage()));
        }
        // The prior study gained nothing; this study's report holds the one comparison line.
        QCOMPARE(r.objects(reading::kComprehensive3dSrClass, priorStudy).size(), 1);
        QCOMPARE(r.objects(reading::kKeyObjectSelectionClass, priorStudy).size(), 0);
        QString reportPath;
        const QList<reading::Measurement> saved = reportOf(r, &reportPath);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().image.sopInstanceUid, priorImage);
        const QList<db::SopInstanceRow> selections = r.objects(reading::kKeyObjectSelectionClass);
        QCOMPARE(selections.size(), 1);
        // An independent reader finds the prior's image under the prior's study in both objects,
        // and the validator finds no error.
        for (const QString& path : {reportPath, selections.first().filePath}) {
            const QJsonObject read = reference(QStringLiteral(QW_SR_REFERENCE), {QStringLiteral("evidence"), path});
            QCOMPARE(read.value(QStringLiteral("study")).toString(), r.study);
            const QJsonObject evidence = read.value(QStringLiteral("evidence")).toObject();
            QCOMPARE(evidence.keys(), QStringList{priorStudy});
            QCOMPARE(evidence.value(priorStudy).toArray().first().toString(), priorImage);
            const QStringList errors = readingtest::dciodvfyErrors(path);
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        }

        auto w = r.open();
        QVERIFY(w);
        w->compareWithStudy(priorStudy);
        const int index = panelShowing(*w, priorStudy);
        ImageViewportWidget* prior = w->panel(index);
        QTRY_COMPARE_WITH_TIMEOUT(prior->measurementController()->count(), 4, 10000);
        QTest::qWait(200);
        QCOMPARE(prior->measurementController()->count(), 4);
        w->setActiveViewport(index);
        prior->showSlice(2);
        QTRY_VERIFY(w->readingEntries()->keyImageAction()->isChecked());
        QVERIFY(!w->readingSession()->hasUnsavedWork());
    }

    // One series in two panels: a line drawn in one shows in the other at once, and one deleted
    // there goes from both; the save holds it once.
    void oneSeriesInTwoPanelsDrawsAlike()
    {
        Reading r;
        auto w = r.open();
        QVERIFY(w);
        w->setGridLayout(1, 2);
        w->setActiveViewport(1);
        w->loadSeriesByUid(r.series);
        ImageViewportWidget* left = w->panel(0);
        ImageViewportWidget* right = w->panel(1);
        QTRY_COMPARE(right->loadedInstances().size(), 4);
        QTest::qWait(50);
        right->viewTransform()->fit();
        left->showSlice(1);
        drag(left, QPointF(2, 8), QPointF(12, 8));
        QCOMPARE(left->measurementController()->count(), 1);
        QCOMPARE(right->measurementController()->count(), 1);
        QCOMPARE(right->measurementController()->records().first().sliceIndex, 1);
        QCOMPARE(right->measurementController()->records().first().points,
                 left->measurementController()->records().first().points);
        drag(right, QPointF(4, 2), QPointF(4, 12));
        QCOMPARE(left->measurementController()->count(), 2);
        right->measurementController()->remove(0);
        QCOMPARE(left->measurementController()->count(), 1);
        QCOMPARE(left->measurementController()->records().first().points,
                 right->measurementController()->records().first().points);
        QVERIFY(saveAndWait(*w));
        QCOMPARE(reportOf(r).size(), 1);
    }

    // Two windows of one study (the viewer and its companion on the second screen) are one
    // reading: one save writes both windows' lines into one report, and closing the companion
    // asks nothing while the viewer holds the work.
    void windowsOfOneStudyShareOneReport()
    {
        Reading r;
        fixtures::SeriesPlan plan = viewertest::axialPlan(r.study, 3, QStringLiteral("Second"));
        plan.seriesNumber = 2;
        const QString second = r.archive.add(plan);
        auto main = r.open();
        QVERIFY(main);
        auto companion = r.open();
        QVERIFY(companion);
        QCOMPARE(companion->readingSession(), main->readingSession());
        companion->loadSeriesByUid(second);
        QTRY_COMPARE(companion->panel(0)->loadedInstances().size(), 3);
        companion->panel(0)->viewTransform()->fit();
        drag(main->panel(0), QPointF(2, 8), QPointF(12, 8));
        drag(companion->panel(0), QPointF(3, 3), QPointF(9, 12));
        QVERIFY(saveAndWait(*main));
        QCOMPARE(reportOf(r).size(), 2);

        drag(companion->panel(0), QPointF(1, 1), QPointF(1, 12));
        // A question would block in close() until answered.
        const auto asked = std::make_shared<int>(0);
        testsupport::whenModal(
            [asked](QWidget* dialog) {
                ++*asked;
                dialog->close();
            },
            1000);
        companion->close();
        QVERIFY(!companion->isVisible());
        companion.reset();
        QCOMPARE(*asked, 0);
        QVERIFY(main->readingSession()->hasUnsavedWork());
        QVERIFY(saveAndWait(*main));
        QCOMPARE(r.objects(reading::kComprehensive3dSrClass).size(), 2);
        int newest = 0;
        for (const db::SopInstanceRow& row : r.objects(reading::kComprehensive3dSrClass)) {
            reading::MeasurementReport report;
            QVERIFY(reading::readMeasurementReport(row.filePath, &report, nullptr, nullptr));
            newest = std::max(newest, int(report.measurements.size()));
        }
        QCOMPARE(newest, 3);
    }
};

QW_TEST_CLASS(TestReadingFollowUp)
#include "tst_reading_followup.moc"
