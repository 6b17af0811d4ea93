// Removal of personal data from report texts before anyone sees or sends them.

#include "crashreport.h"

#include <QDir>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSysInfo>

namespace crashreport {

namespace {

const QString kPath = QStringLiteral("‹путь›");
const QString kUser = QStringLiteral("‹пользователь›");

bool isSpace(QChar c) { return c.isSpace(); }
bool stopsPath(QChar c)
{
    return c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('<')
           || c == QLatin1Char('>') || c == QLatin1Char('|') || c == QLatin1Char('*')
           || c == QLatin1Char('?') || c == QChar(0x00AB) || c == QChar(0x00BB);
}
bool isBoundary(const QString& t, int i)
{
    if (i == 0)
        return true;
    const QChar c = t.at(i - 1);
    return c.isSpace() || QStringLiteral("\"'«([=,;:").contains(c);
}
bool isQuote(QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QChar(0x00AB); }
QChar closingQuote(QChar open) { return open == QChar(0x00AB) ? QChar(0x00BB) : open; }

// Length of the path prefix that starts at i, 0 when none does.
int pathStartLength(const QString& t, int i)
{
    if (!isBoundary(t, i))
        return 0;
    const int n = t.size();
    auto at = [&](int k) { return k < n ? t.at(k) : QChar(); };
    if (t.mid(i, 8) == QLatin1String("file:///"))
        return 8;
    if (at(i).isLetter() && at(i).unicode() < 128 && at(i + 1) == QLatin1Char(':')
        && (at(i + 2) == QLatin1Char('\\') || at(i + 2) == QLatin1Char('/')))
        return 3;
    if (at(i) == QLatin1Char('\\') && at(i + 1) == QLatin1Char('\\') && !at(i + 2).isNull()
        && !stopsPath(at(i + 2)))
        return 2;
    if (at(i) == QLatin1Char('~') && at(i + 1) == QLatin1Char('/'))
        return 2;
    if (at(i) == QLatin1Char('/') && !at(i + 1).isNull() && !stopsPath(at(i + 1))
        && at(i + 1) != QLatin1Char('/'))
        return 1;
    return 0;
}

// A word after a space that still belongs to a path: it has a separator or a file extension.
bool continuesPath(const QString& word)
{
    static const QRegularExpression ext(QStringLiteral("\\.[A-Za-z0-9]{1,5}[.,;:)\\]]?$"));
    return word.contains(QLatin1Char('/')) || word.contains(QLatin1Char('\\'))
           || ext.match(word).hasMatch();
}

QString scrubPaths(const QString& t)
{
    QString out;
    out.reserve(t.size());
    const int n = t.size();
    int i = 0;
    while (i < n) {
        const int start = pathStartLength(t, i);
        if (start == 0) {
            out += t.at(i++);
            continue;
        }
        int end = -1;
        if (i > 0 && isQuote(t.at(i - 1))) {
            // Quoted: the path is everything up to the closing quote on the same line.
            const QChar close = closingQuote(t.at(i - 1));
            for (int k = i + start; k < n && t.at(k) != QLatin1Char('\n'); ++k) {
                if (t.at(k) == close) {
                    end = k;
                    break;
                }
            }
        }
        if (end < 0) {
            end = i + start;
            while (end < n && !stopsPath(t.at(end)))
                ++end;
            // Names with spaces: take following words while they look like path parts.
            while (end + 1 < n && t.at(end) == QLatin1Char(' ') && !isSpace(t.at(end + 1))) {
                int w = end + 1;
                while (w < n && !stopsPath(t.at(w)))
                    ++w;
                if (!continuesPath(t.mid(end + 1, w - end - 1)))
                    break;
                end = w;
            }
            while (end > i + start && QStringLiteral(".,;:)]").contains(t.at(end - 1)))
                --end;
        }
        out += kPath;
        i = end;
    }
    return out;
}

QString replaceWord(const QString& text, const QString& word, const QString& by)
{
    if (word.size() < 3)
        return text;
    const QRegularExpression re(QStringLiteral("(?<![\\p{L}\\p{N}_])%1(?![\\p{L}\\p{N}_])")
                                    .arg(QRegularExpression::escape(word)),
                                QRegularExpression::CaseInsensitiveOption
                                    | QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    return out.replace(re, by);
}

} // namespace

QString scrubPersonalData(const QString& text)
{
    QString t = scrubPaths(text);

    // Addresses inside URLs, then host:port pairs, then the bare addresses themselves.
    static const QRegularExpression urlHost(
        QStringLiteral("(\\b[A-Za-z][A-Za-z0-9+.-]*://)(?:[^\\s/@\"'<>]*@)?[^\\s/:\"'<>?#]+"));
    t.replace(urlHost, QStringLiteral("\\1‹адрес›"));
    // DICOM UIDs: five or more numeric components (an IPv4 address has four).
    static const QRegularExpression uid(QStringLiteral("(?<![\\w.])\\d+(?:\\.\\d+){4,}(?![\\w]|\\.\\d)"));
    t.replace(uid, QStringLiteral("‹UID›"));
    static const QRegularExpression ipv4(
        QStringLiteral("(?<![\\w.])(?:25[0-5]|2[0-4]\\d|1?\\d?\\d)(?:\\.(?:25[0-5]|2[0-4]\\d|1?\\d?\\d)){3}(?![\\w]|\\.\\d)"));
    t.replace(ipv4, QStringLiteral("‹адрес›"));
    // IPv6: a "::" or a hex letter tells it from a time of day.
    static const QRegularExpression ipv6(
        QStringLiteral("(?<![\\w:])(?:[0-9A-Fa-f]{0,4}:){2,7}[0-9A-Fa-f]{0,4}(?![\\w:])"));
    {
        QString out;
        int last = 0;
        auto it = ipv6.globalMatch(t);
        while (it.hasNext()) {
            const auto m = it.next();
            const QString s = m.captured();
            static const QRegularExpression hexLetter(QStringLiteral("[A-Fa-f]"));
            if (!s.contains(QLatin1String("::")) && !s.contains(hexLetter))
                continue;
            out += t.mid(last, m.capturedStart() - last) + QStringLiteral("‹адрес›");
            last = m.capturedEnd();
        }
        t = out + t.mid(last);
    }
    static const QRegularExpression hostPort(
        QStringLiteral("(?<![\\w.-])[A-Za-z][A-Za-z0-9-]*(?:\\.[A-Za-z0-9-]+)*:(\\d{2,5})\\b"));
    t.replace(hostPort, QStringLiteral("‹адрес›:\\1"));

    const QString machine = QSysInfo::machineHostName();
    if (machine.size() >= 3 && machine != QLatin1String("localhost"))
        t = replaceWord(t, machine, QStringLiteral("‹адрес›"));

    for (const char* var : {"USERNAME", "USER", "LOGNAME"})
        t = replaceWord(t, QString::fromLocal8Bit(qgetenv(var)), kUser);
    // The home folder usually carries the log-on name even when the variables do not.
    const QString homeName = QDir::home().dirName();
    if (homeName != QLatin1String("home") && homeName != QLatin1String("root"))
        t = replaceWord(t, homeName, kUser);
    return t;
}

} // namespace crashreport
