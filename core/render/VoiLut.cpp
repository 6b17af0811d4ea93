#include "render/VoiLut.h"

#include <algorithm>
#include <cmath>

namespace voilut {

Function parseFunction(const QString& text)
{
    const QString t = text.trimmed().toUpper();
    if (t == QLatin1String("LINEAR_EXACT"))
        return Function::LinearExact;
    if (t == QLatin1String("SIGMOID"))
        return Function::Sigmoid;
    return Function::Linear;
}

double windowed(Function function, double x, double center, double width, double yMin, double yMax)
{
    const double range = yMax - yMin;
    switch (function) {
    case Function::Linear: {
        // The half-pixel offsets keep integer inputs centred on the output steps.
        const double w = std::max(width, 1.0);
        const double c = center - 0.5;
        if (x <= c - (w - 1.0) / 2.0)
            return yMin;
        if (x > c + (w - 1.0) / 2.0)
            return yMax;
        return ((x - c) / (w - 1.0) + 0.5) * range + yMin;
    }
    case Function::LinearExact:
        if (x <= center - width / 2.0)
            return yMin;
        if (x > center + width / 2.0)
            return yMax;
        return ((x - center) / width + 0.5) * range + yMin;
    case Function::Sigmoid:
        if (width <= 0.0)
            return x < center ? yMin : x > center ? yMax : yMin + range / 2.0;
        return range / (1.0 + std::exp(-4.0 * (x - center) / width)) + yMin;
    }
    return yMin;
}

bool parseStoredLut(const uint16_t descriptor[3], bool signedFirstMapped, const uint16_t* words,
                    size_t wordCount, StoredLut* lut, QString* error)
{
    const size_t count = descriptor[0] == 0 ? 65536 : descriptor[0];
    const int bits = descriptor[2];
    // Older files give 10 to 15 bits as well as the 8 and 16 of today's.
    if (bits < 8 || bits > 16) {
        if (error)
            *error = QStringLiteral("Таблица VOI: %1 бит на значение не поддерживается").arg(bits);
        return false;
    }
    StoredLut out;
    out.bits = bits;
    out.firstMapped = signedFirstMapped ? int(int16_t(descriptor[1])) : int(descriptor[1]);
    if (wordCount >= count) {
        out.entries.assign(words, words + count);
    } else if (bits == 8 && wordCount == (count + 1) / 2) {
        out.entries.resize(count);
        for (size_t i = 0; i < count; ++i)
            out.entries[i] = (i % 2 == 0) ? uint16_t(words[i / 2] & 0xFF) : uint16_t(words[i / 2] >> 8);
    } else {
        if (error)
            *error = QStringLiteral("Таблица VOI: %1 значений вместо %2").arg(wordCount).arg(count);
        return false;
    }
    const uint16_t top = uint16_t((1u << bits) - 1u);
    for (uint16_t& e : out.entries)
        e = std::min(e, top);
    if (lut)
        *lut = std::move(out);
    return true;
}

double lookup(const StoredLut& lut, double x)
{
    if (lut.entries.empty())
        return 0.0;
    const double i = std::floor(x) - lut.firstMapped;
    if (i <= 0.0)
        return lut.entries.front();
    if (i >= double(lut.entries.size() - 1))
        return lut.entries.back();
    return lut.entries[size_t(i)];
}

double outputMax(const StoredLut& lut)
{
    return double((1u << lut.bits) - 1u);
}

} // namespace voilut
