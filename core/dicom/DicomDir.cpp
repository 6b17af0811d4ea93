#include "dicom/DicomDir.h"

#include "dicom/dicom.h"
#include "dicom/glue/toolkit.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QVector>

#include <dcmtk/dcmdata/dcddirif.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <exception>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace dicom::media {

namespace {

constexpr int kMaxProblems = 200;
// A file ID of more components than this is no medium's layout.
constexpr int kMaxReadComponents = 64;

struct Profile {
    DicomDirInterface::E_ApplicationProfile id;
    const char* name;
};

enum class SyntaxFamily { Explicit, Jpeg, Jpeg2000, Other };

SyntaxFamily familyOf(const OFString& uid)
{
    if (uid == UID_LittleEndianExplicitTransferSyntax)
        return SyntaxFamily::Explicit;
    // The JPEG processes the General Purpose JPEG profiles name: baseline, extended, lossless SV1.
    if (uid == UID_JPEGProcess1TransferSyntax || uid == UID_JPEGProcess2_4TransferSyntax
        || uid == UID_JPEGProcess14SV1TransferSyntax)
        return SyntaxFamily::Jpeg;
    if (uid == UID_JPEG2000LosslessOnlyTransferSyntax || uid == UID_JPEG2000TransferSyntax)
        return SyntaxFamily::Jpeg2000;
    return SyntaxFamily::Other;
}

// The narrowest profile that takes every syntax present. JPEG-LS, RLE, implicit or deflated files
// (our lossless exports are JPEG-LS) are admitted by no CD, DVD or USB profile; STD-GEN-MIME
// admits every syntax, so such a medium keeps all its files listed rather than losing some.
Profile chooseProfile(bool jpeg, bool jpeg2000, bool other, Medium medium)
{
    const bool dvd = medium == Medium::Dvd;
    if (other || (jpeg && jpeg2000))
        return {DicomDirInterface::AP_GeneralPurposeMIME, "STD-GEN-MIME"};
    if (jpeg)
        return dvd ? Profile{DicomDirInterface::AP_GeneralPurposeDVDJPEG, "STD-GEN-DVD-JPEG"}
                   : Profile{DicomDirInterface::AP_USBandFlashJPEG, "STD-GEN-USB-JPEG"};
    if (jpeg2000)
        return dvd ? Profile{DicomDirInterface::AP_GeneralPurposeDVDJPEG2000, "STD-GEN-DVD-J2K"}
                   : Profile{DicomDirInterface::AP_USBandFlashJPEG2000, "STD-GEN-USB-J2K"};
    return {DicomDirInterface::AP_GeneralPurpose, "STD-GEN-CD"};
}

// The transfer syntax from the file meta group alone; empty when the file has none.
OFString transferSyntaxOf(const QString& path)
{
    DcmFileFormat file;
    OFString uid;
    if (file.loadFile(OFFilename(QFile::encodeName(path).constData()), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                      ERM_metaOnly)
            .good())
        file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid);
    return uid;
}

// Runs each(i) for i in 0..count-1 on up to `threads` threads, this one among them.
void onThreads(int count, int threads, const std::function<void(int)>& each)
{
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            each(i);
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(worker);
    worker();
    for (std::thread& helper : helpers)
        helper.join();
}

// The syntaxes of all files, read on a few threads: the toolkit's own pass over the files cannot
// be shared out, so this one is kept short.
QVector<OFString> transferSyntaxesOf(const QDir& root, const QStringList& fileIds)
{
    QVector<OFString> out(fileIds.size());
    onThreads(int(fileIds.size()), int(std::min<qsizetype>(4, fileIds.size() / 64)),
              [&](int i) { out[i] = transferSyntaxOf(root.filePath(fileIds[i])); });
    return out;
}

struct Candidate {
    QString id;
    OFString syntax;
};

// Files a part of the DICOMDIR takes: candidates [first, end).
struct Chunk {
    QString path;
    size_t first = 0;
    size_t end = 0;
    int listed = 0;
    QStringList leftOut;
    QString error;
};

// Far below the square's pain, far above the cost of a part.
constexpr size_t kChunkFiles = 400;

QString recordKey(DcmItem& record, const DcmTagKey& tag)
{
    OFString value;
    record.findAndGetOFStringArray(tag, value);
    return QString::fromLatin1(value.c_str()).trimmed();
}

// The joined tree: its records by their keys.
struct Tree {
    DcmDirectoryRecord* root = nullptr;
    QHash<QString, DcmDirectoryRecord*> patients; // Patient ID and name
    QHash<QString, DcmDirectoryRecord*> studies;
    QHash<QString, DcmDirectoryRecord*> series;
    QSet<QString> instances;
    QStringList* leftOut = nullptr;
};

QString patientKey(DcmItem& record)
{
    return recordKey(record, DCM_PatientID) + QLatin1Char('\\') + recordKey(record, DCM_PatientName);
}

// Takes every record below record out of it, in order.
std::vector<DcmDirectoryRecord*> drain(DcmDirectoryRecord& record)
{
    std::vector<DcmDirectoryRecord*> out;
    out.reserve(record.cardSub());
    while (record.cardSub() > 0)
        out.push_back(record.removeSub(0UL));
    return out;
}

// Puts the records below a series of a part into target (the tree's series), each instance once.
void joinInstances(Tree& tree, DcmDirectoryRecord& from, DcmDirectoryRecord& target)
{
    for (DcmDirectoryRecord* instance : drain(from)) {
        const QString uid = recordKey(*instance, DCM_ReferencedSOPInstanceUIDInFile);
        if (!uid.isEmpty() && tree.instances.contains(uid)) {
            *tree.leftOut << QStringLiteral("%1: повторяет SOP Instance UID %2 другого файла")
                                 .arg(recordKey(*instance, DCM_ReferencedFileID).replace(QLatin1Char('\\'), QLatin1Char('/')), uid);
            delete instance;
            continue;
        }
        tree.instances.insert(uid);
        target.insertSub(instance);
    }
}

void joinSeries(Tree& tree, DcmDirectoryRecord& study, DcmDirectoryRecord* series)
{
    const QString uid = recordKey(*series, DCM_SeriesInstanceUID);
    if (DcmDirectoryRecord* known = tree.series.value(uid)) {
        joinInstances(tree, *series, *known);
        delete series;
        return;
    }
    joinInstances(tree, *series, *series);
    study.insertSub(series);
    tree.series.insert(uid, series);
}

// patient may be null when the study is in the tree already.
void joinStudy(Tree& tree, DcmDirectoryRecord* patient, DcmDirectoryRecord* study)
{
    const QString uid = recordKey(*study, DCM_StudyInstanceUID);
    DcmDirectoryRecord* target = tree.studies.value(uid);
    const std::vector<DcmDirectoryRecord*> series = drain(*study);
    if (target) {
        delete study;
    } else {
        target = study;
        patient->insertSub(study);
        tree.studies.insert(uid, study);
    }
    for (DcmDirectoryRecord* one : series)
        joinSeries(tree, *target, one);
}

void joinPatient(Tree& tree, DcmDirectoryRecord* patient)
{
    const QString key = patientKey(*patient);
    const std::vector<DcmDirectoryRecord*> studies = drain(*patient);
    // A study goes where it already is, whichever patient the part made for it (made-up IDs differ).
    DcmDirectoryRecord* target = tree.patients.value(key);
    for (DcmDirectoryRecord* study : studies) {
        if (!target && !tree.studies.contains(recordKey(*study, DCM_StudyInstanceUID))) {
            target = patient;
            patient = nullptr;
            tree.root->insertSub(target);
            tree.patients.insert(key, target);
        }
        joinStudy(tree, target, study);
    }
    delete patient;
}

// The parts' records joined into the first part's DICOMDIR, at the medium's root.
bool joinParts(const std::vector<Chunk>& parts, QStringList* leftOut, QString* error)
{
    DcmDicomDir base(OFFilename(QFile::encodeName(parts[0].path).constData()));
    Tree tree;
    tree.root = &base.getRootRecord();
    tree.leftOut = leftOut;
    // The first part's tree as it stands.
    for (DcmDirectoryRecord* patient : drain(*tree.root))
        joinPatient(tree, patient);
    for (size_t c = 1; c < parts.size(); ++c) {
        if (parts[c].listed == 0)
            continue;
        DcmDicomDir part(OFFilename(QFile::encodeName(parts[c].path).constData()));
        if (part.error().bad()) {
            if (error)
                *error = QStringLiteral("DICOMDIR не записан: %1").arg(QString::fromLocal8Bit(part.error().text()));
            return false;
        }
        for (DcmDirectoryRecord* patient : drain(part.getRootRecord()))
            joinPatient(tree, patient);
    }
    const OFCondition status = base.write(DICOMDIR_DEFAULT_TRANSFERSYNTAX, EET_UndefinedLength, EGL_withoutGL);
    if (status.bad()) {
        if (error)
            *error = QStringLiteral("DICOMDIR не записан: %1").arg(QString::fromLocal8Bit(status.text()));
        return false;
    }
    return true;
}

} // namespace

bool isValidFileId(const QString& fileId)
{
    static const QRegularExpression component(QStringLiteral("^[A-Z0-9_]{1,8}$"));
    const QStringList parts = fileId.split(QLatin1Char('/'));
    if (parts.isEmpty() || parts.size() > 8)
        return false;
    for (const QString& part : parts) {
        if (!component.match(part).hasMatch())
            return false;
    }
    return true;
}

bool writeDicomDir(const QString& mediumRoot, const QStringList& fileIds, Medium medium, QString* error,
                   WriteReport* report)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    WriteReport local;
    WriteReport& out = report ? *report : local;
    out = WriteReport();
    registerCodecs(); // routes the toolkit's log first: it would name every file it adds
    const QDir root(mediumRoot);
    std::vector<Candidate> candidates;
    candidates.reserve(size_t(fileIds.size()));
    bool jpeg = false;
    bool jpeg2000 = false;
    bool other = false;
    const QVector<OFString> syntaxes = transferSyntaxesOf(root, fileIds);
    for (int i = 0; i < fileIds.size(); ++i) {
        const QString& id = fileIds[i];
        if (!isValidFileId(id)) {
            out.leftOut << QStringLiteral("%1: имя не подходит для DICOMDIR (буквы A–Z, цифры и «_», не более 8 знаков "
                                          "в части пути)")
                               .arg(id);
            continue;
        }
        const OFString& syntax = syntaxes[i];
        if (syntax.empty()) {
            out.leftOut << QStringLiteral("%1: не файл DICOM с заголовком носителя").arg(id);
            continue;
        }
        switch (familyOf(syntax)) {
        case SyntaxFamily::Explicit: break;
        case SyntaxFamily::Jpeg: jpeg = true; break;
        case SyntaxFamily::Jpeg2000: jpeg2000 = true; break;
        case SyntaxFamily::Other: other = true; break;
        }
        candidates.push_back({id, syntax});
    }
    if (candidates.empty())
        return fail(QStringLiteral("DICOMDIR не записан: на носителе нет файлов, которые он мог бы перечислить"));
    const Profile profile = chooseProfile(jpeg, jpeg2000, other, medium);
    out.profile = QString::fromLatin1(profile.name);

    const QByteArray rootName = QFile::encodeName(QDir::cleanPath(root.absolutePath()));
    const QString dirPath = root.absoluteFilePath(QStringLiteral("DICOMDIR"));
    // The toolkit looks for each new record among all records of its series: the time grows with
    // the square of a series' files. A large medium is written in parts of kChunkFiles files, on a
    // few threads, and the parts' records are joined into one tree afterwards.
    const int chunks = int((candidates.size() + kChunkFiles - 1) / kChunkFiles);
    QTemporaryDir partsFolder;
    if (chunks > 1 && !partsFolder.isValid())
        return fail(QStringLiteral("DICOMDIR не записан: нет места для временных файлов"));
    std::vector<Chunk> parts(static_cast<size_t>(chunks));
    for (int c = 0; c < chunks; ++c) {
        parts[size_t(c)].path = c == 0 ? dirPath : partsFolder.filePath(QStringLiteral("part%1").arg(c));
        parts[size_t(c)].first = size_t(c) * kChunkFiles;
        parts[size_t(c)].end = std::min(candidates.size(), size_t(c + 1) * kChunkFiles);
    }
    onThreads(chunks, std::min(4, chunks), [&](int c) {
        Chunk& part = parts[size_t(c)];
        DicomDirInterface writer;
        // Our files carry what the records need; a value missing in a file from elsewhere is
        // made up in the record rather than leaving the file unlisted.
        writer.enableInventMode(OFTrue);
        writer.disableBackupMode(OFFalse);
        OFCondition status = writer.createNewDicomDir(profile.id, OFFilename(QFile::encodeName(part.path).constData()),
                                                      "QUARNELWICK");
        for (size_t i = part.first; status.good() && i < part.end; ++i) {
            const Candidate& cand = candidates[i];
            const OFCondition added = writer.addDicomFile(OFFilename(cand.id.toLatin1().constData()),
                                                          OFFilename(rootName.constData()));
            if (added.good())
                ++part.listed;
            else
                part.leftOut << QStringLiteral("%1: не принят в DICOMDIR по профилю %2 (синтаксис %3: %4)")
                                    .arg(cand.id, QString::fromLatin1(profile.name),
                                         QString::fromLatin1(cand.syntax.c_str()), QString::fromLocal8Bit(added.text()));
        }
        if (status.good() && part.listed > 0)
            status = writer.writeDicomDir();
        if (status.bad())
            part.error = QString::fromLocal8Bit(status.text());
    });
    int listed = 0;
    for (const Chunk& part : parts) {
        if (!part.error.isEmpty())
            return fail(QStringLiteral("DICOMDIR не записан: %1").arg(part.error));
        out.leftOut << part.leftOut;
        listed += part.listed;
    }
    if (listed == 0 || parts[0].listed == 0)
        return fail(QStringLiteral("DICOMDIR не записан: ни один файл не подошёл для него"));
    return chunks == 1 || joinParts(parts, &out.leftOut, error);
}

QString findDicomDir(const QString& folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().compare(QLatin1String("DICOMDIR"), Qt::CaseInsensitive) == 0 && !entry.isSymLink()
            && entry.isFile())
            return entry.absoluteFilePath();
    }
    return QString();
}

namespace {

// Finds a file ID's file below root; media written elsewhere come with names in another case
// (a disc read without its long names shows them in lower case, some with ";1" after them).
class Resolver {
public:
    explicit Resolver(const QString& root)
        : m_root(root)
    {
    }

    QString resolve(const QStringList& components)
    {
        QString path = m_root;
        for (const QString& component : components) {
            const QString exact = path + QLatin1Char('/') + component;
            if (QFileInfo::exists(exact)) {
                path = exact;
                continue;
            }
            const QString match = lookup(path, component);
            if (match.isEmpty())
                return QString();
            path += QLatin1Char('/') + match;
        }
        return path;
    }

private:
    QString lookup(const QString& dir, const QString& component)
    {
        auto it = m_listings.find(dir);
        if (it == m_listings.end()) {
            QHash<QString, QString> names;
            const QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                                            | QDir::System);
            for (const QString& name : entries) {
                QString key = name.toUpper();
                if (key.endsWith(QLatin1String(";1")))
                    key.chop(2);
                if (key.endsWith(QLatin1Char('.')))
                    key.chop(1);
                names.insert(key, name);
            }
            it = m_listings.insert(dir, names);
        }
        return it->value(component.toUpper());
    }

    QString m_root;
    QHash<QString, QHash<QString, QString>> m_listings;
};

class RecordReader {
public:
    RecordReader(const QString& root, Contents* out)
        : m_root(root)
        , m_rootPrefix(root + QLatin1Char('/'))
        , m_resolver(root)
        , m_out(out)
    {
    }

    void take(DcmItem& record)
    {
        OFString value;
        if (record.findAndGetOFStringArray(DCM_ReferencedFileID, value).bad() || value.empty())
            return; // a patient, study or series record: nothing to import
        const QString idText = QString::fromLatin1(value.c_str()).trimmed();
        const QString shown = idText.left(120);
        const QStringList parts = idText.split(QLatin1Char('\\'));
        if (parts.size() > kMaxReadComponents) {
            problem(shown, QStringLiteral("слишком длинный путь к файлу"));
            return;
        }
        QStringList components;
        for (const QString& raw : parts) {
            const QString part = raw.trimmed();
            if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")
                || part.contains(QLatin1Char('/')) || part.contains(QLatin1Char(':')) || part.contains(QChar(0))) {
                problem(shown, QStringLiteral("путь ведёт за пределы носителя — запись пропущена"));
                return;
            }
            components << part;
        }
        const QString found = m_resolver.resolve(components);
        if (found.isEmpty()) {
            problem(shown, QStringLiteral("файл не найден на носителе"));
            return;
        }
        const QFileInfo info(found);
        const QString canonical = info.canonicalFilePath();
        // A link, or a folder that is one, may lead anywhere: only what really lies below the root counts.
        if (canonical.isEmpty() || !canonical.startsWith(m_rootPrefix)) {
            problem(shown, QStringLiteral("файл лежит за пределами носителя (ссылка) — запись пропущена"));
            return;
        }
        if (!QFileInfo(canonical).isFile()) {
            problem(shown, QStringLiteral("это не обычный файл — запись пропущена"));
            return;
        }
        if (m_files.contains(canonical)) {
            problem(shown, QStringLiteral("файл уже указан другой записью — запись пропущена"));
            return;
        }
        OFString sop;
        if (record.findAndGetOFString(DCM_ReferencedSOPInstanceUIDInFile, sop).good() && !sop.empty()) {
            const QString uid = QString::fromLatin1(sop.c_str()).trimmed();
            if (m_uids.contains(uid)) {
                problem(shown, QStringLiteral("повторяет SOP Instance UID %1 другой записи — запись пропущена").arg(uid.left(64)));
                return;
            }
            m_uids.insert(uid);
        }
        m_files.insert(canonical);
        m_out->files << canonical;
    }

    void problem(const QString& what, const QString& reason)
    {
        ++m_problemCount;
        if (m_problemCount <= kMaxProblems)
            m_out->problems << QStringLiteral("DICOMDIR, запись «%1»: %2").arg(what, reason);
    }

    void finish()
    {
        if (m_problemCount > kMaxProblems)
            m_out->problems << QStringLiteral("DICOMDIR: и ещё замечаний — %1").arg(m_problemCount - kMaxProblems);
    }

private:
    QString m_root;
    QString m_rootPrefix;
    Resolver m_resolver;
    Contents* m_out;
    QSet<QString> m_files;
    QSet<QString> m_uids;
    int m_problemCount = 0;
};

Uint32 offsetValue(DcmItem& item, const DcmTagKey& key)
{
    Uint32 value = 0;
    item.findAndGetUint32(key, value);
    return value;
}

} // namespace

Contents readDicomDir(const QString& dicomDirPath)
{
    Contents out;
    const QFileInfo info(dicomDirPath);
    if (!info.isFile()) {
        out.error = QStringLiteral("файл DICOMDIR не найден");
        return out;
    }
    if (info.size() > kMaxDicomDirBytes) {
        out.error = QStringLiteral("файл DICOMDIR слишком велик (%1 МБ)").arg(info.size() >> 20);
        return out;
    }
    const QString root = info.absoluteDir().canonicalPath();
    DcmFileFormat file;
    QString why;
    // The toolkit's reader of directory records lets a standard-library exception out of some
    // damaged records; it is this reader's failure to report, never the program's end.
    bool loaded = false;
    try {
        loaded = loadFile(file, dicomDirPath, false, &why);
    } catch (const std::exception&) {
        why = QStringLiteral("файл DICOMDIR повреждён");
    }
    if (!loaded) {
        out.error = why.isEmpty() ? QStringLiteral("файл DICOMDIR не читается") : why;
        return out;
    }
    OFString sopClass;
    file.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass);
    DcmDataset& dataset = *file.getDataset();
    DcmSequenceOfItems* records = nullptr;
    if (sopClass != UID_MediaStorageDirectoryStorage
        || dataset.findAndGetSequence(DCM_DirectoryRecordSequence, records).bad() || !records) {
        out.error = QStringLiteral("это не каталог носителя DICOM");
        return out;
    }
    const unsigned long count = records->card();
    if (count > static_cast<unsigned long>(kMaxRecords)) {
        out.error = QStringLiteral("в DICOMDIR слишком много записей (%1)").arg(count);
        return out;
    }
    out.ok = true;
    RecordReader reader(root, &out);
    QHash<Uint32, unsigned long> byOffset;
    byOffset.reserve(int(count));
    for (unsigned long i = 0; i < count; ++i) {
        if (auto* record = dynamic_cast<DcmDirectoryRecord*>(records->getItem(i)))
            byOffset.insert(record->getFileOffset(), i);
    }
    // The tree from the root record down, each record at most once: offsets that point back
    // (a loop) or nowhere are named and not followed.
    std::vector<bool> visited(count, false);
    std::vector<Uint32> pending;
    const Uint32 first = offsetValue(dataset, DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity);
    if (count > 0 && !byOffset.contains(first)) {
        reader.problem(QStringLiteral("корень"), QStringLiteral("первая запись не найдена — записи прочитаны по порядку"));
        for (unsigned long i = 0; i < count; ++i)
            reader.take(*records->getItem(i));
        reader.finish();
        return out;
    }
    if (count > 0)
        pending.push_back(first);
    unsigned long walked = 0;
    while (!pending.empty()) {
        const Uint32 offset = pending.back();
        pending.pop_back();
        const auto found = byOffset.constFind(offset);
        if (found == byOffset.constEnd()) {
            reader.problem(QStringLiteral("смещение %1").arg(offset),
                           QStringLiteral("ссылка на несуществующую запись не прослежена"));
            continue;
        }
        if (visited[*found]) {
            reader.problem(QStringLiteral("смещение %1").arg(offset),
                           QStringLiteral("ссылка указывает на уже пройденную запись (петля) — не прослежена"));
            continue;
        }
        visited[*found] = true;
        ++walked;
        DcmItem& record = *records->getItem(*found);
        reader.take(record);
        // The next sibling waits while the record's own lower level is read: record order is kept.
        if (const Uint32 next = offsetValue(record, DCM_OffsetOfTheNextDirectoryRecord))
            pending.push_back(next);
        if (const Uint32 lower = offsetValue(record, DCM_OffsetOfReferencedLowerLevelDirectoryEntity))
            pending.push_back(lower);
    }
    if (walked < count) {
        reader.problem(QStringLiteral("вне дерева"),
                       QStringLiteral("записей, не связанных с корнем: %1 — не использованы").arg(count - walked));
    }
    reader.finish();
    return out;
}

} // namespace dicom::media
