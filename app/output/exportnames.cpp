#include "output/exportnames.h"

#include "dicom/PatientName.h"

#include <QDir>
#include <QFileInfo>

namespace exportnames {

namespace {

bool isForbidden(QChar c)
{
    static const QString kForbidden = QStringLiteral("\\/:*?\"<>|");
    return c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control
        || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph
        || kForbidden.contains(c);
}

// Format characters (bidi overrides and isolates, zero-width spaces and joiners, byte-order
// marks, tags) draw nothing but can reverse or hide what a name says: they are dropped.
QString withoutFormatCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (QChar::category(code) != QChar::Other_Format)
                out += text.mid(i, 2);
            ++i;
            continue;
        }
        if (c.category() != QChar::Other_Format)
            out += c;
    }
    return out;
}

QString capBytes(const QString& text, int maxBytes)
{
    if (text.toUtf8().size() <= maxBytes)
        return text;
    QString out;
    int bytes = 0;
    for (int i = 0; i < text.size(); ++i) {
        // Keep surrogate pairs together.
        const int len = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const int add = text.mid(i, len).toUtf8().size();
        if (bytes + add > maxBytes)
            break;
        out += text.mid(i, len);
        bytes += add;
        i += len - 1;
    }
    return out;
}

} // namespace

QString safeComponent(const QString& text, int maxBytes)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : withoutFormatCharacters(text))
        out += isForbidden(c) ? QLatin1Char('_') : c;
    if (out.startsWith(QLatin1Char('.')))
        out[0] = QLatin1Char('_');
    return capBytes(out, maxBytes);
}

bool isBlankAfterCleaning(const QString& text)
{
    for (QChar c : withoutFormatCharacters(text)) {
        if (!isForbidden(c) && c != QLatin1Char('.') && c != QLatin1Char('_') && !c.isSpace())
            return false;
    }
    return true;
}

QString seriesPart(const QString& seriesDescription)
{
    const QString simplified = seriesDescription.simplified();
    if (isBlankAfterCleaning(simplified))
        return QStringLiteral("series");
    QString part = simplified;
    part.replace(QLatin1Char(' '), QLatin1Char('_'));
    return safeComponent(part, 120);
}

QString patientFolderName(const QString& patientName, const QString& patientId)
{
    const QString unnamed = QStringLiteral("Без_имени");
    // People read these folder names: "IVANOV^IVAN^^^" becomes "IVANOV_IVAN", as on screen.
    const QString readable = dicom::formatPatientName(patientName);
    QString name = readable.isEmpty() ? unnamed : readable;
    if (!patientId.isEmpty())
        name += QLatin1Char('_') + patientId;
    name = name.simplified();
    if (isBlankAfterCleaning(name))
        return unnamed;
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    name = safeComponent(name, kMaxComponentBytes - 1); // room for the device-name mark
    // Windows drops trailing dots and spaces, so "A." and "A" would be one folder there.
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || isBlankAfterCleaning(name))
        return unnamed;
    // Device names open the device on Windows, whatever follows the first dot. Windows takes the
    // superscript digits one to three as port numbers too ("COM¹", "LPT³").
    static const QStringList kDevices = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                         QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    static const QString kPortDigits = QStringLiteral("0123456789\u00b9\u00b2\u00b3");
    const QString stem = name.section(QLatin1Char('.'), 0, 0).toUpper();
    const bool numberedPort = stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
                              && kPortDigits.contains(stem[3]);
    if (kDevices.contains(stem) || numberedPort)
        name.prepend(QLatin1Char('_'));
    return name;
}

QString patientFolderName(const db::SeriesOverlayInfo& overlay)
{
    return patientFolderName(overlay.patientName, overlay.patientId);
}

QString anonymousFolderName()
{
    return QStringLiteral("ANONYMOUS");
}

QString anonymousSeriesPart(int index)
{
    return QStringLiteral("series%1").arg(index + 1, 2, 10, QLatin1Char('0'));
}

QString numberedFileName(const QString& prefix, const QString& series, int number, const QString& extension)
{
    return QStringLiteral("%1%2_%3.%4").arg(prefix, series).arg(number, 4, 10, QLatin1Char('0')).arg(extension);
}

bool liesInside(const QString& folder, const QString& path)
{
    auto resolved = [](const QString& p) {
        const QString canonical = QFileInfo(p).canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(p).absoluteFilePath()) : canonical;
    };
    const QString base = resolved(folder);
    // The file need not exist yet: resolve its folder and keep its own name.
    const QFileInfo info(path);
    const QString parent = resolved(info.absolutePath());
    if (info.fileName().isEmpty() || info.fileName() == QLatin1String(".") || info.fileName() == QLatin1String(".."))
        return false;
    return parent == base || parent.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'));
}

} // namespace exportnames
