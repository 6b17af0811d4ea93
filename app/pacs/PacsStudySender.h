#pragma once

#include "pacs/Config.h"
#include "pacs/ServerEntry.h"

#include <QPoint>
#include <QString>
#include <QStringList>

class QWidget;

namespace db {
class Database;
}

// Sends one study of the archive to a PACS chosen from the configured ones, by C-STORE (STOW-RS to
// a DICOMweb node) on a pool thread, with a progress window and a result box on the caller's window.
// When the study holds objects this workstation saved (a reader's report, states, key images) that
// the chosen node has not been sent yet, the reader may send those alone instead of the study.
class PacsStudySender {
public:
    PacsStudySender() = delete;

    // The menu of servers at globalPos, then the transfer to the chosen one. Returns once the menu
    // closed (and the transfer started).
    static void sendStudyToPacs(QWidget* window, db::Database* archive, const QString& studyInstanceUid,
                                const QPoint& globalPos);
    // The study's files saved on this workstation that were never sent to the server.
    static QStringList unsentSavedObjects(db::Database* archive, const QString& studyInstanceUid,
                                          const pacs::ServerEntry& server);
    // The server as the reader named it: its description, else its AE title (a DICOMweb node's
    // URL when it has no description).
    static QString nodeName(const pacs::ServerEntry& server);

    // Every file of the study once, in archive order: a multi-frame file has a row per frame.
    static QStringList studyFiles(db::Database* archive, const QString& studyInstanceUid);

    // "%1 (%2:%3)": description (or AE title), host, port; a DICOMweb node "%1 (DICOMweb, %2)" with
    // its description and URL (the URL alone when it has no description).
    static QString serverMenuLabel(const pacs::ServerEntry& server);

    // The transfer itself with its progress window and result box; false when there is nothing
    // to send (the warning is shown). newObjectsOnly: the files are a study's new objects (the
    // texts say so). Files saved here that reach the server are remembered as sent to it.
    static bool send(QWidget* window, const QStringList& files, const pacs::ServerEntry& server,
                     const pacs::Config& config, bool newObjectsOnly = false);
};
