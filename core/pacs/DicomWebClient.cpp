#include "pacs/DicomWebClient.h"

namespace pacs {

namespace {
void notYet(QString* error)
{
    if (error)
        *error = QStringLiteral("DICOMweb: операция не поддерживается");
}
} // namespace

bool DicomWebClient::echo(const ServerEntry&, QString* error)
{
    notYet(error);
    return false;
}

QList<StudyResult> DicomWebClient::findStudies(const ServerEntry&, const StudyFilter&, QString* error)
{
    notYet(error);
    return {};
}

QList<SeriesResult> DicomWebClient::findSeries(const ServerEntry&, const QString&, QString* error)
{
    notYet(error);
    return {};
}

bool DicomWebClient::retrieveStudy(const ServerEntry&, const QString&, const QString&, int*, QString* error,
                                   std::function<void(const QString&)>, const QStringList&, std::atomic_bool*)
{
    notYet(error);
    return false;
}

bool DicomWebClient::sendStudy(const ServerEntry&, const QStringList&, QString* error, std::function<void(int, int)>)
{
    notYet(error);
    return false;
}

} // namespace pacs
