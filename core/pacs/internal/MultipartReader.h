#pragma once
// Streaming reader of a multipart/related answer (a WADO-RS retrieve): fed the body in chunks as
// they arrive, it writes each part's body straight into a file of its own and never holds a part,
// or the answer, whole in memory. Internal to core/pacs.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace pacs::internal {

struct MultipartLimits {
    qint64 maxTotalBytes = qint64(8) << 30; // the whole answer, preamble and part headers included
    qint64 maxPartBytes = qint64(2) << 30;  // one part's body (a large multi-frame object fits)
    int maxHeaderBytes = 16 * 1024;         // one part's header block
    int maxParts = 100000;
};

// One finished part: its body is the whole file at path.
struct MultipartPart {
    QString path;
    qint64 size = 0;
    QString contentType; // as the part's headers give it; empty when they give none
};

class MultipartReader {
public:
    // contentType is the answer's Content-Type header, which names the boundary; parts are
    // written into folder, which must exist.
    MultipartReader(const QString& contentType, const QString& folder, const MultipartLimits& limits = {});
    // An answer not read to its close delimiter is abandoned: every file written is removed.
    ~MultipartReader();
    MultipartReader(const MultipartReader&) = delete;
    MultipartReader& operator=(const MultipartReader&) = delete;

    // Called as each part is complete, before the next byte is read.
    void setPartHandler(std::function<void(const MultipartPart&)> handler) { m_onPart = std::move(handler); }

    // False once the answer is found bad; every file written is then removed and error() says why.
    bool feed(const char* data, qint64 size);
    bool feed(const QByteArray& data) { return feed(data.constData(), data.size()); }
    // The answer has ended: true when it was closed properly. Data after the close delimiter is
    // ignored; a caller may stop reading once closed() is true.
    bool finish();

    bool closed() const { return m_state == State::Closed; }
    bool failed() const { return m_state == State::Failed; }
    QString error() const { return m_error; }
    const QList<MultipartPart>& parts() const { return m_parts; }

private:
    enum class State { Preamble, AfterDelimiter, Headers, Body, Closed, Failed };

    void process();
    bool stepPreamble();
    bool stepAfterDelimiter();
    bool stepHeaders();
    bool stepBody();
    bool writeBody(qsizetype length);
    bool endPart();
    void fail(const QString& why);
    void removeFiles();

    MultipartLimits m_limits;
    QString m_folder;
    QByteArray m_delimiter; // "\n--" + boundary: the CR before it, if any, is dropped from the body
    State m_state = State::Preamble;
    QString m_error;
    QByteArray m_buffer;
    qsizetype m_pos = 0; // bytes of m_buffer already consumed
    qint64 m_total = 0;
    int m_headerBytes = 0;
    qsizetype m_lineScanned = 0; // bytes after m_pos known to hold no line end
    QString m_partType;
    QString m_lastHeader;
    std::unique_ptr<QFile> m_file;
    qint64 m_partSize = 0;
    QList<MultipartPart> m_parts;
    std::function<void(const MultipartPart&)> m_onPart;
};

// The boundary parameter of a multipart Content-Type (quoted or not); empty when there is none or
// the type is not multipart.
QByteArray multipartBoundary(const QString& contentType);

} // namespace pacs::internal
