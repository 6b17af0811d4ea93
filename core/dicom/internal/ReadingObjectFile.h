#pragma once
// What the writers and readers of reading objects (measurement reports, presentation states, key
// object selections) share: the new object's header with the patient and study of the images it
// describes, saving, loading through the structure guard and the references to images.

#include "dicom/DicomFileSummary.h"
#include "dicom/ReadingObjects.h"

#include <QString>

class DcmFileFormat;
class DcmItem;

namespace dicom::reading::detail {

// Fills file with the patient and study attributes of object.studySourcePath and the series,
// equipment, SOP and date attributes of a new object of the given class and modality. Without a
// readable source nothing is written: the archive would file the object under a blank patient.
bool startObject(const NewObject& object, const char* sopClassUid, const char* modality, DcmFileFormat& file,
                 QString* error);
// Explicit VR little endian, written to a temporary file first and then moved over path; group
// lengths are worked out only when the data set holds any. With summary, it receives the archive's
// summary of the file, made from the data set written (the file is not read back); nothing is
// written when the data set gives none.
bool saveObject(DcmFileFormat& file, const QString& path, QString* error, DicomFileSummary* summary = nullptr);
// Through the structure guard, the whole file.
bool loadObject(const QString& path, DcmFileFormat& file, QString* error);
// The same for a reader: a failure says "не удалось прочитать <what> <path>: <why>".
bool openObject(const QString& path, const QString& what, DcmFileFormat& file, QString* error);
// The header every reading object has; false without a SOP Instance UID.
bool readHeader(DcmItem& dataset, ObjectHeader* header);

// A Referenced SOP Sequence item's class, instance and frame (Referenced Frame Number).
void putImageRef(DcmItem& item, const ImageRef& image);
ImageRef readImageRef(DcmItem& item);

// The first value of a string element, trimmed; empty when absent.
QString text(DcmItem& item, unsigned short group, unsigned short element);

// A new UID under the program's root.
QString newUid();

// Whether a group length element stands anywhere in item, at any depth: the writers make none,
// but another tool's content kept as it was may carry some, whose values must then be worked out
// again for the encoding they are written in.
bool holdsGroupLength(DcmItem& item);

} // namespace dicom::reading::detail
