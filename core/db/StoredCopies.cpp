#include "db/StoredCopies.h"

#include "dicom/DicomFile.h"

#include <QFile>
#include <QFileInfo>

namespace db::copies {

namespace {

constexpr qint64 kCompareChunk = 1 << 16;

// Why the stored copy cannot be read, empty when it can.
QString storedDamage(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return QStringLiteral("файл не найден");
    const std::optional<dicom::DicomFileSummary> stored = dicom::DicomFile::readSummary(path);
    if (!stored)
        return QStringLiteral("файл не читается как DICOM");
    return stored->damage;
}

} // namespace

bool sameContent(const QString& a, const QString& b)
{
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        const QByteArray ca = fa.read(kCompareChunk);
        if (ca.isEmpty() || ca != fb.read(kCompareChunk))
            return false;
    }
    return true;
}

Decision decide(const dicom::DicomFileSummary& offered, const QString& storedPath)
{
    if (!offered.damage.isEmpty()) {
        // Refused even with nothing stored: an archive row for pixels that cannot be read only
        // fails later, in the viewer and in every plane built from its series.
        QString reason = offered.damage;
        if (!storedPath.isEmpty() && storedPath != offered.filePath && storedDamage(storedPath).isEmpty())
            reason += QStringLiteral("; в архиве остаётся прежний читаемый экземпляр");
        return {Verdict::Refuse, reason};
    }
    if (storedPath.isEmpty())
        return {Verdict::Add, {}};
    if (storedPath == offered.filePath || QFileInfo(storedPath) == QFileInfo(offered.filePath))
        return {Verdict::Refresh, {}};
    if (sameContent(storedPath, offered.filePath))
        return {Verdict::Keep, {}};
    // A differing readable copy is the newest word on the instance (a corrected or re-sent file).
    return {Verdict::Replace, {}};
}

} // namespace db::copies
