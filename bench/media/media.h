// The three measurements of bench_media, one file each.
#pragma once

#include <QStringList>

namespace mediabench {

// Each prints its `name: value unit` lines and returns 0, or prints why it could not measure and
// returns 1. `args` are the words after the measurement's own name on the command line.
int dicomDir(const QStringList& args);
int deidentification(const QStringList& args);
int tlsMove(const QStringList& args);

} // namespace mediabench
