#pragma once
// The steps the client's operations share, on the toolkit's types.

#include "pacs/Config.h"
#include "pacs/ServerEntry.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class DcmDataset;
class DcmSCU;

namespace pacs::internal {

class SecureSCU;

// Our identity and the one presentation context, then the association itself.
bool setupAssociation(SecureSCU& scu, const ServerEntry& server, const Config& config, const char* abstractSyntax,
                      QString* error, bool* noContext);

// One C-FIND association: sends the query and hands every match's data set to onMatch. The
// association is released before the matches are read; a failed exchange still hands over what
// arrived.
void runFind(const ServerEntry& server, const Config& config, DcmDataset& query, QString* error,
             const std::function<void(DcmDataset&)>& onMatch);

// One STUDY-level identifier, or one SERIES-level identifier per series UID in list order.
std::vector<std::unique_ptr<DcmDataset>> buildRetrieveIdentifiers(const QString& studyInstanceUid,
                                                                  const QStringList& seriesInstanceUids);

} // namespace pacs::internal
