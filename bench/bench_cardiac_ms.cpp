// Cardiac MRI window and MS-lesion list speed: late cine frames at 30 frames/s, "Пересчитать" with
// contours on every slice until the report shows, one MS line added with 200 lesions listed and
// markers on nine panels, and the longest stall of the event loop meanwhile.
//
//   QT_QPA_PLATFORM=offscreen bench_cardiac_ms [<cine stack folder>]
// Without a folder a 10-slice x 20-phase stack of 192 x 192 images is written to a temporary one.

#include "BenchMachine.h"
#include "support/DicomFixtures.h"
#include "support/WidgetRig.h"

#include "analysis/CardiacMriWindow.h"
#include "analysis/CardiacMsLaunch.h"
#include "analysis/CardiacSaxGrouper.h"
#include "analysis/MsLesionsDialog.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

double ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

// Runs the event loop for `msecs`, the benchmark's own loop.
void runFor(int msecs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < msecs)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The longest gap between ticks of a 5 ms timer.
struct StallWatch {
    QTimer timer;
    QElapsedTimer clock;
    double last = 0, worst = 0;
    StallWatch()
    {
        clock.start();
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const double now = ms(clock);
            worst = std::max(worst, now - last);
            last = now;
        });
        timer.start();
    }
    // Set-up work of the benchmark itself (writing files, opening windows) is not measured.
    void restart()
    {
        measured = std::max(measured, worst);
        worst = 0;
        last = ms(clock);
    }
    double measured = 0;
};

void writeStack(const QString& dir, int slices, int phases, int side)
{
    const QString study = fixtures::newUid();
    for (int k = 0; k < slices; ++k) {
        fixtures::SeriesPlan plan;
        plan.modality = QStringLiteral("MR");
        plan.studyUid = study;
        plan.frameOfReferenceUid = QStringLiteral("1.2.3.4.5");
        plan.seriesNumber = 10 + k;
        plan.rows = plan.columns = side;
        plan.slices = phases;
        plan.sliceThickness = 8.0;
        plan.sliceSpacing = 0.0;
        plan.origin = {0.0, 0.0, 10.0 * k};
        plan.pixel = [side, phases](int x, int y, int phase) {
            const double r = side * (0.3 - 0.1 * std::sin(M_PI * phase / phases));
            return std::abs(std::hypot(x - side / 2.0, y - side / 2.0) - r) < 4 ? 900 : 100;
        };
        plan.customize = [k](DcmDataset& ds, int phase) {
            ds.putAndInsertString(DCM_TriggerTime, QByteArray::number(40 * phase).constData());
            ds.putAndInsertString(DCM_SliceLocation, QByteArray::number(10 * k).constData());
        };
        fixtures::writeSeries(QStringLiteral("%1/s%2").arg(dir).arg(k), plan);
    }
}

int importFolder(db::Database& database, const QString& dir)
{
    QList<dicom::DicomFileSummary> summaries;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (auto s = dicom::DicomFile::readSummary(it.next()))
            summaries << *s;
    return database.importFiles(summaries);
}

void send(QWidget* viewport, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
}

void drawEllipse(ImageViewportWidget* panel, int index, QPointF centre, double d)
{
    panel->showSlice(index);
    QGraphicsView* view = panel->graphicsView();
    const QPoint a = view->mapFromScene(centre - QPointF(d / 2, d / 2));
    const QPoint b = view->mapFromScene(centre + QPointF(d / 2, d / 2));
    send(view->viewport(), QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    send(view->viewport(), QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    send(view->viewport(), QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
}

QPushButton* button(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    testsupport::isolateUserFolders();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir temp;
    QString folder = app.arguments().value(1);
    if (folder.isEmpty()) {
        folder = temp.filePath(QStringLiteral("cine"));
        writeStack(folder, 10, 20, 192);
    }
    db::Database database;
    if (!database.open(temp.filePath(QStringLiteral("archive.db"))) || importFolder(database, folder) <= 0) {
        std::fprintf(stderr, "no DICOM files in %s\n", qPrintable(folder));
        return 1;
    }
    QString study;
    for (const auto& s : database.allStudies())
        study = s.studyInstanceUid;
    const QList<analysis::CardiacSaxStackEntry> stacks = analysis::CardiacSaxGrouper::findAllStacks(&database, study);
    if (stacks.isEmpty()) {
        std::fprintf(stderr, "no short-axis cine stack in %s\n", qPrintable(folder));
        return 1;
    }
    const analysis::CardiacSaxStack& stack = stacks.first().stack;

    StallWatch stall;
    auto* window = new CardiacMriWindow(stack, stacks.first().label, {QStringLiteral("M"), 180, 80});
    window->show();
    runFor(200);
    for (QDialog* d : window->findChildren<QDialog*>())
        if (d->isVisible())
            d->accept();

    // Cine at 30 frames/s for 10 s.
    window->findChild<QSpinBox*>()->setValue(30);
    stall.restart();
    stall.measured = 0;
    QList<double> shownAt;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(window->referencePanel(), &ImageViewportWidget::sliceChanged,
                     [&](int, int) { shownAt << ms(clock); });
    button(window, QStringLiteral("▶ Играть"))->click();
    const double interval = window->cineTimer()->interval();
    runFor(10000);
    button(window, QStringLiteral("⏸ Пауза"))->click();
    int late = 0;
    for (int i = 1; i < shownAt.size(); ++i)
        late += shownAt[i] - shownAt[i - 1] > 1.5 * interval ? 1 : 0;
    std::printf("cine_late_frames: %d frames (%d shown)\n", late, int(shownAt.size()));

    // Contours on every slice, then "Пересчитать" until the dialog is shown.
    window->referencePanel()->showSlice(0);
    button(window, QStringLiteral("Отметить как ED (диастола)"))->click();
    window->referencePanel()->showSlice(int(stack.slices.first().phases.size()) / 2);
    button(window, QStringLiteral("Отметить как ES (систола)"))->click();
    window->findChildren<QComboBox*>().first()->setCurrentIndex(1);
    int side = 192;
    if (const auto summary = dicom::DicomFile::readSummary(stack.slices.first().phases.first().filePath))
        side = summary->columns;
    const QPointF centre(side / 2.0, side / 2.0);
    const int images = int(window->edPanel()->loadedInstances().size());
    button(window, QStringLiteral("Эндокард ЛЖ"))->click();
    for (int i = 0; i < images; ++i) {
        drawEllipse(window->edPanel(), i, centre, side * 0.5);
        drawEllipse(window->esPanel(), i, centre, side * 0.35);
    }
    button(window, QStringLiteral("Эпикард ЛЖ"))->click();
    for (int i = 0; i < images; ++i)
        drawEllipse(window->edPanel(), i, centre, side * 0.7);
    runFor(100);
    stall.restart();
    double report = 1e9;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        button(window, QStringLiteral("Пересчитать"))->click();
        QApplication::processEvents();
        if (window->reportWindow())
            window->reportWindow()->repaint();
        report = std::min(report, ms(t));
    }
    std::printf("cardiac_report: %.1f ms\n", report);
    stall.restart();
    const double cardiacStall = stall.measured;
    window->close();
    runFor(100);

    // One MS line with 200 lesions listed and markers on nine panels.
    fixtures::SeriesPlan axial;
    axial.studyUid = study;
    axial.frameOfReferenceUid = QStringLiteral("1.2.3.4.5");
    axial.rows = axial.columns = 128;
    axial.slices = 60;
    axial.sliceSpacing = axial.sliceThickness = 2.0;
    fixtures::writeSeries(temp.filePath(QStringLiteral("axial")), axial);
    importFolder(database, temp.filePath(QStringLiteral("axial")));
    ViewerServices services;
    cardiacms::registerFactories(services.factories);
    auto* viewer = new ViewerWindow(&database, study, QString(), services);
    viewer->show();
    runFor(500);
    viewer->setGridLayout(3, 3);
    QString axialUid;
    for (const auto& s : database.seriesForStudy(study))
        if (s.instanceCount == 60)
            axialUid = s.seriesInstanceUid;
    for (int p = 0; p < 9; ++p) {
        viewer->setActiveViewport(p);
        viewer->loadSeriesByUid(axialUid);
    }
    runFor(1000);
    auto* dialog = qobject_cast<MsLesionsDialog*>(viewer->msLesions());
    for (int i = 0; i < 200; ++i) {
        const QVector3D at(float(10 + (i % 10) * 11), float(10 + (i / 10 % 10) * 11), float(10 + (i / 100) * 40));
        dialog->addLesionAxis(at, at + QVector3D(4, 0, 0));
    }
    runFor(200);
    stall.restart();
    stall.measured = cardiacStall;
    double add = 1e9;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        const QVector3D at(5, 5, 5 + 20.0f * round);
        dialog->addLesionAxis(at, at + QVector3D(2, 0, 0));
        QApplication::processEvents();
        add = std::min(add, ms(t));
        runFor(50);
    }
    std::printf("ms_add_axis: %.1f ms (%d lesions)\n", add, int(dialog->lesions().size()));
    stall.restart();
    std::printf("max_stall: %.1f ms\n", stall.measured);
    viewer->close();
    runFor(100);
    return 0;
}
