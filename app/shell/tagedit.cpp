/*
 * Sorts edited DICOM tags by the level they describe, plans which file receives which of them, and
 * writes the plan file by file. The intended order is to read the series UIDs before the edit,
 * pass them to the planning step, then hand its list to the writing step. Planning itself writes
 * nothing, and the steps share no state beyond two constant tag tables.
 */
#include "shell/tagedit.h"

#include "dicom/DicomFile.h"

#include <QFileInfo>
#include <QSet>

namespace tagedit {

namespace {

// Packs a tag into one number, so (0008,0020) becomes 0x00080020. The group is widened before the
// shift, because a group of 0x8000 or more would overflow a signed int.
constexpr quint32 key(quint16 group, quint16 element)
{
    return (quint32(group) << 16) | element;
}

// Study-level attributes outside the patient group: general study, patient study and
// requested-procedure elements.
const QSet<quint32>& studyTags()
{
    static const QSet<quint32> tags = {
        key(0x0008, 0x0020), key(0x0008, 0x0030), key(0x0008, 0x0050), key(0x0008, 0x0090), key(0x0008, 0x1030),
        key(0x0008, 0x1048), key(0x0008, 0x1060), key(0x0020, 0x000D), key(0x0020, 0x0010), key(0x0032, 0x1032),
        key(0x0032, 0x1033), key(0x0032, 0x1060), key(0x0040, 0x1001), key(0x0008, 0x0051),
    };
    return tags;
}

// Series-level attributes: general series, frame of reference and general equipment elements.
const QSet<quint32>& seriesTags()
{
    static const QSet<quint32> tags = {
        key(0x0008, 0x0021), key(0x0008, 0x0031), key(0x0008, 0x0060), key(0x0008, 0x103E), key(0x0008, 0x1050),
        key(0x0008, 0x1070), key(0x0018, 0x0015), key(0x0018, 0x1030), key(0x0018, 0x5100), key(0x0020, 0x000E),
        key(0x0020, 0x0011), key(0x0020, 0x0052), key(0x0020, 0x0060), key(0x0020, 0x1040), key(0x0008, 0x0070),
        key(0x0008, 0x0080), key(0x0008, 0x0081), key(0x0008, 0x1010), key(0x0008, 0x1040), key(0x0008, 0x1090),
        key(0x0018, 0x1000), key(0x0018, 0x1020), key(0x0040, 0x0244), key(0x0040, 0x0245), key(0x0040, 0x0253),
        key(0x0040, 0x0254),
    };
    return tags;
}

} // namespace

// The whole group 0010 counts as study level without a table entry. For example (0010,0010) gives
// Study, (0008,103E) gives Series, and (0020,0013), found in neither table, gives Instance. An
// unknown or private tag therefore stays in one file.
Level levelOf(quint16 group, quint16 element)
{
    if (group == 0x0010 || studyTags().contains(key(group, element)))
        return Level::Study;
    if (seriesTags().contains(key(group, element)))
        return Level::Series;
    return Level::Instance;
}

bool samePath(const QString& a, const QString& b)
{
    // Equal spellings match without touching the disk, which also covers a file that does not
    // exist.
    if (a == b)
        return true;
    const QString ca = QFileInfo(a).canonicalFilePath();
    // canonicalFilePath() is empty for a missing file; without this test two different missing
    // files would pass as the same one.
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// Say the name, the series description and the instance number were edited in A, with B in the
// same series and C in another: A gets all three, B the first two, C only the name. Within a
// listed file the entries run study, series, instance, not in the order of editing.
QList<FileWrite> planWrites(const QList<dicom::DicomTagEntry>& changes, const QString& currentPath,
                            const QString& currentSeriesUid, const QStringList& targets,
                            const QHash<QString, QString>& seriesOfTarget)
{
    QList<dicom::DicomTagEntry> study;
    QList<dicom::DicomTagEntry> series;
    QList<dicom::DicomTagEntry> instance;
    for (const dicom::DicomTagEntry& change : changes) {
        switch (levelOf(change.group, change.element)) {
        case Level::Study: study << change; break;
        case Level::Series: series << change; break;
        case Level::Instance: instance << change; break;
        }
    }

    QList<FileWrite> plan;
    bool currentListed = false;
    for (const QString& target : targets) {
        const bool isCurrent = samePath(target, currentPath);
        currentListed = currentListed || isCurrent;
        FileWrite write{target, study};
        // A series is recognised by its UID before the edit, so that editing the UID itself still
        // reaches every file of the series.
        const bool sameSeries
            = isCurrent || (!currentSeriesUid.isEmpty() && seriesOfTarget.value(target) == currentSeriesUid);
        // An empty current UID must not match, since a target absent from the hash also yields an
        // empty string and would wrongly take the series changes.
        if (sameSeries)
            write.entries << series;
        if (isCurrent)
            write.entries << instance;
        if (!write.entries.isEmpty())
            plan << write;
    }
    // Covers a current file missing from the targets: it goes first and takes the changes
    // unsorted, as they were made.
    if (!currentListed && !changes.isEmpty())
        plan.prepend(FileWrite{currentPath, changes});
    return plan;
}

QHash<QString, QString> readSeriesUids(const QStringList& paths)
{
    QHash<QString, QString> result;
    for (const QString& path : paths) {
        if (result.contains(path))
            continue;
        const std::optional<dicom::DicomFileSummary> summary = dicom::DicomFile::readSummary(path);
        // An unreadable file is stored with an empty UID, so a repeated path is not read again.
        result.insert(path, summary ? summary->seriesInstanceUid : QString());
    }
    return result;
}

QList<WriteResult> writeAll(const QList<FileWrite>& plan)
{
    QList<WriteResult> results;
    for (const FileWrite& write : plan) {
        WriteResult result{write.path, QString(), std::nullopt};
        if (dicom::DicomFile::saveTagValues(write.path, write.entries, &result.error)) {
            // An empty error is the sign of success, so text left by a successful save is cleared,
            // and a failure without text gets a general message below.
            result.error.clear();
            result.summary = dicom::DicomFile::readSummary(write.path);
        } else if (result.error.isEmpty()) {
            result.error = QStringLiteral("Не удалось сохранить файл: %1").arg(write.path);
        }
        results << result;
    }
    return results;
}

} // namespace tagedit
