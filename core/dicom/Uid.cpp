#include "dicom/Uid.h"

#include <QUuid>

#include <array>

namespace dicom {

QString newUid()
{
    const QByteArray raw = QUuid::createUuid().toRfc4122();
    std::array<unsigned char, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(raw.at(qsizetype(i)));
    // The 128 bits as a decimal number: repeated division by ten, most significant byte first.
    QString digits;
    bool zero = false;
    while (!zero) {
        unsigned remainder = 0;
        zero = true;
        for (unsigned char& b : bytes) {
            const unsigned value = remainder * 256 + b;
            b = static_cast<unsigned char>(value / 10);
            remainder = value % 10;
            zero = zero && b == 0;
        }
        digits.prepend(QChar(char16_t(u'0' + remainder)));
    }
    return QStringLiteral("2.25.") + digits;
}

} // namespace dicom
