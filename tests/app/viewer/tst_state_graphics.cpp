// A presentation state another program wrote (DCMTK's presentation state API): its shutter and its
// graphics (point, line, circle, ellipse, curve, text) are drawn with the state, as the state has
// them, never as the reader's measurements; they go when «без состояния» is chosen; a save keeps
// them in the state while it is shown and writes none of them into the measurement report.
#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "dicom/ReadingObjectFiles.h"
#include "viewer/ReadingSession.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementController.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmpstat/dvpsgr.h>
#include <dcmtk/dcmpstat/dvpstat.h>
#include <dcmtk/dcmpstat/dvpstx.h>

#include <QGraphicsPathItem>
#include <QSignalSpy>
#include <QTest>

namespace reading = dicom::reading;

namespace {

// DCMTK's state of one image: a rectangular shutter and, on that image only, one graphic of each
// type and a text. False when the toolkit refuses a step.
bool writeDcmtkState(const QString& image, const QString& out)
{
    auto* source = new DcmFileFormat;
    if (source->loadFile(image.toLocal8Bit().constData()).bad())
        return false;
    DVPresentationState state;
    if (state.createFromImage(*source->getDataset()).bad() || state.attachImage(source, OFTrue).bad())
        return false;
    if (state.setRectShutter(3, 14, 2, 15).bad() || state.addGraphicLayer("FINDINGS").bad())
        return false;
    const size_t layer = state.getNumberOfGraphicLayers() - 1;
    struct Shape {
        DVPSGraphicType type;
        std::vector<Float32> data;
    };
    const std::vector<Shape> shapes{
        {DVPST_point, {4.5f, 5.5f}},
        {DVPST_polyline, {2.f, 3.f, 12.f, 9.f}},
        {DVPST_circle, {8.f, 8.f, 8.f, 12.f}},
        {DVPST_ellipse, {3.f, 8.f, 13.f, 8.f, 8.f, 6.f, 8.f, 10.f}},
        {DVPST_interpolated, {2.f, 12.f, 6.f, 10.f, 10.f, 13.f, 14.f, 11.f}},
    };
    for (const Shape& s : shapes) {
        DVPSGraphicObject* g = state.addGraphicObject(layer, DVPSB_currentImage);
        if (!g || g->setData(s.data.size() / 2, s.data.data(), DVPSA_pixels).bad() || g->setGraphicType(s.type).bad())
            return false;
    }
    DVPSTextObject* text = state.addTextObject(layer, DVPSB_currentImage);
    if (!text || text->setText("Finding").bad() || text->setAnchorPoint(6.0, 4.0, DVPSA_pixels, OFFalse).bad())
        return false;
    DcmFileFormat file;
    return state.write(*file.getDataset(), OFTrue).good()
           && file.saveFile(out.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good();
}

bool saveAndWait(ViewerWindow& w)
{
    QSignalSpy saved(w.readingSession(), &ReadingSession::saved);
    if (!w.readingSession()->save())
        return false;
    return saved.wait(20000) && saved.first().first().toString().isEmpty();
}

} // namespace

class TestStateGraphics : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    void stateGraphicsStayTheStates()
    {
        viewertest::Archive archive;
        const QString study = fixtures::newUid();
        const QString series = archive.add(viewertest::axialPlan(study, 3, QStringLiteral("Axial")));
        const QString image = archive.lastFiles.at(1);
        const QString dcmtk = archive.dir.filePath(QStringLiteral("dcmtk_ps.dcm"));
        QVERIFY(writeDcmtkState(image, dcmtk));
        QCOMPARE(archive.importFiles({dcmtk}), 1);
        auto objects = [&](const char* sopClass) {
            QList<db::SopInstanceRow> out;
            for (const db::SopInstanceRow& row : archive.database.sopInstancesForStudy(study))
                if (row.sopClassUid == QLatin1String(sopClass))
                    out << row;
            return out;
        };

        ViewerWindow w(&archive.database, study, series);
        w.resize(1200, 800);
        w.show();
        QVERIFY(viewertest::opened(w));
        QVERIFY(QTest::qWaitFor([&] { return w.readingSession()->loaded(); }, 10000));
        ImageViewportWidget* panel = w.panel(0);
        MeasurementController* engine = panel->measurementController();
        QTRY_VERIFY(panel->shutterItem());
        panel->showSlice(1);

        // Drawn as the state's: five graphics and a text on their image, none a measurement.
        QTRY_COMPARE(panel->stateGraphics().graphics().size(), 5);
        QCOMPARE(panel->stateGraphics().texts().size(), 1);
        QCOMPARE(engine->count(), 0);
        QCOMPARE(panel->stateGraphics().shownItems().size(), 6);
        QVERIFY(panel->shutterItem()->path().contains(QPointF(1, 1)));
        QVERIFY(!panel->shutterItem()->path().contains(QPointF(8, 8)));
        panel->showSlice(0);
        QCOMPARE(panel->stateGraphics().shownItems().size(), 0); // another image's
        panel->showSlice(1);

        // Saved while shown: the state keeps its shutter and graphics, the report gets nothing.
        panel->setInverted(true);
        QVERIFY(saveAndWait(w));
        QVERIFY(objects(reading::kComprehensive3dSrClass).isEmpty());
        QList<db::SopInstanceRow> states = objects(reading::kGrayscalePsClass);
        QCOMPARE(states.size(), 2);
        reading::PresentationState ours;
        for (const db::SopInstanceRow& row : states) {
            reading::PresentationState s;
            QVERIFY(reading::readPresentationState(row.filePath, &s, nullptr, nullptr));
            if (s.header.ownProgram)
                ours = s;
        }
        QVERIFY(ours.shutter.rectangle);
        QCOMPARE(*ours.shutter.rectangle, QRectF(QPointF(2, 1), QPointF(14, 15)));
        QCOMPARE(ours.graphics.size(), 5);
        QList<int> types;
        for (const reading::GraphicObject& g : ours.graphics)
            types << int(g.type);
        std::sort(types.begin(), types.end());
        QCOMPARE(types, (QList<int>{reading::GraphicObject::Point, reading::GraphicObject::Polyline,
                                    reading::GraphicObject::Interpolated, reading::GraphicObject::Circle,
                                    reading::GraphicObject::Ellipse}));
        QCOMPARE(ours.texts.size(), 1);
        QCOMPARE(ours.texts.first().text, QStringLiteral("Finding"));

        // Without a state nothing of it is drawn, and the next save writes no measurement.
        w.readingSession()->chooseState(panel, -1);
        QVERIFY(!panel->shutterItem());
        QVERIFY(panel->stateGraphics().graphics().isEmpty());
        QVERIFY(panel->stateGraphics().shownItems().isEmpty());
        QCOMPARE(engine->count(), 0);
        panel->setInverted(false);
        QVERIFY(saveAndWait(w));
        for (const db::SopInstanceRow& row : objects(reading::kComprehensive3dSrClass)) {
            reading::MeasurementReport report;
            QVERIFY(reading::readMeasurementReport(row.filePath, &report, nullptr, nullptr));
            QVERIFY(report.measurements.isEmpty());
        }
        for (const db::SopInstanceRow& row : objects(reading::kGrayscalePsClass)) {
            reading::PresentationState s;
            QVERIFY(reading::readPresentationState(row.filePath, &s, nullptr, nullptr));
            if (s.header.ownProgram && s.header.sopInstanceUid != ours.header.sopInstanceUid) {
                QVERIFY(s.graphics.isEmpty());
                QVERIFY(!s.shutter.rectangle);
            }
        }
    }
};

QW_TEST_CLASS(TestStateGraphics)
#include "tst_state_graphics.moc"
