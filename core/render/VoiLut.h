#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// How stored (modality) values become display grey before the presentation step: a window with
// one of the three functions a file may name, or a lookup table the file carries.
namespace voilut {

enum class Function { Linear, LinearExact, Sigmoid };

// The function a VOI LUT Function value names; absent or unknown values mean LINEAR.
Function parseFunction(const QString& text);

// x through the window, in [yMin, yMax]. LINEAR widths below 1 count as 1; LINEAR_EXACT and
// SIGMOID windows of no width are a step at the centre.
double windowed(Function function, double x, double center, double width, double yMin, double yMax);

// A table from the file's VOI LUT Sequence: entries[i] is the output for input firstMapped + i.
struct StoredLut {
    int firstMapped = 0;
    int bits = 16;                 // bits of an entry's output range
    std::vector<uint16_t> entries;
    QString explanation;           // LUT Explanation, when the file gives one
};

// Builds a table from LUT Descriptor and LUT Data as stored. The descriptor's first value 0 means
// 65536 entries; its second is signed when the pixels are. Entries of 8 bits come one a word, or
// packed two a word (low byte first) when the data holds half as many words.
bool parseStoredLut(const uint16_t descriptor[3], bool signedFirstMapped, const uint16_t* words,
                    size_t wordCount, StoredLut* lut, QString* error);

// The table's output for x: inputs before the first entry take the first, after the last the last.
double lookup(const StoredLut& lut, double x);

// The largest output the table's bits allow.
double outputMax(const StoredLut& lut);

} // namespace voilut
