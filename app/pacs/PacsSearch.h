#pragma once
// The pure parts of a PACS search: dates of a period, the study filter, row texts, and finding a
// result's server again by its identity.

#include "pacs/Config.h"
#include "pacs/ServerEntry.h"
#include "pacs/StudyFilter.h"
#include "pacs/StudyResult.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>

// "YYYY-MM-DD HH:MM:SS" from DICOM date and time texts; other dates are shown as they stand.
QString formatStudyDateTime(const QString& date, const QString& time);

namespace pacssearch {

// Period index 0..6 of the period box, as "yyyyMMdd" texts (empty for any date).
QPair<QString, QString> dateRange(int period, const QDate& fromEdit, const QDate& toEdit, const QDate& today);

// A plain name becomes a contains-match; one with "*" or "?" goes as typed.
pacs::StudyFilter studyFilter(const QString& name, const QString& patientId, const QPair<QString, QString>& dates,
                              const QStringList& modalities);

// "%1 — %2" with the description, else the address ("%1:%2 (%3)" or the URL), then the method
// ("C-MOVE", "C-GET", "DICOMweb").
QString serverCheckLabel(const pacs::ServerEntry& server);
// The description, or the host (the URL of a DICOMweb node) when there is none.
QString serverShortName(const pacs::ServerEntry& server);

// The same node: of one kind, and host and AE title ignoring letter case and the port, or the
// same URL and user name.
bool sameNode(const pacs::ServerEntry& a, const pacs::ServerEntry& b);
// Index of the node in the list, or -1 when it is no longer there.
int indexOfNode(const QList<pacs::ServerEntry>& servers, const pacs::ServerEntry& node);

// One study found on one server; the server is kept by identity so that a later action never
// goes to whatever server now stands at an old position of the list.
struct ResultRow {
    pacs::StudyResult study;
    pacs::ServerEntry server;
};

struct SearchOutcome {
    QList<ResultRow> rows;
    QStringList errors; // "%1: %2" per failing server
};

// Runs on a pool thread: every server in order, one after another; a failing server does not
// stop the others. A set cancel flag ends the search at any moment: the node being asked gives
// up at once, and no further node is asked.
SearchOutcome searchServers(const QList<pacs::ServerEntry>& servers, const pacs::Config& config,
                            const pacs::StudyFilter& filter, std::atomic_bool* cancel = nullptr);

} // namespace pacssearch
