// Content items of structured reports: the writers' helpers and the bounded reading of a tree.
#include "dicom/internal/SrContent.h"

#include "dicom/internal/ReadingObjectFile.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QMap>

#include <cmath>

namespace dicom::reading::detail {

// The index -2 appends a new item, so content keeps the order of the calls. The item returned
// belongs to parent and can itself be passed as parent to nest further content; it is null when
// the toolkit can't create it.
DcmItem* addContent(DcmItem& parent, const char* relationship, const char* valueType, const Code& concept)
{
    DcmItem* item = nullptr;
    if (parent.findOrCreateSequenceItem(DCM_ContentSequence, item, -2).bad() || !item)
        return nullptr;
    item->putAndInsertString(DCM_RelationshipType, relationship);
    item->putAndInsertString(DCM_ValueType, valueType);
    if (!concept.isEmpty())
        putCode(*item, DCM_ConceptNameCodeSequence, concept);
    return item;
}

// Appends without removing what is there, so call it once per sequence on a new item; a second
// call would add a second code.
void putCode(DcmItem& item, const DcmTagKey& seq, const Code& code)
{
    DcmItem* entry = nullptr;
    if (item.findOrCreateSequenceItem(seq, entry, -2).bad() || !entry)
        return;
    // Code Value holds 16 characters; longer codes (some SNOMED CT ones) go to Long Code Value.
    const QByteArray value = code.value.toUtf8();
    // The length is counted in UTF-8 bytes: a code of 16 digits still goes to Code Value, one of
    // 17 to Long Code Value. readCode looks in both.
    entry->putAndInsertString(value.size() > 16 ? DCM_LongCodeValue : DCM_CodeValue, value.constData());
    entry->putAndInsertString(DCM_CodingSchemeDesignator, code.scheme.toLatin1().constData());
    entry->putAndInsertString(DCM_CodeMeaning, code.meaning.toUtf8().constData());
}

// The item's value type and concept are not set here; for nested containers addContent does that.
void putContainer(DcmItem& item, const char* templateId)
{
    item.putAndInsertString(DCM_ContinuityOfContent, "SEPARATE");
    if (!templateId)
        return;
    DcmItem* entry = nullptr;
    if (item.findOrCreateSequenceItem(DCM_ContentTemplateSequence, entry, -2).good() && entry) {
        entry->putAndInsertString(DCM_MappingResource, "DCMR");
        entry->putAndInsertString(DCM_TemplateIdentifier, templateId);
    }
}

// Works in two passes: the images are first grouped by study and series, then the nested sequences
// are written from the groups. Grouping first gives each series a single item even when its images
// are scattered: images of series B, A, B give B, then A.
void putEvidence(DcmItem& dataset, const DcmTagKey& seq, const QString& studyUid, const QList<ImageRef>& images)
{
    // Studies, then series, in the order their first image comes; each instance once. An image of
    // another study (a prior measured or marked beside the current one) goes under its own study.
    QList<QString> studyOrder;
    QMap<QString, QList<QString>> seriesOrder;
    QMap<QString, QList<ImageRef>> bySeries;
    for (const ImageRef& image : images) {
        if (image.sopInstanceUid.isEmpty())
            continue;
        // An empty study UID in an image means the document's own study; completeFromEvidence
        // keeps the same convention when reading.
        const QString study = image.studyInstanceUid.isEmpty() ? studyUid : image.studyInstanceUid;
        if (!studyOrder.contains(study))
            studyOrder.append(study);
        // Lists are keyed by series UID alone, as such a UID is unique across studies. An empty
        // list means this is the series' first image, the moment to enter the series under its
        // study; testing after the append would never enter it.
        QList<ImageRef>& list = bySeries[image.seriesInstanceUid];
        if (list.isEmpty())
            seriesOrder[study].append(image.seriesInstanceUid);
        // Compared by instance, not by frame: references to frames 1 and 3 of one image give one
        // entry, and no frame number is written here.
        bool known = false;
        for (const ImageRef& other : list)
            known = known || other.sopInstanceUid == image.sopInstanceUid;
        if (!known)
            list.append(image);
    }
    for (const QString& studyOfImages : studyOrder) {
        DcmItem* study = nullptr;
        // Each level is appended to the item made just before it. A study that can't be created
        // ends the writing, while a failed series is only skipped.
        if (dataset.findOrCreateSequenceItem(seq, study, -2).bad() || !study)
            return;
        study->putAndInsertString(DCM_StudyInstanceUID, studyOfImages.toLatin1().constData());
        for (const QString& seriesUid : seriesOrder.value(studyOfImages)) {
            DcmItem* series = nullptr;
            if (study->findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, series, -2).bad() || !series)
                continue;
            series->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.toLatin1().constData());
            for (const ImageRef& image : bySeries.value(seriesUid)) {
                DcmItem* sop = nullptr;
                if (series->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, sop, -2).good() && sop) {
                    sop->putAndInsertString(DCM_ReferencedSOPClassUID, image.sopClassUid.toLatin1().constData());
                    sop->putAndInsertString(DCM_ReferencedSOPInstanceUID,
                                            image.sopInstanceUid.toLatin1().constData());
                }
            }
        }
    }
}

QByteArray srDate(const QDateTime& when) { return when.date().toString(QStringLiteral("yyyyMMdd")).toLatin1(); }
// With milliseconds: two saves of one second must still rank newest first.
QByteArray srTime(const QDateTime& when) { return when.time().toString(QStringLiteral("HHmmss.zzz")).toLatin1(); }

// Tries the three places a code value can stand, from the shortest form to the longest, and takes
// the first that isn't empty. Scheme and meaning are read even when no value is found.
Code readCode(DcmItem& item, const DcmTagKey& seq)
{
    DcmItem* entry = nullptr;
    if (item.findAndGetSequenceItem(seq, entry, 0).bad() || !entry)
        return {};
    Code code;
    code.value = text(*entry, 0x0008, 0x0100);
    if (code.value.isEmpty())
        code.value = text(*entry, 0x0008, 0x0119); // Long Code Value
    if (code.value.isEmpty())
        code.value = text(*entry, 0x0008, 0x0120); // URN Code Value
    code.scheme = text(*entry, 0x0008, 0x0102);
    code.meaning = text(*entry, 0x0008, 0x0104);
    return code;
}

// Only the three older scheme names are looked up. A match changes value and scheme but keeps the
// document's own meaning text; an old code missing from the table comes back unchanged, so it
// won't equal its SNOMED CT counterpart.
Code canonical(const Code& code)
{
    if (code.scheme != QLatin1String("SRT") && code.scheme != QLatin1String("SNM3") && code.scheme != QLatin1String("99SDM"))
        return code;
    // SNOMED-RT identifiers of the concepts the measurement readers compare, with their SNOMED CT codes.
    static const struct {
        // Several old codes may share one new code, as "R-404FB" and "R-00317" do, so the table
        // can't be used in reverse.
        const char* rt;
        const char* ct;
    } kMap[] = {
        {"G-A22A", "410668003"}, {"G-A166", "42798000"},  {"R-404FB", "373098007"}, {"R-00317", "373098007"},
        {"R-10047", "386136009"}, {"R-404FD", "255605001"}, {"G-A437", "56851009"},  {"P0-0099A", "363679005"},
        {"G-C0E3", "363698007"},  {"G-C036", "370129005"},
    };
    for (const auto& entry : kMap)
        if (code.value == QLatin1String(entry.rt))
            return Code{QString::fromLatin1(entry.ct), QStringLiteral("SCT"), code.meaning};
    return code;
}

// The result is keyed by instance UID, so a reader can look up each image it meets without walking
// the nested sequences again.
QHash<QString, EvidenceEntry> evidence(DcmItem& dataset)
{
    QHash<QString, EvidenceEntry> out;
    DcmSequenceOfItems* studies = nullptr;
    if (dataset.findAndGetSequence(DCM_CurrentRequestedProcedureEvidenceSequence, studies).bad() || !studies)
        return out;
    // One budget covers all studies and series together, so nesting can't multiply the limit. Only
    // instances use it up; once it reaches 0 all three loops end and the entries found so far are
    // returned.
    int budget = kMaxContentItems;
    for (unsigned long i = 0; i < studies->card() && budget > 0; ++i) {
        const QString studyUid = text(*studies->getItem(i), 0x0020, 0x000D);
        DcmSequenceOfItems* series = nullptr;
        if (studies->getItem(i)->findAndGetSequence(DCM_ReferencedSeriesSequence, series).bad() || !series)
            continue;
        for (unsigned long j = 0; j < series->card() && budget > 0; ++j) {
            const QString seriesUid = text(*series->getItem(j), 0x0020, 0x000E);
            DcmSequenceOfItems* sops = nullptr;
            if (series->getItem(j)->findAndGetSequence(DCM_ReferencedSOPSequence, sops).bad() || !sops)
                continue;
            // If an instance is listed twice, the later entry replaces the earlier one.
            for (unsigned long k = 0; k < sops->card() && budget > 0; ++k, --budget)
                out.insert(text(*sops->getItem(k), 0x0008, 0x1155), EvidenceEntry{seriesUid, studyUid});
        }
    }
    return out;
}

// image must not be null. An instance missing from the evidence is left as it was.
void completeFromEvidence(DcmItem& dataset, const QHash<QString, EvidenceEntry>& entries, ImageRef* image)
{
    const auto found = entries.constFind(image->sopInstanceUid);
    if (found == entries.constEnd())
        return;
    if (image->seriesInstanceUid.isEmpty())
        image->seriesInstanceUid = found->seriesUid;
    // The study is set only when it differs from the data set's own, so an empty study UID goes on
    // meaning the current study.
    if (!found->studyUid.isEmpty() && found->studyUid != text(dataset, 0x0020, 0x000D))
        image->studyInstanceUid = found->studyUid;
}

namespace {

// Reads depth first in document order. depth is the level of node, with the root at 0, and walk is
// shared by the whole recursion, so its count and flags cover the entire tree.
void readChildren(ContentNode& node, int depth, ContentWalk* walk)
{
    DcmSequenceOfItems* seq = nullptr;
    // Returning here before the depth test matters: an item at the last level without content of
    // its own doesn't mark the tree as truncated.
    if (node.item->findAndGetSequence(DCM_ContentSequence, seq).bad() || !seq || seq->card() == 0)
        return;
    // Children at level 64 are still read; those at 65 are not. The flag keeps the problem from
    // being listed again for each branch that is too deep.
    if (depth + 1 > kMaxContentDepth) {
        if (!walk->depthReached)
            walk->problems.append(QStringLiteral("элементы глубже %1 уровней не прочитаны").arg(kMaxContentDepth));
        walk->truncated = walk->depthReached = true;
        return;
    }
    for (unsigned long i = 0; i < seq->card(); ++i) {
        // Tested before an item is read, so a document with exactly the maximum isn't reported;
        // one more item is what sets the flags. Callers further up meet the same test at their
        // next item and stop too.
        if (walk->items >= kMaxContentItems) {
            if (!walk->countReached)
                walk->problems.append(QStringLiteral("прочитаны первые %1 элементов содержимого").arg(kMaxContentItems));
            walk->truncated = walk->countReached = true;
            return;
        }
        DcmItem* item = seq->getItem(i);
        if (!item)
            continue;
        ++walk->items;
        ContentNode child;
        child.item = item;
        child.relationship = text(*item, 0x0040, 0xA010);
        child.valueType = text(*item, 0x0040, 0xA040);
        child.concept = readCode(*item, DCM_ConceptNameCodeSequence);
        OFString ref;
        // The identifier is a path of positions: "1\2\3" becomes "1.2.3". Not descending into such
        // an item keeps the result a tree.
        if (item->findAndGetOFStringArray(DCM_ReferencedContentItemIdentifier, ref).good() && !ref.empty()) {
            child.referencedItem = QString::fromLatin1(ref.c_str()).replace(QLatin1Char('\\'), QLatin1Char('.'));
        } else {
            readChildren(child, depth + 1, walk);
        }
        // Added only once its own children are complete, so the finished subtree is moved rather
        // than copied.
        node.children.append(std::move(child));
    }
}

} // namespace

// The nodes point into dataset and don't own their items, so dataset must outlive the tree and
// keep those items. walk must not be null and should be new for each document, since its count is
// never reset here. The root itself isn't counted.
ContentNode readContentTree(DcmItem& dataset, ContentWalk* walk)
{
    ContentNode root;
    root.item = &dataset;
    root.valueType = text(dataset, 0x0040, 0xA040);
    root.concept = readCode(dataset, DCM_ConceptNameCodeSequence);
    readChildren(root, 0, walk);
    return root;
}

// Call it after readHeader: it fills only a label or author still empty, so values found there
// take precedence.
void completeSrHeader(DcmItem& dataset, ObjectHeader* header)
{
    if (!header)
        return;
    const Code title = readCode(dataset, DCM_ConceptNameCodeSequence);
    if (header->label.isEmpty())
        header->label = title.meaning;
    if (!header->author.isEmpty())
        return;
    // The observer context sits among the root's first children; no deeper walk for a header.
    DcmSequenceOfItems* seq = nullptr;
    if (dataset.findAndGetSequence(DCM_ContentSequence, seq).bad() || !seq)
        return;
    // The first person name item with this concept code gives the author, even if its name is
    // empty, and the search ends there.
    for (unsigned long i = 0; i < seq->card() && i < 64; ++i) {
        DcmItem* item = seq->getItem(i);
        if (item && text(*item, 0x0040, 0xA040) == QLatin1String("PNAME")
            && readCode(*item, DCM_ConceptNameCodeSequence).value == QLatin1String("121008")) {
            header->author = text(*item, 0x0040, 0xA123);
            return;
        }
    }
}

} // namespace dicom::reading::detail
