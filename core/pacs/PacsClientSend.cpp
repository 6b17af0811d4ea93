#include "pacs/PacsClient.h"
#include "pacs/DicomWebClient.h"

#include "pacs/internal/GuardedScu.h"
#include "pacs/internal/send.h"

#include <set>
#include <string>
#include <vector>

namespace pacs {

using namespace internal;

bool PacsClient::sendStudy(const ServerEntry& server, const Config& config, const QStringList& filePaths,
                           QString* error, std::function<void(int, int)> progress)
{
    if (server.isDicomWeb())
        return DicomWebClient::sendStudy(server, filePaths, error, std::move(progress));
    std::function<void(const SendProgress&)> report;
    if (progress)
        report = [&progress](const SendProgress& p) { progress(p.processed, p.total); };
    return sendFiles(server, config, filePaths, error, report);
}

namespace internal {

bool sendFiles(const ServerEntry& server, const Config& config, const QStringList& filePaths, QString* error,
               const std::function<void(const SendProgress&)>& progress)
{
    if (filePaths.isEmpty()) {
        setError(error, QStringLiteral("Нет файлов для отправки"));
        return false;
    }

    // Headers only (pixels stay on disk), behind the nesting guard; the toolkit then loads only
    // files that passed it.
    auto readSopClass = [](const QString& path, std::string* sopClass) {
        DcmFileFormat file;
        if (!network::readHeader(path, file, nullptr))
            return false;
        OFString value;
        if (file.getDataset()->findAndGetOFString(DCM_SOPClassUID, value).bad() || value.empty())
            return false;
        *sopClass = value.c_str();
        return true;
    };

    // One header read per file: the class found here is the one the file is sent under.
    std::set<std::string> classes;
    for (const char* uid : network::storageSopClasses())
        classes.insert(uid);
    std::vector<std::string> fileClasses(size_t(filePaths.size()));
    for (int i = 0; i < filePaths.size(); ++i) {
        if (readSopClass(filePaths.at(i), &fileClasses[size_t(i)]))
            classes.insert(fileClasses[size_t(i)]);
    }

    GuardedSCU scu;
    if (!applyIdentity(scu, server, config, error))
        return false;
    const OFList<OFString> syntaxes = network::uncompressedTransferSyntaxes();
    for (const std::string& uid : classes)
        scu.addPresentationContext(uid.c_str(), syntaxes, ASC_SC_ROLE_DEFAULT);
    bool noContext = false;
    if (!openAssociation(scu, error, &noContext)) {
        if (noContext)
            setError(error, network::conditionText(NET_EC_NoAcceptablePresentationContexts));
        return false;
    }

    const int total = int(filePaths.size());
    int sent = 0;
    int failed = 0;
    for (int i = 0; i < total; ++i) {
        const QString& path = filePaths.at(i);
        const std::string& sopClass = fileClasses[size_t(i)];
        bool ok = false;
        if (!sopClass.empty()) { // empty: unreadable or refused by the guard
            const T_ASC_PresentationContextID id = scu.findPresentationContextID(sopClass.c_str(), "");
            if (id != 0) {
                Uint16 status = 0xFFFF;
                const OFCondition cond = network::sendStoredFile(scu, id, path, status);
                ok = cond.good() && status == STATUS_Success;
            }
        }
        if (ok)
            ++sent;
        else
            ++failed;
        if (progress)
            progress(SendProgress{i + 1, total, sent, failed});
    }
    scu.releaseAssociation();

    if (failed > 0) {
        setError(error, QStringLiteral("Отправлено %1 из %2 — не удалось отправить %3 файлов")
                            .arg(sent)
                            .arg(total)
                            .arg(failed));
        return false;
    }
    return true;
}

} // namespace internal

} // namespace pacs
