#include "dicom/ObjectKind.h"

namespace dicom {

namespace {

struct KindByClass {
    const char* uid; // a whole UID, or a prefix ending in '.'
    const char* kind;
};

// First match wins: whole UIDs before the prefixes that contain them.
constexpr KindByClass kKinds[] = {
    {"1.2.840.10008.5.1.4.1.1.88.59", "KOS"},
    {"1.2.840.10008.5.1.4.1.1.88.", "SR"},
    {"1.2.840.10008.5.1.4.1.1.11.", "PR"},
    {"1.2.840.10008.5.1.4.1.1.66.4", "SEG"},
    {"1.2.840.10008.5.1.4.1.1.66.5", "SEG"},
    {"1.2.840.10008.5.1.4.1.1.66.1", "REG"},
    {"1.2.840.10008.5.1.4.1.1.66.3", "REG"},
    {"1.2.840.10008.5.1.4.1.1.66.2", "FID"},
    {"1.2.840.10008.5.1.4.1.1.66", "RAW"},
    {"1.2.840.10008.5.1.4.1.1.481.3", "RTSTRUCT"},
    {"1.2.840.10008.5.1.4.1.1.481.5", "RTPLAN"},
    {"1.2.840.10008.5.1.4.1.1.481.8", "RTPLAN"},
    {"1.2.840.10008.5.1.4.1.1.481.4", "RTRECORD"},
    {"1.2.840.10008.5.1.4.1.1.481.6", "RTRECORD"},
    {"1.2.840.10008.5.1.4.1.1.481.7", "RTRECORD"},
    {"1.2.840.10008.5.1.4.1.1.481.9", "RTRECORD"},
    {"1.2.840.10008.5.1.4.1.1.104.1", "PDF"},
    {"1.2.840.10008.5.1.4.1.1.104.", "DOC"},
    {"1.2.840.10008.5.1.4.1.1.9.", "ECG"},
    // Video endoscopic, microscopic and photographic objects: a stream the slice renderer cannot draw.
    {"1.2.840.10008.5.1.4.1.1.77.1.1.1", "VIDEO"},
    {"1.2.840.10008.5.1.4.1.1.77.1.2.1", "VIDEO"},
    {"1.2.840.10008.5.1.4.1.1.77.1.4.1", "VIDEO"},
};

bool matches(const QString& uid, const char* pattern)
{
    const QLatin1String p(pattern);
    return p.endsWith(QLatin1Char('.')) ? uid.startsWith(p) : uid == p;
}

} // namespace

QString nonImageKind(const QString& sopClassUid, const QString& modality, bool hasPixels)
{
    const QString uid = sopClassUid.trimmed();
    for (const KindByClass& k : kKinds) {
        if (matches(uid, k.uid)) {
            // Waveforms name their own kind (ECG, HD, AU …) in the modality.
            if (QLatin1String(k.kind) == QLatin1String("ECG") && !modality.trimmed().isEmpty())
                return modality.trimmed();
            return QString::fromLatin1(k.kind);
        }
    }
    if (hasPixels)
        return QString();
    return modality.trimmed().isEmpty() ? QStringLiteral("DOC") : modality.trimmed();
}

} // namespace dicom
