#include "shell/PortableRun.h"

#include "db/Database.h"
#include "dicom/DicomImporter.h"
#include "services/jobs.h"
#include "widgets/plaintext.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QWidget>

PortableRun::PortableRun(const QString& programFolder, ViewerHooks viewerHooks, QObject* parent)
    : QObject(parent)
    , folder(QDir(programFolder).filePath(QStringLiteral("DICOM")))
    , hooks(std::move(viewerHooks))
{
}

// Quiet unless asked for ("quarnelwick.portable.info=true"): a copied program's start can then
// be followed from outside, where no window can be seen.
Q_LOGGING_CATEGORY(lcPortable, "quarnelwick.portable", QtWarningMsg)

PortableRun::~PortableRun()
{
    stopImport();
}

void PortableRun::stopImport()
{
    if (thread == nullptr)
        return;
    // The walk ends after the file in hand; nothing it finds later reaches this object. The
    // program's end waits for it (bounded) before the codecs go.
    if (importer) {
        importer->requestStop();
        importer->disconnect(this);
    }
    jobs::endThread(thread, importer);
    thread = nullptr;
    importer = nullptr;
}

bool PortableRun::start(QString* error)
{
    database = new db::Database(this);
    if (!database->open(QStringLiteral(":memory:"))) {
        if (error)
            *error = database->lastError();
        return false;
    }

    importer = new dicom::DicomImporter;
    importer->setConfinedToRoot(true);
    // A "DICOM" that is itself a link would lead the walk out of the portable folder.
    const QString root = QFileInfo(folder).isSymLink() ? QString() : folder;
    thread = jobs::makeThread(importer, QStringLiteral("portableImport"),
                              [imp = importer, root] { imp->importDirectory(root); });
    connect(importer, &dicom::DicomImporter::fileFound, this, &PortableRun::onFileFound);
    connect(importer, &dicom::DicomImporter::finished, this, &PortableRun::onImportFinished);
    thread->start();
    return true;
}

void PortableRun::onFileFound(const dicom::DicomFileSummary& summary)
{
    // A file the archive refuses is simply not shown; the import goes on with the next.
    if (!database->importFile(summary))
        return;
    ++filesFound;
    if (viewerWindow) {
        if (hooks.append)
            hooks.append(viewerWindow, summary.seriesInstanceUid, database->instancesForSeries(summary.seriesInstanceUid));
        return;
    }
    if (viewerEverOpened || !hooks.open)
        return; // the viewer was closed: the run is ending
    viewerWindow = hooks.open(database, summary.studyInstanceUid, summary.seriesInstanceUid);
    if (!viewerWindow)
        return;
    viewerEverOpened = true;
    qCInfo(lcPortable, "viewer opened on series %s", qPrintable(summary.seriesInstanceUid));
    viewerWindow->setAttribute(Qt::WA_DeleteOnClose);
    connect(viewerWindow.data(), &QObject::destroyed, this, [this] {
        if (importer)
            importer->requestStop();
        emit ended();
    });
    viewerWindow->show();
}

void PortableRun::onImportFinished()
{
    // The importer goes with its thread from here on.
    jobs::endThread(thread, importer);
    thread = nullptr;
    importer = nullptr;
    qCInfo(lcPortable, "imported %d DICOM files from %s", filesFound, qPrintable(folder));
    emit importFinished(filesFound);
    if (!viewerEverOpened) {
        const QString text
            = QStringLiteral("Не найдено ни одного DICOM-файла в папке \"%1\".").arg(QDir::toNativeSeparators(folder));
        if (warningSink) {
            warningSink(text);
            emit ended();
            return;
        }
        // Opened, not waited for (this is the walk's completion): the run ends once it is closed.
        QMessageBox* box = plaintext::notify(QMessageBox::Warning, nullptr, QApplication::applicationDisplayName(), text);
        connect(box, &QDialog::finished, this, &PortableRun::ended);
    }
}

int PortableRun::exec()
{
    QString error;
    if (!start(&error)) {
        QMessageBox::critical(nullptr, QApplication::applicationDisplayName(),
                              QStringLiteral("Не удалось открыть временную базу данных для портативного режима."));
        return 1;
    }
    connect(this, &PortableRun::ended, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    const int result = QCoreApplication::exec();
    stopImport();
    return result;
}
