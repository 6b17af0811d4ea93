/*
 * Splits a multipart body into files as its bytes arrive: the boundary comes from the Content-Type
 * text, and each part's body goes to a file of its own. feed() appends a chunk to m_buffer and
 * runs the step methods, which move m_state from Preamble through AfterDelimiter, Headers and Body
 * and back to AfterDelimiter until the close delimiter. m_pos marks what has been consumed, and
 * bytes that cannot be judged yet stay in the buffer for the next chunk. Any error goes through
 * fail(), which is final and deletes the files written so far. After the last chunk, finish()
 * tells a closed answer from a cut-off one.
 */
#include "pacs/internal/MultipartReader.h"

#include <QDir>
#include <QTemporaryFile>

namespace pacs::internal {

namespace {

// The longest boundary a multipart body may use.
constexpr int kMaxBoundary = 70;

// Whole mebibytes are shown as МБ, anything else in bytes: a limit of 2 << 30 gives "2048 МБ",
// 16384 gives "16384 байт".
QString sizeText(qint64 bytes)
{
    if (bytes >= (qint64(1) << 20) && bytes % (qint64(1) << 20) == 0)
        return QStringLiteral("%1 МБ").arg(bytes >> 20);
    return QStringLiteral("%1 байт").arg(bytes);
}

} // namespace

// Walks the parameters in order and returns the first one named boundary, in any letter case. In
// multipart/related; type="a;b"; boundary=xyz the quoted semicolon does not end the type value, so
// the result is xyz. A boundary longer than kMaxBoundary gives an empty result, which the
// constructor treats as a missing one.
QByteArray multipartBoundary(const QString& contentType)
{
    const QByteArray text = contentType.toLatin1();
    const int semicolon = text.indexOf(';');
    if (!text.left(semicolon < 0 ? text.size() : semicolon).trimmed().toLower().startsWith("multipart/"))
        return {};
    // Parameters: name=token or name="quoted string", separated by semicolons outside quotes.
    qsizetype i = semicolon < 0 ? text.size() : semicolon + 1;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ';'))
            ++i;
        const qsizetype eq = text.indexOf('=', i);
        if (eq < 0)
            break;
        const QByteArray name = text.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        QByteArray value;
        if (i < text.size() && text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // A backslash inside quotes makes the next character literal, so an escaped quote
                // does not end the value.
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                value += text[i];
            }
            ++i;
            const qsizetype next = text.indexOf(';', i);
            i = next < 0 ? text.size() : next;
        } else {
            const qsizetype next = text.indexOf(';', i);
            const qsizetype end = next < 0 ? text.size() : next;
            value = text.mid(i, end - i).trimmed();
            i = end;
        }
        if (name == "boundary")
            return value.size() <= kMaxBoundary ? value : QByteArray();
    }
    return {};
}

MultipartReader::MultipartReader(const QString& contentType, const QString& folder, const MultipartLimits& limits)
    : m_limits(limits)
    , m_folder(folder)
{
    const QByteArray boundary = multipartBoundary(contentType);
    if (boundary.isEmpty()) {
        fail(QStringLiteral("в заголовке Content-Type нет границы частей (boundary): %1").arg(contentType.left(200)));
        return;
    }
    m_delimiter = "\n--" + boundary;
    // The first delimiter may open the body with no line break before it.
    m_buffer = "\n";
}

MultipartReader::~MultipartReader()
{
    // Once Closed, the files are left on disk for whoever took parts().
    if (m_state != State::Closed)
        removeFiles();
}

bool MultipartReader::feed(const char* data, qint64 size)
{
    if (m_state == State::Failed)
        return false;
    if (m_state == State::Closed || size <= 0)
        return true;
    m_total += size;
    // Checked before the chunk is buffered, so nothing of a chunk that crosses the limit is parsed
    // or written.
    if (m_total > m_limits.maxTotalBytes) {
        fail(QStringLiteral("ответ больше предела в %1").arg(sizeText(m_limits.maxTotalBytes)));
        return false;
    }
    m_buffer.append(data, qsizetype(size));
    process();
    // The consumed bytes are dropped once per chunk, not in each step. m_lineScanned counts from
    // m_pos, so it stays valid after the shift.
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    return m_state != State::Failed;
}

void MultipartReader::process()
{
    // A step returns true when it has consumed something and another step may run. False means
    // that more bytes are needed or that the state is now Closed or Failed.
    for (;;) {
        bool progressed = false;
        switch (m_state) {
        case State::Preamble: progressed = stepPreamble(); break;
        case State::AfterDelimiter: progressed = stepAfterDelimiter(); break;
        case State::Headers: progressed = stepHeaders(); break;
        case State::Body: progressed = stepBody(); break;
        case State::Closed:
        case State::Failed: return;
        }
        if (!progressed)
            return;
    }
}

bool MultipartReader::stepPreamble()
{
    const qsizetype found = m_buffer.indexOf(m_delimiter, m_pos);
    if (found < 0) {
        // The preamble is skipped; keep only what may be the start of the first delimiter.
        m_pos = std::max(m_pos, m_buffer.size() - (m_delimiter.size() - 1));
        return false;
    }
    m_pos = found + m_delimiter.size();
    m_state = State::AfterDelimiter;
    return true;
}

bool MultipartReader::stepAfterDelimiter()
{
    // "--" closes the body; otherwise optional blanks and a line break open the next part.
    qsizetype i = m_pos;
    // One dash at the end of the buffer decides nothing yet. m_pos stays on it, and the check
    // starts again with the next chunk.
    if (i < m_buffer.size() && m_buffer[i] == '-') {
        if (i + 1 >= m_buffer.size())
            return false;
        if (m_buffer[i + 1] != '-') {
            fail(QStringLiteral("неверный разделитель после части %1").arg(m_parts.size()));
            return false;
        }
        // Whatever follows the close delimiter is ignored.
        m_buffer.clear();
        m_pos = 0;
        m_state = State::Closed;
        return false;
    }
    while (i < m_buffer.size() && (m_buffer[i] == ' ' || m_buffer[i] == '\t'))
        ++i;
    // m_pos does not move while blanks are skipped, so without this limit an endless run of them
    // would pile up in the buffer and be scanned again with every chunk.
    if (i - m_pos > m_limits.maxHeaderBytes) {
        fail(QStringLiteral("неверный разделитель после части %1").arg(m_parts.size()));
        return false;
    }
    if (i >= m_buffer.size())
        return false;
    if (m_buffer[i] == '\r') {
        if (i + 1 >= m_buffer.size())
            return false;
        ++i;
    }
    if (m_buffer[i] != '\n') {
        fail(QStringLiteral("неверный разделитель после части %1").arg(m_parts.size()));
        return false;
    }
    // Checked only when another part opens, so an answer with exactly maxParts parts and then the
    // close delimiter is accepted.
    if (m_parts.size() >= m_limits.maxParts) {
        fail(QStringLiteral("в ответе больше %1 частей").arg(m_limits.maxParts));
        return false;
    }
    m_pos = i + 1;
    m_state = State::Headers;
    m_headerBytes = 0;
    m_lineScanned = 0;
    m_partType.clear();
    m_lastHeader.clear();
    return true;
}

bool MultipartReader::stepHeaders()
{
    const int part = int(m_parts.size()) + 1;
    // A line that arrives in small chunks is searched only in what is new.
    const qsizetype newline = m_buffer.indexOf('\n', m_pos + m_lineScanned);
    // With no line end yet, everything pending counts as the line, so an endless header line is
    // refused before it completes.
    const qsizetype lineBytes = (newline < 0 ? m_buffer.size() : newline + 1) - m_pos;
    if (m_headerBytes + lineBytes > m_limits.maxHeaderBytes) {
        fail(QStringLiteral("заголовки части %1 длиннее %2").arg(part).arg(sizeText(m_limits.maxHeaderBytes)));
        return false;
    }
    if (newline < 0) {
        m_lineScanned = lineBytes;
        return false;
    }
    m_lineScanned = 0;
    m_headerBytes += int(lineBytes);
    QByteArray line = m_buffer.mid(m_pos, newline - m_pos);
    m_pos = newline + 1;
    if (line.endsWith('\r'))
        line.chop(1);
    // An empty line ends the headers. The file becomes m_file only once it is open, and
    // auto-removal is off because endPart() destroys the object while the file must remain;
    // removeFiles() deletes by path instead.
    if (line.isEmpty()) {
        auto file = std::make_unique<QTemporaryFile>(QDir(m_folder).filePath(QStringLiteral("part-XXXXXX.dcm")));
        file->setAutoRemove(false);
        if (!file->open()) {
            fail(QStringLiteral("не удалось создать файл в папке %1").arg(m_folder));
            return false;
        }
        m_file = std::move(file);
        m_partSize = 0;
        m_state = State::Body;
        return true;
    }
    if (line[0] == ' ' || line[0] == '\t') {
        // A folded header line continues the one before it.
        if (m_lastHeader == "content-type")
            m_partType += QLatin1Char(' ') + QString::fromLatin1(line.trimmed());
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    // Refuses both a line without a colon and one with an empty name.
    if (colon <= 0) {
        fail(QStringLiteral("неверный заголовок части %1").arg(part));
        return false;
    }
    m_lastHeader = QString::fromLatin1(line.left(colon).trimmed()).toLower();
    if (m_lastHeader == QLatin1String("content-type"))
        m_partType = QString::fromLatin1(line.mid(colon + 1).trimmed());
    return true;
}

bool MultipartReader::stepBody()
{
    const qsizetype found = m_buffer.indexOf(m_delimiter, m_pos);
    if (found < 0) {
        // Hold back what may be the start of the delimiter, with the carriage return before it.
        const qsizetype safe = m_buffer.size() - m_delimiter.size() - m_pos;
        // Holds back as many bytes as the delimiter has. For boundary abc the delimiter is 6
        // bytes, so of 100 unread bytes 94 are written and 6 kept: a possible carriage return and
        // the first 5 bytes of a delimiter.
        if (safe > 0)
            writeBody(safe);
        return false;
    }
    qsizetype end = found;
    if (end > m_pos && m_buffer[end - 1] == '\r')
        --end;
    // writeBody() advances m_pos but leaves the buffer in place, so found is still a valid offset
    // afterwards.
    if (!writeBody(end - m_pos) || !endPart())
        return false;
    m_pos = found + m_delimiter.size();
    m_state = State::AfterDelimiter;
    return true;
}

bool MultipartReader::writeBody(qsizetype length)
{
    if (length <= 0)
        return true;
    const int part = int(m_parts.size()) + 1;
    // Tested before writing, so a part's file never grows past the limit.
    if (m_partSize + length > m_limits.maxPartBytes) {
        fail(QStringLiteral("часть %1 больше предела в %2").arg(part).arg(sizeText(m_limits.maxPartBytes)));
        return false;
    }
    if (m_file->write(m_buffer.constData() + m_pos, length) != length) {
        fail(QStringLiteral("не удалось записать файл %1").arg(m_file->fileName()));
        return false;
    }
    m_partSize += length;
    m_pos += length;
    return true;
}

bool MultipartReader::endPart()
{
    const QString path = m_file->fileName();
    // QFile buffers writes, so a full disk may show only here. m_file is still set at this point,
    // which lets fail() delete the incomplete file.
    if (!m_file->flush()) {
        fail(QStringLiteral("не удалось записать файл %1").arg(path));
        return false;
    }
    m_file->close();
    m_file.reset();
    m_parts.append(MultipartPart{path, m_partSize, m_partType});
    // The part is already in the list, so if the answer fails later, the file at this path is
    // deleted even though the handler has seen it.
    if (m_onPart)
        m_onPart(m_parts.constLast());
    return true;
}

bool MultipartReader::finish()
{
    const int part = int(m_parts.size()) + 1;
    switch (m_state) {
    case State::Closed: return true;
    case State::Failed: return false;
    case State::Preamble: fail(QStringLiteral("в ответе нет разделителя частей")); break;
    case State::AfterDelimiter: fail(QStringLiteral("ответ оборвался: нет завершающего разделителя частей")); break;
    case State::Headers:
        // Nothing came after the last delimiter line, so the answer is reported as lacking its
        // close delimiter, not as cut off inside a part's headers.
        if (m_headerBytes == 0 && m_pos == m_buffer.size())
            fail(QStringLiteral("ответ оборвался: нет завершающего разделителя частей"));
        else
            fail(QStringLiteral("ответ оборвался в заголовках части %1").arg(part));
        break;
    case State::Body: fail(QStringLiteral("ответ оборвался посреди части %1").arg(part)); break;
    }
    return false;
}

// Clears the buffer and resets m_pos, so a step must return at once after calling this: its
// offsets no longer hold. The files are removed before m_parts is cleared, because that list holds
// their paths.
void MultipartReader::fail(const QString& why)
{
    m_state = State::Failed;
    m_error = why;
    m_buffer.clear();
    m_pos = 0;
    removeFiles();
    m_parts.clear();
}

void MultipartReader::removeFiles()
{
    if (m_file) {
        const QString path = m_file->fileName();
        // Closed before removal, since Windows does not delete a file that is still open.
        m_file->close();
        m_file.reset();
        QFile::remove(path);
    }
    for (const MultipartPart& part : std::as_const(m_parts))
        QFile::remove(part.path);
}

} // namespace pacs::internal
