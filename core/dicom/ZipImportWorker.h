#pragma once

#include "dicom/DicomFileSummary.h"

#include <QObject>
#include <QString>

namespace dicom {

// Imports the DICOM files of a ZIP or 7-Zip archive: unpacks into a temporary folder, copies each
// DICOM file into the permanent storage folder under a name made from its UIDs, and hands its
// summary to the owner. One worker imports one archive.
class ZipImportWorker : public QObject {
    Q_OBJECT
public:
    ZipImportWorker(QString archivePath, QString storageFolder, QObject* parent = nullptr);

    // Lower-case hexadecimal MD5 of the UID's UTF-8 bytes: names of study folders and instance files.
    static QString storageKey(const QString& uid);

public slots:
    // The whole import; emits finished exactly once.
    void run();

signals:
    void fileFound(const dicom::DicomFileSummary& summary);
    void progress(int filesProcessed);
    void finished(int imported, int skipped, const QString& errorMessage);

private:
    bool extractZip(const QString& targetFolder, QString* error);
    bool extract7z(const QString& targetFolder, QString* error);

    QString archivePath;
    QString storageFolder;
};

} // namespace dicom
