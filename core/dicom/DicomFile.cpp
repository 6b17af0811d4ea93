#include "dicom/DicomFile.h"

#include "dicom/glue/toolkit.h"
#include "dicom/FrameValues.h"
#include "dicom/MammoView.h"
#include "dicom/dicom.h"
#include "dicom/internal/DataSetSummary.h"
#include "dicom/internal/StructureScan.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcspchrs.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <iconv.h>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace dicom {

namespace {

// Code-extension delimiters of a text VR: where an ISO 2022 text falls back to the default set.
const char* delimitersOf(DcmEVR vr)
{
    switch (vr) {
    case EVR_PN:
        return "\\^=";
    case EVR_LT:
    case EVR_ST:
    case EVR_UT:
        return "\r\n\t\f";
    default:
        return "\\";
    }
}

bool isTextVr(DcmEVR vr)
{
    return vr == EVR_PN || vr == EVR_LO || vr == EVR_SH || vr == EVR_LT || vr == EVR_ST || vr == EVR_UT
        || vr == EVR_UC;
}

// Japanese text in ISO 2022 form (JIS X 0201 katakana in G1, JIS X 0208 and 0212 behind their
// escape sequences). The toolkit's conversion through the C library does not take these sets, so
// the text is rewritten as EUC-JP, which the C library decodes.
std::optional<QString> decodeIso2022Japanese(const OFString& value)
{
    enum class G0 { Ascii, Jis0208, Jis0212 } g0 = G0::Ascii;
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    const size_t n = value.size();
    QByteArray euc;
    euc.reserve(qsizetype(n));
    auto escape = [&](size_t i, const char* sequence) {
        const size_t len = std::strlen(sequence);
        return i + len <= n && std::memcmp(p + i, sequence, len) == 0 ? len : size_t(0);
    };
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == 0x1B) {
            size_t len = 0;
            if ((len = escape(i, "\x1B$B")) || (len = escape(i, "\x1B$@")))
                g0 = G0::Jis0208;
            else if ((len = escape(i, "\x1B$(D")))
                g0 = G0::Jis0212;
            else if ((len = escape(i, "\x1B(B")) || (len = escape(i, "\x1B(J")))
                g0 = G0::Ascii;
            else if (!(len = escape(i, "\x1B)I"))) // katakana in G1: its bytes say so themselves
                return std::nullopt;
            i += len;
            continue;
        }
        if (c >= 0xA1 && c <= 0xDF) { // JIS X 0201 katakana
            euc += char(0x8E);
            euc += char(c);
            ++i;
            continue;
        }
        if (c >= 0x80)
            return std::nullopt;
        if (g0 == G0::Ascii || c < 0x21 || c == 0x7F) {
            if (c < 0x20)
                g0 = G0::Ascii; // control characters end a multi-byte run
            euc += char(c);
            ++i;
            continue;
        }
        if (i + 1 >= n)
            return std::nullopt;
        if (g0 == G0::Jis0212)
            euc += char(0x8F);
        euc += char(c | 0x80);
        euc += char(p[i + 1] | 0x80);
        i += 2;
    }
    iconv_t cd = iconv_open("UTF-8", "EUC-JP");
    if (cd == iconv_t(-1))
        return std::nullopt;
    QByteArray out(euc.size() * 3 + 4, Qt::Uninitialized);
    char* in = euc.data();
    size_t inLeft = size_t(euc.size());
    char* dst = out.data();
    size_t outLeft = size_t(out.size());
    const size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (rc == size_t(-1) || inLeft != 0)
        return std::nullopt;
    return QString::fromUtf8(out.constData(), out.size() - qsizetype(outLeft));
}

// How the text of a file with a declared character set is converted.
struct TextCharset {
    DcmSpecificCharacterSet* converter = nullptr; // the toolkit's conversion to UTF-8
    bool japanese = false;                        // ISO 2022 Japanese, decoded by our own means
};

// A declared character set other than the default repertoire and UTF-8 is converted; undeclared
// text keeps the UTF-8-or-Windows-1251 rule (local equipment writes Windows-1251 without saying
// so), and so does text the conversion rejects.
QString readText(DcmElement* element, const TextCharset& charset)
{
    OFString value;
    if (element == nullptr || element->getOFStringArray(value).bad())
        return QString();
    if ((charset.converter != nullptr || charset.japanese) && !value.empty()) {
        if (isTextVr(element->ident())) {
            if (charset.japanese) {
                if (const auto text = decodeIso2022Japanese(value))
                    return text->trimmed();
            } else {
                OFString utf8;
                if (charset.converter->convertString(value, utf8, delimitersOf(element->ident())).good())
                    return QString::fromUtf8(utf8.c_str(), qsizetype(utf8.length())).trimmed();
            }
        }
    }
    return decodeText(value.c_str(), qsizetype(value.length())).trimmed();
}

DcmElement* elementOf(DcmItem& item, const DcmTagKey& tag)
{
    DcmElement* element = nullptr;
    return item.findAndGetElement(tag, element).good() ? element : nullptr;
}

// The top-level elements of a data set in tag order, gathered in one pass: the toolkit's lookup
// walks its list from the front for every tag, and a summary asks for some sixty.
class TopLevel {
public:
    explicit TopLevel(DcmItem& item)
    {
        for (DcmObject* o = item.nextInContainer(nullptr); o != nullptr; o = item.nextInContainer(o))
            elements.push_back(static_cast<DcmElement*>(o));
        std::stable_sort(elements.begin(), elements.end(),
                         [](DcmElement* a, DcmElement* b) { return a->getTag() < b->getTag(); });
    }
    DcmElement* find(const DcmTagKey& tag) const
    {
        const auto at = std::lower_bound(elements.begin(), elements.end(), tag,
                                         [](DcmElement* e, const DcmTagKey& key) { return e->getTag() < key; });
        return at != elements.end() && (*at)->getTag() == tag ? *at : nullptr;
    }

private:
    std::vector<DcmElement*> elements;
};

// Specific Character Set as the text reader needs it: nothing for no declaration, the default
// repertoire or UTF-8, which the UTF-8-or-Windows-1251 rule already reads.
TextCharset declaredCharset(DcmItem& ds, DcmSpecificCharacterSet& converter)
{
    TextCharset charset;
    OFString declared;
    if (ds.findAndGetOFStringArray(DCM_SpecificCharacterSet, declared).bad())
        return charset;
    bool other = false;
    for (const QString& raw : QString::fromLatin1(declared.c_str()).split(QLatin1Char('\\'))) {
        const QString term = raw.trimmed();
        if (term.isEmpty() || term == QLatin1String("ISO_IR 6") || term == QLatin1String("ISO 2022 IR 6")
            || term == QLatin1String("ISO_IR 192"))
            continue;
        other = true;
        charset.japanese = charset.japanese || term == QLatin1String("ISO_IR 13")
            || term == QLatin1String("ISO 2022 IR 13") || term == QLatin1String("ISO 2022 IR 87")
            || term == QLatin1String("ISO 2022 IR 159");
    }
    if (other && !charset.japanese && converter.selectCharacterSet(declared, "ISO_IR 192").good())
        charset.converter = &converter;
    return charset;
}

// The whole value as UTF-8, untrimmed; empty when absent.
QString readRawUtf8(DcmElement* element)
{
    OFString value;
    if (element == nullptr || element->getOFStringArray(value).bad())
        return QString();
    return QString::fromUtf8(value.c_str(), qsizetype(value.length()));
}

QString readRawUtf8(DcmItem& item, const DcmTagKey& tag)
{
    return readRawUtf8(elementOf(item, tag));
}

void readNumber(DcmElement* element, double& field)
{
    const QString text = readRawUtf8(element).trimmed();
    if (text.isEmpty())
        return;
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok)
        field = v;
}

void readNumber(DcmItem& item, const DcmTagKey& tag, double& field)
{
    readNumber(elementOf(item, tag), field);
}

int readInteger(DcmElement* element, int defaultValue)
{
    if (element == nullptr || element->getVM() < 1)
        return defaultValue;
    switch (element->ident()) {
    case EVR_IS:
    case EVR_SL: {
        Sint32 v = 0;
        return element->getSint32(v, 0).good() ? int(v) : defaultValue;
    }
    case EVR_US: {
        Uint16 v = 0;
        return element->getUint16(v, 0).good() ? int(v) : defaultValue;
    }
    case EVR_UL: {
        Uint32 v = 0;
        return element->getUint32(v, 0).good() ? int(v) : defaultValue;
    }
    case EVR_SS: {
        Sint16 v = 0;
        return element->getSint16(v, 0).good() ? int(v) : defaultValue;
    }
    default:
        return defaultValue;
    }
}

int readInteger(DcmItem& item, const DcmTagKey& tag, int defaultValue)
{
    return readInteger(elementOf(item, tag), defaultValue);
}

std::optional<double> parseTimeSeconds(const QString& raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    if (text.contains(QLatin1Char(':'))) {
        const QStringList parts = text.split(QLatin1Char(':'));
        if (parts.size() < 2)
            return std::nullopt;
        const int h = parts[0].toInt(&ok);
        if (!ok)
            return std::nullopt;
        const int m = parts[1].toInt(&ok);
        if (!ok)
            return std::nullopt;
        double s = 0.0;
        if (parts.size() >= 3) {
            s = parts[2].toDouble(&ok);
            if (!ok)
                return std::nullopt;
        }
        return h * 3600.0 + m * 60.0 + s;
    }
    if (text.size() < 2)
        return std::nullopt;
    const int h = text.left(2).toInt(&ok);
    if (!ok)
        return std::nullopt;
    int m = 0;
    if (text.size() >= 4) {
        m = text.mid(2, 2).toInt(&ok);
        if (!ok)
            m = 0;
    }
    double s = 0.0;
    if (text.size() >= 6) {
        s = text.mid(4).toDouble(&ok);
        if (!ok)
            s = 0.0;
    }
    return h * 3600.0 + m * 60.0 + s;
}

QStringList splitValues(DcmItem& item, const DcmTagKey& tag)
{
    const QString raw = readRawUtf8(item, tag);
    if (raw.isEmpty())
        return {};
    return raw.split(QLatin1Char('\\'));
}

double toDoubleOrZero(const QString& s)
{
    bool ok = false;
    const double v = s.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

// Pixel Spacing (row spacing \ column spacing).
bool readPixelSpacing(DcmItem& item, DicomFileSummary& s)
{
    const QStringList parts = splitValues(item, DCM_PixelSpacing);
    if (parts.size() != 2)
        return false;
    s.pixelSpacingY = toDoubleOrZero(parts[0]);
    s.pixelSpacingX = toDoubleOrZero(parts[1]);
    return true;
}

// Imager Pixel Spacing (row spacing \ column spacing, at the detector) and Pixel Aspect Ratio
// (vertical size \ horizontal size, two integers).
void readProjectionSpacing(DcmItem& item, DicomFileSummary& s)
{
    const QStringList imager = splitValues(item, DCM_ImagerPixelSpacing);
    if (imager.size() == 2) {
        s.imagerPixelSpacingY = toDoubleOrZero(imager[0]);
        s.imagerPixelSpacingX = toDoubleOrZero(imager[1]);
    }
    const QStringList aspect = splitValues(item, DCM_PixelAspectRatio);
    if (aspect.size() == 2) {
        const double vertical = toDoubleOrZero(aspect[0]);
        const double horizontal = toDoubleOrZero(aspect[1]);
        if (vertical > 0.0 && horizontal > 0.0)
            s.pixelAspectRatio = vertical / horizontal;
    }
}

bool readOrientation(DcmItem& item, DicomFileSummary& s)
{
    const QStringList parts = splitValues(item, DCM_ImageOrientationPatient);
    if (parts.size() != 6)
        return false;
    s.orientationRowX = toDoubleOrZero(parts[0]);
    s.orientationRowY = toDoubleOrZero(parts[1]);
    s.orientationRowZ = toDoubleOrZero(parts[2]);
    s.orientationColX = toDoubleOrZero(parts[3]);
    s.orientationColY = toDoubleOrZero(parts[4]);
    s.orientationColZ = toDoubleOrZero(parts[5]);
    return true;
}

DcmItem* firstItem(DcmItem& parent, const DcmTagKey& sequenceTag)
{
    DcmItem* item = nullptr;
    if (parent.findAndGetSequenceItem(sequenceTag, item, 0).bad())
        return nullptr;
    return item;
}

// Pixel Measures and Plane Orientation of one functional-groups item.
void readFunctionalGroups(DcmItem& groups, DicomFileSummary& s, bool& orientationFound)
{
    if (DcmItem* measures = firstItem(groups, DCM_PixelMeasuresSequence)) {
        if (s.pixelSpacingX <= 0.0 || s.pixelSpacingY <= 0.0)
            readPixelSpacing(*measures, s);
        if (s.sliceThickness <= 0.0)
            readNumber(*measures, DCM_SliceThickness, s.sliceThickness);
    }
    if (!orientationFound) {
        if (DcmItem* plane = firstItem(groups, DCM_PlaneOrientationSequence))
            orientationFound = readOrientation(*plane, s);
    }
}

struct SliceNormal {
    bool valid = false;
    double x = 0.0, y = 0.0, z = 0.0;
};

SliceNormal sliceNormal(const DicomFileSummary& s, bool orientationFound)
{
    SliceNormal n;
    const double rowLen2 = s.orientationRowX * s.orientationRowX + s.orientationRowY * s.orientationRowY
        + s.orientationRowZ * s.orientationRowZ;
    const double colLen2 = s.orientationColX * s.orientationColX + s.orientationColY * s.orientationColY
        + s.orientationColZ * s.orientationColZ;
    if (!orientationFound || rowLen2 <= 1e-6 || colLen2 <= 1e-6)
        return n;
    n.x = s.orientationRowY * s.orientationColZ - s.orientationRowZ * s.orientationColY;
    n.y = s.orientationRowZ * s.orientationColX - s.orientationRowX * s.orientationColZ;
    n.z = s.orientationRowX * s.orientationColY - s.orientationRowY * s.orientationColX;
    const double len2 = n.x * n.x + n.y * n.y + n.z * n.z;
    if (len2 <= 1e-6)
        return n;
    const double len = std::sqrt(len2);
    n.x /= len;
    n.y /= len;
    n.z /= len;
    n.valid = true;
    return n;
}

// Spacing, thickness and orientation from the functional groups, for whatever the top level lacks.
void readGroupGeometry(DcmDataset& ds, DicomFileSummary& s, bool& orientationFound)
{
    if (s.pixelSpacingX <= 0.0 || s.pixelSpacingY <= 0.0 || !orientationFound) {
        if (DcmItem* shared = firstItem(ds, DCM_SharedFunctionalGroupsSequence))
            readFunctionalGroups(*shared, s, orientationFound);
    }
    if (s.pixelSpacingX <= 0.0 || s.pixelSpacingY <= 0.0 || s.sliceThickness <= 0.0 || !orientationFound) {
        if (DcmItem* first = firstItem(ds, DCM_PerFrameFunctionalGroupsSequence))
            readFunctionalGroups(*first, s, orientationFound);
    }
}

// A frame without a plane position is placed between its neighbours (or continues their step
// beyond the last one), so that entry i of every per-frame list stays frame i.
void fillMissingPositions(DicomFileSummary& s, const QList<bool>& known, const SliceNormal& n)
{
    std::vector<int> have;
    for (int i = 0; i < int(known.size()); ++i)
        if (known[i])
            have.push_back(i);
    if (have.empty())
        return;
    const double step = s.sliceThickness > 0.0 ? s.sliceThickness : 1.0;
    for (int i = 0; i < int(known.size()); ++i) {
        if (known[i])
            continue;
        const auto next = std::upper_bound(have.begin(), have.end(), i);
        int a = -1, b = -1; // two known frames the position is drawn through
        if (next != have.begin() && next != have.end()) {
            a = *(next - 1);
            b = *next;
        } else if (next == have.end() && have.size() >= 2) {
            a = have[have.size() - 2];
            b = have.back();
        } else if (next == have.begin() && have.size() >= 2) {
            a = have[0];
            b = have[1];
        }
        double x, y, z;
        if (a >= 0) {
            const double t = double(i - a) / double(b - a);
            x = s.framePositionsX[a] + t * (s.framePositionsX[b] - s.framePositionsX[a]);
            y = s.framePositionsY[a] + t * (s.framePositionsY[b] - s.framePositionsY[a]);
            z = s.framePositionsZ[a] + t * (s.framePositionsZ[b] - s.framePositionsZ[a]);
        } else {
            // One known frame: step along the normal (or z) by the slice thickness.
            const int k = have.front();
            const double d = (i - k) * step;
            x = s.framePositionsX[k] + d * (n.valid ? n.x : 0.0);
            y = s.framePositionsY[k] + d * (n.valid ? n.y : 0.0);
            z = s.framePositionsZ[k] + d * (n.valid ? n.z : 1.0);
        }
        s.framePositionsX[i] = x;
        s.framePositionsY[i] = y;
        s.framePositionsZ[i] = z;
        s.frameSliceLocations[i] = n.valid ? x * n.x + y * n.y + z * n.z : z;
    }
}

void readPerFrameLists(DcmDataset& ds, DicomFileSummary& s, bool orientationFound)
{
    DcmSequenceOfItems* perFrame = nullptr;
    if (ds.findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, perFrame).bad() || perFrame == nullptr)
        return;
    DcmItem* shared = firstItem(ds, DCM_SharedFunctionalGroupsSequence);
    const SliceNormal n = sliceNormal(s, orientationFound);

    QList<bool> known;
    const unsigned long count = perFrame->card();
    for (unsigned long i = 0; i < count; ++i) {
        DcmItem* frame = perFrame->getItem(i);
        const FrameValues values = readFrameValues(ds, frame, shared);
        s.frameRescaleSlopes.append(values.rescaleSlope);
        s.frameRescaleIntercepts.append(values.rescaleIntercept);
        s.frameWindowCenters.append(values.hasWindow ? values.windowCenter : s.windowCenter);
        s.frameWindowWidths.append(values.hasWindow ? values.windowWidth : s.windowWidth);

        int temporalIndex = 0;
        if (frame != nullptr) {
            if (DcmItem* content = firstItem(*frame, DCM_FrameContentSequence))
                temporalIndex = readInteger(*content, DCM_TemporalPositionIndex, 0);
        }
        s.frameTemporalPositionIndices.append(temporalIndex);

        QStringList parts;
        if (frame != nullptr) {
            if (DcmItem* position = firstItem(*frame, DCM_PlanePositionSequence))
                parts = splitValues(*position, DCM_ImagePositionPatient);
        }
        const bool has = parts.size() == 3;
        const double x = has ? toDoubleOrZero(parts[0]) : 0.0;
        const double y = has ? toDoubleOrZero(parts[1]) : 0.0;
        const double z = has ? toDoubleOrZero(parts[2]) : 0.0;
        s.framePositionsX.append(x);
        s.framePositionsY.append(y);
        s.framePositionsZ.append(z);
        s.frameSliceLocations.append(n.valid ? x * n.x + y * n.y + z * n.z : z);
        known.append(has);
    }
    if (!known.contains(true)) {
        s.framePositionsX.clear();
        s.framePositionsY.clear();
        s.framePositionsZ.clear();
        s.frameSliceLocations.clear();
        return;
    }
    fillMissingPositions(s, known, n);
}

// A single-frame enhanced object keeps its position in the first per-frame item.
bool readSingleFramePosition(DcmDataset& ds, DicomFileSummary& s)
{
    DcmItem* first = firstItem(ds, DCM_PerFrameFunctionalGroupsSequence);
    DcmItem* position = first ? firstItem(*first, DCM_PlanePositionSequence) : nullptr;
    if (position == nullptr)
        return false;
    const QStringList parts = splitValues(*position, DCM_ImagePositionPatient);
    if (parts.size() != 3)
        return false;
    s.imagePositionX = toDoubleOrZero(parts[0]);
    s.imagePositionY = toDoubleOrZero(parts[1]);
    s.imagePositionZ = toDoubleOrZero(parts[2]);
    return true;
}

QString lateralityFromComment(const QString& comment)
{
    static const QSet<QString> sideWords = {QStringLiteral("L"), QStringLiteral("R"),
                                            QStringLiteral("LEFT"), QStringLiteral("RIGHT")};
    const QString word = comment.trimmed().toUpper();
    return sideWords.contains(word) ? word : QString();
}

} // namespace

namespace {

// The header read stops before Pixel Data; a structure scan to the end of the file (its verdict
// and what it found of the pixels) tells whether the pixels are all there, without reading them.
QString pixelDamage(internal::ScanVerdict verdict, internal::PixelDataState pixels, DcmDataset& ds,
                    const DicomFileSummary& s)
{
    if (verdict == internal::ScanVerdict::Overrun || pixels == internal::PixelDataState::Cut)
        return QStringLiteral("файл обрезан, пиксельные данные неполные");
    const bool image = s.rows > 0 && s.columns > 0;
    if (image && pixels == internal::PixelDataState::Absent && !ds.tagExists(DCM_FloatPixelData)
        && !ds.tagExists(DCM_DoubleFloatPixelData))
        return QStringLiteral("в файле нет пиксельных данных");
    return QString();
}

} // namespace

namespace {

// A data set written without the preamble and meta header (as some tools store or send it): its
// first element is of the identifying group (0008) or the meta group (0002), little endian, with
// an explicit VR of two capitals or an implicit length the file can hold. The toolkit's reader
// then tells the syntax from the same bytes.
bool startsLikeDataSet(const QByteArray& head, qint64 fileSize)
{
    if (head.size() < 8)
        return false;
    const auto byte = [&](int i) { return unsigned(static_cast<unsigned char>(head.at(i))); };
    const unsigned group = byte(0) | (byte(1) << 8);
    if (group != 0x0008 && group != 0x0002)
        return false;
    const bool explicitVr = byte(4) >= 'A' && byte(4) <= 'Z' && byte(5) >= 'A' && byte(5) <= 'Z';
    const quint32 implicitLength = byte(4) | (byte(5) << 8) | (byte(6) << 16) | (quint32(byte(7)) << 24);
    return explicitVr || implicitLength <= quint64(fileSize) - 8;
}

} // namespace

bool DicomFile::looksLikeDicom(const QString& path)
{
#ifdef Q_OS_UNIX
    // Only regular files: a FIFO, a device or a link to one would block the read or never end.
    // Opened without blocking and checked on the open descriptor, so that a file swapped for a
    // FIFO after a check cannot hang the import either. The four bytes are read alone: a
    // buffered read would copy kilobytes of every file of a walk for them.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    char magic[4] = {};
    char head[8] = {};
    bool dicom = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        dicom = st.st_size > 131 && ::pread(fd, magic, sizeof magic, 128) == ssize_t(sizeof magic)
            && std::memcmp(magic, "DICM", 4) == 0;
        if (!dicom && st.st_size >= 8 && ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head))
            dicom = startsLikeDataSet(QByteArray(head, sizeof head), qint64(st.st_size));
    }
    ::close(fd);
    return dicom;
#else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 8)
        return false;
    if (file.size() > 131 && file.seek(128) && file.read(4) == "DICM")
        return true;
    return file.seek(0) && startsLikeDataSet(file.read(8), file.size());
#endif
}

QString DicomFile::unsupportedCompression(const QString& path)
{
    DcmFileFormat meta;
    OFString syntax;
    if (meta.loadFile(OFFilename(toToolkitPath(path).constData()), EXS_Unknown, EGL_noChange, 256, ERM_metaOnly).bad()
        || meta.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax).bad() || syntax.empty())
        return QString();
    const DcmXfer xfer(syntax.c_str());
    if (!xfer.isEncapsulated() || DcmCodecList::canChangeCoding(xfer.getXfer(), EXS_LittleEndianExplicit))
        return QString();
    // The toolkit's own name of the syntax, without its parenthesised details.
    QString name = QString::fromLatin1(xfer.getXferName());
    const int bracket = name.indexOf(QLatin1Char('('));
    if (bracket > 0)
        name = name.left(bracket).trimmed();
    return name.isEmpty() ? QString::fromLatin1(syntax.c_str()) : name;
}

std::optional<DicomFileSummary> DicomFile::readSummary(const QString& path)
{
    // One structure scan to the end serves both the guard and the damage check: a file that passes
    // it whole passes up to its Pixel Data too. One that does not is guarded up to its Pixel Data
    // alone, as every header read is, and may still be summarised (with its damage named).
    internal::PixelDataState pixels = internal::PixelDataState::Absent;
    const internal::ScanVerdict whole = internal::scanFile(path, kMaxSequenceDepth, false, &pixels);
    DcmFileFormat fileFormat;
    // Parsing stops at Pixel Data: a summary never needs the pixels, and large CT files then
    // cost only their header.
    const bool loaded = whole == internal::ScanVerdict::Fine ? loadScannedFile(fileFormat, path, true)
                                                             : loadFile(fileFormat, path, true);
    if (!loaded)
        return std::nullopt;
    DcmDataset& ds = *fileFormat.getDataset();
    std::optional<DicomFileSummary> s = internal::summarizeDataSet(ds, path);
    if (s)
        s->damage = pixelDamage(whole, pixels, ds, *s);
    return s;
}

std::optional<DicomFileSummary> internal::summarizeDataSet(DcmDataset& ds, const QString& path)
{
    DcmSpecificCharacterSet converter;
    const TextCharset charset = declaredCharset(ds, converter);
    const TopLevel top(ds);
    auto text = [&top, &charset](const DcmTagKey& tag) { return readText(top.find(tag), charset); };

    DicomFileSummary s;
    s.patientId = text(DCM_PatientID);
    s.patientName = text(DCM_PatientName);
    s.birthDate = text(DCM_PatientBirthDate);
    s.sex = text(DCM_PatientSex);
    readNumber(top.find(DCM_PatientWeight), s.weightKg);

    double size = 0.0;
    readNumber(top.find(DCM_PatientSize), size);
    if (size > 0.0)
        s.heightCm = size > 3.0 ? size : size * 100.0;

    s.studyInstanceUid = text(DCM_StudyInstanceUID);
    s.studyDate = text(DCM_StudyDate);
    s.studyTime = text(DCM_StudyTime);
    s.studyDescription = text(DCM_StudyDescription);
    s.accessionNumber = text(DCM_AccessionNumber);
    s.referringPhysician = text(DCM_ReferringPhysicianName);
    s.studyId = text(DCM_StudyID);
    s.seriesInstanceUid = text(DCM_SeriesInstanceUID);
    s.seriesNumber = text(DCM_SeriesNumber);
    s.seriesDescription = text(DCM_SeriesDescription);
    s.modality = text(DCM_Modality);
    s.bodyPartExamined = text(DCM_BodyPartExamined);

    s.laterality = text(DCM_Laterality);
    if (s.laterality.isEmpty())
        s.laterality = text(DCM_ImageLaterality);
    if (s.laterality.isEmpty())
        s.laterality = lateralityFromComment(text(DCM_ImageComments));
    if (s.modality.compare(QLatin1String("MG"), Qt::CaseInsensitive) == 0) {
        const MammoView mammo = MammoView::fromDataSet(ds);
        s.mammoView = mammo.view;
        s.imageLaterality = mammo.laterality;
        s.patientOrientation = mammo.patientOrientation.join(QLatin1Char('\\'));
    }

    s.sopInstanceUid = text(DCM_SOPInstanceUID);
    s.sopClassUid = text(DCM_SOPClassUID);
    s.instanceNumber = readInteger(top.find(DCM_InstanceNumber), 0);
    s.rows = readInteger(top.find(DCM_Rows), 0);
    s.columns = readInteger(top.find(DCM_Columns), 0);
    s.numberOfFrames = readInteger(top.find(DCM_NumberOfFrames), 1);
    readNumber(top.find(DCM_SliceThickness), s.sliceThickness);
    readNumber(top.find(DCM_SliceLocation), s.sliceLocation);
    // The first frame's values (the first window where several are stored); enhanced files keep
    // them in the functional groups.
    const FrameValues values = readFrameValues(ds, 0);
    if (values.hasWindow) {
        s.windowCenter = values.windowCenter;
        s.windowWidth = values.windowWidth;
    }
    s.rescaleSlope = values.rescaleSlope;
    s.rescaleIntercept = values.rescaleIntercept;
    readNumber(top.find(DCM_RepetitionTime), s.repetitionTime);
    readNumber(top.find(DCM_EchoTime), s.echoTime);
    s.cardiacNumberOfImages = readInteger(top.find(DCM_CardiacNumberOfImages), 0);
    s.filePath = QFileInfo(path).absoluteFilePath();

    std::optional<double> acquisition = parseTimeSeconds(text(DCM_AcquisitionTime));
    if (!acquisition)
        acquisition = parseTimeSeconds(text(DCM_ContentTime));
    if (acquisition)
        s.acquisitionTimeSeconds = *acquisition;

    s.temporalPositionIndex = readInteger(top.find(DCM_TemporalPositionIndex), 0);
    s.frameOfReferenceUid = text(DCM_FrameOfReferenceUID);

    OFString trigger;
    if (ds.findAndGetOFString(DCM_TriggerTime, trigger).good()) {
        bool ok = false;
        const double v = QString::fromUtf8(trigger.c_str(), qsizetype(trigger.length())).toDouble(&ok);
        if (ok)
            s.triggerTimeMs = v;
    }

    readPixelSpacing(ds, s);
    readProjectionSpacing(ds, s);
    bool positionFound = false;
    {
        const QStringList parts = splitValues(ds, DCM_ImagePositionPatient);
        if (parts.size() == 3) {
            s.imagePositionX = toDoubleOrZero(parts[0]);
            s.imagePositionY = toDoubleOrZero(parts[1]);
            s.imagePositionZ = toDoubleOrZero(parts[2]);
            positionFound = true;
        }
    }
    bool orientationFound = readOrientation(ds, s);

    readGroupGeometry(ds, s, orientationFound);
    if (s.numberOfFrames > 1)
        readPerFrameLists(ds, s, orientationFound);
    else if (!positionFound)
        positionFound = readSingleFramePosition(ds, s);

    s.hasSpatialInfo = orientationFound && (!s.framePositionsX.isEmpty() || positionFound);

    if (s.studyInstanceUid.isEmpty() || s.seriesInstanceUid.isEmpty() || s.sopInstanceUid.isEmpty())
        return std::nullopt;
    return s;
}

} // namespace dicom
