#pragma once
// The disc recorders of this computer and the state of their media, read through the system's
// burning program (xorriso). The dialog and the burn worker see only these records.

#include <QByteArray>
#include <QList>
#include <QString>

namespace disc {

struct RecorderInfo {
    QString uniqueId; // what the burning program calls the drive: "/dev/sr0", "stdio:/path/image.iso"
    QString displayName;
    bool mediaPresent = false;
    bool mediaBlank = false;
    qint64 freeBytes = 0; // 0: not determined
};

// Recorders with their media, in the system's order; error is set only when something failed
// (no drive at all is not a failure). Blocks its thread for up to a few seconds: call it off the
// GUI thread.
QList<RecorderInfo> listRecorders(QString* error);

// An image file that the back end offers as one more recorder: a drive for machines without one,
// for tests and for making an image to burn elsewhere.
constexpr const char* kImageDriveVariable = "QW_DISC_IMAGE_DRIVE";

// The label as the volume id takes it: at most 32 bytes of UTF-8, cut at a character boundary.
QString volumeId(const QString& label);

// Readers of the burning program's output, apart for tests.
QList<RecorderInfo> parseDevices(const QByteArray& output);
void readMediaState(const QByteArray& tocOutput, RecorderInfo* info);

// The burning program's path, or empty when it is not installed.
QString xorrisoProgram();

} // namespace disc
