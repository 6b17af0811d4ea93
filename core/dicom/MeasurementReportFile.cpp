// Measurement reports as Comprehensive 3D SR documents of the imaging measurement report
// template, the concepts they use, and the kind and header of any reading object.
//
// Encoding chosen for the regions (and the reader accepts the other usual ones):
// - a region carrying values is the SCOORD its first value is INFERRED FROM, as a length is
//   measured on its line or an area on its outline: where OHIF's report adapters (dcmjs's
//   Cornerstone and Cornerstone3D) look for it; a region without values is the group's "Image
//   Region", SELECTED FROM the image;
// - an angle is a POLYLINE of four points, the vertex twice (arm end, vertex, vertex, arm end), as
//   those adapters draw and write it; three points are read as well;
// - a Cobb angle is a MULTIPOINT of four points (the two lines' ends): a POLYLINE would read back
//   as one broken line, two SCOORDs as two measurements;
// - rectangle, polygon and freehand are all closed POLYLINEs; a reader tells them apart by their
//   form (an axis-aligned four-cornered one is a rectangle, many points drawn by hand a freehand).
// In SCOORD3D a closed region is a POLYGON (not repeating its first point) and a circle has no form.
#include "dicom/ReadingObjectFiles.h"

#include "dicom/internal/ReadingObjectFile.h"
#include "dicom/internal/SrContent.h"
#include "dicom/glue/toolkit.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QSet>

#include <vector>

#include <cmath>

namespace dicom::reading {

namespace codes {
Code length() { return {QStringLiteral("410668003"), QStringLiteral("SCT"), QStringLiteral("Length")}; }
Code area() { return {QStringLiteral("42798000"), QStringLiteral("SCT"), QStringLiteral("Area")}; }
Code angle() { return {QStringLiteral("1483009"), QStringLiteral("SCT"), QStringLiteral("Angle")}; }
Code cobbAngle() { return {QStringLiteral("285285000"), QStringLiteral("SCT"), QStringLiteral("Cobb angle")}; }
Code mean() { return {QStringLiteral("373098007"), QStringLiteral("SCT"), QStringLiteral("Mean")}; }
Code standardDeviation()
{
    return {QStringLiteral("386136009"), QStringLiteral("SCT"), QStringLiteral("Standard Deviation")};
}
Code minimum() { return {QStringLiteral("255605001"), QStringLiteral("SCT"), QStringLiteral("Minimum")}; }
Code maximum() { return {QStringLiteral("56851009"), QStringLiteral("SCT"), QStringLiteral("Maximum")}; }
Code millimetre() { return {QStringLiteral("mm"), QStringLiteral("UCUM"), QStringLiteral("millimeter")}; }
Code squareMillimetre() { return {QStringLiteral("mm2"), QStringLiteral("UCUM"), QStringLiteral("square millimeter")}; }
Code degree() { return {QStringLiteral("deg"), QStringLiteral("UCUM"), QStringLiteral("degree")}; }
Code hounsfield() { return {QStringLiteral("[hnsf'U]"), QStringLiteral("UCUM"), QStringLiteral("Hounsfield unit")}; }
Code pixel() { return {QStringLiteral("{pixels}"), QStringLiteral("UCUM"), QStringLiteral("pixels")}; }
Code ofInterest() { return {QStringLiteral("113000"), QStringLiteral("DCM"), QStringLiteral("Of Interest")}; }
Code calciumScore() { return {QStringLiteral("112058"), QStringLiteral("DCM"), QStringLiteral("Calcium score")}; }
Code agatstonMethod()
{
    return {QStringLiteral("112055"), QStringLiteral("DCM"), QStringLiteral("Agatston scoring method")};
}
Code volume() { return {QStringLiteral("118565006"), QStringLiteral("SCT"), QStringLiteral("Volume")}; }
Code cubicCentimetre() { return {QStringLiteral("cm3"), QStringLiteral("UCUM"), QStringLiteral("cubic centimeter")}; }
Code noUnits() { return {QStringLiteral("1"), QStringLiteral("UCUM"), QStringLiteral("no units")}; }
Code vascularCalcification()
{
    return {QStringLiteral("129759000"), QStringLiteral("SCT"), QStringLiteral("Vascular calcification")};
}
Code hematoma() { return {QStringLiteral("35566002"), QStringLiteral("SCT"), QStringLiteral("Hematoma")}; }
Code kidneyStone() { return {QStringLiteral("95570007"), QStringLiteral("SCT"), QStringLiteral("Kidney stone")}; }
Code coronaryArtery() { return {QStringLiteral("41801008"), QStringLiteral("SCT"), QStringLiteral("Coronary Artery")}; }
Code leftMainCoronaryArtery()
{
    return {QStringLiteral("3227004"), QStringLiteral("SCT"), QStringLiteral("Left Main Coronary Artery")};
}
Code leftAnteriorDescendingArtery()
{
    return {QStringLiteral("59438005"), QStringLiteral("SCT"),
            QStringLiteral("Left Anterior Descending Coronary Artery")};
}
Code circumflexArtery()
{
    return {QStringLiteral("57396003"), QStringLiteral("SCT"),
            QStringLiteral("Circumflex branch of left coronary artery")};
}
Code rightCoronaryArtery()
{
    return {QStringLiteral("13647002"), QStringLiteral("SCT"), QStringLiteral("Right Coronary Artery")};
}
} // namespace codes

ObjectKind kindOfClass(const QString& sopClassUid)
{
    static const QString sr = QStringLiteral("1.2.840.10008.5.1.4.1.1.88.");
    static const QString ps = QStringLiteral("1.2.840.10008.5.1.4.1.1.11.");
    if (sopClassUid == QLatin1String(kKeyObjectSelectionClass))
        return ObjectKind::KeyObjectSelection;
    if (sopClassUid.startsWith(sr) && sopClassUid.size() > sr.size())
        return ObjectKind::StructuredReport;
    if (sopClassUid.startsWith(ps) && sopClassUid.size() > ps.size())
        return ObjectKind::PresentationState;
    return ObjectKind::None;
}

bool readObjectHeader(const QString& path, ObjectHeader* header, QString* error)
{
    DcmFileFormat file;
    QString why;
    if (!dicom::loadFile(file, path, true, &why)) {
        if (error)
            *error = QStringLiteral("не удалось прочитать %1: %2").arg(path, why);
        return false;
    }
    ObjectHeader h;
    if (!detail::readHeader(*file.getDataset(), &h)) {
        if (error)
            *error = QStringLiteral("в файле %1 нет UID экземпляра").arg(path);
        return false;
    }
    if (kindOfClass(h.sopClassUid) == ObjectKind::StructuredReport
        || kindOfClass(h.sopClassUid) == ObjectKind::KeyObjectSelection)
        detail::completeSrHeader(*file.getDataset(), &h);
    if (header)
        *header = h;
    return true;
}

namespace {

using detail::addContent;
using detail::ContentNode;

Code dcm(const char* value, const char* meaning)
{
    return {QString::fromLatin1(value), QStringLiteral("DCM"), QString::fromUtf8(meaning)};
}

const char* const kReport = "126000";
const char* const kMeasurementGroup = "125007";
const Code kFindingSite{QStringLiteral("363698007"), QStringLiteral("SCT"), QStringLiteral("Finding Site")};
const Code kMeasurementMethod{QStringLiteral("370129005"), QStringLiteral("SCT"), QStringLiteral("Measurement Method")};

bool closedShape(Shape shape)
{
    return shape == Shape::Rectangle || shape == Shape::Polygon || shape == Shape::Freehand;
}

// How many points a shape has: exactly, or at least (negative).
int pointCount(Shape shape)
{
    switch (shape) {
    case Shape::Line: return 2;
    case Shape::Angle: return 3;
    case Shape::Cobb: return 4;
    case Shape::Ellipse: return 4;
    case Shape::Point: return 1;
    case Shape::Circle: return 2;
    case Shape::Rectangle: return -4;
    case Shape::Polygon:
    case Shape::Freehand: return -3;
    case Shape::Polyline: return -2;
    case Shape::Points: return -1;
    }
    return -1;
}

const char* graphicType(Shape shape, bool threeD)
{
    switch (shape) {
    case Shape::Cobb: return "MULTIPOINT";
    case Shape::Ellipse: return "ELLIPSE";
    case Shape::Point: return "POINT";
    case Shape::Points: return "MULTIPOINT";
    case Shape::Circle: return threeD ? nullptr : "CIRCLE";
    case Shape::Rectangle:
    case Shape::Polygon:
    case Shape::Freehand: return threeD ? "POLYGON" : "POLYLINE";
    default: return "POLYLINE";
    }
}

QString label(const Measurement& m, int index)
{
    return m.trackingId.isEmpty() ? QStringLiteral("№%1").arg(index + 1) : QStringLiteral("«%1»").arg(m.trackingId);
}

// The SCOORD or SCOORD3D item of a measurement under parent, with its image or frame of reference.
bool putRegion(DcmItem& parent, const char* relationship, const Code& concept, const Measurement& m, QString* why)
{
    const bool threeD = !m.points3d.isEmpty();
    const int count = threeD ? int(m.points3d.size()) : int(m.points.size());
    const int wanted = pointCount(m.shape);
    if ((wanted > 0 && count != wanted) || (wanted < 0 && count < -wanted)) {
        *why = QStringLiteral("у фигуры %1 точек").arg(count);
        return false;
    }
    const char* type = graphicType(m.shape, threeD);
    if (!type) {
        *why = QStringLiteral("окружность в пространстве не записывается");
        return false;
    }
    std::vector<Float32> data;
    if (threeD) {
        QList<QVector3D> points = m.points3d;
        if (closedShape(m.shape) && points.size() > 3 && points.first() == points.last())
            points.removeLast();
        if (m.shape == Shape::Angle)
            points.insert(1, points.at(1));
        for (const QVector3D& p : points)
            data.insert(data.end(), {p.x(), p.y(), p.z()});
    } else {
        QList<QPointF> points = m.points;
        if (closedShape(m.shape) && points.first() != points.last())
            points.append(points.first());
        if (m.shape == Shape::Angle)
            points.insert(1, points.at(1));
        for (const QPointF& p : points)
            data.insert(data.end(), {Float32(p.x()), Float32(p.y())});
    }
    for (const Float32 v : data)
        if (!std::isfinite(v)) {
            *why = QStringLiteral("координата не число");
            return false;
        }
    DcmItem* item = addContent(parent, relationship, threeD ? "SCOORD3D" : "SCOORD", concept);
    if (!item) {
        *why = QStringLiteral("не удалось добавить область");
        return false;
    }
    item->putAndInsertString(DCM_GraphicType, type);
    item->putAndInsertFloat32Array(DCM_GraphicData, data.data(), data.size());
    if (threeD) {
        item->putAndInsertString(DCM_ReferencedFrameOfReferenceUID, m.frameOfReferenceUid.toLatin1().constData());
    } else if (!m.image.sopInstanceUid.isEmpty()) {
        DcmItem* image = addContent(*item, "SELECTED FROM", "IMAGE", Code{});
        DcmItem* ref = nullptr;
        if (image && image->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, ref, -2).good() && ref)
            detail::putImageRef(*ref, m.image);
    }
    return true;
}

// The images less those that would add nothing to the evidence (an instance of a series and a
// study already listed): many measurements lie on one image, and each is then named once.
QList<ImageRef> evidenceOnce(const QList<ImageRef>& images, const QString& studyUid)
{
    QSet<QString> studies;
    QSet<QPair<QString, QString>> listed;
    QList<ImageRef> out;
    for (const ImageRef& image : images) {
        if (image.sopInstanceUid.isEmpty())
            continue;
        const QString study = image.studyInstanceUid.isEmpty() ? studyUid : image.studyInstanceUid;
        const QPair<QString, QString> key{image.seriesInstanceUid, image.sopInstanceUid};
        if (studies.contains(study) && listed.contains(key))
            continue;
        studies.insert(study);
        listed.insert(key);
        out.append(image);
    }
    return out;
}

// The one encoding of a kept group (see encodeGroup): explicit VR little endian, sequences and
// items of undefined length, as the document around it is written.
constexpr E_TransferSyntax kKeptSyntax = EXS_LittleEndianExplicit;
constexpr E_EncodingType kKeptLengths = EET_UndefinedLength;

// A content item that is written as the bytes it was read as, item tag and delimitation included:
// another tool's group goes back into the document without being parsed and built again element
// by element, which for thousands of groups would cost most of the save. It holds no elements of
// its own, and is written in the kept encoding alone.
class EncodedItem : public DcmItem {
public:
    explicit EncodedItem(const QByteArray& bytes)
        : bytes(bytes)
    {
    }
    // The bytes of a whole item of undefined length; anything else is not written this way.
    static bool wellFormed(const QByteArray& bytes)
    {
        static const QByteArray start("\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF", 8);
        static const QByteArray end("\xFE\xFF\x0D\xE0\x00\x00\x00\x00", 8);
        return bytes.size() > 16 && bytes.startsWith(start) && bytes.endsWith(end);
    }

    DcmObject* clone() const override { return new EncodedItem(*this); }
    // Not empty, though it holds no elements of its own.
    OFBool isEmpty(const OFBool) override { return OFFalse; }
    void transferInit() override { DcmObject::transferInit(); }
    void transferEnd() override { DcmObject::transferEnd(); }
    OFBool canWriteXfer(const E_TransferSyntax newXfer, const E_TransferSyntax) override
    {
        return newXfer == kKeptSyntax;
    }
    Uint32 calcElementLength(const E_TransferSyntax, const E_EncodingType) override { return Uint32(bytes.size()); }
    // The content alone, without the item's tag and delimitation (8 bytes each).
    Uint32 getLength(const E_TransferSyntax, const E_EncodingType) override { return Uint32(bytes.size() - 16); }
    // Group lengths within were worked out for this encoding when the bytes were made.
    OFCondition computeGroupLengthAndPadding(const E_GrpLenEncoding, const E_PaddingEncoding, const E_TransferSyntax,
                                             const E_EncodingType, const Uint32, const Uint32, Uint32) override
    {
        return EC_Normal;
    }
    // As much as the stream takes; the toolkit calls again once it has drained the stream.
    OFCondition write(DcmOutputStream& out, const E_TransferSyntax xfer, const E_EncodingType lengths,
                      DcmWriteCache*) override
    {
        if (getTransferState() == ERW_notInitialized || xfer != kKeptSyntax || lengths != kKeptLengths)
            return errorFlag = EC_IllegalCall;
        errorFlag = out.status();
        if (errorFlag.bad() || getTransferState() == ERW_ready)
            return errorFlag;
        if (getTransferState() == ERW_init) {
            setTransferredBytes(0);
            setTransferState(ERW_inWork);
        }
        const Uint32 done = getTransferredBytes();
        incTransferredBytes(Uint32(out.write(bytes.constData() + done, offile_off_t(bytes.size()) - done)));
        if (getTransferredBytes() < Uint32(bytes.size()))
            return errorFlag = EC_StreamNotifyClient;
        setTransferState(ERW_ready);
        return errorFlag;
    }

private:
    QByteArray bytes; // shared with the measurement's, not copied
};

// A group kept as another tool wrote it goes back unchanged: it is not ours to judge again.
bool putGroupAsRead(DcmItem& measurements, const QByteArray& encoded)
{
    if (!EncodedItem::wellFormed(encoded))
        return false;
    DcmSequenceOfItems* content = nullptr;
    if (measurements.findAndGetSequence(DCM_ContentSequence, content).bad() || !content) {
        content = new DcmSequenceOfItems(DCM_ContentSequence);
        if (measurements.insert(content).bad()) {
            delete content;
            return false;
        }
    }
    auto* group = new EncodedItem(encoded);
    if (content->append(group).bad()) {
        delete group;
        return false;
    }
    return true;
}

bool putGroup(DcmItem& measurements, const Measurement& m, int index, QString* error)
{
    if (putGroupAsRead(measurements, m.asRead))
        return true;
    DcmItem* group = addContent(measurements, "CONTAINS", "CONTAINER", dcm(kMeasurementGroup, "Measurement Group"));
    if (!group)
        return false;
    detail::putContainer(*group, nullptr);
    const QString trackingId = m.trackingId.isEmpty() ? QStringLiteral("Измерение %1").arg(index + 1) : m.trackingId;
    if (DcmItem* id = addContent(*group, "HAS OBS CONTEXT", "TEXT", dcm("112039", "Tracking Identifier")))
        id->putAndInsertString(DCM_TextValue, trackingId.toUtf8().constData());
    const QString trackingUid = m.trackingUid.isEmpty() ? detail::newUid() : m.trackingUid;
    if (DcmItem* uid = addContent(*group, "HAS OBS CONTEXT", "UIDREF", dcm("112040", "Tracking Unique Identifier")))
        uid->putAndInsertString(DCM_UID, trackingUid.toLatin1().constData());
    if (!m.finding.isEmpty())
        if (DcmItem* finding = addContent(*group, "CONTAINS", "CODE", dcm("121071", "Finding")))
            detail::putCode(*finding, DCM_ConceptCodeSequence, m.finding);
    if (!m.findingSite.isEmpty())
        if (DcmItem* site = addContent(*group, "HAS CONCEPT MOD", "CODE", kFindingSite))
            detail::putCode(*site, DCM_ConceptCodeSequence, m.findingSite);

    const bool hasRegion = !m.points.isEmpty() || !m.points3d.isEmpty();
    const bool regionInGroup = hasRegion && m.values.isEmpty();
    QString why;
    if (regionInGroup && !putRegion(*group, "CONTAINS", dcm("111030", "Image Region"), m, &why)) {
        if (error)
            *error = QStringLiteral("измерение %1: %2").arg(label(m, index), why);
        return false;
    }
    // Further regions: beside the first in the group, or under the value of their rank.
    auto further = [&](int rank) {
        Measurement one = m;
        one.shape = m.moreRegions.at(rank).shape;
        one.points = m.moreRegions.at(rank).points;
        one.points3d = m.moreRegions.at(rank).points3d;
        return one;
    };
    for (int r = 0; regionInGroup && r < m.moreRegions.size(); ++r)
        if (!putRegion(*group, "CONTAINS", dcm("111030", "Image Region"), further(r), &why)) {
            if (error)
                *error = QStringLiteral("измерение %1: %2").arg(label(m, index), why);
            return false;
        }
    for (int i = 0; i < m.values.size(); ++i) {
        const NumericValue& v = m.values.at(i);
        if (!std::isfinite(v.value)) {
            if (error)
                *error = QStringLiteral("измерение %1: значение «%2» не число").arg(label(m, index), v.concept.meaning);
            return false;
        }
        DcmItem* num = addContent(*group, "CONTAINS", "NUM", v.concept);
        DcmItem* measured = nullptr;
        if (!num || num->findOrCreateSequenceItem(DCM_MeasuredValueSequence, measured, -2).bad() || !measured)
            return false;
        detail::putCode(*measured, DCM_MeasurementUnitsCodeSequence, v.unit);
        // The decimal text is what people and most tools read: six significant digits (a
        // micrometre at 100 mm) read well; the double keeps the value exactly.
        measured->putAndInsertString(DCM_NumericValue, QByteArray::number(v.value, 'g', 6).constData());
        measured->putAndInsertFloat64(DCM_FloatingPointValue, v.value);
        if (!v.method.isEmpty())
            if (DcmItem* method = addContent(*num, "HAS CONCEPT MOD", "CODE", kMeasurementMethod))
                detail::putCode(*method, DCM_ConceptCodeSequence, v.method);
        const bool regionHere = hasRegion && !regionInGroup && i <= m.moreRegions.size();
        if (regionHere && !putRegion(*num, "INFERRED FROM", Code{}, i == 0 ? m : further(i - 1), &why)) {
            if (error)
                *error = QStringLiteral("измерение %1: %2").arg(label(m, index), why);
            return false;
        }
        // A result without a region names the image it was measured from.
        if (i == 0 && !hasRegion && !m.image.sopInstanceUid.isEmpty()) {
            DcmItem* source = addContent(*num, "INFERRED FROM", "IMAGE", dcm("121112", "Source of Measurement"));
            DcmItem* ref = nullptr;
            if (source && source->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, ref, -2).good() && ref)
                detail::putImageRef(*ref, m.image);
        }
    }
    return true;
}

} // namespace

bool writeMeasurementReport(const MeasurementReport& report, const NewObject& object, const QString& path,
                            QString* error, DicomFileSummary* summary)
{
    DcmFileFormat file;
    if (!detail::startObject(object, kComprehensive3dSrClass, "SR", file, error))
        return false;
    DcmDataset* ds = file.getDataset();
    const QDateTime when = object.contentDateTime.isValid() ? object.contentDateTime : QDateTime::currentDateTime();
    ds->putAndInsertString(DCM_ContentDate, detail::srDate(when).constData());
    ds->putAndInsertString(DCM_ContentTime, detail::srTime(when).constData());
    ds->putAndInsertString(DCM_CompletionFlag, "COMPLETE");
    ds->putAndInsertString(DCM_VerificationFlag, "UNVERIFIED");
    ds->insertEmptyElement(DCM_PerformedProcedureCodeSequence);
    ds->insertEmptyElement(DCM_ReferencedPerformedProcedureStepSequence);
    const QString studyUid = detail::text(*ds, 0x0020, 0x000D);
    // Every report this one replaces is named, so none of them stays current beside it.
    QList<ImageRef> predecessors;
    for (const ImageRef& p : QList<ImageRef>{object.predecessor} + object.morePredecessors)
        if (!p.sopInstanceUid.isEmpty() && !predecessors.contains(p))
            predecessors.append(p);
    if (!predecessors.isEmpty()) {
        const QString predecessorStudy = object.predecessorStudyUid.isEmpty() ? studyUid : object.predecessorStudyUid;
        detail::putEvidence(*ds, DCM_PredecessorDocumentsSequence, predecessorStudy, predecessors);
    }
    QList<ImageRef> images;
    for (const Measurement& m : report.measurements)
        if (!m.image.sopInstanceUid.isEmpty() && m.points3d.isEmpty())
            images.append(m.image);
    detail::putEvidence(*ds, DCM_CurrentRequestedProcedureEvidenceSequence, studyUid, evidenceOnce(images, studyUid));

    ds->putAndInsertString(DCM_ValueType, "CONTAINER");
    detail::putCode(*ds, DCM_ConceptNameCodeSequence, dcm(kReport, "Imaging Measurement Report"));
    detail::putContainer(*ds, "1500");
    if (DcmItem* language = addContent(*ds, "HAS CONCEPT MOD", "CODE",
                                       dcm("121049", "Language of Content Item and Descendants")))
        detail::putCode(*language, DCM_ConceptCodeSequence,
                        {QStringLiteral("en-US"), QStringLiteral("RFC5646"), QStringLiteral("English (US)")});
    if (!object.author.isEmpty()) {
        if (DcmItem* type = addContent(*ds, "HAS OBS CONTEXT", "CODE", dcm("121005", "Observer Type")))
            detail::putCode(*type, DCM_ConceptCodeSequence, dcm("121006", "Person"));
        if (DcmItem* name = addContent(*ds, "HAS OBS CONTEXT", "PNAME", dcm("121008", "Person Observer Name")))
            name->putAndInsertString(DCM_PersonName, object.author.toUtf8().constData());
    }
    if (DcmItem* procedure = addContent(*ds, "HAS CONCEPT MOD", "CODE", dcm("121058", "Procedure reported")))
        detail::putCode(*procedure, DCM_ConceptCodeSequence,
                        {QStringLiteral("363679005"), QStringLiteral("SCT"), QStringLiteral("Imaging procedure")});
    DcmItem* library = addContent(*ds, "CONTAINS", "CONTAINER", dcm("111028", "Image Library"));
    if (library) {
        detail::putContainer(*library, nullptr);
        QSet<QString> listed;
        DcmItem* group = nullptr;
        for (const ImageRef& image : images) {
            if (listed.contains(image.sopInstanceUid))
                continue;
            listed.insert(image.sopInstanceUid);
            if (!group && (group = addContent(*library, "CONTAINS", "CONTAINER", dcm("126200", "Image Library Group"))))
                detail::putContainer(*group, nullptr);
            DcmItem* entry = group ? addContent(*group, "CONTAINS", "IMAGE", Code{}) : nullptr;
            DcmItem* ref = nullptr;
            if (entry && entry->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, ref, -2).good() && ref) {
                ref->putAndInsertString(DCM_ReferencedSOPClassUID, image.sopClassUid.toLatin1().constData());
                ref->putAndInsertString(DCM_ReferencedSOPInstanceUID, image.sopInstanceUid.toLatin1().constData());
            }
        }
    }
    DcmItem* measurements = addContent(*ds, "CONTAINS", "CONTAINER", dcm("126010", "Imaging Measurements"));
    if (!measurements)
        return false;
    detail::putContainer(*measurements, nullptr);
    for (int i = 0; i < report.measurements.size(); ++i) {
        QString why;
        if (!putGroup(*measurements, report.measurements.at(i), i, &why)) {
            if (error)
                *error = QStringLiteral("отчёт об измерениях %1 не записан: %2").arg(path, why);
            return false;
        }
    }
    return detail::saveObject(file, path, error, summary);
}

// ---- reading ----

namespace {

bool isConcept(const ContentNode& node, const char* value)
{
    return node.concept.value == QLatin1String(value)
           && (node.concept.scheme == QLatin1String("DCM") || node.concept.scheme.isEmpty());
}

bool isCodeItem(const ContentNode& node, const Code& concept)
{
    return node.valueType == QLatin1String("CODE") && detail::canonical(node.concept).sameAs(concept);
}

ImageRef imageOf(const ContentNode& node)
{
    DcmItem* ref = nullptr;
    if (node.item->findAndGetSequenceItem(DCM_ReferencedSOPSequence, ref, 0).good() && ref)
        return detail::readImageRef(*ref);
    return {};
}

bool closedPolyline(const QList<QPointF>& p)
{
    return p.size() >= 4 && p.first() == p.last();
}

bool axisRectangle(const QList<QPointF>& p)
{
    if (p.size() != 5 || p.first() != p.last())
        return false;
    for (int i = 0; i < 4; ++i) {
        const QPointF a = p.at(i), b = p.at(i + 1);
        if (a.x() != b.x() && a.y() != b.y())
            return false;
    }
    return true;
}

// Closed outlines drawn by hand have many points; a polygon is clicked corner by corner.
constexpr int kFreehandPoints = 24;

Shape shapeOf(const QString& type, int count, bool closed, bool rectangle)
{
    if (type == QLatin1String("POINT"))
        return Shape::Point;
    if (type == QLatin1String("CIRCLE"))
        return Shape::Circle;
    if (type == QLatin1String("ELLIPSE"))
        return Shape::Ellipse;
    if (type == QLatin1String("MULTIPOINT"))
        return count == 4 ? Shape::Cobb : Shape::Points;
    if (type == QLatin1String("POLYGON") || closed) {
        if (rectangle)
            return Shape::Rectangle;
        return count > kFreehandPoints ? Shape::Freehand : Shape::Polygon;
    }
    if (count == 2)
        return Shape::Line;
    if (count == 3)
        return Shape::Angle;
    return Shape::Polyline;
}

int expectedPoints(const QString& type)
{
    if (type == QLatin1String("POINT"))
        return 1;
    if (type == QLatin1String("CIRCLE"))
        return 2;
    if (type == QLatin1String("ELLIPSE"))
        return 4;
    if (type == QLatin1String("ELLIPSOID"))
        return 6;
    return 0;
}

struct Reading {
    QStringList* problems;
    QString where;
    void problem(const QString& what) const
    {
        if (problems)
            problems->append(QStringLiteral("%1: %2").arg(where, what));
    }
};

// A SCOORD or SCOORD3D item into m; false (with a problem named) when it is of no use.
bool readRegion(const ContentNode& node, Measurement* m, const Reading& r)
{
    const bool threeD = node.valueType == QLatin1String("SCOORD3D");
    const QString type = detail::text(*node.item, 0x0070, 0x0023);
    const Float32* values = nullptr;
    unsigned long count = 0;
    if (node.item->findAndGetFloat32Array(DCM_GraphicData, values, &count).bad() || !values || count == 0) {
        r.problem(QStringLiteral("область без координат"));
        return false;
    }
    const unsigned long dims = threeD ? 3 : 2;
    if (count % dims != 0) {
        r.problem(QStringLiteral("число координат (%1) не кратно %2, лишние отброшены").arg(count).arg(dims));
        count -= count % dims;
    }
    for (unsigned long i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) {
            r.problem(QStringLiteral("координата области не число, область пропущена"));
            return false;
        }
    const int points = int(count / dims);
    const int wanted = expectedPoints(type);
    if (points == 0 || (wanted > 0 && points != wanted)) {
        r.problem(QStringLiteral("у области %1 точек: %2").arg(type).arg(points));
        return false;
    }
    Measurement out;
    if (threeD) {
        for (int i = 0; i < points; ++i)
            out.points3d.append(QVector3D(values[3 * i], values[3 * i + 1], values[3 * i + 2]));
        out.frameOfReferenceUid = detail::text(*node.item, 0x3006, 0x0024);
        out.shape = shapeOf(type, points, false, false);
        if (type == QLatin1String("POLYLINE") && points == 4 && out.points3d.at(1) == out.points3d.at(2)) {
            out.points3d.removeAt(2);
            out.shape = Shape::Angle;
        }
        if (type == QLatin1String("POLYGON") && out.points3d.size() > 2)
            out.points3d.append(out.points3d.first());
    } else {
        for (int i = 0; i < points; ++i)
            out.points.append(QPointF(values[2 * i], values[2 * i + 1]));
        const bool closed = type == QLatin1String("POLYLINE") && closedPolyline(out.points);
        out.shape = shapeOf(type, points, closed, closed && axisRectangle(out.points));
        // An angle with its vertex twice (arm end, vertex, vertex, arm end).
        if (type == QLatin1String("POLYLINE") && points == 4 && out.points.at(1) == out.points.at(2)) {
            out.points.removeAt(2);
            out.shape = Shape::Angle;
        }
        if (type == QLatin1String("POLYGON") && out.points.size() > 2)
            out.points.append(out.points.first());
        for (const ContentNode& child : node.children)
            if (child.valueType == QLatin1String("IMAGE") && child.referencedItem.isEmpty()) {
                DcmItem* ref = nullptr;
                if (child.item->findAndGetSequenceItem(DCM_ReferencedSOPSequence, ref, 0).good() && ref)
                    out.image = detail::readImageRef(*ref);
                break;
            }
        if (out.image.sopInstanceUid.isEmpty())
            r.problem(QStringLiteral("у области нет ссылки на снимок"));
    }
    m->shape = out.shape;
    m->points = out.points;
    m->points3d = out.points3d;
    m->frameOfReferenceUid = out.frameOfReferenceUid;
    if (!out.image.sopInstanceUid.isEmpty())
        m->image = out.image;
    return true;
}

bool readNumber(const ContentNode& node, NumericValue* v, const Reading& r)
{
    DcmItem* measured = nullptr;
    if (node.item->findAndGetSequenceItem(DCM_MeasuredValueSequence, measured, 0).bad() || !measured) {
        r.problem(QStringLiteral("значение «%1» без числа").arg(node.concept.meaning));
        return false;
    }
    Float64 exact = 0.0;
    bool ok = false;
    double value = 0.0;
    if (measured->findAndGetFloat64(DCM_FloatingPointValue, exact).good()) {
        value = exact;
        ok = true;
    } else {
        value = detail::text(*measured, 0x0040, 0xA30A).toDouble(&ok);
    }
    if (!ok || !std::isfinite(value)) {
        r.problem(QStringLiteral("значение «%1» не число").arg(node.concept.meaning));
        return false;
    }
    v->concept = detail::canonical(node.concept);
    v->value = value;
    v->unit = detail::readCode(*measured, DCM_MeasurementUnitsCodeSequence);
    return true;
}

bool refersByPosition(const ContentNode& node)
{
    if (!node.referencedItem.isEmpty())
        return true;
    for (const ContentNode& child : node.children)
        if (refersByPosition(child))
            return true;
    return false;
}

// The group as the document's writer writes a kept group (EncodedItem): the item itself, encoded
// as read, with any group lengths in it worked out for that encoding. Empty when it cannot be kept
// as it is (an item naming another by its position, which would point elsewhere in the document
// it is written into).
QByteArray encodeGroup(const ContentNode& group)
{
    if (!group.item || refersByPosition(group))
        return {};
    DcmItem& item = *group.item;
    if (detail::holdsGroupLength(item)
        && item.computeGroupLengthAndPadding(EGL_recalcGL, EPD_noChange, kKeptSyntax, kKeptLengths).bad())
        return {};
    QByteArray out;
    char buffer[16 * 1024];
    DcmOutputBufferStream stream(buffer, offile_off_t(sizeof buffer));
    auto drain = [&] {
        void* data = nullptr;
        offile_off_t length = 0;
        stream.flushBuffer(data, length);
        out.append(static_cast<const char*>(data), qsizetype(length));
    };
    item.transferInit();
    OFCondition status = item.write(stream, kKeptSyntax, kKeptLengths, nullptr);
    while (status == EC_StreamNotifyClient) {
        drain();
        status = item.write(stream, kKeptSyntax, kKeptLengths, nullptr);
    }
    item.transferEnd();
    if (status.bad())
        return {};
    stream.flush();
    drain();
    return out;
}

void readGroup(const ContentNode& group, Measurement* m, const Reading& r)
{
    m->asRead = encodeGroup(group);
    bool region = false;
    ImageRef source;
    auto isRegion = [](const ContentNode& n) {
        return n.referencedItem.isEmpty()
               && (n.valueType == QLatin1String("SCOORD") || n.valueType == QLatin1String("SCOORD3D"));
    };
    // The first region is the measurement's; every further one (a bidirectional's second axis) is
    // kept beside it.
    auto takeRegion = [&](const ContentNode& node) {
        if (!region) {
            region = readRegion(node, m, r);
            return;
        }
        Measurement more;
        if (readRegion(node, &more, r))
            m->moreRegions.append(Region{more.shape, more.points, more.points3d});
    };
    for (const ContentNode& child : group.children) {
        if (!child.referencedItem.isEmpty())
            continue; // by-reference: never followed
        if (isConcept(child, "112039") && child.valueType == QLatin1String("TEXT")) {
            m->trackingId = detail::text(*child.item, 0x0040, 0xA160);
        } else if (isConcept(child, "112040")) {
            m->trackingUid = detail::text(*child.item, 0x0040, 0xA124);
        } else if (isConcept(child, "121071") && child.valueType == QLatin1String("CODE")) {
            m->finding = detail::canonical(detail::readCode(*child.item, DCM_ConceptCodeSequence));
        } else if (isCodeItem(child, kFindingSite)) {
            m->findingSite = detail::canonical(detail::readCode(*child.item, DCM_ConceptCodeSequence));
        } else if (isRegion(child)) {
            takeRegion(child);
        } else if (child.valueType == QLatin1String("NUM")) {
            NumericValue v;
            for (const ContentNode& under : child.children) {
                if (!under.referencedItem.isEmpty())
                    continue;
                if (isRegion(under))
                    takeRegion(under);
                else if (isCodeItem(under, kMeasurementMethod))
                    v.method = detail::canonical(detail::readCode(*under.item, DCM_ConceptCodeSequence));
                else if (under.valueType == QLatin1String("IMAGE") && source.sopInstanceUid.isEmpty())
                    source = imageOf(under);
            }
            if (readNumber(child, &v, r))
                m->values.append(v);
        } else if (child.valueType == QLatin1String("IMAGE") && source.sopInstanceUid.isEmpty()) {
            source = imageOf(child);
        }
    }
    if (m->image.sopInstanceUid.isEmpty() && m->points3d.isEmpty())
        m->image = source;
    if (!region && m->values.isEmpty())
        r.problem(QStringLiteral("группа без области и без значений"));
}

void collectGroups(const ContentNode& node, QList<const ContentNode*>* groups)
{
    for (const ContentNode& child : node.children) {
        if (child.valueType != QLatin1String("CONTAINER") || !child.referencedItem.isEmpty())
            continue;
        if (isConcept(child, kMeasurementGroup))
            groups->append(&child);
        else
            collectGroups(child, groups);
    }
}

} // namespace

bool readMeasurementReport(const QString& path, MeasurementReport* report, QStringList* problems, QString* error)
{
    DcmFileFormat file;
    if (!detail::openObject(path, QStringLiteral("отчёт об измерениях"), file, error))
        return false;
    DcmDataset* ds = file.getDataset();
    MeasurementReport out;
    if (!detail::readHeader(*ds, &out.header) || kindOfClass(out.header.sopClassUid) != ObjectKind::StructuredReport) {
        if (error)
            *error = QStringLiteral("файл %1 не структурированный отчёт (SR)").arg(path);
        return false;
    }
    detail::completeSrHeader(*ds, &out.header);
    // Groups kept as read are written into a UTF-8 document.
    ds->convertToUTF8();
    detail::ContentWalk walk;
    const ContentNode root = detail::readContentTree(*ds, &walk);
    QList<const ContentNode*> groups;
    collectGroups(root, &groups);
    QStringList found;
    for (int i = 0; i < groups.size(); ++i) {
        Measurement m;
        readGroup(*groups.at(i), &m, Reading{&found, QStringLiteral("группа измерений %1").arg(i + 1)});
        out.measurements.append(m);
    }
    const QHash<QString, detail::EvidenceEntry> evidence = detail::evidence(*ds);
    for (Measurement& m : out.measurements)
        detail::completeFromEvidence(*ds, evidence, &m.image);
    if (groups.isEmpty() && !(root.concept.value == QLatin1String(kReport)))
        found.append(QStringLiteral("отчёт «%1» не отчёт об измерениях: групп измерений нет").arg(root.concept.meaning));
    if (problems)
        *problems = walk.problems + found;
    if (report)
        *report = out;
    return true;
}

} // namespace dicom::reading
