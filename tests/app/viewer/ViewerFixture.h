#pragma once
// A real archive file holding fixture studies, for the viewer window's tests: series written with
// the fixture builder, read back and imported as the program imports files.

#include "support/DicomFixtures.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "viewer/AnatomicalMarking.h"
#include "viewer/LaunchActions.h"
#include "viewer/PanelGrid.h"
#include "viewer/PanelSync.h"
#include "viewer/ViewerPresetMenu.h"
#include "viewer/ViewerSeriesList.h"
#include "viewer/ReadingSession.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementController.h"

#include <QAction>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QApplication>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace viewertest {

// Runs an independent writer or reader (a Python script of tests/support); its JSON account of
// what it did, or an empty object.
inline QJsonObject reference(const QString& script, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// 16 x 16 slices, 1 mm pixels and slices. Axial: slice k at z = k. Sagittal: pixel (x, y) of
// slice k lies at (12 - k, x, 15 - y), so the slices run along -x.
inline fixtures::SeriesPlan axialPlan(const QString& studyUid, int slices, const QString& description)
{
    fixtures::SeriesPlan plan;
    plan.studyUid = studyUid;
    plan.frameOfReferenceUid = QStringLiteral("1.2.826.0.1.3680043.9.7777.1");
    plan.slices = slices;
    plan.seriesDescription = description;
    plan.windowCenter = 500;
    plan.windowWidth = 1000;
    plan.pixel = [](int x, int y, int k) { return (x + y + k) % 2 ? 900 : 100; };
    return plan;
}

inline fixtures::SeriesPlan sagittalPlan(const QString& studyUid, int slices)
{
    fixtures::SeriesPlan plan = axialPlan(studyUid, slices, QStringLiteral("Sagittal T2"));
    plan.modality = QStringLiteral("MR");
    plan.origin = {12, 0, 15};
    plan.rowDir = {0, 1, 0};
    plan.colDir = {0, 0, -1};
    return plan;
}

// The first action under root (its menus and their submenus included) with this text.
inline QAction* actionByText(QWidget* root, const QString& text)
{
    for (QAction* a : root->findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}

// A left-button drag between two image pixels of a panel, as the mouse would do it.
inline void drag(ImageViewportWidget* panel, QPointF from, QPointF to)
{
    QGraphicsView* view = panel->graphicsView();
    QWidget* viewport = view->viewport();
    const auto send = [viewport](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(viewport, &e);
    };
    const QPoint a = view->mapFromScene(from);
    const QPoint b = view->mapFromScene(to);
    send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
}

// A new window puts its first series into panel 0 on a following event-loop turn: runs the loop
// until it has.
inline bool opened(const ViewerWindow& w)
{
    return QTest::qWaitFor([&w] { return !w.isOpening(); }, 5000);
}

// Waits for the window's reading objects, draws one line on the first panel's shown slice and
// saves, as a reader adding to other tools' reports does; false with the reason when a step fails.
inline bool drawLineAndSave(ViewerWindow& w, QString* why)
{
    const auto fail = [why](const char* reason) {
        *why = QString::fromUtf8(reason);
        return false;
    };
    if (!opened(w) || !QTest::qWaitFor([&w] { return w.readingSession()->loaded(); }, 10000))
        return fail("the viewer did not load its reading objects");
    ImageViewportWidget* panel = w.panel(0);
    panel->viewTransform()->fit();
    MeasurementController* engine = panel->measurementController();
    if (!QTest::qWaitFor([engine] { return engine->count() > 0; }))
        return fail("no measurement of the reports was drawn");
    const int before = engine->count();
    drag(panel, QPointF(2, 12), QPointF(13, 12));
    if (!QTest::qWaitFor([engine, before] { return engine->count() == before + 1; }))
        return fail("the new line was not drawn");
    QSignalSpy saved(w.readingSession(), &ReadingSession::saved);
    if (!w.readingSession()->save() || !saved.wait(20000))
        return fail("the save did not finish");
    *why = saved.first().first().toString();
    return why->isEmpty();
}

class Archive {
public:
    Archive()
    {
        database.open(dir.filePath(QStringLiteral("archive.db")));
    }

    // Writes the series into its own folder and imports its first importCount files (all when
    // negative); returns its UID.
    QString add(fixtures::SeriesPlan plan, int importCount = -1)
    {
        const QString folder = dir.filePath(QStringLiteral("s%1").arg(++folders));
        QDir().mkpath(folder);
        const fixtures::WrittenSeries written = fixtures::writeSeries(folder, plan);
        importFiles(written.files.mid(0, importCount));
        lastFiles = written.files;
        return written.seriesUid;
    }

    int importFiles(const QStringList& files)
    {
        QList<dicom::DicomFileSummary> summaries;
        for (const QString& f : files)
            if (auto s = dicom::DicomFile::readSummary(f))
                summaries << *s;
        return database.importFiles(summaries);
    }

    QTemporaryDir dir;
    db::Database database;
    QStringList lastFiles;

private:
    int folders = 0;
};

} // namespace viewertest
