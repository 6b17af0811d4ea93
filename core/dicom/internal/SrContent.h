#pragma once
// Content items of structured reports (measurement reports, key object selections): writing them
// with the data dictionary's elements, and reading a document's content into a bounded tree that
// the readers walk without touching the toolkit's nesting again.

#include "dicom/ReadingObjects.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class DcmItem;
class DcmTagKey;

namespace dicom::reading::detail {

// How far a reader follows a document: deeper items and items past the count are not read.
inline constexpr int kMaxContentDepth = 64;
inline constexpr int kMaxContentItems = 20000;

// ---- writing ----

// A new content item appended to parent's Content Sequence; concept may be empty (an IMAGE of a
// key object selection has none).
DcmItem* addContent(DcmItem& parent, const char* relationship, const char* valueType, const Code& concept);
// A code as the only item of the sequence named by seq.
void putCode(DcmItem& item, const DcmTagKey& seq, const Code& code);
// A root or CONTAINER item's own attributes: continuity and, when template is set, the template.
void putContainer(DcmItem& item, const char* templateId);
// Study > series > instance references of images (Current Requested Procedure Evidence).
void putEvidence(DcmItem& dataset, const DcmTagKey& seq, const QString& studyUid, const QList<ImageRef>& images);
// SR dates and times as the Content Date and Time want them.
QByteArray srDate(const QDateTime& when);
QByteArray srTime(const QDateTime& when);

// ---- reading ----

struct ContentNode {
    DcmItem* item = nullptr;
    QString relationship;
    QString valueType;
    Code concept;
    // A by-reference relationship (Referenced Content Item Identifier): named, never followed.
    QString referencedItem;
    QList<ContentNode> children;
};

struct ContentWalk {
    int items = 0;
    bool truncated = false;
    bool depthReached = false;
    bool countReached = false;
    QStringList problems;
};

// The root (the data set itself) and its content, at most kMaxContentDepth deep and
// kMaxContentItems items; what is left out sets walk->truncated and is named in its problems.
ContentNode readContentTree(DcmItem& dataset, ContentWalk* walk);
// The first item of the sequence named by seq as a code; empty when absent.
Code readCode(DcmItem& item, const DcmTagKey& seq);
// The series and study of every instance the Current Requested Procedure Evidence lists, by
// instance UID.
struct EvidenceEntry {
    QString seriesUid;
    QString studyUid;
};
QHash<QString, EvidenceEntry> evidence(DcmItem& dataset);
// Fills the image's series (when empty) and, for an image of another study, its study.
void completeFromEvidence(DcmItem& dataset, const QHash<QString, EvidenceEntry>& entries, ImageRef* image);
// SNOMED concepts written with the old SNOMED-RT codes are read as their SNOMED CT codes, so that
// the concepts compare equal whoever coded them.
Code canonical(const Code& code);
// An SR's title (the root concept's meaning) and author (the person observer named at the root),
// added to what readHeader found.
void completeSrHeader(DcmItem& dataset, ObjectHeader* header);

} // namespace dicom::reading::detail
