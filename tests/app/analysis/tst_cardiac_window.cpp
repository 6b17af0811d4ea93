#include "CardiacStackFixture.h"
#include "ContrastStudyFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "analysis/CardiacMriResults.h"
#include "analysis/CardiacMriWindow.h"
#include "analysis/RegionSegments.h"
#include "analysis/SegmentationSaver.h"
#include "viewer/StudyResultsSaver.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "dicom/ReadingObjectFiles.h"
#include "viewer/ReadingSession.h"
#include "analysis/CoronaryCalciumWindow.h"
#include "output/protocoldraft.h"
#include "viewport/ImageViewportWidget.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

QPushButton* button(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QDialog* dialogTitled(QWidget* w, const QString& title)
{
    for (QDialog* d : w->findChildren<QDialog*>())
        if (d->windowTitle() == title && d->isVisible())
            return d;
    return nullptr;
}

QMessageBox* openBox(QWidget* w)
{
    for (QMessageBox* b : w->findChildren<QMessageBox*>())
        if (b->isVisible())
            return b;
    return nullptr;
}

void send(QWidget* viewport, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
}

// Drags an ellipse over the d x d pixel square centred on (centre, centreY) of image `index`; the
// image's centre by default, centreY the same as centre unless given.
void drawEllipse(ImageViewportWidget* panel, int index, double d, double centre = 48.0, double centreY = -1.0)
{
    if (centreY < 0)
        centreY = centre;
    panel->showSlice(index);
    QGraphicsView* view = panel->graphicsView();
    const QPoint a = view->mapFromScene(QPointF(centre - d / 2, centreY - d / 2));
    const QPoint b = view->mapFromScene(QPointF(centre + d / 2, centreY + d / 2));
    QWidget* vp = view->viewport();
    send(vp, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    send(vp, QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
    send(vp, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    send(vp, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
}

// One pixel of the fixture's stack in mm² (its pixels are not square): the contours below are
// drawn in pixels, so every area, volume and mass scales with it.
const double kPixelMm2 = fixtures::SeriesPlan().rowSpacing * fixtures::SeriesPlan().columnSpacing;

double number(const QString& html, const QString& label)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QRegularExpression::escape(label) + QStringLiteral("</b> ([0-9.]+)")).match(html);
    return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
}

} // namespace

class TestCardiacWindow : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    analysis::CardiacSaxStack stack;

    // The window as the viewer opens it, shown, with the patient dialog answered OK.
    std::unique_ptr<CardiacMriWindow> open(const analysis::CardiacSaxStack& s, const db::Database::PatientAnthropometry& a,
                                           QWidget* viewer = nullptr)
    {
        auto w = std::make_unique<CardiacMriWindow>(s, QStringLiteral("1.2.840.1"), a, viewer);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        QDialog* patient = nullptr;
        [&] { QTRY_VERIFY((patient = dialogTitled(w.get(), QStringLiteral("Кардио-МРТ — параметры пациента")))); }();
        if (patient)
            QTest::mouseClick(patient->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        return w;
    }

    static void mark(CardiacMriWindow& w, int phase, bool ed)
    {
        w.referencePanel()->showSlice(phase);
        QTest::mouseClick(button(&w, ed ? QStringLiteral("Отметить как ED (диастола)") : QStringLiteral("Отметить как ES (систола)")),
                          Qt::LeftButton);
    }

    static void chooseRole(CardiacMriWindow& w, const QString& role)
    {
        w.findChildren<QComboBox*>().first()->setCurrentIndex(1); // "Эллипс"
        QPushButton* b = button(&w, role);
        if (!b->isChecked())
            QTest::mouseClick(b, Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        stack = cardiactest::writeCineStack(dir.filePath(QStringLiteral("full")), 10, 20);
        QCOMPARE(stack.slices.size(), 10);
        QCOMPARE(stack.slices[3].phases.size(), 20);
    }

    void init() { testsupport::clearSettings(); }

    // The whole road by mouse: mark ED and ES, draw the three roles on all ten slices, recalculate,
    // read the report, re-mark ES without losing ED, and export the picture.
    void contoursToReportAndPicture()
    {
        auto w = open(stack, {QStringLiteral("M"), 180, 80});
        QCOMPARE(w->patientHeightCm(), 180.0);
        QCOMPARE(w->referenceSliceIndex(), 5);
        QCOMPARE(w->thicknessMm(), 8.0);
        QCOMPARE(w->gapPercentValue(), 25.0);
        mark(*w, 2, true);
        mark(*w, 10, false);
        QCOMPARE(w->edPanel()->loadedInstances().size(), 10);
        QCOMPARE(w->edPanel()->loadedInstances()[4].filePath, stack.slices[4].phases[2].filePath);
        QCOMPARE(w->esPanel()->loadedInstances()[4].filePath, stack.slices[4].phases[10].filePath);

        chooseRole(*w, QStringLiteral("Эндокард ЛЖ"));
        for (int i = 0; i < 10; ++i) {
            drawEllipse(w->edPanel(), i, 50);
            drawEllipse(w->esPanel(), i, 36);
        }
        chooseRole(*w, QStringLiteral("Эпикард ЛЖ"));
        QVERIFY(!button(w.get(), QStringLiteral("Эндокард ЛЖ"))->isChecked());
        for (int i = 0; i < 10; ++i)
            drawEllipse(w->edPanel(), i, 70);
        QCOMPARE(w->edPanel()->measurementController()->forSlice(3).size(), 2);
        QCOMPARE(w->edPanel()->measurementController()->forSlice(3)[0].tag, QStringLiteral("endo"));
        QCOMPARE(w->edPanel()->measurementController()->forSlice(3)[0].color, QColor(255, 215, 0));

        QTest::mouseClick(button(w.get(), QStringLiteral("Пересчитать")), Qt::LeftButton);
        QVERIFY(w->reportLabel());
        QVERIFY(w->reportWindow()->isVisible());
        const QString html = w->reportLabel()->text();
        // Drawn through the screen's pixel grid: within half a percent of the exact figures.
        QVERIFY2(std::abs(number(html, QStringLiteral("КДО ЛЖ (EDV):")) - 196.3 * kPixelMm2) < 1.0, qPrintable(html));
        QVERIFY(std::abs(number(html, QStringLiteral("КСО ЛЖ (ESV):")) - 101.8 * kPixelMm2) < 0.6);
        QVERIFY(std::abs(number(html, QStringLiteral("Масса ЛЖ:")) - 197.9 * kPixelMm2) < 1.5);
        QVERIFY(html.contains(QStringLiteral("ED эндо 10/10, ED эпи 10/10, ES эндо 10/10")));
        QVERIFY(html.contains(QStringLiteral("BSA (DuBois): 2.00 м²")));
        contraststudy::shoot(w.get(), "cardiac");
        contraststudy::shoot(w->reportWindow(), "cardiac_report");

        // The contours as the segmentation «Сохранить сегментацию» writes: each structure in each
        // phase a segment, filled on that phase's images (one plane per image).
        {
            namespace rs = analysis::regionsegments;
            dicom::seg::Segmentation seg;
            QString error;
            QVERIFY(w->segmentationSaver()->hasSegmentation());
            QVERIFY2(w->segmentationSaver()->segmentationBuild()(&seg, &error), qPrintable(error));
            QStringList labels;
            for (const dicom::seg::Segment& s : seg.segments)
                labels << s.label;
            QCOMPARE(labels, (QStringList{QStringLiteral("ЛЖ полость (КДФ)"), QStringLiteral("Миокард ЛЖ (КДФ)"),
                                          QStringLiteral("ЛЖ полость (КСФ)")}));
            QVERIFY(seg.segments[1].type.sameAs(rs::muscle()));
            QCOMPARE(seg.grid.planes.size(), size_t(20));
            const db::InstanceRow ed = stack.slices[4].phases[2], es = stack.slices[4].phases[10];
            auto voxels = [&](int segment, const db::InstanceRow& row) {
                const dicom::seg::PlaneMaskPtr& m = seg.masks[size_t(segment)][size_t(rs::planeOf(seg, row))];
                return m ? m->filled() : 0.0;
            };
            auto near = [](double value, double expected) { return std::abs(value / expected - 1.0) < 0.03; };
            QVERIFY2(near(voxels(0, ed), M_PI * 25 * 25), qPrintable(QString::number(voxels(0, ed))));
            QVERIFY2(near(voxels(1, ed), M_PI * (35 * 35 - 25 * 25)), qPrintable(QString::number(voxels(1, ed))));
            QVERIFY2(near(voxels(2, es), M_PI * 18 * 18), qPrintable(QString::number(voxels(2, es))));
            QCOMPARE(voxels(0, es), 0.0);
            QCOMPARE(voxels(2, ed), 0.0);
        }

        // The report is the study's draft section, as plain text.
        const auto sections = protocoldraft::collectSections(QString());
        const auto it = std::find_if(sections.begin(), sections.end(),
                                     [](const protocoldraft::Section& s) { return s.title == QStringLiteral("Кардио-МРТ"); });
        QVERIFY(it != sections.end());
        QVERIFY(it->text.contains(QStringLiteral("ЗАКЛЮЧЕНИЕ")));
        QVERIFY(!it->text.contains(QStringLiteral("<b>")));

        // Re-marking ES asks first and rebuilds the ES panel only.
        mark(*w, 12, false);
        QMessageBox* ask = nullptr;
        QTRY_VERIFY((ask = openBox(w.get())));
        QTest::mouseClick(ask->button(QMessageBox::Yes), Qt::LeftButton);
        QTRY_COMPARE(w->esPhaseIndex(), 12);
        QCOMPARE(w->esPanel()->measurementController()->count(), 0);
        QCOMPARE(w->edPanel()->measurementController()->count(), 20);
        QCOMPARE(w->esPanel()->loadedInstances()[0].filePath, stack.slices[0].phases[12].filePath);
        // ... and "No" keeps the phase and the contours.
        chooseRole(*w, QStringLiteral("Эндокард ЛЖ"));
        drawEllipse(w->esPanel(), 0, 36);
        mark(*w, 14, false);
        QTRY_VERIFY((ask = openBox(w.get())));
        QTest::mouseClick(ask->button(QMessageBox::No), Qt::LeftButton);
        QCOMPARE(w->esPhaseIndex(), 12);
        QCOMPARE(w->esPanel()->measurementController()->count(), 1);

        // The picture of the report, read back.
        QVERIFY(w->defaultExportName().startsWith(QStringLiteral("CardiacMRI_1_2_840_1_")));
        const QString png = dir.filePath(QStringLiteral("report.png"));
        QVERIFY(w->exportReportTo(png));
        QImage picture(png);
        QVERIFY(!picture.isNull());
        // The report under a band naming the patient: dark text on white.
        const QSize report = w->reportLabel()->size() * w->reportLabel()->devicePixelRatioF();
        QVERIFY(picture.width() >= report.width());
        const int band = picture.height() - report.height();
        QVERIFY2(band > 10, qPrintable(QString::number(band)));
        int ink = 0;
        for (int y = 0; y < band - 1; ++y)
            for (int x = 0; x < picture.width(); ++x)
                ink += qGray(picture.pixel(x, y)) < 100;
        QVERIFY2(ink > 50, qPrintable(QString::number(ink)));
        QVERIFY(!w->exportReportTo(dir.filePath(QStringLiteral("missing/dir/report.png"))));
    }

    // The apical slice has an epicardial contour and no cavity: its whole area is myocardium (mass =
    // (epicardial - endocardial volume) x 1.05, SCMR post-processing 2020, Schulz-Menger J. et al.,
    // J Cardiovasc Magn Reson 2020;22:19). 8 mm slices 10 mm apart: 1 cm2 = 1 ml. Two rings of
    // 70 / 50 px (1885 px² each) and a cap of 70 px (3848 px²): 7618 px² x 1.05 make 80.0 g on
    // 1 mm² pixels, that times the pixel's area here; dropping the cap gave half.
    void apicalCapCountsInMass()
    {
        const analysis::CardiacSaxStack apex = cardiactest::writeCineStack(dir.filePath(QStringLiteral("apex")), 3, 2);
        auto w = open(apex, {QStringLiteral("M"), 180, 80});
        mark(*w, 0, true);
        mark(*w, 1, false);
        chooseRole(*w, QStringLiteral("Эндокард ЛЖ"));
        for (int i = 0; i < 2; ++i) {
            drawEllipse(w->edPanel(), i, 50);
            drawEllipse(w->esPanel(), i, 36);
        }
        chooseRole(*w, QStringLiteral("Эпикард ЛЖ"));
        for (int i = 0; i < 3; ++i)
            drawEllipse(w->edPanel(), i, 70);
        QTest::mouseClick(button(w.get(), QStringLiteral("Пересчитать")), Qt::LeftButton);
        QVERIFY(w->reportLabel());
        const QString html = w->reportLabel()->text();
        QVERIFY(html.contains(QStringLiteral("ED эндо 2/3, ED эпи 3/3, ES эндо 2/3")));
        QVERIFY2(std::abs(number(html, QStringLiteral("Масса ЛЖ:")) - 80.0 * kPixelMm2) < 1.5, qPrintable(html));
    }

    // A calcium total that is not a number prints «—» and gets no risk category (a NaN total used to
    // fall through every comparison to "выраженный (>400)"; Agatston J Am Coll Cardiol 1990;15:827).
    void calciumTotalNotANumber()
    {
        analysis::CalciumScore score;
        score.lesionCount = 1;
        score.regionCount = 1;
        score.total = std::numeric_limits<double>::quiet_NaN();
        score.score.insert(QStringLiteral("LAD"), score.total);
        score.count.insert(QStringLiteral("LAD"), 1);
        const QString html = coronaryCalciumReportHtml(score);
        QVERIFY2(html.contains(QStringLiteral("(Agatston):</b> —<br><b>Категория риска:</b> —<br>")), qPrintable(html));
        QVERIFY(html.contains(QStringLiteral("<td>1</td><td>—</td>")));
        QVERIFY(!html.contains(QStringLiteral("nan")) && !html.contains(QStringLiteral("выраженный")));
    }

    // A slice without phases gives no panel image; the slices after it keep their own contours.
    void sliceWithoutPhasesKeepsAlignment()
    {
        const analysis::CardiacSaxStack gappy =
            cardiactest::writeCineStack(dir.filePath(QStringLiteral("gappy")), 4, 3, 96, {0});
        auto w = open(gappy, {});
        QCOMPARE(w->sliceImages(), (QList<int>{-1, 0, 1, 2}));
        mark(*w, 0, true);
        mark(*w, 2, false);
        QCOMPARE(w->edPanel()->loadedInstances().size(), 3);
        chooseRole(*w, QStringLiteral("Эндокард ЛЖ"));
        drawEllipse(w->edPanel(), 0, 40);
        drawEllipse(w->esPanel(), 0, 30);
        QTest::mouseClick(button(w.get(), QStringLiteral("Пересчитать")), Qt::LeftButton);
        QVERIFY(w->reportLabel());
        QVERIFY(w->reportLabel()->text().contains(QStringLiteral("ED эндо 1/4, ED эпи 0/4, ES эндо 1/4")));
    }

    // «Сохранить в исследование»: the report's ventricular figures go into the study's measurement
    // report through the viewer's session, each as the report prints it and coded as the cardiac
    // volume or ejection fraction by MR it is, with the ED image it was measured on.
    void resultsGoIntoTheStudysReport()
    {
        namespace mri = cardiacmri;
        const analysis::CardiacSaxStack small = cardiactest::writeCineStack(dir.filePath(QStringLiteral("saved")), 4, 4);
        db::Database database;
        QVERIFY(database.open(dir.filePath(QStringLiteral("saved.db"))));
        QList<dicom::DicomFileSummary> summaries;
        for (const analysis::CardiacSaxSlice& slice : small.slices)
            for (const db::InstanceRow& row : slice.phases)
                summaries << *dicom::DicomFile::readSummary(row.filePath);
        QCOMPARE(database.importFiles(summaries), 16);
        const QString study = database.allStudies().value(0).studyInstanceUid;
        QMainWindow viewer;
        auto* session = new ReadingSession(&database, study, &viewer);
        session->start();
        QTRY_VERIFY(session->loaded());

        auto w = open(small, {QStringLiteral("M"), 180, 80}, &viewer);
        StudyResultsSaver* saver = w->resultsSaver();
        QCOMPARE(saver->session(), session);
        QVERIFY(saver->button()->isVisible());
        QVERIFY(!saver->button()->isEnabled()); // nothing calculated yet
        mark(*w, 0, true);
        mark(*w, 2, false);
        chooseRole(*w, QStringLiteral("Эндокард ЛЖ"));
        for (int i = 0; i < 4; ++i) {
            drawEllipse(w->edPanel(), i, 50);
            drawEllipse(w->esPanel(), i, 36);
        }
        chooseRole(*w, QStringLiteral("Эпикард ЛЖ"));
        for (int i = 0; i < 4; ++i)
            drawEllipse(w->edPanel(), i, 70);
        chooseRole(*w, QStringLiteral("Эндокард ПЖ"));
        for (int i = 0; i < 4; ++i) {
            // Beside the left ventricle, clear of its outlines' edges and grips.
            drawEllipse(w->edPanel(), i, 30, 20, 80);
            drawEllipse(w->esPanel(), i, 20, 20, 80);
        }
        QTest::mouseClick(button(w.get(), QStringLiteral("Пересчитать")), Qt::LeftButton);
        QVERIFY(w->reportLabel());
        const QString html = w->reportLabel()->text();
        QVERIFY2(html.contains(QStringLiteral("Контуры ПЖ размечены:</b> ED эндо 4/4, ES эндо 4/4")), qPrintable(html));
        QVERIFY(saver->button()->isEnabled());

        QSignalSpy saved(session, &ReadingSession::saved);
        QTest::mouseClick(saver->button(), Qt::LeftButton);
        QVERIFY(saved.wait(20000));
        QCOMPARE(saved.first().first().toString(), QString());
        QTRY_COMPARE(w->statusBar()->currentMessage(), QStringLiteral("Результат сохранён в исследование"));

        QList<dicom::reading::MeasurementReport> reports;
        for (const db::SopInstanceRow& row : database.sopInstancesForStudy(study)) {
            dicom::reading::MeasurementReport report;
            if (row.sopClassUid == QLatin1String(dicom::reading::kComprehensive3dSrClass)
                && dicom::reading::readMeasurementReport(row.filePath, &report, nullptr, nullptr))
                reports << report;
        }
        QCOMPARE(reports.size(), 1);
        const QList<dicom::reading::Measurement>& back = reports[0].measurements;
        QCOMPARE(back.size(), 2);
        QCOMPARE(back[0].trackingId, QStringLiteral("Кардио-МРТ: ЛЖ"));
        QCOMPARE(back[0].findingSite.value, QStringLiteral("87878005"));
        QCOMPARE(back[1].trackingId, QStringLiteral("Кардио-МРТ: ПЖ"));
        QCOMPARE(back[1].findingSite.value, QStringLiteral("53085002"));
        QCOMPARE(back[0].image.sopInstanceUid, summaries[0].sopInstanceUid); // slice 1, ED phase 1
        const struct {
            int group;
            const char* code;
            const char* scheme;
            const char* unit;
            const char* label; // as the report prints the figure
        } expected[] = {
            {0, "8821-1", "LN", "ml", "КДО ЛЖ (EDV):"},    {0, "8823-7", "LN", "ml", "КСО ЛЖ (ESV):"},
            {0, "90096001", "SCT", "ml", "УО ЛЖ (SV):"},   {0, "8811-2", "LN", "%", "ФВ ЛЖ (LVEF):"},
            {0, "18087-7", "LN", "g", "Масса ЛЖ:"},        {1, "8822-9", "LN", "ml", "КДО ПЖ (RVEDV):"},
            {1, "8824-5", "LN", "ml", "КСО ПЖ (RVESV):"},  {1, "90096001", "SCT", "ml", "УО ПЖ (RVSV):"},
            {1, "8818-7", "LN", "%", "ФВ ПЖ (RVEF):"},
        };
        int index[2] = {0, 0};
        for (const auto& e : expected) {
            const dicom::reading::Measurement& m = back[e.group];
            const int i = index[e.group]++;
            QVERIFY(i < m.values.size());
            const dicom::reading::NumericValue& v = m.values[i];
            const QString label = QString::fromUtf8(e.label);
            QCOMPARE(v.concept.value, QString::fromLatin1(e.code));
            QCOMPARE(v.concept.scheme, QString::fromLatin1(e.scheme));
            QCOMPARE(v.unit.value, QString::fromLatin1(e.unit));
            QCOMPARE(v.unit.scheme, QStringLiteral("UCUM"));
            QVERIFY2(v.value > 0.0, qPrintable(label));
            QVERIFY2(v.value == number(html, label), qPrintable(label + QStringLiteral(" %1").arg(v.value)));
        }
        QCOMPARE(back[0].values.size(), index[0]);
        QCOMPARE(back[1].values.size(), index[1]);
        QVERIFY(back[0].values[3].concept.sameAs(mri::lvEjectionFractionMr()));

        // New ED panel, contours gone: the saved figures no longer describe what is drawn.
        mark(*w, 1, true);
        QMessageBox* ask = nullptr;
        QTRY_VERIFY((ask = openBox(w.get())));
        QTest::mouseClick(ask->button(QMessageBox::Yes), Qt::LeftButton);
        QTRY_COMPARE(w->edPhaseIndex(), 1);
        QVERIFY(saver->results().isEmpty());
        QVERIFY(!saver->button()->isEnabled());
    }

    // Images without a pixel spacing give areas in pixels counted as 1 mm: the report shows them,
    // and nothing goes into the study.
    void noSpacingSavesNothing()
    {
        analysis::CardiacSaxStack flat = cardiactest::writeCineStack(dir.filePath(QStringLiteral("flat")), 2, 2);
        for (analysis::CardiacSaxSlice& slice : flat.slices)
            for (db::InstanceRow& row : slice.phases)
                row.pixelSpacingX = row.pixelSpacingY = 0.0;
        auto w = open(flat, {QStringLiteral("M"), 180, 80});
        mark(*w, 0, true);
        mark(*w, 1, false);
        chooseRole(*w, QStringLiteral("Эндокард ЛЖ"));
        for (int i = 0; i < 2; ++i) {
            drawEllipse(w->edPanel(), i, 50);
            drawEllipse(w->esPanel(), i, 36);
        }
        QTest::mouseClick(button(w.get(), QStringLiteral("Пересчитать")), Qt::LeftButton);
        QVERIFY(w->reportLabel());
        QVERIFY(number(w->reportLabel()->text(), QStringLiteral("КДО ЛЖ (EDV):")) > 0.0);
        QVERIFY(w->resultsSaver()->results().isEmpty());
        QVERIFY(!w->resultsSaver()->button()->isEnabled());
    }

    // Bad input: an empty stack, no height, weight or sex; nothing marked gives the step-1 message.
    void emptyStackAndDefaults()
    {
        auto w = open(analysis::CardiacSaxStack{}, {QStringLiteral(" o "), 0, 0});
        QCOMPARE(w->patientHeightCm(), 170.0);
        QCOMPARE(w->patientWeightKg(), 70.0);
        QVERIFY(!w->patientFemale());
        QCOMPARE(w->thicknessMm(), 8.0);
        QCOMPARE(w->gapPercentValue(), 25.0);
        QTest::mouseClick(button(w.get(), QStringLiteral("Срез ▶")), Qt::LeftButton);
        QTest::mouseClick(button(w.get(), QStringLiteral("Пересчитать")), Qt::LeftButton);
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = openBox(w.get())));
        QCOMPARE(box->text(), QStringLiteral("Сначала отметьте ED/ES (Шаг 1) и обведите хотя бы часть контуров."));
        box->accept();
    }

    void sexText_data()
    {
        QTest::addColumn<QString>("sex");
        QTest::addColumn<bool>("female");
        QTest::newRow("f") << QStringLiteral(" f") << true;
        QTest::newRow("female") << QStringLiteral("Female ") << true;
        QTest::newRow("Ж") << QStringLiteral("ж") << true;
        QTest::newRow("М") << QStringLiteral("М") << false;
    }
    void sexText()
    {
        QFETCH(QString, sex);
        QFETCH(bool, female);
        auto w = open(stack, {sex, 0, 0});
        QCOMPARE(w->patientFemale(), female);
    }

    // The cine steps at 1000 / rate ms through the reference slice's phases.
    void cinePlays()
    {
        auto w = open(stack, {QStringLiteral("M"), 180, 80});
        QTest::mouseClick(button(w.get(), QStringLiteral("▶ Играть")), Qt::LeftButton);
        QVERIFY(w->cineTimer()->isActive());
        QCOMPARE(w->cineTimer()->interval(), 83);
        const int start = w->referencePanel()->currentSliceIndex();
        QTRY_VERIFY(w->referencePanel()->currentSliceIndex() != start);
        QTest::mouseClick(button(w.get(), QStringLiteral("⏸ Пауза")), Qt::LeftButton);
        QVERIFY(!w->cineTimer()->isActive());
    }
};

QW_TEST_CLASS(TestCardiacWindow)
#include "tst_cardiac_window.moc"
