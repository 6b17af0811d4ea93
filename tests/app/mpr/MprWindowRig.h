#pragma once
// MPR windows over fixture series written with DCMTK and read back through a real archive.

#include "mpr/MprViewportWidget.h"
#include "mpr/MprPaneLayout.h"
#include "mpr/MprWindow.h"
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"

#include <QElapsedTimer>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>

#include <memory>

namespace mprrig {

// The grey picture a plane viewport shows.
inline QImage planePicture(MprViewportWidget* view)
{
    for (QGraphicsItem* item : view->graphicsView()->scene()->items())
        if (auto* pixmap = dynamic_cast<QGraphicsPixmapItem*>(item))
            return pixmap->pixmap().toImage().convertToFormat(QImage::Format_Grayscale8);
    return QImage();
}

// Waits until no pictures are being cut for the window.
inline bool planesSettled(MprWindow& w, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (w.isCutting()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Runs a navigation step and waits until its pictures are on screen: the planes are cut in a job.
template <typename Step>
bool drawnAfter(MprWindow& w, Step step, int timeoutMs = 20000)
{
    QSignalSpy spy(&w, &MprWindow::planesRendered);
    step();
    return spy.count() > 0 || spy.wait(timeoutMs);
}

struct WindowRig {
    QTemporaryDir dir;
    QList<db::InstanceRow> rows;
    QPointer<MprWindow> window;
    launch::Factories factories; // what the window plugs in (3D cell, planning sheet)

    explicit WindowRig(const fixtures::SeriesPlan& plan, double centre = 127.5, double width = 255.0,
                       const std::function<void(const fixtures::WrittenSeries&, QStringList&)>& extra = {},
                       const launch::Factories& plugins = {})
        : factories(plugins)
    {
        const fixtures::WrittenSeries written = fixtures::writeSeries(dir.filePath(QStringLiteral("s")), plan);
        QStringList files = written.files;
        if (extra)
            extra(written, files);
        rows = testsupport::archiveRows(files);
        open(centre, width);
    }
    void open(double centre, double width)
    {
        window = new MprWindow(rows, QStringLiteral("Fixture"), nullptr, centre, width, factories);
        window->resize(900, 700);
        window->show();
    }
    bool ready(int timeoutMs = 20000)
    {
        QSignalSpy spy(window.data(), &MprWindow::volumeReady);
        return window->volume() || (spy.wait(timeoutMs) && spy.first().first().toBool());
    }
    ~WindowRig()
    {
        if (window)
            delete window.data();
    }
};

} // namespace mprrig
