#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"
#include "support/Ultrasound.h"
#include "dicom/DicomFile.h"
#include "core/dicom/ReadingStudy.h"

#include "db/SettingsStore.h"
#include "output/ReportDraftDialog.h"
#include "dicom/ReadingObjectFiles.h"
#include "viewer/ReadingActions.h"
#include "widgets/SeriesListWidget.h"
#include "viewer/ReadingSession.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementExchange.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSettings>
#include <QJsonArray>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using viewertest::Archive;
using viewertest::drag;
using viewertest::reference;

// What a reader measures, marks and sets in the viewer outlives the window: saved into the study
// as a measurement report, presentation states and a key object selection, and drawn again when
// the study is opened; a later save replaces the earlier one, another reader's objects stay.
namespace {


struct Study {
    Archive archive;
    QString uid = fixtures::newUid();
    QString series;

    Study()
    {
        fixtures::SeriesPlan plan = viewertest::axialPlan(uid, 4, QStringLiteral("Axial"));
        plan.rowSpacing = 0.7;
        plan.columnSpacing = 0.9;
        series = archive.add(plan);
    }

    std::unique_ptr<ViewerWindow> open()
    {
        auto w = std::make_unique<ViewerWindow>(&archive.database, uid, series);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(1200, 800);
        w->show();
        if (!viewertest::opened(*w) || !QTest::qWaitFor([&] { return w->readingSession()->loaded(); }, 10000))
            return nullptr;
        w->panel(0)->viewTransform()->fit();
        return w;
    }

    // The study's objects of one class, by the archive.
    QList<db::SopInstanceRow> objects(const char* sopClass)
    {
        QList<db::SopInstanceRow> out;
        for (const db::SopInstanceRow& row : archive.database.sopInstancesForStudy(uid))
            if (row.sopClassUid == QLatin1String(sopClass))
                out << row;
        return out;
    }
};

bool saveAndWait(ViewerWindow& w)
{
    QSignalSpy saved(w.readingSession(), &ReadingSession::saved);
    if (!w.readingSession()->save())
        return false;
    return saved.wait(20000) && saved.first().first().toString().isEmpty();
}

QStringList labels(ImageViewportWidget* panel)
{
    QStringList out;
    MeasurementController* engine = panel->measurementController();
    for (int i = 0; i < engine->count(); ++i)
        out << engine->exportable(i)->labelText.simplified();
    out.sort();
    return out;
}

} // namespace

class TestReadingSession : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        testsupport::clearSettings();
        db::SettingsStore::current().open()->setValue(QLatin1String(ReadingSession::kAuthorKey),
                                                      QStringLiteral("Петров Пётр"));
    }

    // Measure, mark a key image, change the window, save, close; a new window shows it all again.
    void workComesBackInANewWindow()
    {
        Study study;
        QStringList drawn;
        QString trackingUid;
        {
            auto w = study.open();
            QVERIFY(w);
            ImageViewportWidget* panel = w->panel(0);
            panel->showSlice(2);
            drag(panel, QPointF(2, 8), QPointF(12, 8));
            w->toolAction(MeasureAngle)->trigger();
            drag(panel, QPointF(3, 3), QPointF(8, 3));
            drag(panel, QPointF(8, 3), QPointF(8, 10));
            QTRY_COMPARE(panel->measurementController()->count(), 2);
            w->readingEntries()->keyImageAction()->trigger();
            panel->setInverted(true);
            QVERIFY(w->readingSession()->hasUnsavedWork());
            drawn = labels(panel);
            QVERIFY(saveAndWait(*w));
            QVERIFY(!w->readingSession()->hasUnsavedWork());
            trackingUid = panel->measurementController()->records().first().trackingUid;
            QVERIFY(!trackingUid.isEmpty());
        }
        QCOMPARE(study.objects(dicom::reading::kComprehensive3dSrClass).size(), 1);
        QCOMPARE(study.objects(dicom::reading::kGrayscalePsClass).size(), 1);
        QCOMPARE(study.objects(dicom::reading::kKeyObjectSelectionClass).size(), 1);
        // The standard's validator finds no error in what the viewer wrote.
        for (const char* sopClass : {dicom::reading::kComprehensive3dSrClass, dicom::reading::kGrayscalePsClass,
                                     dicom::reading::kKeyObjectSelectionClass}) {
            const QStringList errors = readingtest::dciodvfyErrors(study.objects(sopClass).first().filePath);
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        }

        auto w = study.open();
        QVERIFY(w);
        ImageViewportWidget* panel = w->panel(0);
        QTRY_COMPARE(panel->measurementController()->count(), 2);
        QCOMPARE(labels(panel), drawn);
        QVERIFY(panel->isInverted());
        QCOMPARE(panel->measurementController()->records().first().sliceIndex, 2);
        QVERIFY(!w->readingSession()->hasUnsavedWork());
        // The key image is said by the entry's check and by a mark on the panel.
        const auto mark = [panel] { return panel->graphicsView()->findChild<QLabel*>(QStringLiteral("keyImageMark")); };
        panel->showSlice(2);
        QVERIFY(w->readingEntries()->keyImageAction()->isChecked());
        QVERIFY(mark() && mark()->isVisibleTo(panel));
        panel->showSlice(1);
        QVERIFY(!w->readingEntries()->keyImageAction()->isChecked());
        QVERIFY(!mark()->isVisibleTo(panel));

        // A length and an arrow on images that are not key images.
        panel->showSlice(0);
        w->toolAction(MeasureDistance)->trigger();
        drag(panel, QPointF(4, 12), QPointF(14, 12));
        QTRY_COMPARE(panel->measurementController()->count(), 3);
        measurementexchange::RestoredRecord arrow;
        arrow.mode = MeasureArrow;
        arrow.points = {QPointF(3, 3), QPointF(8, 8)};
        QVERIFY(panel->measurementController()->restoreRecord(3, arrow) >= 0);
        const auto slices = [&w] {
            QList<int> out;
            for (const PanelMeasurement& m : w->panel(0)->measurementController()->records())
                out << m.sliceIndex;
            std::sort(out.begin(), out.end());
            return out;
        };
        QCOMPARE(slices(), (QList<int>{0, 2, 2, 3}));
        const QStringList all = labels(panel);

        // "Только ключевые изображения": the panel shows the one key image with its measurements;
        // turned off, the whole series comes back with every measurement on its slice.
        w->readingEntries()->keyImagesOnlyAction()->setChecked(true);
        QTRY_COMPARE(w->panel(0)->loadedInstances().size(), 1);
        QTRY_COMPARE(slices(), (QList<int>{0, 0}));
        w->readingEntries()->keyImagesOnlyAction()->setChecked(false);
        QTRY_COMPARE(w->panel(0)->loadedInstances().size(), 4);
        QTRY_COMPARE(slices(), (QList<int>{0, 2, 2, 3}));
        QCOMPARE(labels(w->panel(0)), all);
        // Filtered once more and saved meanwhile: the report still holds the hidden ones.
        w->readingEntries()->keyImagesOnlyAction()->setChecked(true);
        QTRY_COMPARE(w->panel(0)->loadedInstances().size(), 1);
        QVERIFY(saveAndWait(*w));
        w->readingEntries()->keyImagesOnlyAction()->setChecked(false);
        QTRY_COMPARE(slices(), (QList<int>{0, 2, 2, 3}));
        // A measurement deleted after the series came back stays deleted in the next save.
        MeasurementController* engine = w->panel(0)->measurementController();
        for (int i = 0; i < engine->count(); ++i)
            if (engine->records()[i].sliceIndex == 0) {
                engine->remove(i);
                break;
            }
        QVERIFY(saveAndWait(*w));
        w.reset();
        auto again = study.open();
        QVERIFY(again);
        // The report is read and its measurements placed off the GUI thread: a loaded machine
        // takes longer than the usual five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(again->panel(0)->measurementController()->count(), 3, 20000);
    }

    // A second save replaces the first; another reader's later save keeps both objects in the
    // archive and shows each measurement once.
    void laterSavesReplaceEarlierOnes()
    {
        Study study;
        {
            auto w = study.open();
            QVERIFY(w);
            drag(w->panel(0), QPointF(2, 8), QPointF(12, 8));
            QVERIFY(saveAndWait(*w));
            drag(w->panel(0), QPointF(2, 2), QPointF(6, 12));
            QVERIFY(saveAndWait(*w));
        }
        QList<db::SopInstanceRow> reports = study.objects(dicom::reading::kComprehensive3dSrClass);
        QCOMPARE(reports.size(), 2);
        db::SettingsStore::current().open()->setValue(QLatin1String(ReadingSession::kAuthorKey),
                                                      QStringLiteral("Сидорова Анна"));
        {
            auto w = study.open();
            QVERIFY(w);
            QTRY_COMPARE(w->panel(0)->measurementController()->count(), 2);
            drag(w->panel(0), QPointF(4, 4), QPointF(4, 14));
            QVERIFY(saveAndWait(*w));
        }
        reports = study.objects(dicom::reading::kComprehensive3dSrClass);
        QCOMPARE(reports.size(), 3);
        int superseding = 0;
        for (const db::SopInstanceRow& row : reports) {
            dicom::reading::ObjectHeader header;
            QVERIFY(dicom::reading::readObjectHeader(row.filePath, &header, nullptr));
            superseding += header.predecessorUids.isEmpty() ? 0 : 1;
        }
        QCOMPARE(superseding, 2);
        auto w = study.open();
        QVERIFY(w);
        QTRY_COMPARE(w->panel(0)->measurementController()->count(), 3);
        QTest::qWait(200);
        QCOMPARE(w->panel(0)->measurementController()->count(), 3);
    }

    // An analysis window's results are saved into the study's report beside the reader's
    // measurements; results put again replace the earlier ones, also after the window is
    // reopened; a series of another study is refused.
    void analysisResultsJoinTheReport()
    {
        namespace reading = dicom::reading;
        auto score = [](double value) {
            reading::Measurement m;
            m.trackingId = QStringLiteral("Agatston: всего");
            m.finding = reading::codes::vascularCalcification();
            m.findingSite = reading::codes::coronaryArtery();
            m.values = {{reading::codes::calciumScore(), value, reading::codes::noUnits(),
                         reading::codes::agatstonMethod()}};
            return m;
        };
        auto put = [](ViewerWindow& w, const db::InstanceRow& source, double value, const reading::Measurement& m) {
            reading::Measurement r = m;
            r.values[0].value = value;
            QSignalSpy saved(w.readingSession(), &ReadingSession::saved);
            return w.readingSession()->putAnalysisResults(source, QStringLiteral("Agatston"), {r})
                   && saved.wait(20000) && saved.first().first().toString().isEmpty();
        };
        auto results = [](ReadingSession* session) {
            QList<double> out;
            for (const ReadingSession::ListedMeasurement& listed : session->allMeasurements())
                if (listed.measurement.trackingId.startsWith(QLatin1String("Agatston:")))
                    out << listed.measurement.values.value(0).value;
            return out;
        };
        Study study;
        {
            auto w = study.open();
            QVERIFY(w);
            drag(w->panel(0), QPointF(2, 8), QPointF(12, 8));
            const db::InstanceRow source = w->panel(0)->loadedInstances().first();
            QVERIFY(put(*w, source, 112.5, score(0)));
            QVERIFY(put(*w, source, 120.0, score(0)));
            QCOMPARE(results(w->readingSession()), QList<double>{120.0});
            db::InstanceRow stranger = source;
            stranger.filePath += QStringLiteral(".elsewhere");
            QVERIFY(!w->readingSession()->putAnalysisResults(stranger, QStringLiteral("Agatston"), {score(1)}));
        }
        // The newest report holds the reader's length and the result, with the image it was
        // measured from; the standard's validator accepts it.
        const QList<db::SopInstanceRow> reports = study.objects(reading::kComprehensive3dSrClass);
        reading::MeasurementReport newest;
        for (const db::SopInstanceRow& row : reports) {
            reading::MeasurementReport r;
            QVERIFY(reading::readMeasurementReport(row.filePath, &r, nullptr, nullptr));
            if (newest.header.contentDateTime.isNull() || r.header.predecessorUids.size() > 0)
                newest = r;
        }
        QCOMPARE(newest.measurements.size(), 2);
        const reading::Measurement& saved = newest.measurements.first();
        QCOMPARE(saved.trackingId, QStringLiteral("Agatston: всего"));
        QCOMPARE(saved.values.first().value, 120.0);
        QVERIFY(saved.values.first().method.sameAs(reading::codes::agatstonMethod()));
        QVERIFY(saved.findingSite.sameAs(reading::codes::coronaryArtery()));
        QCOMPARE(saved.image.seriesInstanceUid, study.series);
        const QStringList errors = readingtest::dciodvfyErrors(reports.last().filePath);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));

        auto w = study.open();
        QVERIFY(w);
        QTRY_COMPARE(w->panel(0)->measurementController()->count(), 1);
        QCOMPARE(results(w->readingSession()), QList<double>{120.0});
        QVERIFY(put(*w, w->panel(0)->loadedInstances().first(), 97.0, score(0)));
        QCOMPARE(results(w->readingSession()), QList<double>{97.0});
        // The report draft lists the result under its series, on no one slice, after what the
        // panel draws.
        QAction* draft = viewertest::actionByText(w.get(), QStringLiteral("Черновик протокола…"));
        QVERIFY(draft);
        draft->trigger();
        auto* dialog = w->findChild<ReportDraftDialog*>();
        QVERIFY(dialog);
        const QString text = dialog->editor()->toPlainText();
        const QRegularExpression listed(QStringLiteral("Серия Axial:\n— Длина, срез 1: [0-9.]+ мм\n"
                                                       "— Agatston: всего — Calcium score 97\\.0\n"));
        QVERIFY2(listed.match(text).hasMatch(), qPrintable(text));
        dialog->close();
    }

    // A series other than the one the objects take the patient from keeps its own pixel size and
    // image size in its state.
    void stateOfAnotherSeriesKeepsItsGeometry()
    {
        Study study;
        fixtures::SeriesPlan plan = viewertest::axialPlan(study.uid, 3, QStringLiteral("Other"));
        plan.seriesNumber = 2;
        plan.rows = 20;
        plan.columns = 12;
        plan.rowSpacing = 0.5;
        plan.columnSpacing = 1.5;
        const QString other = study.archive.add(plan);
        {
            auto w = study.open();
            QVERIFY(w);
            w->loadSeriesByUid(other);
            QTRY_COMPARE(w->panel(0)->loadedInstances().size(), 3);
            w->panel(0)->setInverted(true);
            QVERIFY(saveAndWait(*w));
        }
        const QList<db::SopInstanceRow> states = study.objects(dicom::reading::kGrayscalePsClass);
        QCOMPARE(states.size(), 1);
        dicom::reading::PresentationState state;
        QVERIFY(dicom::reading::readPresentationState(states.first().filePath, &state, nullptr, nullptr));
        QCOMPARE(state.images.first().seriesInstanceUid, other);
        QCOMPARE(state.pixelRowSpacing, 0.5);
        QCOMPARE(state.pixelColumnSpacing, 1.5);
        QVERIFY(state.inverted);
        auto w = study.open();
        QVERIFY(w);
        w->loadSeriesByUid(other);
        QTRY_VERIFY(w->panel(0)->isInverted());
    }

    // Objects other tools wrote: the report's measurements drawn on their image at their pixels,
    // the state's window, inversion and annotations applied, the selection's image a key image.
    void otherToolsObjectsAreShown()
    {
        Study study;
        const QString source = study.archive.lastFiles.at(1);
        const QString folder = study.archive.dir.filePath(QStringLiteral("others"));
        QDir().mkpath(folder);
        const QString sr = folder + QStringLiteral("/sr.dcm"), ps = folder + QStringLiteral("/ps.dcm"),
                      ko = folder + QStringLiteral("/ko.dcm");
        const QJsonObject report = reference(QStringLiteral(QW_SR_REFERENCE), {QStringLiteral("write-sr"), sr, source});
        const QJsonObject state = reference(QStringLiteral(QW_PS_REFERENCE), {QStringLiteral("write"), ps, source});
        const QJsonObject keys = reference(QStringLiteral(QW_SR_REFERENCE), {QStringLiteral("write-ko"), ko, source});
        QVERIFY(!report.isEmpty() && !state.isEmpty() && !keys.isEmpty());
        QCOMPARE(study.archive.importFiles({sr, ps, ko}), 3);

        auto w = study.open();
        QVERIFY(w);
        ImageViewportWidget* panel = w->panel(0);
        MeasurementController* engine = panel->measurementController();
        // Three measurements; the state's text and polyline are drawn as the state's.
        QTRY_COMPARE(panel->stateGraphics().graphics().size(), 1);
        QCOMPARE(panel->stateGraphics().texts().size(), 1);
        QCOMPARE(engine->count(), 3);
        const QJsonArray line = report.value(QStringLiteral("measurements")).toArray().first().toObject()
                                    .value(QStringLiteral("points")).toArray();
        bool lineFound = false;
        for (const PanelMeasurement& m : engine->records()) {
            QCOMPARE(m.sliceIndex, 1);
            if (m.mode == MeasureDistance && m.points.size() == 2) {
                lineFound = true;
                QCOMPARE(m.points[0], QPointF(line[0].toArray()[0].toDouble(), line[0].toArray()[1].toDouble()));
                QCOMPARE(m.points[1], QPointF(line[1].toArray()[0].toDouble(), line[1].toArray()[1].toDouble()));
            }
        }
        QVERIFY(lineFound);
        QVERIFY(panel->isInverted());
        QCOMPARE(panel->currentWindowCentre(), state.value(QStringLiteral("windowCentre")).toDouble());
        QCOMPARE(panel->currentWindowWidth(), state.value(QStringLiteral("windowWidth")).toDouble());
        const QList<ReadingSession::StateChoice> choices = w->readingSession()->stateChoices(study.series);
        QCOMPARE(choices.size(), 1);
        QVERIFY(choices.first().title.startsWith(QStringLiteral("REFERENCE_PS")));
        panel->showSlice(1);
        QVERIFY(w->readingEntries()->keyImageAction()->isChecked());

        // "без состояния": the series' own display, without the state's annotations.
        w->readingSession()->chooseState(panel, -1);
        QVERIFY(!panel->isInverted());
        QCOMPARE(engine->count(), 3);
        QVERIFY(panel->stateGraphics().graphics().isEmpty() && panel->stateGraphics().texts().isEmpty());
    }

    // Another tool's selection by its title: one meant for reading marks its image «★ Ключевой»;
    // a rejection note hides its image, which comes back on request marked «Отклонено: …»; a
    // manifest does neither.
    void selectionTitles_data()
    {
        QTest::addColumn<QStringList>("title");
        QTest::addColumn<bool>("key");
        QTest::addColumn<QString>("mark");
        QTest::newRow("of interest") << QStringList{"113000", "Of Interest"} << true << QString();
        QTest::newRow("quality") << QStringList{"113001", "Rejected for Quality Reasons"} << false
                                 << QStringLiteral("Отклонено: низкое качество");
        QTest::newRow("patient safety") << QStringList{"113037", "Rejected for Patient Safety Reasons"} << false
                                        << QStringLiteral("Отклонено: угроза безопасности пациента");
        QTest::newRow("manifest") << QStringList{"113030", "Manifest"} << false << QString();
    }

    void selectionTitles()
    {
        QFETCH(QStringList, title);
        QFETCH(bool, key);
        QFETCH(QString, mark);
        Study study;
        const QString source = study.archive.lastFiles.at(1);
        const QString ko = study.archive.dir.filePath(QStringLiteral("ko.dcm"));
        QVERIFY(!reference(QStringLiteral(QW_SR_REFERENCE), QStringList{QStringLiteral("write-ko"), ko, source} + title).isEmpty());
        QCOMPARE(study.archive.importFiles({ko}), 1);
        auto w = study.open();
        QVERIFY(w);
        ImageViewportWidget* panel = w->panel(0);
        ReadingActions* entries = w->readingEntries();
        const auto label = [panel](const char* name) {
            const QLabel* l = panel->graphicsView()->findChild<QLabel*>(QLatin1String(name));
            return l && l->isVisible() ? l->text() : QString();
        };
        const auto holds = [panel, &source] {
            return std::any_of(panel->loadedInstances().cbegin(), panel->loadedInstances().cend(),
                               [&source](const db::InstanceRow& r) { return r.filePath == source; });
        };
        const bool rejected = !mark.isEmpty();
        QTRY_COMPARE(panel->loadedInstances().size(), rejected ? 3 : 4);
        QCOMPARE(holds(), !rejected);
        // The series keeps its place in the list: its other images stand.
        QVERIFY(!w->findChild<SeriesListWidget*>()->itemOfSeries(study.series)->isHidden());
        if (!rejected) {
            panel->showSlice(1);
            QCOMPARE(panel->currentInstance()->filePath, source);
            QCOMPARE(entries->keyImageAction()->isChecked(), key);
            QCOMPARE(label("keyImageMark"), key ? QStringLiteral("★ Ключевой") : QString());
            QCOMPARE(label("rejectedImageMark"), QString());
            return;
        }
        // Not a key image, not among the key images.
        entries->keyImagesOnlyAction()->setChecked(true);
        QCOMPARE(panel->loadedInstances().size(), 3);
        entries->keyImagesOnlyAction()->setChecked(false);

        entries->showRejectedAction()->setChecked(true);
        QTRY_COMPARE(panel->loadedInstances().size(), 4);
        panel->showSlice(1);
        QCOMPARE(panel->currentInstance()->filePath, source);
        QVERIFY(!entries->keyImageAction()->isChecked());
        QCOMPARE(label("rejectedImageMark"), mark);
        QCOMPARE(label("keyImageMark"), QString());
        entries->showRejectedAction()->setChecked(false);
        QTRY_VERIFY(!holds());
    }

    // An ultrasound image has no pixel spacing: a length in the tissue region is saved in the
    // region's millimetres, as the panel shows it; one in the Doppler strip keeps its pixels.
    void ultrasoundLengthsAreSavedAsShown()
    {
        Archive archive;
        QString error;
        const QString path = ultrasoundfixture::write(archive.dir.filePath(QStringLiteral("us.dcm")), &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        QCOMPARE(archive.importFiles({path}), 1);
        const auto summary = dicom::DicomFile::readSummary(path);
        QVERIFY(summary);
        {
            ViewerWindow w(&archive.database, summary->studyInstanceUid, QString());
            w.setAttribute(Qt::WA_DeleteOnClose, false);
            w.resize(1200, 800);
            w.show();
            QVERIFY(viewertest::opened(w));
            QCOMPARE(w.windowTitle(), QStringLiteral("US TEST")); // no empty part for a study without a description
            QVERIFY(QTest::qWaitFor([&] { return w.readingSession()->loaded(); }, 10000));
            ImageViewportWidget* panel = w.panel(0);
            panel->viewTransform()->fit();
            drag(panel, QPointF(20, 10), QPointF(50, 50)); // 30 x 0.2 mm across, 40 x 0.3 mm down
            drag(panel, QPointF(20, 90), QPointF(60, 110)); // Doppler: seconds across, cm/s up
            QTRY_COMPARE(panel->measurementController()->count(), 2);
            QVERIFY(saveAndWait(w));
        }
        QList<db::SopInstanceRow> reports;
        for (const db::SopInstanceRow& row : archive.database.sopInstancesForStudy(summary->studyInstanceUid))
            if (row.sopClassUid == QLatin1String(dicom::reading::kComprehensive3dSrClass))
                reports << row;
        QCOMPARE(reports.size(), 1);
        dicom::reading::MeasurementReport report;
        QVERIFY(dicom::reading::readMeasurementReport(reports.first().filePath, &report, nullptr, nullptr));
        QCOMPARE(report.measurements.size(), 2);
        int inMillimetres = 0;
        for (const dicom::reading::Measurement& m : report.measurements) {
            QCOMPARE(m.points.size(), 2);
            const double dx = m.points[1].x() - m.points[0].x(), dy = m.points[1].y() - m.points[0].y();
            const bool tissue = m.points[0].y() < 80.0;
            const double expected = tissue ? std::hypot(dx * 0.2, dy * 0.3) : std::hypot(dx, dy);
            QVERIFY2(std::abs(m.values.value(0).value - expected) < 1e-3,
                     qPrintable(QStringLiteral("%1 for %2").arg(m.values.value(0).value).arg(expected)));
            QCOMPARE(m.values.value(0).unit.value == QStringLiteral("mm"), tissue);
            inMillimetres += tissue ? 1 : 0;
        }
        QCOMPARE(inMillimetres, 1);
    }

    // Closing with unsaved work asks once: "Не сохранять" closes without a file, "Сохранить"
    // writes the work and then closes.
    void closingAsksOnce()
    {
        Study study;
        for (const QString& answer : {QStringLiteral("Не сохранять"), QStringLiteral("Сохранить")}) {
            auto w = study.open();
            QVERIFY(w);
            drag(w->panel(0), QPointF(2, 8), QPointF(12, 8));
            QTRY_VERIFY(w->readingSession()->hasUnsavedWork());
            int asked = 0;
            testsupport::whenModal([&](QWidget* dialog) {
                ++asked;
                for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
                    if (b->text() == answer)
                        b->click();
            });
            w->close();
            QTRY_VERIFY(!w->isVisible());
            QCOMPARE(asked, 1);
        }
        // The save may still be writing once the window has gone.
        QTRY_COMPARE(study.objects(dicom::reading::kComprehensive3dSrClass).size(), 1);
    }
};

QW_TEST_CLASS(TestReadingSession)
#include "tst_reading_session.moc"
