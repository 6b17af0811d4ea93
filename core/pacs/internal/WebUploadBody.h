#pragma once
// The body of a STOW-RS request: a multipart/related stream of DICOM files, read from the files
// as it is sent (never the batch whole in memory). Internal to core/pacs.

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

namespace pacs::internal {

class WebUploadBody : public QIODevice {
public:
    WebUploadBody(const QStringList& files, const QByteArray& boundary);
    ~WebUploadBody() override;

    // Sizes the files and opens the device; false with *error when a file cannot be read.
    bool prepare(QString* error);
    QByteArray contentType() const;

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 pos) override;
    bool atEnd() const override { return m_pos >= m_size; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Segment {
        qint64 start = 0;
        qint64 size = 0;
        QByteArray bytes; // boundary and part headers
        QString path;     // or a file's bytes
    };

    QStringList m_files;
    QByteArray m_boundary;
    QList<Segment> m_segments;
    qint64 m_size = 0;
    qint64 m_pos = 0;
    QFile m_file;
    int m_openSegment = -1;
};

} // namespace pacs::internal
