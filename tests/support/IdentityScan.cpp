#include "support/IdentityScan.h"

#include "support/DicomFixtures.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace identityscan {

QByteArray encode(const QString& text, const char* charset)
{
    QProcess iconv;
    iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                          QString::fromLatin1(charset)});
    if (!iconv.waitForStarted(10000))
        return QByteArray();
    iconv.write(text.toUtf8());
    iconv.closeWriteChannel();
    if (!iconv.waitForFinished(10000) || iconv.exitCode() != 0)
        return QByteArray();
    return iconv.readAllStandardOutput();
}

QList<QStringList> writeExposedStudy(const QString& dir, const Identity& p)
{
    const QString studyUid = fixtures::newUid();
    struct Series {
        const char* folder;
        const char* charset; // the texts' encoding; "" for declared UTF-8
        QString description;
    };
    const QList<Series> plans{
        {"utf8", "", QStringLiteral("серия %1 %2").arg(p.family.toLower(), p.id)},
        {"cp1251", "CP1251", QStringLiteral("Серия 2")},
        {"koi8", "KOI8-R", QStringLiteral("Серия 2")},
    };
    const QByteArray url = QStringLiteral("https://pacs.example/wado?requestType=WADO&patient=%1&acc=%2")
                               .arg(p.id, p.accession).toLatin1();
    QList<QStringList> out;
    int number = 0;
    for (const Series& plan : plans) {
        fixtures::SeriesPlan s;
        s.patientName = p.dicomName();
        s.patientId = p.id;
        s.studyUid = studyUid;
        s.rows = s.columns = 16;
        s.slices = 2;
        s.seriesNumber = ++number;
        s.pixel = [](int x, int y, int slice) { return (x * 7 + y * 3 + slice * 11) % 200; };
        const QByteArray charset = plan.charset;
        const QString description = plan.description;
        s.customize = [p, charset, description, url](DcmDataset& ds, int) {
            auto text = [&charset](const QString& t) { return charset.isEmpty() ? t.toUtf8() : encode(t, charset); };
            auto put = [&ds](const DcmTagKey& key, const QByteArray& bytes) {
                ds.putAndInsertString(key, bytes.constData(), Uint32(bytes.size()));
            };
            if (!charset.isEmpty())
                ds.findAndDeleteElement(DCM_SpecificCharacterSet);
            put(DCM_PatientName, text(p.dicomName()));
            put(DCM_AccessionNumber, p.accession.toLatin1());
            put(DCM_PatientTelephoneNumbers, p.phone.toLatin1());
            put(DCM_SeriesDescription, text(description));
            put(DCM_StudyDescription, text(QStringLiteral("КТ грудной клетки, %1 %2.%3.")
                                               .arg(p.family.toUpper(), p.given.left(1), p.patronymic.left(1))));
            // The phone as nobody typed it into its field.
            const QString phone = charset.isEmpty() ? QStringLiteral("8-912-345 67 89")
                                  : charset == "CP1251" ? QStringLiteral("8 (912) 345.67.89")
                                                        : QStringLiteral("8") + p.phoneDigits;
            put(DCM_ImageComments, text(QStringLiteral("Пациент %1 %2 %3, тел. %4; см. %5")
                                            .arg(p.family, p.given, p.patronymic.toUpper(), phone, p.id)));
            put(DCM_ProtocolName, text(QStringLiteral("протокол %1").arg(p.family.toLower())));
            // A second encoding in the same file: the writer's software and the typist's differ.
            put(DCM_AdditionalPatientHistory,
                charset == "CP1251" ? encode(p.dicomName(), "KOI8-R")
                : charset == "KOI8-R" ? p.dicomName().toUtf8()
                                      : text(QStringLiteral("%1, тел. +7 912 3456789").arg(p.given)));
            put(DCM_RequestedProcedureDescription,
                QStringLiteral("CT chest, %1 %2 %3").arg(p.latin[0].toUpper(), p.latin[1], p.latin[2]).toLatin1());
            put(DCM_RetrieveURL, url);
            put(DCM_RetrieveURI, url);
            DcmItem* region = nullptr;
            if (ds.findOrCreateSequenceItem(DCM_AnatomicRegionSequence, region).good()) {
                region->putAndInsertString(DCM_CodeValue, "T-D3000");
                region->putAndInsertString(DCM_CodingSchemeDesignator, "SRT");
                const QByteArray meaning = QStringLiteral("Chest (Dr. %1's protocol)").arg(p.latin[2]).toLatin1();
                region->putAndInsertString(DCM_CodeMeaning, meaning.constData());
            }
        };
        out << fixtures::writeSeries(QDir(dir).filePath(QString::fromLatin1(plan.folder)), s).files;
    }
    return out;
}

QList<Needle> needles(const Identity& p)
{
    QList<Needle> out;
    for (const QString& word : {p.family, p.given, p.patronymic}) {
        for (const QString& form : {word, word.toUpper(), word.toLower()}) {
            for (const char* charset : {"UTF-8", "CP1251", "KOI8-R", "UTF-16BE"})
                out.append({QStringLiteral("%1 in %2").arg(form, QLatin1String(charset)), encode(form, charset)});
        }
    }
    for (const QString& word : p.latin + QStringList{p.id, p.accession})
        out.append({word, word.toLatin1().toLower(), true});
    out.append({QStringLiteral("phone as written"), p.phone.toLatin1()});
    out.append({QStringLiteral("phone digits"), p.phoneDigits.toLatin1()});
    return out;
}

QStringList findIn(const QByteArray& bytes, const QList<Needle>& list)
{
    QStringList found;
    QByteArray lower;
    for (const Needle& n : list) {
        if (n.bytes.isEmpty())
            continue;
        if (n.asciiCaseBlind && lower.isEmpty())
            lower = bytes.toLower();
        if ((n.asciiCaseBlind ? lower : bytes).contains(n.bytes))
            found << n.label;
    }
    return found;
}

QStringList scanTree(const QString& root, const QList<Needle>& list, int* listed)
{
    QStringList found;
    int files = 0;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        for (const QString& label : findIn(relative.toUtf8(), list))
            found << QStringLiteral("%1 (name): %2").arg(relative, label);
        if (!QFileInfo(path).isFile())
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            found << QStringLiteral("%1: unreadable").arg(relative);
            continue;
        }
        ++files;
        for (const QString& label : findIn(f.readAll(), list))
            found << QStringLiteral("%1: %2").arg(relative, label);
    }
    if (listed)
        *listed = files;
    return found;
}

} // namespace identityscan
