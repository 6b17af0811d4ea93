#pragma once

#include "dicom/DicomFileSummary.h"

#include <QObject>
#include <QString>

namespace dicom {

// Walks a folder tree on its own thread and hands every DICOM file's summary to its listeners;
// it writes nothing itself.
class DicomImporter : public QObject {
    Q_OBJECT
public:
    explicit DicomImporter(QObject* parent = nullptr);

public slots:
    // The whole import, synchronously on the object's thread; cannot be interrupted.
    void importDirectory(const QString& directoryPath);

signals:
    void progress(int filesScanned, int dicomFilesFound);
    void fileFound(const dicom::DicomFileSummary& summary);
    void finished(int totalImported, int totalSkipped);
    void errorOccurred(const QString& message);
};

} // namespace dicom
