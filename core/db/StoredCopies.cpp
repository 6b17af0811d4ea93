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

// Where the data set starts: after the preamble and the file meta group, whose group length
// leads it. Every program that stores a file writes its own meta group (its name, the sender's AE
// title), so two copies of one instance differ there even when their data sets are the same.
qint64 dataSetOffset(QFile& file)
{
    const QByteArray head = file.read(144);
    if (head.size() < 144 || head.mid(128, 4) != "DICM" || head.mid(132, 6) != QByteArray("\x02\x00\x00\x00UL", 6))
        return 0;
    const auto byte = [&head](int i) { return quint32(quint8(head.at(i))); };
    const quint32 groupLength = byte(140) | (byte(141) << 8) | (byte(142) << 16) | (byte(143) << 24);
    const qint64 offset = 144 + qint64(groupLength);
    return offset <= file.size() ? offset : 0;
}

} // namespace

bool sameContent(const QString& a, const QString& b)
{
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    const qint64 startA = dataSetOffset(fa);
    const qint64 startB = dataSetOffset(fb);
    if (fa.size() - startA != fb.size() - startB || !fa.seek(startA) || !fb.seek(startB))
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
