#include "support/DicomBytes.h"

#include <QFile>

#include <zlib.h>

namespace testsupport {

QByteArray le16(quint16 v)
{
    return QByteArray(1, char(v & 0xFF)) + char(v >> 8);
}

QByteArray le32(quint32 v)
{
    return le16(quint16(v & 0xFFFF)) + le16(quint16(v >> 16));
}

QByteArray rawDeflate(const QByteArray& data, int level)
{
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&zs, uLong(data.size()))), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(int(zs.total_out));
    deflateEnd(&zs);
    return out;
}

QByteArray deflatedFileStart()
{
    const QByteArray uid("1.2.840.10008.1.2.1.99", 22);
    const QByteArray meta = le16(0x0002) + le16(0x0010) + "UI" + le16(quint16(uid.size())) + uid;
    return QByteArray(128, '\0') + "DICM" + le16(0x0002) + le16(0x0000) + "UL" + le16(4) + le32(quint32(meta.size()))
           + meta;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace testsupport
