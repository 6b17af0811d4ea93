#pragma once

#include <QString>

namespace testsupport {

// What program start-up does before any DICOM work: codecs and queued-signal meta types.
void initTestEnvironment();

// Real files written by other tools: the samples Debian's python3-pydicom ships.
QString pydicomTestFile(const QString& name);
QString pydicomCharsetFile(const QString& name);
QString pydicomTestFilesDir();
QString pydicomCharsetFilesDir();

// Runs a program and returns its standard output (empty on failure; *ok tells which).
QString runTool(const QString& program, const QStringList& args, bool* ok = nullptr, int timeoutMs = 60000);

// Plain SQL through the sqlite3 command-line tool: what another program sees in the file. A run
// that fails fails the current test; the output comes trimmed.
QString sqlite(const QString& file, const QString& sql);

} // namespace testsupport
