#include "support/DicomFixtures.h"
#include "ReadingStudy.h"
#include "support/TestMain.h"

#include "dicom/ReadingObjectFiles.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

using namespace dicom::reading;

Q_DECLARE_METATYPE(dicom::reading::PresentationState)

namespace {

ImageRef refOf(const QString& path, int frame = 0)
{
    DcmFileFormat file;
    OFString cls, sop, series;
    if (file.loadFile(path.toLocal8Bit().constData()).good()) {
        file.getDataset()->findAndGetOFString(DCM_SOPClassUID, cls);
        file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sop);
        file.getDataset()->findAndGetOFString(DCM_SeriesInstanceUID, series);
    }
    return {QString::fromLatin1(cls.c_str()), QString::fromLatin1(sop.c_str()), QString::fromLatin1(series.c_str()), frame};
}

// Runs a program to its end (two minutes at most); its standard output, or empty with *why set.
QByteArray run(const QString& program, const QStringList& args, QString* why)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(5000);
        *why = program + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    return p.readAllStandardOutput();
}

QJsonObject reference(const QStringList& args, QString* why)
{
    const QByteArray out = run(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(QW_PS_REFERENCE)} + args, why);
    return QJsonDocument::fromJson(out).object();
}

QList<QPointF> pts(std::initializer_list<QPointF> list) { return QList<QPointF>(list); }

bool near(double a, double b) { return std::abs(a - b) < 1e-4; }
bool near(const QPointF& a, const QPointF& b) { return near(a.x(), b.x()) && near(a.y(), b.y()); }
bool near(const QRectF& a, const QRectF& b) { return near(a.topLeft(), b.topLeft()) && near(a.bottomRight(), b.bottomRight()); }

enum Mutation { MissingReferences, NanCoordinates, DisplayUnitsWithoutArea, TooManyPoints, TruncatedFile, NotAState,
                PresentationLutTable, VoiTableOnly };

} // namespace

// Presentation states written by us and read back, checked by the standard's validator and an
// independent reader; states other tools write; broken states.
class TestPresentationState : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    fixtures::WrittenSeries m_series; // two anisotropic slices, 0.7 mm rows x 0.9 mm columns
    QString m_multiFrame;
    ImageRef m_slice0, m_slice1;

    NewObject objectFor(const QString& source) const
    {
        NewObject o;
        o.studySourcePath = source;
        o.seriesInstanceUid = fixtures::newUid();
        o.sopInstanceUid = fixtures::newUid();
        o.seriesNumber = 900;
        o.contentDateTime = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 250)); // milliseconds rank saves of one second
        o.author = QStringLiteral("Иванов^Иван");
        return o;
    }

    // What a state with its annotations, on the first slice, reads back as.
    PresentationState annotated() const
    {
        PresentationState s;
        s.images = {m_slice0, m_slice1};
        s.layers = {QStringLiteral("TEXT"), QStringLiteral("ARROWS")};
        TextObject boxed{m_slice0, QStringLiteral("Киста 12 мм"), QRectF(QPointF(1.5, 1.5), QPointF(9.5, 4.5)), {}, false,
                         QStringLiteral("TEXT")};
        TextObject anchored{m_slice1, QStringLiteral("Стрелка"), QRectF(), QPointF(6.25, 7.75), true, QStringLiteral("TEXT")};
        s.texts = {boxed, anchored};
        auto graphic = [](GraphicObject::Type type, const ImageRef& image, QList<QPointF> points, bool filled,
                          const QString& layer) {
            GraphicObject g;
            g.type = type;
            g.image = image;
            g.points = points;
            g.filled = filled;
            g.layer = layer;
            return g;
        };
        const QString arrows = QStringLiteral("ARROWS");
        s.graphics = {
            graphic(GraphicObject::Polyline, m_slice0, pts({{3, 3}, {8.5, 7.25}}), false, arrows), // an arrow
            graphic(GraphicObject::Ellipse, m_slice0, pts({{4, 8}, {12, 8}, {8, 6}, {8, 10}}), false, arrows),
            graphic(GraphicObject::Interpolated, m_slice0, pts({{1, 1}, {3, 4.5}, {6, 5}, {9, 3.25}, {11, 9}}), false,
                    arrows),
            graphic(GraphicObject::Circle, m_slice1, pts({{8, 8}, {11, 8}}), true, arrows),
            graphic(GraphicObject::Point, ImageRef(), pts({{5.5, 5.5}}), false, arrows), // on every image
        };
        return s;
    }

    static void compareStates(const PresentationState& got, const PresentationState& want, const QRectF& area)
    {
        QCOMPARE(got.colour, want.colour);
        QCOMPARE(got.images, want.images);
        for (int i = 0; i < got.images.size(); ++i)
            QCOMPARE(got.images[i].seriesInstanceUid, want.images[i].seriesInstanceUid);
        QCOMPARE(got.windowCentre.has_value(), !want.colour && want.windowCentre.has_value());
        if (got.windowCentre) {
            QCOMPARE(*got.windowCentre, *want.windowCentre);
            QCOMPARE(*got.windowWidth, *want.windowWidth);
        }
        QCOMPARE(got.inverted, want.inverted && !want.colour);
        QCOMPARE(got.rotationDegrees, want.rotationDegrees);
        QCOMPARE(got.flipHorizontal, want.flipHorizontal);
        QCOMPARE(got.displayedArea, area);
        QVERIFY(near(got.magnification, want.magnification));
        // The pixel size comes from the images even though the state did not say it.
        QVERIFY2(near(got.pixelRowSpacing, 0.7) && near(got.pixelColumnSpacing, 0.9),
                 qPrintable(QStringLiteral("%1 x %2").arg(got.pixelRowSpacing).arg(got.pixelColumnSpacing)));
        QVERIFY(!got.pixelAspectOnly);
        QStringList layers = want.layers;
        if (layers.isEmpty())
            layers << QStringLiteral("ANNOTATION");
        QCOMPARE(got.layers, layers);
        QCOMPARE(got.shutter.rectangle, want.shutter.rectangle);
        QCOMPARE(got.shutter.circleCentre, want.shutter.circleCentre);
        QCOMPARE(got.shutter.circleRadius, want.shutter.circleRadius);
        QCOMPARE(got.shutter.polygon, want.shutter.polygon);
        QCOMPARE(got.shutter.shutterPresentationValue, want.shutter.shutterPresentationValue);
        QCOMPARE(got.graphics.size(), want.graphics.size());
        for (const GraphicObject& w : want.graphics) {
            const auto g = std::find_if(got.graphics.begin(), got.graphics.end(), [&](const GraphicObject& o) {
                return o.type == w.type && o.image == w.image && o.points == w.points;
            });
            QVERIFY2(g != got.graphics.end(), "a graphic object was not read back");
            QCOMPARE(g->image.seriesInstanceUid, w.image.seriesInstanceUid);
            QCOMPARE(g->filled, w.filled);
            QCOMPARE(g->layer, w.layer);
        }
        QCOMPARE(got.texts.size(), want.texts.size());
        for (const TextObject& w : want.texts) {
            const auto t = std::find_if(got.texts.begin(), got.texts.end(),
                                        [&](const TextObject& o) { return o.text == w.text && o.image == w.image; });
            QVERIFY2(t != got.texts.end(), qPrintable(w.text));
            QCOMPARE(t->box, w.box);
            QCOMPARE(t->anchor, w.anchor);
            QCOMPARE(t->anchorShown, w.anchorShown);
            QCOMPARE(t->layer, w.layer);
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        fixtures::SeriesPlan plan;
        plan.slices = 2;
        plan.rows = 12;
        plan.columns = 16;
        m_series = fixtures::writeSeries(m_dir.filePath(QStringLiteral("ct")), plan);
        QCOMPARE(m_series.files.size(), 2);
        m_slice0 = refOf(m_series.files[0]);
        m_slice1 = refOf(m_series.files[1]);
        fixtures::SeriesPlan mf = plan;
        mf.slices = 4;
        mf.studyUid = m_series.studyUid;
        m_multiFrame = fixtures::writeMultiFrame(m_dir.filePath(QStringLiteral("mf.dcm")), mf, true);
        QVERIFY(!m_multiFrame.isEmpty());
    }

    void roundTrip_data()
    {
        QTest::addColumn<PresentationState>("state");
        QTest::addColumn<bool>("multiFrame");
        const QString m = QStringLiteral("ARROWS");

        PresentationState window;
        window.images = {m_slice0, m_slice1};
        window.header.label = QStringLiteral("Brain window");
        window.header.description = QStringLiteral("Окно мозга");
        window.windowCentre = 40;
        window.windowWidth = 80;
        QTest::newRow("window") << window << false;

        PresentationState turned = window;
        turned.windowCentre.reset();
        turned.windowWidth.reset();
        turned.inverted = true;
        turned.rotationDegrees = 90;
        turned.flipHorizontal = true;
        QTest::newRow("inverted, turned 90 and flipped") << turned << false;

        PresentationState area = window;
        area.displayedArea = QRectF(QPointF(2, 1), QPointF(14, 11));
        area.magnification = 2.5;
        area.rotationDegrees = 270; // the corners are named as the screen shows them
        QTest::newRow("displayed area on 0.7 x 0.9 mm pixels, magnified, turned 270") << area << false;

        PresentationState shutters = window;
        shutters.displayedArea = QRectF(QPointF(0, 2), QPointF(16, 10)); // scale to fit
        shutters.shutter.rectangle = QRectF(QPointF(2, 1), QPointF(14, 11));
        shutters.shutter.circleCentre = QPointF(8.5, 6.5);
        shutters.shutter.circleRadius = 5;
        shutters.shutter.shutterPresentationValue = 32768;
        QTest::newRow("rectangular and circular shutters") << shutters << false;

        PresentationState notes = annotated();
        notes.windowCentre = -600;
        notes.windowWidth = 1500;
        QTest::newRow("texts, arrow, ellipse, curve, circle, point") << notes << false;

        PresentationState frames;
        const ImageRef f2 = refOf(m_multiFrame, 2), f3 = refOf(m_multiFrame, 3);
        frames.images = {f2, f3};
        frames.layers = {m};
        GraphicObject line;
        line.image = f3;
        line.points = pts({{2, 2}, {10, 11}});
        line.layer = m;
        frames.graphics = {line};
        frames.texts = {TextObject{f2, QStringLiteral("Кадр 2"), QRectF(1, 1, 6, 2), QPointF(3, 9), false, m}};
        QTest::newRow("frames of a multi-frame image") << frames << true;

        PresentationState colour = annotated();
        colour.colour = true;
        colour.windowCentre = 40; // a colour state has no window: not written
        colour.windowWidth = 80;
        colour.inverted = true;   // nor an inversion
        colour.rotationDegrees = 180;
        colour.shutter.polygon = pts({{2.5, 1.5}, {12.5, 1.5}, {7.5, 10.5}});
        colour.shutter.shutterPresentationValue = 65535;
        QTest::newRow("colour, turned 180, polygonal shutter") << colour << false;
    }

    void roundTrip()
    {
        QFETCH(PresentationState, state);
        QFETCH(bool, multiFrame);
        const QString path = m_dir.filePath(QStringLiteral("ps_%1.dcm").arg(QTest::currentDataTag()).replace(' ', '_'));
        const NewObject object = objectFor(multiFrame ? m_multiFrame : m_series.files[0]);
        QString error;
        dicom::DicomFileSummary summary;
        QVERIFY2(writePresentationState(state, object, path, &error, &summary), qPrintable(error));
        // What the writer says of the file is what the archive would read in it.
        const QStringList differences = readingtest::summaryDifferences(summary, path);
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));

        PresentationState read;
        QStringList problems;
        QVERIFY2(readPresentationState(path, &read, &problems, &error), qPrintable(error));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        const QRectF area = state.displayedArea.isEmpty() ? QRectF(0, 0, 16, 12) : state.displayedArea;
        compareStates(read, state, area);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(read.header.sopClassUid, QString::fromLatin1(state.colour ? kColourPsClass : kGrayscalePsClass));
        QCOMPARE(read.header.sopInstanceUid, object.sopInstanceUid);
        QCOMPARE(read.header.author, object.author);
        QCOMPARE(read.header.contentDateTime, object.contentDateTime);
        QCOMPARE(read.header.label, state.header.label.isEmpty() ? QStringLiteral("READING") : QStringLiteral("BRAIN_WINDOW"));
        QCOMPARE(read.header.description, state.header.description);

        // The standard's validator finds no error (warnings are allowed).
        const QStringList errors = readingtest::dciodvfyErrors(path);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));

        // An independent reader sees the same state.
        const QJsonObject ref = reference({QStringLiteral("read"), path}, &error);
        QVERIFY2(!ref.isEmpty(), qPrintable(error));
        QCOMPARE(ref[QStringLiteral("modality")].toString(), QStringLiteral("PR"));
        QCOMPARE(ref[QStringLiteral("rotation")].toInt(), state.rotationDegrees);
        QCOMPARE(ref[QStringLiteral("flip")].toString(), QString::fromLatin1(state.flipHorizontal ? "Y" : "N"));
        QCOMPARE(ref[QStringLiteral("lutShape")].toString(),
                 state.colour ? QString() : QString::fromLatin1(state.inverted ? "INVERSE" : "IDENTITY"));
        QCOMPARE(ref[QStringLiteral("iccProfileBytes")].toInt() > 0, state.colour);
        const QJsonArray areas = ref[QStringLiteral("areas")].toArray();
        QCOMPARE(areas.size(), 1);
        const QJsonObject a = areas[0].toObject();
        // The corners are the pixels at the screen's corners (the validator checks them against the
        // rotation and flip); together they span the area.
        const QJsonArray tl = a[QStringLiteral("tlhc")].toArray(), br = a[QStringLiteral("brhc")].toArray();
        QCOMPARE(std::min(tl[0].toInt(), br[0].toInt()), int(area.left()) + 1);
        QCOMPARE(std::min(tl[1].toInt(), br[1].toInt()), int(area.top()) + 1);
        QCOMPARE(std::max(tl[0].toInt(), br[0].toInt()), int(area.right()));
        QCOMPARE(std::max(tl[1].toInt(), br[1].toInt()), int(area.bottom()));
        QCOMPARE(a[QStringLiteral("mode")].toString(), QString::fromLatin1(state.magnification > 0 ? "MAGNIFY" : "SCALE TO FIT"));
        QCOMPARE(a[QStringLiteral("spacing")].toArray(), (QJsonArray{0.7, 0.9}));
        QCOMPARE(ref[QStringLiteral("graphics")].toArray().size(), state.graphics.size());
        QCOMPARE(ref[QStringLiteral("texts")].toArray().size(), state.texts.size());
        int referenced = 0;
        for (const QJsonValue& s : ref[QStringLiteral("series")].toArray())
            for (const QJsonValue& i : s.toObject()[QStringLiteral("images")].toArray())
                referenced += std::max<int>(1, int(i.toObject()[QStringLiteral("frames")].toArray().size()));
        QCOMPARE(referenced, state.images.size());
        static const char* const types[] = {"POINT", "POLYLINE", "INTERPOLATED", "CIRCLE", "ELLIPSE"};
        for (const QJsonValue& v : ref[QStringLiteral("graphics")].toArray()) {
            const QJsonObject g = v.toObject();
            QCOMPARE(g[QStringLiteral("units")].toString(), QStringLiteral("PIXEL"));
            QList<QPointF> points;
            for (const QJsonValue& p : g[QStringLiteral("points")].toArray())
                points << QPointF(p.toArray()[0].toDouble(), p.toArray()[1].toDouble());
            QCOMPARE(g[QStringLiteral("count")].toInt(), points.size());
            const bool written = std::any_of(state.graphics.begin(), state.graphics.end(), [&](const GraphicObject& o) {
                return g[QStringLiteral("type")].toString() == QLatin1String(types[o.type]) && o.points == points;
            });
            QVERIFY2(written, qPrintable(QJsonDocument(g).toJson()));
        }
        for (const QJsonValue& v : ref[QStringLiteral("texts")].toArray()) {
            const QJsonObject t = v.toObject();
            const auto ours = std::find_if(state.texts.begin(), state.texts.end(), [&](const TextObject& o) {
                return o.text == t[QStringLiteral("text")].toString();
            });
            QVERIFY(ours != state.texts.end());
            const QJsonArray box = t[QStringLiteral("box")].toArray();
            if (ours->box.isEmpty())
                QVERIFY(box.isEmpty());
            else
                QCOMPARE(box, (QJsonArray{ours->box.left(), ours->box.top(), ours->box.right(), ours->box.bottom()}));
            QCOMPARE(t[QStringLiteral("anchorShown")].toString(),
                     ours->anchor ? QString::fromLatin1(ours->anchorShown ? "Y" : "N") : QString());
        }
    }

    // The state's Laterality is its images' side (Laterality, else Image Laterality when it names
    // one side); without a side it is empty (unknown), which dciodvfy may remark on but never
    // takes for an error.
    void laterality_data()
    {
        QTest::addColumn<QString>("series");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("written");
        QTest::newRow("series side") << "L" << "" << "L";
        QTest::newRow("image side") << "" << "R" << "R";
        QTest::newRow("both sides of the image") << "" << "B" << "";
        QTest::newRow("no side") << "" << "" << "";
    }

    void laterality()
    {
        QFETCH(QString, series);
        QFETCH(QString, image);
        QFETCH(QString, written);
        fixtures::SeriesPlan plan;
        plan.slices = 1;
        plan.customize = [&](DcmDataset& ds, int) {
            if (!series.isEmpty())
                ds.putAndInsertString(DCM_Laterality, series.toLatin1().constData());
            if (!image.isEmpty())
                ds.putAndInsertString(DCM_ImageLaterality, image.toLatin1().constData());
        };
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        const fixtures::WrittenSeries source = fixtures::writeSeries(m_dir.filePath(QStringLiteral("side_") + tag), plan);
        PresentationState state;
        state.images = {refOf(source.files.first())};
        const QString path = m_dir.filePath(QStringLiteral("side_%1.dcm").arg(tag));
        QString error;
        QVERIFY2(writePresentationState(state, objectFor(source.files.first()), path, &error), qPrintable(error));
        DcmFileFormat file;
        QVERIFY(file.loadFile(path.toLocal8Bit().constData()).good());
        OFString side;
        const bool present = file.getDataset()->tagExists(DCM_Laterality);
        file.getDataset()->findAndGetOFString(DCM_Laterality, side);
        QVERIFY(present);
        QCOMPARE(QString::fromLatin1(side.c_str()), written);
        const readingtest::ToolRun check = readingtest::runTool(QStringLiteral("/usr/bin/dciodvfy"), {path});
        QVERIFY(check.exitCode >= 0);
        for (const QByteArray& line : (check.out + check.err).split('\n'))
            QVERIFY2(!line.contains("Laterality") || line.contains("Image Laterality")
                         || (written.isEmpty() && line.startsWith("Warning")),
                     line.constData());
    }

    // What cannot be written is refused with the reason, and no file is left.
    void refusedStates_data()
    {
        QTest::addColumn<PresentationState>("state");
        QTest::addColumn<QString>("reason");
        PresentationState none;
        QTest::newRow("no images") << none << QStringLiteral("ни одного снимка");
        PresentationState circle = annotated();
        circle.graphics[3].points.removeLast();
        QTest::newRow("circle of one point") << circle << QStringLiteral("CIRCLE");
        PresentationState loose = annotated();
        loose.texts[1].anchor.reset();
        QTest::newRow("text without box or anchor") << loose << QStringLiteral("Стрелка");
        PresentationState turned = annotated();
        turned.rotationDegrees = 45;
        QTest::newRow("turned 45 degrees") << turned << QStringLiteral("45");
    }

    void refusedStates()
    {
        QFETCH(PresentationState, state);
        QFETCH(QString, reason);
        const QString path = m_dir.filePath(QStringLiteral("refused.dcm"));
        QString error;
        QVERIFY(!writePresentationState(state, objectFor(m_series.files[0]), path, &error));
        QVERIFY2(error.contains(reason) && error.contains(path), qPrintable(error));
        QVERIFY(!QFile::exists(path));
    }

    // A state as another tool lays it out: every VOI and displayed-area item names its images, the
    // first VOI item is for another image, a text is placed in DISPLAY units.
    void otherToolsState()
    {
        const QString path = m_dir.filePath(QStringLiteral("reference.dcm"));
        QString error;
        const QJsonObject want = reference({QStringLiteral("write"), path, m_series.files[0], m_series.files[1]}, &error);
        QVERIFY2(!want.isEmpty(), qPrintable(error));

        PresentationState got;
        QStringList problems;
        QVERIFY2(readPresentationState(path, &got, &problems, &error), qPrintable(error));
        QCOMPARE(got.header.sopInstanceUid, want[QStringLiteral("sopInstanceUid")].toString());
        QCOMPARE(got.header.label, want[QStringLiteral("label")].toString());
        QCOMPARE(got.header.author, want[QStringLiteral("author")].toString());
        QCOMPARE(got.images, (QList<ImageRef>{m_slice0, m_slice1}));
        QCOMPARE(got.images[1].seriesInstanceUid, m_series.seriesUid);
        QCOMPARE(got.windowCentre.value_or(0), want[QStringLiteral("windowCentre")].toDouble());
        QCOMPARE(got.windowWidth.value_or(0), want[QStringLiteral("windowWidth")].toDouble());
        QCOMPARE(problems, QStringList{QStringLiteral("окон для других снимков не применено: 1")});
        QCOMPARE(got.inverted, want[QStringLiteral("inverted")].toBool());
        const QJsonArray area = want[QStringLiteral("displayedArea")].toArray();
        QCOMPARE(got.displayedArea, QRectF(QPointF(area[0].toDouble(), area[1].toDouble()),
                                           QPointF(area[2].toDouble(), area[3].toDouble())));
        QCOMPARE(got.magnification, 0.0);
        QVERIFY(near(got.pixelRowSpacing, 0.7) && near(got.pixelColumnSpacing, 0.9));
        QCOMPARE(got.layers, QStringList{QStringLiteral("MEASUREMENTS")});

        const QJsonObject text = want[QStringLiteral("text")].toObject();
        QCOMPARE(got.texts.size(), 1);
        const QJsonArray box = text[QStringLiteral("box")].toArray();
        QVERIFY2(near(got.texts[0].box, QRectF(QPointF(box[0].toDouble(), box[1].toDouble()),
                                               QPointF(box[2].toDouble(), box[3].toDouble()))),
                 "the DISPLAY box is not where the displayed area puts it");
        QCOMPARE(got.texts[0].text, text[QStringLiteral("value")].toString());
        QCOMPARE(got.texts[0].image, m_slice0);
        QCOMPARE(got.texts[0].layer, QStringLiteral("MEASUREMENTS"));
        QVERIFY(!got.texts[0].anchor);

        QCOMPARE(got.graphics.size(), 1);
        QCOMPARE(got.graphics[0].type, GraphicObject::Polyline);
        QCOMPARE(got.graphics[0].image, m_slice0);
        QList<QPointF> points;
        for (const QJsonValue& p : want[QStringLiteral("polyline")].toObject()[QStringLiteral("points")].toArray())
            points << QPointF(p.toArray()[0].toDouble(), p.toArray()[1].toDouble());
        QCOMPARE(got.graphics[0].points, points);
    }

    void brokenStates_data()
    {
        QTest::addColumn<int>("mutation");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("graphics");
        QTest::addColumn<int>("texts");
        QTest::addColumn<QString>("problem"); // a part of one problem, or of the error

        // The annotated state has 5 graphics and 2 texts.
        QTest::newRow("missing references") << int(MissingReferences) << true << 5 << 2 << QStringLiteral("ни одного снимка");
        QTest::newRow("NaN coordinates") << int(NanCoordinates) << true << 4 << 1 << QStringLiteral("не числа");
        QTest::newRow("DISPLAY units without displayed area")
            << int(DisplayUnitsWithoutArea) << true << 4 << 1 << QStringLiteral("без области показа");
        QTest::newRow("100,000 points") << int(TooManyPoints) << true << 4 << 2 << QStringLiteral("100000 точек");
        QTest::newRow("presentation LUT table") << int(PresentationLutTable) << true << 5 << 2 << QStringLiteral("Presentation LUT");
        QTest::newRow("VOI LUT table without window") << int(VoiTableOnly) << true << 5 << 2 << QStringLiteral("VOI LUT");
        QTest::newRow("truncated file") << int(TruncatedFile) << false << 0 << 0 << QStringLiteral("ps_broken");
        QTest::newRow("an image, not a state") << int(NotAState) << false << 0 << 0 << QStringLiteral("не является");
    }

    void brokenStates()
    {
        QFETCH(int, mutation);
        QFETCH(bool, readable);
        QFETCH(int, graphics);
        QFETCH(int, texts);
        QFETCH(QString, problem);
        QString path = m_dir.filePath(QStringLiteral("ps_broken.dcm"));
        QString error;
        QVERIFY2(writePresentationState(annotated(), objectFor(m_series.files[0]), path, &error), qPrintable(error));

        DcmFileFormat file;
        QVERIFY(file.loadFile(path.toLocal8Bit().constData()).good());
        DcmDataset& ds = *file.getDataset();
        DcmItem* annotation = nullptr;
        ds.findAndGetSequenceItem(DCM_GraphicAnnotationSequence, annotation, 3); // slice 0, layer TEXT: the boxed text
        DcmItem* arrows = nullptr;
        ds.findAndGetSequenceItem(DCM_GraphicAnnotationSequence, arrows, 0); // slice 0, layer ARROWS: the arrow first
        QVERIFY(annotation && arrows);
        DcmItem* graphic = nullptr;
        DcmItem* text = nullptr;
        arrows->findAndGetSequenceItem(DCM_GraphicObjectSequence, graphic, 0);
        annotation->findAndGetSequenceItem(DCM_TextObjectSequence, text, 0);
        QVERIFY(graphic && text);
        switch (Mutation(mutation)) {
        case MissingReferences: ds.findAndDeleteElement(DCM_ReferencedSeriesSequence); break;
        case NanCoordinates: {
            const Float32 nan[4] = {std::numeric_limits<Float32>::quiet_NaN(), 1, 2, std::numeric_limits<Float32>::infinity()};
            graphic->putAndInsertFloat32Array(DCM_GraphicData, nan, 4);
            const Float32 corner[2] = {std::numeric_limits<Float32>::quiet_NaN(), 3};
            text->putAndInsertFloat32Array(DCM_BoundingBoxTopLeftHandCorner, corner, 2);
            break;
        }
        case DisplayUnitsWithoutArea:
            ds.findAndDeleteElement(DCM_DisplayedAreaSelectionSequence);
            graphic->putAndInsertString(DCM_GraphicAnnotationUnits, "DISPLAY");
            text->putAndInsertString(DCM_BoundingBoxAnnotationUnits, "DISPLAY");
            break;
        case TooManyPoints: {
            std::vector<Float32> many(200000, 1.0f);
            graphic->putAndInsertFloat32Array(DCM_GraphicData, many.data(), static_cast<unsigned long>(many.size()));
            graphic->putAndInsertUint16(DCM_NumberOfGraphicPoints, 65535);
            break;
        }
        case PresentationLutTable: {
            DcmItem* lut = nullptr;
            ds.findOrCreateSequenceItem(DCM_PresentationLUTSequence, lut, -2);
            lut->putAndInsertString(DCM_LUTDescriptor, "2\\0\\8");
            const Uint16 data[2] = {0, 255};
            lut->putAndInsertUint16Array(DCM_LUTData, data, 2);
            ds.findAndDeleteElement(DCM_PresentationLUTShape);
            break;
        }
        case VoiTableOnly: {
            DcmItem* voi = nullptr;
            ds.findOrCreateSequenceItem(DCM_SoftcopyVOILUTSequence, voi, -2);
            DcmItem* lut = nullptr;
            voi->findOrCreateSequenceItem(DCM_VOILUTSequence, lut, -2);
            lut->putAndInsertString(DCM_LUTDescriptor, "2\\0\\8");
            break;
        }
        case TruncatedFile: break;
        case NotAState: path = m_series.files[0]; break;
        }
        if (mutation != NotAState)
            // 100,000 points of Graphic Data outgrow an explicit VR length: such files are implicit.
            QVERIFY(file.saveFile(path.toLocal8Bit().constData(),
                                  mutation == TooManyPoints ? EXS_LittleEndianImplicit : EXS_LittleEndianExplicit)
                        .good());
        if (mutation == TruncatedFile) {
            QFile f(path);
            QVERIFY(f.resize(f.size() / 2));
        }

        PresentationState state;
        QStringList problems;
        const bool ok = readPresentationState(path, &state, &problems, &error);
        QCOMPARE(ok, readable);
        if (!ok) {
            QVERIFY2(error.contains(problem), qPrintable(error));
            return;
        }
        QVERIFY2(!problems.filter(problem).isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        QCOMPARE(state.graphics.size(), graphics);
        QCOMPARE(state.texts.size(), texts);
        if (mutation == MissingReferences)
            QVERIFY(state.images.isEmpty());
        if (mutation == PresentationLutTable)
            QVERIFY(!state.inverted);
        if (mutation == VoiTableOnly)
            QVERIFY(!state.windowCentre);
    }
};

QW_TEST_CLASS(TestPresentationState)
#include "tst_presentation_state.moc"
