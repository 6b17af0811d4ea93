#pragma once
// Deleting studies off the GUI thread. A large study's rows and the disk sync of their commit
// take tens of milliseconds, more behind another writer: a pool thread does it with a connection
// of its own and the window takes the outcome by a queued call. The managed files go after the
// commit, so that a failure or a quit between the two leaves files without a record, never a
// record without its files.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace studydeletion {

struct Outcome {
    QStringList requested; // the studies of one transaction
    QStringList deleted;   // those whose rows are gone (committed); none on failure
    bool failed = false;   // the archive refused: nothing of this transaction was deleted
    QString error;         // why (the archive's text)
};

// On the calling thread (a pool thread): opens the archive at archivePath and runs one transaction
// per entry of transactions, in order. Each outcome goes to committed as soon as it is known; the
// managed files (under roots) of the deleted studies are removed after that. Protected studies
// stay when keepProtected.
void run(const QString& archivePath, const QList<QStringList>& transactions, bool keepProtected,
         const QStringList& roots, const std::function<void(const Outcome&)>& committed);

} // namespace studydeletion
