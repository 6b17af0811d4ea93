#pragma once
// Encapsulated documents (PDF, CDA) taken out of their DICOM wrapper, and a CDA document turned
// into plain text: its XML is only read, never shown as markup and never asked to fetch anything.

#include <QByteArray>
#include <QString>

namespace dicom {

struct EncapsulatedDocument {
    bool ok = false;
    QString error; // Russian reason when !ok
    QString sopClassUid;
    QString mimeType;
    QString title; // Document Title, else the series description
    QByteArray bytes;
};

namespace document {

constexpr const char* kPdfClassUid = "1.2.840.10008.5.1.4.1.1.104.1";
constexpr const char* kCdaClassUid = "1.2.840.10008.5.1.4.1.1.104.2";

// Reads the file's Encapsulated Document. A PDF whose stored length is odd carries one pad byte,
// which Encapsulated Document Length takes away; a length larger than the value is refused.
EncapsulatedDocument readFile(const QString& path);

// The readable text of a CDA document: its title, then each section's title and text, one
// paragraph per block element, list items and table cells on lines of their own. A document that
// is not well-formed XML gives an empty text and the reason in *error.
QString cdaText(const QByteArray& xml, QString* error = nullptr);

} // namespace document
} // namespace dicom
