// The virtual-endoscopy window on fixture DICOM series of synthetic lumens: its path, the
// reference panel, navigation, findings, the fly-through video, wall coverage and cleansing.
#include "support/ImageDifference.h"
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/SyntheticAirways.h"
#include "support/TestMain.h"

#include "analysis/EndoscopyFlight.h"
#include "analysis/TaggedFluidCleansing.h"
#include "render/FusionRenderer.h"
#include "vrt3d/GlVolumeRenderWidget.h"
#include "vrt3d/EndoscopyReferencePanel.h"
#include "vrt3d/EndoscopyVideo.h"
#include "vrt3d/EndoscopyWindow.h"
#include "widgets/CommentInputDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QListWidget>
#include <QStandardPaths>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <map>

using namespace testsupport;

namespace {

// Patient mm of a point given in the volume's own axes (voxel index x spacing) when its rows and
// columns are turned by `turnDeg` about the patient's z axis.
std::array<double, 3> turned(const std::array<double, 3>& p, double turnDeg)
{
    const double c = std::cos(qDegreesToRadians(turnDeg)), s = std::sin(qDegreesToRadians(turnDeg));
    return {c * p[0] - s * p[1], s * p[0] + c * p[1], p[2]};
}

// The volume written as a CT series; patient mm = voxel index x spacing, as the fixtures say,
// turned about z by `turnDeg`.
QList<db::InstanceRow> writeVolume(const QString& dir, const render::MprVolume& v, bool geometry = true,
                                   double turnDeg = 0)
{
    fixtures::SeriesPlan plan = testsupport::seriesPlanOf(v);
    plan.writeGeometry = geometry;
    const std::array<double, 3> row = turned({1, 0, 0}, turnDeg), column = turned({0, 1, 0}, turnDeg);
    plan.rowDir = {row[0], row[1], row[2]};
    plan.colDir = {column[0], column[1], column[2]};
    return archiveRows(fixtures::writeSeries(dir, plan).files);
}

// A 4 mm air tube along x at y = 20, z = 15 mm, in 0.6 x 0.8 mm pixels.
render::MprVolume unequalPixelTube()
{
    render::MprVolume v = makeHuVolume(80, 50, 30, {0.6, 0.8, 1.0}, kAirHu);
    paintBox(v, {3, 3, 0}, {45, 37, 29}, kTissueHu);
    paintCapsule(v, {10, 20, 15}, {40, 20, 15}, 4.0, kAirHu);
    return v;
}

struct Opened {
    QTemporaryDir dir;
    QList<db::InstanceRow> rows;
    EndoscopyWindow* window = nullptr;
};

// Opens the window on the volume with a seed in patient mm and waits for its first path.
bool open(Opened& o, const render::MprVolume& v, const std::array<double, 3>& seed, bool geometry = true,
          const QString& title = QStringLiteral("Тест"), bool expectPath = true, double turnDeg = 0)
{
    o.rows = writeVolume(o.dir.path(), v, geometry, turnDeg);
    if (o.rows.size() != v.depth)
        return false;
    o.window = new EndoscopyWindow(o.rows, seed, 40, 400, title);
    QSignalSpy built(o.window, &EndoscopyWindow::pathBuildFinished);
    QSignalSpy volumes(o.window, &EndoscopyWindow::volumesReady);
    o.window->show();
    if (!QTest::qWaitFor([&] { return !built.isEmpty() || (!volumes.isEmpty() && !volumes.first().first().toBool()); },
                         60000))
        return false;
    return !expectPath || (!built.isEmpty() && built.first().first().toBool());
}

bool rebuildAndWait(EndoscopyWindow* w, const std::function<void()>& start)
{
    QSignalSpy built(w, &EndoscopyWindow::pathBuildFinished);
    start();
    return built.wait(60000) && built.first().first().toBool();
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Answers the comment dialog that a capture or an edit has just opened.
void answerComment(QWidget* window, const QString& text)
{
    auto* dialog = window->findChild<CommentInputDialog*>();
    QVERIFY(dialog);
    dialog->findChild<QLineEdit*>()->setText(text);
    dialog->accept();
    QApplication::processEvents();
}

QCheckBox* cleansingBox(EndoscopyWindow* w)
{
    for (QCheckBox* b : w->findChildren<QCheckBox*>())
        if (b->text() == QStringLiteral("Электронная очистка"))
            return b;
    return nullptr;
}

// A 4.5 mm air tube turned off all three axes, from (12, 16, 12) to (50, 46, 38) mm, in tissue;
// 0.7 mm columns, 0.9 mm rows, 1.25 mm slices.
const std::array<double, 3> kObliqueA{12, 16, 12}, kObliqueB{50, 46, 38};

render::MprVolume obliqueTube()
{
    render::MprVolume v = makeHuVolume(90, 70, 40, {0.7, 0.9, 1.25}, kAirHu);
    paintBox(v, {3, 3, 3}, {60, 60, 47}, kTissueHu);
    paintCapsule(v, kObliqueA, kObliqueB, 4.5, kAirHu);
    return v;
}

// Distance of a patient point from the line through the oblique tube's ends, and where along it
// the point lies (0 at the first end, 1 at the second), in a series turned by `turnDeg`.
std::pair<double, double> offObliqueAxis(const std::array<double, 3>& p, double turnDeg)
{
    const auto vec = [](const std::array<double, 3>& q) { return QVector3D(float(q[0]), float(q[1]), float(q[2])); };
    const QVector3D a = vec(turned(kObliqueA, turnDeg));
    const QVector3D ab = vec(turned(kObliqueB, turnDeg)) - a;
    const QVector3D ap = vec(p) - a;
    const float t = QVector3D::dotProduct(ap, ab) / ab.lengthSquared();
    return {double((ap - t * ab).length()), double(t)};
}

} // namespace

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

class EndoscopyWindowTest : public QObject {
    Q_OBJECT

    // One window on the straight tube serves the navigation, findings, video and coverage cases
    // in turn: opening one costs seconds under the sanitizers and software OpenGL.
    std::unique_ptr<Opened> m_tube;
    std::map<double, std::unique_ptr<Opened>> m_oblique; // the anisotropic oblique tube by series turn
    EndoscopyWindow* tube()
    {
        if (!m_tube) {
            m_tube = std::make_unique<Opened>();
            if (!open(*m_tube, straightTubeVolume(), {40, 20, 20}))
                return nullptr;
        }
        return m_tube->window;
    }

private slots:
    void cleanupTestCase()
    {
        if (m_tube && m_tube->window)
            m_tube->window->close();
        for (auto& [turn, opened] : m_oblique)
            if (opened && opened->window)
                opened->window->close();
        QApplication::processEvents();
        m_tube.reset();
        m_oblique.clear();
    }

    void panelTurnsMouseIntoRequests()
    {
        EndoscopyReferencePanel panel;
        panel.resize(240, 500);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QImage slice(100, 50, QImage::Format_Grayscale8);
        slice.fill(90);
        panel.setSliceImage(slice);
        panel.grab();
        const QRect area = panel.sliceArea();
        QVERIFY(!area.isEmpty());
        QSignalSpy clicked(&panel, &EndoscopyReferencePanel::sliceClicked);
        QSignalSpy scrolled(&panel, &EndoscopyReferencePanel::sliceScrollRequested);
        // The letterbox above the wide picture emits nothing; the picture's centre names its centre.
        QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(area.center().x(), area.top() + 2));
        QCOMPARE(clicked.size(), 0);
        QTest::mouseClick(&panel, Qt::LeftButton, {}, area.center());
        QCOMPARE(clicked.size(), 1);
        const QPointF p = clicked.first().first().toPointF();
        QVERIFY(std::abs(p.x() - 50) < 1.5 && std::abs(p.y() - 25) < 1.5);
        // Drags: after the 4-pixel threshold, each 4 pixels down scroll one slice forward.
        const struct {
            QList<int> moves;
            QList<int> expected;
        } drags[] = {{{4, 7}, {}}, {{4, 8}, {1}}, {{4, 8, 12}, {1, 1}}, {{-4, -8}, {-1}}, {{2, 9}, {1}}};
        for (const auto& d : drags) {
            scrolled.clear();
            const QPoint start = area.center();
            QTest::mousePress(&panel, Qt::LeftButton, {}, start);
            for (int dy : d.moves) {
                QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, dy)), QPointF(panel.mapToGlobal(start + QPoint(0, dy))),
                                 Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(&panel, &move);
            }
            QTest::mouseRelease(&panel, Qt::LeftButton, {}, start + QPoint(0, d.moves.last()));
            QList<int> got;
            for (const auto& s : scrolled)
                got << s.first().toInt();
            QCOMPARE(got, d.expected);
        }
        // A right click without movement in the slice area offers the planes, the current one checked.
        panel.setSlicePlane(EndoscopyReferencePanel::Sagittal);
        QTest::mouseClick(&panel, Qt::RightButton, {}, area.center());
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QStringList checked;
        for (QAction* a : menu->actions())
            if (a->isChecked())
                checked << a->text();
        QCOMPARE(checked, QStringList{QStringLiteral("Сагиттальный")});
        menu->close();
    }

    void unequalPixelsMarkerAndClick()
    {
        Opened o;
        const render::MprVolume v = unequalPixelTube();
        QVERIFY(open(o, v, {25, 20, 15}));
        EndoscopyWindow* w = o.window;
        QVERIFY(w->statusBar()->currentMessage().startsWith(QStringLiteral("Готово")));
        const int n = int(w->pathSamples().size());
        QVERIFY(n > 20);
        QCOMPARE(w->positionSlider()->minimum(), 0);
        QCOMPARE(w->positionSlider()->maximum(), n - 1);
        // The axial marker sits on the tube centre of the stretched picture: y = 20 mm / 0.6 mm.
        EndoscopyReferencePanel* panel = w->referencePanel();
        QTRY_VERIFY(panel->cameraMarkerVisible()); // the slice is cut in a job
        QCOMPARE(panel->sliceImage().height(), 67);
        const QPointF marker = panel->cameraMarkerPos();
        QVERIFY2(std::abs(marker.y() - 20.0 / 0.6) < 1.0, qPrintable(QString::number(marker.y())));
        // A click on the marker traces from there: the camera starts next to the clicked point.
        const QPointF click(marker.x(), marker.y());
        QVERIFY(rebuildAndWait(w, [&] { w->navigation()->onReferenceSliceClicked(click); }));
        const QVector3D camera = w->view()->perspective().cameraPosMm();
        const std::array<double, 3> clicked = w->modelToPatient(
            analysis::voxelToModel(*w->renderVolume(), analysis::sliceVoxel(*w->renderVolume(), 0,
                                                                         int(std::lround(15.0)), click)));
        QVERIFY2(distance(w->modelToPatient(camera), clicked) < 2.0,
                 qPrintable(QString::number(distance(w->modelToPatient(camera), clicked))));
        QVERIFY(std::abs(clicked[1] - 20) < 1.0);
        w->close();
    }

    // The path's grid is made from the render volume, not read from the files a second time:
    // every voxel of the grid the files give sits at the same patient point of the window's grid
    // with the same value, whichever way the rows run.
    void pathGridAsTheFilesGiveIt_data()
    {
        QTest::addColumn<double>("turnDeg");
        QTest::newRow("axial") << 0.0;
        QTest::newRow("turned") << 30.0;
        QTest::newRow("rows and columns reversed") << 180.0;
    }
    void pathGridAsTheFilesGiveIt()
    {
        QFETCH(double, turnDeg);
        Opened o;
        QVERIFY(open(o, unequalPixelTube(), turned({25, 20, 15}, turnDeg), true, QStringLiteral("Тест"), true,
                     turnDeg));
        const render::FusionVolume files = render::FusionRenderer::buildVolume(o.rows, nullptr);
        const render::FusionVolume& made = *o.window->fusionVolume();
        QVERIFY(files.isValid());
        QCOMPARE(made.voxels.size(), files.voxels.size());
        const render::FusionVolumeGeometry& g = files.geometry;
        int misplaced = 0, wrong = 0;
        for (int z = 0; z < g.depth; ++z)
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x) {
                    double px, py, pz, mx, my, mz;
                    g.voxelToPhysical(x, y, z, px, py, pz);
                    if (!made.geometry.physicalToVoxel(px, py, pz, mx, my, mz)) {
                        ++misplaced;
                        continue;
                    }
                    const double ix = std::round(mx), iy = std::round(my), iz = std::round(mz);
                    if (std::abs(mx - ix) + std::abs(my - iy) + std::abs(mz - iz) > 1e-3) {
                        ++misplaced;
                        continue;
                    }
                    const size_t at = size_t(x) + size_t(g.width) * (size_t(y) + size_t(g.height) * size_t(z));
                    if (made.nearestVoxelValue(ix, iy, iz) != files.voxels[at])
                        ++wrong;
                }
        QCOMPARE(misplaced, 0);
        QCOMPARE(wrong, 0);
        QCOMPARE(made.minValue, files.minValue);
        QCOMPARE(made.maxValue, files.maxValue);
        o.window->close();
    }

    void seriesWithoutGeometryReportsPlainText()
    {
        // Without positions and orientations no volume can be placed for the path: the reason
        // shows as plain text (the series name is markup-like on purpose) and the window stays.
        Opened o;
        QVERIFY(open(o, straightTubeVolume(), {40, 20, 20}, false, QStringLiteral("SAG <i>tube</i>"), false));
        QVERIFY(o.window->isVisible());
        QVERIFY2(o.window->warningLabel()->text().startsWith(QStringLiteral("⚠ Не удалось построить объём для пути: ")),
                 qPrintable(o.window->warningLabel()->text()));
        QCOMPARE(o.window->warningLabel()->textFormat(), Qt::PlainText);
        QVERIFY(!o.window->positionSlider()->isEnabled());
        o.window->close();
    }

    void navigation()
    {
        EndoscopyWindow* w = tube();
        QVERIFY(w);
        const struct {
            int index;
            QString tip;
        } speeds[] = {{3, QStringLiteral("Скорость полёта: 9 мм/с")}, {10, QStringLiteral("Скорость полёта: 100 мм/с")},
                      {1, QStringLiteral("Скорость полёта: 4 мм/с")}};
        for (const auto& s : speeds) {
            w->speedSlider()->setValue(s.index);
            QCOMPARE(w->speedSlider()->toolTip(), s.tip);
        }
        QVERIFY(std::abs(w->stepLength() - 1.0) < 0.05);
        w->positionSlider()->setValue(10);
        w->stepPosition(1);
        QCOMPARE(w->positionSlider()->value(), 15);
        w->stepPosition(-1);
        w->stepPosition(-1);
        w->stepPosition(-1);
        QCOMPARE(w->positionSlider()->value(), 0);
        // Backward from 0 asks at the first tick.
        w->button(QStringLiteral("◀◀ Назад"))->setChecked(true);
        QCOMPARE(w->button(QStringLiteral("⏸ Пауза")) != nullptr, true);
        w->navigation()->onFlightTimer();
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Конец пути"));
        QCOMPARE(box->text(), QStringLiteral("Пролёт по маршруту завершён."));
        box->button(QMessageBox::NoButton);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("Остановиться"))
                b->click();
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(w->positionSlider()->value(), 0);
    }

    void forkAndLeftBranch()
    {
        Opened o;
        QVERIFY(open(o, yTubeVolume(), {50, 20, 72}));
        EndoscopyWindow* w = o.window;
        QVERIFY(w->hasFork());
        QVERIFY(w->warningLabel()->text().startsWith(QStringLiteral("⚠ Впереди развилка")));
        // The branch buttons come without widening the window past a laptop's 1280 pixels, and
        // both are whole inside it.
        QTest::qWait(200);
        const QRect screen = w->screen()->availableGeometry();
        QVERIFY2(w->frameGeometry().width() <= std::min(screen.width(), 1280),
                 qPrintable(QString::number(w->frameGeometry().width())));
        for (const QString& text : {QStringLiteral("← Левая ветка"), QStringLiteral("Правая ветка →")}) {
            QPushButton* b = w->button(text);
            QVERIFY(b && b->isVisible());
            QVERIFY2(w->rect().contains(QRect(b->mapTo(w, QPoint(0, 0)), b->size())), qPrintable(text));
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(text));
        }
        QVERIFY(rebuildAndWait(w, [&] { w->button(QStringLiteral("← Левая ветка"))->click(); }));
        const std::array<double, 3> end = w->modelToPatient(w->pathSamples().last().position);
        QVERIFY2(end[0] > 70, qPrintable(QString::number(end[0]))); // the patient's left is +x
        QVERIFY2(!w->warningLabel()->isVisible(), "the fork lies behind once a branch is taken");
        w->close();
    }

    void findingsSummaryExportAndRenumbering()
    {
        EndoscopyWindow* w = tube();
        QVERIFY(w);
        const QStringList comments{QStringLiteral("полип"), QStringLiteral("<b>x</b>"), QStringLiteral("сужение")};
        for (int i = 0; i < 3; ++i) {
            w->positionSlider()->setValue(5 + 10 * i);
            w->findingsLog()->captureFinding();
            answerComment(w, comments[i]);
        }
        QCOMPARE(w->findings().size(), 3);
        QCOMPARE(w->button(QStringLiteral("Находки (3)")) != nullptr, true);
        const auto expected = [w](const QList<int>& order, const QStringList& texts) {
            QString s = QStringLiteral("Серия: Тест. Находок: %1.\n").arg(order.size());
            for (int k = 0; k < order.size(); ++k) {
                const EndoscopyWindow::Finding& f = w->findings()[k];
                s += QStringLiteral("%1. %2; координаты (пациент, мм): X %3, Y %4, Z %5; ≈ %6 мм от начала маршрута.\n")
                         .arg(k + 1)
                         .arg(texts[order[k]])
                         .arg(f.patientPosition[0], 0, 'f', 1)
                         .arg(f.patientPosition[1], 0, 'f', 1)
                         .arg(f.patientPosition[2], 0, 'f', 1)
                         .arg(f.distanceMm, 0, 'f', 0);
            }
            return s + QStringLiteral("Размеры ориентировочные (по границе стенки в 3D-виде).");
        };
        QCOMPARE(w->findingsSummaryText(), expected({0, 1, 2}, comments));
        QCOMPARE(w->findings()[1].distanceMm, 15.0 * w->stepLength());

        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        QTemporaryDir out;
        QVERIFY(w->findingsLog()->exportFindingsTo(out.path()));
        QCOMPARE(catcher.urls.size(), 1);
        const QString page = catcher.urls.first().toLocalFile();
        // Python's own HTML parser reads the page: the comment comes back as text, every image exists.
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral(R"PY(
import sys, os
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(s): super().__init__(); s.h2 = []; s.imgs = []; s.inh2 = False
    def handle_starttag(s, t, a):
        if t == 'h2': s.inh2 = True
        if t == 'img': s.imgs.append(dict(a)['src'])
    def handle_endtag(s, t):
        if t == 'h2': s.inh2 = False
    def handle_data(s, d):
        if s.inh2: s.h2.append(d)
p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())
d = os.path.dirname(sys.argv[1])
print('|'.join(p.h2)); print(len(p.imgs), all(os.path.exists(os.path.join(d, i)) for i in p.imgs))
)PY"),
                  page});
        QVERIFY(py.waitForFinished(30000));
        const QStringList lines = QString::fromUtf8(py.readAllStandardOutput()).trimmed().split('\n');
        QCOMPARE(lines.value(0), QStringLiteral("1. полип|2. <b>x</b>|3. сужение"));
        QCOMPARE(lines.value(1), QStringLiteral("6 True"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        // Deleting the second renumbers the third.
        w->findingsLog()->showFindingsDialog();
        QListWidget* list = w->findChild<QListWidget*>();
        QVERIFY(list);
        list->setCurrentRow(1);
        w->findingsLog()->deleteFinding();
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(1)->text(), QStringLiteral("2. сужение"));
        QCOMPARE(w->findingsSummaryText(), expected({0, 2}, comments));
        QVERIFY(w->button(QStringLiteral("Находки (2)")));
        // An export into a folder that cannot be made says so and loses nothing.
        QVERIFY(!w->findingsLog()->exportFindingsTo(QStringLiteral("/proc/no-such-folder")));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box && box->text().startsWith(QStringLiteral("Не удалось создать папку в")));
        box->close();
        QCOMPARE(w->findings().size(), 2);
    }

    void flythroughVideo()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
            QSKIP("ffprobe (Debian's ffmpeg) is not installed");
        EndoscopyWindow* w = tube();
        QVERIFY(w);
        QVERIFY(w->view()->isDeviceReady());
        w->resize(640, 420); // software OpenGL under the sanitizers: small frames keep it quick
        QTest::qWait(200);
        const int n = int(w->pathSamples().size());
        // The last 13 samples at 25 mm/s: one sample per frame.
        w->positionSlider()->setValue(w->positionSlider()->maximum() - 12);
        const analysis::FlythroughPlan plan = analysis::planFlythrough(n, w->positionSlider()->maximum(),
                                                                   w->positionSlider()->value(), true, 25, w->stepLength());
        QVERIFY(plan.frames >= 10 && plan.frames <= 14);
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("flight.mp4"));
        QSignalSpy done(w, &EndoscopyWindow::videoFinished);
        w->startRecording(path, 25, true, true);
        QVERIFY(done.wait(120000));
        QCOMPARE(done.first().at(0).toBool(), true);
        QVERIFY(done.first().at(2).toString().endsWith(QStringLiteral("(%1 с)").arg(plan.frames / 25.0, 0, 'f', 1)));
        QProcess probe;
        probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                              QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                              QStringLiteral("-show_entries"),
                                              QStringLiteral("stream=codec_name,r_frame_rate,nb_read_frames,width,height"),
                                              QStringLiteral("-of"), QStringLiteral("default=nw=1"), path});
        QVERIFY(probe.waitForFinished(60000));
        const QString info = QString::fromUtf8(probe.readAllStandardOutput());
        QVERIFY2(info.contains(QStringLiteral("codec_name=h264")), qPrintable(info));
        QVERIFY(info.contains(QStringLiteral("r_frame_rate=25/1")));
        QVERIFY(info.contains(QStringLiteral("nb_read_frames=%1").arg(plan.frames)));
        const int width = info.section(QStringLiteral("width="), 1).section('\n', 0, 0).toInt();
        const int height = info.section(QStringLiteral("height="), 1).section('\n', 0, 0).toInt();
        QCOMPARE(width % 2, 0);
        QVERIFY(width > height); // the slices strip beside the square picture
        QCOMPARE(height, analysis::flythroughSide(w->view()->grabFrame().width()));

        // A cancel after 3 frames leaves the older file of that name intact.
        const QString older = out.filePath(QStringLiteral("older.mp4"));
        QFile f(older);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("older video");
        f.close();
        done.clear();
        w->startRecording(older, 2, false, true);
        QTRY_VERIFY_WITH_TIMEOUT(w->findChild<QProgressDialog*>() && w->findChild<QProgressDialog*>()->value() >= 3, 60000);
        w->video()->cancelRecording();
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().at(1).toBool(), true);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("older video"));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary left
        w->resize(1150, 750);
    }

    void wallCoverageAfterFlight()
    {
        EndoscopyWindow* w = tube();
        QVERIFY(w);
        QSignalSpy applied(w, &EndoscopyWindow::coverageApplied);
        w->button(QStringLiteral("Сбросить учёт"))->click();
        QCOMPARE(w->coverage().visibleCount, quint64(0));
        QVERIFY(applied.wait(60000));
        QVERIFY(w->coverage().visibleCount > 0);
        // Fly end to end, marking the wall in view at every step.
        for (int v = 0; v <= w->positionSlider()->maximum(); v += 2) {
            w->positionSlider()->setValue(v);
            w->wallCoverage()->markViewedWall();
        }
        const std::vector<int> unseen = w->coverage().unseenCells();
        QVERIFY(!unseen.empty());
        const QVector3D start = w->pathSamples().first().position;
        for (int c : unseen) // only beside the start, behind the camera's first view
            QVERIFY2(w->coverage().cellCentre(c).x() < start.x() + 8.0f,
                     qPrintable(QString::number(w->coverage().cellCentre(c).x() - start.x())));
        w->button(QStringLiteral("К ближайшему непросмотренному"))->click();
        const QVector3D camera = w->view()->perspective().cameraPosMm();
        QVector3D nearest;
        float best = 1e9f;
        for (int c : unseen)
            if ((w->coverage().cellCentre(c) - camera).length() < best) {
                best = (w->coverage().cellCentre(c) - camera).length();
                nearest = w->coverage().cellCentre(c);
            }
        const QVector3D looking = w->view()->perspective().perspectiveViewDirection();
        QVERIFY(QVector3D::dotProduct(looking, (nearest - camera).normalized()) > 0.95f);
        // A result of an older generation changes nothing.
        applied.clear();
        w->wallCoverage()->startWallCoverageJob();
        w->wallCoverage()->resetWallCoverage();
        QTest::qWait(1500);
        QCOMPARE(applied.size(), 0);
        QCOMPARE(w->coverage().visibleCount, quint64(0));
    }

    void wideLumenPictureAndTextureUpdates()
    {
        EndoscopyWindow* w = tube();
        QVERIFY(w);
        GlVolumeRenderWidget* view = w->view();
        const std::shared_ptr<const render::MprVolume> original = w->renderVolume();
        const QImage before = view->grabFrame();
        // The same grid with a lumen wide enough for whole blocks of air: written over the shown
        // texture in slabs between events.
        auto wide = std::make_shared<render::MprVolume>(*original);
        paintCapsule(*wide, {15, 20, 20}, {65, 20, 20}, 14.0, kAirHu);
        view->setVolume(std::shared_ptr<const render::MprVolume>(wide), 40, 400);
        QTest::qWait(300);
        const QImage skipped = view->grabFrame();
        QVERIFY(testsupport::largestChannelDifference(skipped, before) > 40);
        // Crossing blocks without wall in one go finds the same first wall as every step does.
        view->setEmptySpaceSkipping(false);
        QCOMPARE(testsupport::largestChannelDifference(view->grabFrame(), skipped), 0);
        view->setEmptySpaceSkipping(true);
        // The first volume again, with its preset as the window gives it after a new volume:
        // the first picture.
        view->setVolume(original, 40, 400);
        for (const render::TransferFunctionPreset& p : render::vrtPresets())
            if (p.name.startsWith(QStringLiteral("Эндоскопия")))
                view->setVrtPreset(p);
        QTest::qWait(300);
        QVERIFY(testsupport::largestChannelDifference(view->grabFrame(), before) <= 1);
    }

    void cleansingThroughThePool()
    {
        Opened o;
        const render::MprVolume v = fluidPocketVolume(300.0f); // air above y = 19.5 mm, fluid below
        QVERIFY(open(o, v, {20, 14, 15}));
        EndoscopyWindow* w = o.window;
        const std::vector<float> renderBefore = w->renderVolume()->floatVoxels();
        const std::vector<float> fusionBefore = w->fusionVolume()->voxels;
        QSignalSpy cleansed(w, &EndoscopyWindow::cleansingFinished);
        QSignalSpy built(w, &EndoscopyWindow::pathBuildFinished);
        QString status; // as the cleansing ends, before the new path's build takes the status bar
        connect(w, &EndoscopyWindow::cleansingFinished, this, [&] { status = w->statusBar()->currentMessage(); });
        w->button(QStringLiteral("▶ Полёт"))->setChecked(true); // flying while it starts
        cleansingBox(w)->setChecked(true);
        QVERIFY(!w->button(QStringLiteral("⏸ Пауза"))); // the flight stopped
        QVERIFY(cleansed.wait(60000));
        QVERIFY(w->cleansingActive());
        QVERIFY2(status.startsWith(QStringLiteral("Очистка выполнена: ")) && status.section(' ', 2, 2).toInt() > 0,
                 qPrintable(status));
        QVERIFY(built.wait(60000));
        bool crossesPool = false;
        for (const auto& s : w->pathSamples())
            crossesPool |= w->modelToPatient(s.position)[1] > 21.0;
        QVERIFY(crossesPool);
        QVERIFY(w->renderVolume()->floatVoxels() != renderBefore);
        // Both volumes hold what cleansing each of them on its own gives.
        render::MprVolume renderExpected = *w->renderVolume();
        renderExpected.codes.clear();
        renderExpected.voxels = renderBefore;
        analysis::cleanseTaggedFluid(renderExpected);
        QVERIFY(w->renderVolume()->floatVoxels() == renderExpected.voxels);
        std::vector<float> fusionExpected = fusionBefore;
        const render::FusionVolumeGeometry& g = w->fusionVolume()->geometry;
        analysis::cleanseTaggedFluid(fusionExpected.data(), g.width, g.height, g.depth, g.spacing[0], g.spacing[1],
                                   g.spacing[2]);
        QVERIFY(w->fusionVolume()->voxels == fusionExpected);
        cleansed.clear();
        cleansingBox(w)->setChecked(false);
        QVERIFY(cleansed.wait(60000));
        QVERIFY(!w->cleansingActive());
        QVERIFY(w->renderVolume()->floatVoxels() == renderBefore);
        QVERIFY(w->fusionVolume()->voxels == fusionBefore);
        QCOMPARE(status, QStringLiteral("Очистка отменена"));
        w->close();
    }

    // The cleansed volumes go in over several event-loop turns; the user acts in between.
    void actingWhileTheCleansedVolumesGoIn_data()
    {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("toggled off again") << false;
        QTest::newRow("window closed") << true;
    }

    void actingWhileTheCleansedVolumesGoIn()
    {
        QFETCH(bool, closeWindow);
        Opened o;
        QVERIFY(open(o, fluidPocketVolume(300.0f), {20, 14, 15}));
        QPointer<EndoscopyWindow> w = o.window;
        const render::MprVolume* before = w->renderVolume().get();
        const std::vector<float> renderBefore = w->renderVolume()->floatVoxels();
        const std::vector<float> fusionBefore = w->fusionVolume()->voxels;
        QSignalSpy cleansed(w.data(), &EndoscopyWindow::cleansingFinished);
        bool acted = false, midway = false;
        QTimer poll; // a 0 ms timer gets a turn between the swap's steps
        connect(&poll, &QTimer::timeout, this, [&] {
            if (acted || !w || w->renderVolume().get() == before)
                return;
            acted = true;
            midway = cleansed.isEmpty();
            if (closeWindow)
                w->close();
            else
                cleansingBox(w)->setChecked(false);
        });
        poll.start(0);
        cleansingBox(w)->setChecked(true);
        if (closeWindow) {
            QTRY_VERIFY_WITH_TIMEOUT(!w, 60000); // deleted on close; the steps left do nothing
            QVERIFY(acted && midway);
            QTest::qWait(100);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(cleansed.size() == 2, 60000);
        QVERIFY(acted && midway);
        QCOMPARE(cleansed.at(0).first().toBool(), true);
        QCOMPARE(cleansed.at(1).first().toBool(), false); // the held-back toggle was carried out
        QVERIFY(!w->cleansingActive());
        QVERIFY(!cleansingBox(w)->isChecked());
        QVERIFY(w->renderVolume()->floatVoxels() == renderBefore);
        QVERIFY(w->fusionVolume()->voxels == fusionBefore);
        w->close();
    }

    // The end-of-path question answered "turn round": at the end of a forward flight the camera
    // flies the same centreline points back, looking the other way at each; at the start of a
    // backward flight the path stays and the flight goes forward from its start.
    void turningRoundAtTheEndOfThePath_data()
    {
        QTest::addColumn<double>("turnDeg");
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("reversed");
        for (const double turn : {0.0, 25.0}) {
            const QByteArray series = turn == 0 ? "axis-aligned rows" : "rows turned 25 degrees";
            QTest::newRow("end of a forward flight, " + series) << turn << 1 << true;
            QTest::newRow("start of a backward flight, " + series) << turn << -1 << false;
        }
    }

    void turningRoundAtTheEndOfThePath()
    {
        QFETCH(double, turnDeg);
        QFETCH(int, direction);
        QFETCH(bool, reversed);
        std::unique_ptr<Opened>& opened = m_oblique[turnDeg];
        if (!opened) {
            opened = std::make_unique<Opened>();
            QVERIFY(open(*opened, obliqueTube(), turned({31, 31, 25}, turnDeg), true, QStringLiteral("Тест"), true,
                         turnDeg));
        }
        EndoscopyWindow* w = opened->window;
        const QList<analysis::EndoscopyPathSample> before = w->pathSamples();
        const QList<QPointF> overviewBefore = w->referencePanel()->overviewPath();
        const int n = int(before.size());
        QVERIFY(n > 30);
        QCOMPARE(overviewBefore.size(), n);
        // The path follows the tube's centre line from end to end (it bends into the round ends).
        double first = 1, last = 0;
        for (const auto& s : before) {
            const auto [off, t] = offObliqueAxis(w->modelToPatient(s.position), turnDeg);
            QVERIFY2(t < 0 || t > 1 || off < 0.6, qPrintable(QStringLiteral("%1 mm off at %2").arg(off).arg(t)));
            first = std::min(first, t);
            last = std::max(last, t);
        }
        QVERIFY2(last - first > 0.75, qPrintable(QStringLiteral("%1 .. %2").arg(first).arg(last)));

        QSlider* slider = w->positionSlider();
        slider->setValue(direction > 0 ? slider->maximum() : 0);
        w->button(direction > 0 ? QStringLiteral("▶ Полёт") : QStringLiteral("◀◀ Назад"))->setChecked(true);
        w->navigation()->onFlightTimer();
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QAbstractButton* turn = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("Развернуться и пройти обратно"))
                turn = b;
        QVERIFY(turn);
        turn->click();
        // Flying forward from the start of the (possibly reversed) path.
        QCOMPARE(slider->value(), 0);
        QPushButton* pause = w->button(QStringLiteral("⏸ Пауза"));
        QVERIFY(pause && !w->button(QStringLiteral("▶ Полёт")) && w->button(QStringLiteral("◀◀ Назад")));
        pause->setChecked(false);

        QCOMPARE(w->pathSamples().size(), n);
        for (int v : {0, 1, n / 3, n / 2, n - 2, n - 1}) {
            slider->setValue(v);
            const int k = reversed ? n - 1 - v : v; // the sample of the first flight shown now
            const QVector3D looking = reversed ? -before[k].forward : before[k].forward;
            const QString where = QStringLiteral("slider %1").arg(v);
            const GlVolumePerspectiveView& inside = w->view()->perspective();
            QVERIFY2((inside.cameraPosMm() - before[k].position).length() < 1e-4f, qPrintable(where));
            QVERIFY2(QVector3D::dotProduct(inside.perspectiveViewDirection(), looking) > 0.9999f, qPrintable(where));
            QVERIFY2((w->pathSamples()[v].up - before[k].up).length() < 1e-5f, qPrintable(where));
            QCOMPARE(w->referencePanel()->overviewMarkerIndex(), v);
            QCOMPARE(w->referencePanel()->overviewPath()[v], overviewBefore[k]);
        }
        if (reversed) { // back as it was for the next row
            w->navigation()->reversePath();
            QCOMPARE(w->pathSamples().first().position, before.first().position);
        }
    }

    void clickInTissueDropsThePath()
    {
        // A reference click outside any lumen: the trace fails, the path goes, the window stays.
        EndoscopyWindow* w = tube();
        QVERIFY(w);
        w->navigation()->onReferenceSlicePlaneChangeRequested(EndoscopyReferencePanel::Axial);
        QSignalSpy built(w, &EndoscopyWindow::pathBuildFinished);
        const QPointF tissue = analysis::slicePixel(*w->renderVolume(), 0, analysis::voxelToModel(*w->renderVolume(), {40, 8, 20}));
        w->navigation()->onReferenceSliceClicked(tissue);
        QVERIFY(built.wait(60000));
        QCOMPARE(built.first().first().toBool(), false);
        QVERIFY(w->isVisible());
        QVERIFY(w->warningLabel()->isVisible() && w->warningLabel()->text().startsWith(QStringLiteral("⚠ ")));
        QVERIFY(!w->positionSlider()->isEnabled());
        QVERIFY(!w->button(QStringLiteral("▶ Полёт"))->isEnabled());
        QCOMPARE(w->findings().size(), 2); // nothing lost
    }
};

QW_TEST_CLASS(EndoscopyWindowTest)
#include "tst_endoscopy_window.moc"
