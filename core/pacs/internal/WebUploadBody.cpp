#include "pacs/internal/WebUploadBody.h"

#include <QFileInfo>

#include <cstring>

namespace pacs::internal {

WebUploadBody::WebUploadBody(const QStringList& files, const QByteArray& boundary)
    : m_files(files)
    , m_boundary(boundary)
{
}

WebUploadBody::~WebUploadBody() = default;

QByteArray WebUploadBody::contentType() const
{
    return "multipart/related; type=\"application/dicom\"; boundary=" + m_boundary;
}

bool WebUploadBody::prepare(QString* error)
{
    m_segments.clear();
    qint64 at = 0;
    auto addBytes = [&](const QByteArray& bytes) {
        m_segments.append(Segment{at, bytes.size(), bytes, QString()});
        at += bytes.size();
    };
    for (const QString& path : std::as_const(m_files)) {
        const QFileInfo info(path);
        if (!info.isFile() || !info.isReadable()) {
            if (error)
                *error = QStringLiteral("файл не прочитать: %1").arg(path);
            return false;
        }
        addBytes("--" + m_boundary + "\r\nContent-Type: application/dicom\r\n\r\n");
        m_segments.append(Segment{at, info.size(), QByteArray(), path});
        at += info.size();
        addBytes("\r\n");
    }
    addBytes("--" + m_boundary + "--\r\n");
    m_size = at;
    m_pos = 0;
    return open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool WebUploadBody::seek(qint64 pos)
{
    if (pos < 0 || pos > m_size)
        return false;
    QIODevice::seek(pos);
    m_pos = pos;
    return true;
}

qint64 WebUploadBody::readData(char* data, qint64 maxSize)
{
    qint64 copied = 0;
    for (int i = 0; i < m_segments.size() && copied < maxSize && m_pos < m_size; ++i) {
        const Segment& s = m_segments.at(i);
        if (m_pos >= s.start + s.size)
            continue;
        const qint64 offset = m_pos - s.start;
        const qint64 wanted = std::min(maxSize - copied, s.size - offset);
        if (s.path.isEmpty()) {
            std::memcpy(data + copied, s.bytes.constData() + offset, size_t(wanted));
        } else {
            if (m_openSegment != i) {
                m_file.close();
                m_file.setFileName(s.path);
                if (!m_file.open(QIODevice::ReadOnly))
                    return -1;
                m_openSegment = i;
            }
            // A file that changed size since the body was measured would break the stream.
            if (m_file.size() != s.size || !m_file.seek(offset) || m_file.read(data + copied, wanted) != wanted) {
                setErrorString(QStringLiteral("файл изменился во время отправки: %1").arg(s.path));
                return -1;
            }
        }
        copied += wanted;
        m_pos += wanted;
    }
    return copied;
}

} // namespace pacs::internal
