#pragma once
// Which files of a study an edited tag belongs in, and the write itself (off the GUI thread).
// Patient and study attributes are the same in every file of a study, series attributes in every
// file of one series; anything else describes one image and stays in the file it was edited in.

#include "dicom/DicomFileSummary.h"
#include "dicom/DicomTagEntry.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tagedit {

enum class Level { Study, Series, Instance }; // patient attributes go with the study

Level levelOf(quint16 group, quint16 element);

struct FileWrite {
    QString path;
    QList<dicom::DicomTagEntry> entries;
};

// One write per target that receives at least one change, in target order (a path listed twice
// is written twice). seriesOfTarget gives each target's Series Instance UID as it was before the
// edit; a target missing from it gets only the study-level changes. The current file always gets
// every change, also when the target list is empty or lacks it.
QList<FileWrite> planWrites(const QList<dicom::DicomTagEntry>& changes, const QString& currentPath,
                            const QString& currentSeriesUid, const QStringList& targets,
                            const QHash<QString, QString>& seriesOfTarget);

// The Series Instance UID of every distinct path (empty for unreadable files). Worker thread.
QHash<QString, QString> readSeriesUids(const QStringList& paths);

struct WriteResult {
    QString path;
    QString error;                                  // empty: written
    std::optional<dicom::DicomFileSummary> summary; // re-read after a successful write
};
// Writes every planned file (each one on its own: a failure leaves that file as it was and the
// next is still written). Worker thread.
QList<WriteResult> writeAll(const QList<FileWrite>& plan);

// Same path on disk (links and relative spellings resolved where the file exists).
bool samePath(const QString& a, const QString& b);

} // namespace tagedit
