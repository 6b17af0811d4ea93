#pragma once
// The user's hanging protocols file, read once and kept: every viewer that opens asks for the list,
// and only a changed file (its time or size) is read again, so that opening a study costs a stat,
// not a parse. Saving, import and export write through here so that the kept list stays the file's.

#include "dicom/HangingProtocol.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class HangingProtocolStore {
public:
    explicit HangingProtocolStore(QString path);

    // The application's data folder, "hanging-protocols.json".
    static QString defaultPath();

    QString path() const { return filePath; }
    // The protocols of the file (the built-in ones written there first when it is missing). When
    // the file cannot be read at all, the list is empty and failed() is true.
    const QList<dicom::hanging::Protocol>& protocols();
    bool failed() const { return readFailed; }
    // The messages of the last read (skipped protocols, or why the file was not read).
    const QStringList& problems() const { return readProblems; }

    // A protocol made by the user goes before the others: it is the latest word for studies like
    // the one it was made on, and it wins a tie with a built-in one that way.
    bool addFirst(const dicom::hanging::Protocol& protocol, QString* error);
    // Replaces the file with the protocols of source. Refused, the old file kept, when source is not
    // a protocols file or holds no usable protocol; problems gets the messages of skipped ones.
    bool importFrom(const QString& source, QStringList* problems, QString* error);
    bool exportTo(const QString& target, QString* error);

private:
    void refresh();

    QString filePath;
    QList<dicom::hanging::Protocol> list;
    QStringList readProblems;
    bool readFailed = false;
    bool loaded = false;
    QDateTime seenTime;
    qint64 seenSize = -1;
};
