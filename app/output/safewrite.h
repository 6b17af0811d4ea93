#pragma once
// Whole-file writes that a full disk cannot fool. Qt's buffered file writes report success after
// a short write (the kernel took only part of the bytes), so a truncated file would pass as
// saved: these open the file unbuffered, write until every byte is taken or the system says why
// not, and only then give the file its final name.

#include <QByteArray>
#include <QString>

class QSaveFile;

namespace safewrite {

// Opens target for an all-or-nothing write (QSaveFile, unbuffered); false with the reason.
bool open(QSaveFile& file, QString* reason);

// Writes every byte; false with the reason (the file is then cancelled).
bool writeAll(QSaveFile& file, const QByteArray& bytes, QString* reason);

// open + writeAll + commit.
bool writeFile(const QString& target, const QByteArray& bytes, QString* reason);

} // namespace safewrite
