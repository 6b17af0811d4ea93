#pragma once
// The program started from a portable study (a "portable.marker" beside it): the "DICOM" folder
// next to the program is imported in the background into an archive in memory, and one viewer
// opens on the first file found and grows while the import goes on. Closing the viewer ends the
// run; nothing is written outside the program's folder and the temporary location.

#include "db/InstanceRow.h"
#include "dicom/DicomFileSummary.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QThread;
class QWidget;

namespace db {
class Database;
}
namespace dicom {
class DicomImporter;
}

class PortableRun : public QObject {
    Q_OBJECT
public:
    // How the run talks to its viewer window: the shell hands these in, so that this class does
    // not depend on the viewer's type.
    struct ViewerHooks {
        // A new top-level viewer (portable variant) on that study and series; the run shows it.
        std::function<QWidget*(db::Database* archive, const QString& studyUid, const QString& seriesUid)> open;
        // New instance rows of a series for an open viewer.
        std::function<void(QWidget* viewer, const QString& seriesUid, const QList<db::InstanceRow>& rows)> append;
    };

    PortableRun(const QString& programFolder, ViewerHooks hooks, QObject* parent = nullptr);
    ~PortableRun() override;

    // The whole run, from the archive in memory to the end of the event loop; returns the exit
    // code (1: the archive in memory could not be opened).
    int exec();

    // Steps of exec, for tests: opens the archive and starts the import; false with *error when
    // the archive cannot be opened.
    bool start(QString* error = nullptr);
    QString dicomFolder() const { return folder; }
    db::Database* archive() const { return database; }
    QWidget* viewer() const { return viewerWindow.data(); }

signals:
    // The import has walked the whole folder; filesFound readable DICOM files were stored.
    void importFinished(int filesFound);
    // The run is over: the viewer was closed, or the folder held no DICOM file (after the warning).
    void ended();

private:
    void onFileFound(const dicom::DicomFileSummary& summary);
    void onImportFinished();
    void stopImport();

    QString folder;
    ViewerHooks hooks;
    db::Database* database = nullptr;
    QThread* thread = nullptr;
    dicom::DicomImporter* importer = nullptr;
    QPointer<QWidget> viewerWindow;
    bool viewerEverOpened = false;
    int filesFound = 0;
    std::function<void(const QString&)> warningSink;

public:
    // Where the warning about a folder without DICOM files goes; a message box by default.
    void setWarningSink(std::function<void(const QString&)> sink) { warningSink = std::move(sink); }
};
