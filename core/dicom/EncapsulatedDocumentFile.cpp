#include "dicom/EncapsulatedDocumentFile.h"

#include "dicom/glue/toolkit.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <QStringList>
#include <QXmlStreamReader>

namespace dicom::document {

namespace {

QString failed(const QString& why)
{
    return QStringLiteral("Документ не удалось прочитать: %1.").arg(why);
}

} // namespace

EncapsulatedDocument readFile(const QString& path)
{
    EncapsulatedDocument doc;
    DcmFileFormat file;
    QString why;
    if (!loadFile(file, path, false, &why) || !file.getDataset()) {
        doc.error = failed(QStringLiteral("файл не читается как DICOM (%1)").arg(why));
        return doc;
    }
    DcmDataset& ds = *file.getDataset();
    doc.sopClassUid = itemText(ds, DCM_SOPClassUID);
    doc.mimeType = itemText(ds, DCM_MIMETypeOfEncapsulatedDocument);
    doc.title = itemText(ds, DCM_DocumentTitle);
    if (doc.title.isEmpty())
        doc.title = itemText(ds, DCM_SeriesDescription);
    const Uint8* bytes = nullptr;
    unsigned long count = 0;
    if (ds.findAndGetUint8Array(DCM_EncapsulatedDocument, bytes, &count).bad() || !bytes || count == 0) {
        doc.error = failed(QStringLiteral("в файле нет вложенного документа"));
        return doc;
    }
    qint64 length = qint64(count);
    Uint32 declared = 0;
    if (ds.findAndGetUint32(DCM_EncapsulatedDocumentLength, declared).good() && declared > 0) {
        if (qint64(declared) > qint64(count)) {
            doc.error = failed(QStringLiteral("объявлено %1 байт, а в файле %2").arg(declared).arg(count));
            return doc;
        }
        length = declared;
    }
    doc.bytes = QByteArray(reinterpret_cast<const char*>(bytes), int(length));
    doc.ok = true;
    return doc;
}

QString cdaText(const QByteArray& xml, QString* error)
{
    // The reader resolves no external entities and fetches nothing; DTDs are skipped as tokens.
    QXmlStreamReader reader(xml);
    QStringList paragraphs;
    QString current;
    auto flush = [&] {
        const QString t = current.simplified();
        if (!t.isEmpty())
            paragraphs << t;
        current.clear();
    };
    // Elements whose text starts a paragraph of its own.
    static const QStringList kBlocks = {QStringLiteral("title"), QStringLiteral("paragraph"), QStringLiteral("item"),
                                        QStringLiteral("tr"),    QStringLiteral("caption"),   QStringLiteral("br"),
                                        QStringLiteral("section"), QStringLiteral("text"),    QStringLiteral("content")};
    int inNarrative = 0; // inside a title or a section's text: the parts a reader is meant to read
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = reader.name().toString();
            if (name == QLatin1String("title") || name == QLatin1String("text"))
                ++inNarrative;
            if (kBlocks.contains(name) && name != QLatin1String("content"))
                flush();
            if (name == QLatin1String("td") || name == QLatin1String("th"))
                current += QLatin1Char(' ');
        } else if (token == QXmlStreamReader::EndElement) {
            const QString name = reader.name().toString();
            if (kBlocks.contains(name) && name != QLatin1String("content"))
                flush();
            if ((name == QLatin1String("title") || name == QLatin1String("text")) && inNarrative > 0)
                --inNarrative;
        } else if (token == QXmlStreamReader::Characters && inNarrative > 0) {
            current += reader.text();
        }
    }
    if (reader.hasError()) {
        if (error)
            *error = QStringLiteral("Документ CDA не удалось прочитать: строка %1: %2.")
                         .arg(reader.lineNumber())
                         .arg(reader.errorString());
        return {};
    }
    flush();
    if (error)
        error->clear();
    return paragraphs.join(QLatin1Char('\n'));
}

} // namespace dicom::document
