#pragma once
// Hanging protocols in a JSON file: the user's own list, and the same format for export and
// import. Reading never stops at the first fault: a protocol with a fault is skipped with one
// message per fault, the others are kept. Sizes are bounded, so that a damaged or hostile file
// costs little.

#include "dicom/HangingProtocol.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace dicom::hanging {

constexpr qint64 kMaxProtocolFileBytes = 8 * 1024 * 1024;
constexpr int kMaxProtocols = 1000;

struct ProtocolFileResult {
    bool ok = false;             // the file was read; some protocols may still have been skipped
    QList<Protocol> protocols;
    QStringList errors;          // one Russian message per fault
};

ProtocolFileResult readProtocols(const QString& path);
ProtocolFileResult parseProtocols(const QByteArray& json);

QByteArray protocolsJson(const QList<Protocol>& protocols);
// Writes a temporary file beside path and renames it over path, so a failed write leaves the old
// file as it was.
bool writeProtocols(const QString& path, const QList<Protocol>& protocols, QString* error = nullptr);

} // namespace dicom::hanging
