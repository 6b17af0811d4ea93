// Removal of personal data from report texts before anyone sees or sends them.

#include "crashreport.h"

#include <QDir>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <cxxabi.h>

#include <cstdlib>

namespace crashreport {

namespace {

const QString kPath = QStringLiteral("‹путь›");
const QString kUser = QStringLiteral("‹пользователь›");

// How many words after a space a path may still run on for: a name of a patient's folder has
// at most a few.
constexpr int kMaxPathWordsAhead = 4;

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
            // Names with spaces: a later word on the line that still looks like a path part
            // (a separator or an extension) takes the words before it along, so that a folder
            // such as "IVANOV IVAN PETROVICH/" never leaves its middle words behind.
            for (;;) {
                int w = end;
                int taken = -1;
                for (int words = 0; words < kMaxPathWordsAhead; ++words) {
                    if (!(w + 1 < n && t.at(w) == QLatin1Char(' ') && !isSpace(t.at(w + 1))))
                        break;
                    int e = w + 1;
                    while (e < n && !stopsPath(t.at(e)))
                        ++e;
                    if (continuesPath(t.mid(w + 1, e - w - 1)))
                        taken = e;
                    w = e;
                }
                if (taken < 0)
                    break;
                end = taken;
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

// A line of the crash writer's stack: "  #03 /opt/app/bin/quarnelwick(_ZN3foo3barEv+0x1a) [0x55d2…]".
// The module keeps its file name only (its folder may name the user) and the symbol is demangled,
// so that the report still says where the program failed; the addresses and offsets go, as they
// map this process's memory.
bool tidyStackLine(const QString& line, QString* out)
{
    static const QRegularExpression frame(
        QStringLiteral("^(\\s*#\\s*\\d+\\s+)(.*?)(?:\\(([^()]*)\\))?\\s*\\[(0x[0-9A-Fa-f]+)\\]\\s*$"));
    const QRegularExpressionMatch m = frame.match(line);
    if (!m.hasMatch())
        return false;
    QString module = m.captured(2).trimmed();
    const int slash = qMax(module.lastIndexOf(QLatin1Char('/')), module.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        module = module.mid(slash + 1);
    const QString symbol = m.captured(3);
    const int plus = symbol.lastIndexOf(QLatin1Char('+'));
    QString name = plus >= 0 ? symbol.left(plus) : symbol;
    if (name.startsWith(QLatin1String("_Z"))) {
        int status = 0;
        char* plain = abi::__cxa_demangle(name.toLatin1().constData(), nullptr, nullptr, &status);
        if (status == 0 && plain)
            name = QString::fromLatin1(plain);
        std::free(plain);
    }
    QString where = module;
    if (!name.isEmpty())
        where += (where.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("(%1)").arg(name);
    *out = m.captured(1) + (where.isEmpty() ? QStringLiteral("?") : where);
    return true;
}

// Frames in other writers' forms ("#4  0x7f… in f() from …", "#0 0x55… in f() (module+0x1a)"):
// the addresses go, the function names stay.
QString scrubFrameAddresses(const QString& line)
{
    static const QRegularExpression frameStart(QStringLiteral("^\\s*#\\s*\\d+\\s"));
    if (!frameStart.match(line).hasMatch())
        return line;
    static const QRegularExpression offset(QStringLiteral("\\+0[xX][0-9A-Fa-f]+"));
    static const QRegularExpression address(QStringLiteral("\\b0[xX][0-9A-Fa-f]+\\b"));
    QString t = line;
    t.remove(offset);
    t.replace(address, QStringLiteral("‹адрес›"));
    return t;
}

bool isNameWordChar(QChar c)
{
    return c.isLetter() || c == QLatin1Char('\'') || c == QChar(0x2019) || c == QLatin1Char('-');
}

// Patronymics ("Петрович", "Ивановна", "Ильинична", "Гусейн оглы", "IVANOVICH") name a person
// without any label. The whole name goes: the patronymic and the capitalised words that make a
// full name with it, two before it ("Иванов Иван Петрович"), or one before and one after
// ("Иван Петрович Иванов").
QString scrubPatronymics(const QString& t)
{
    static const QRegularExpression patronymic(
        QStringLiteral("(?<![\\p{L}\\p{N}_])\\p{Lu}(?:\\p{L}{2,}(?:вич|вна|ична|ВИЧ|ВНА|ИЧНА|vich|vitch|vna|ichna|VICH|VITCH|VNA|ICHNA)"
                       "|[\\p{L}'’]*[ \\-](?:оглы|кызы|гызы|ОГЛЫ|КЫЗЫ|ГЫЗЫ|ogly|oglu|kyzy|qizi|OGLY|OGLU|KYZY|QIZI))"
                       "(?![\\p{L}\\p{N}_])"),
        QRegularExpression::UseUnicodePropertiesOption);
    // The capitalised word that ends just before position end (spaces between), or -1.
    auto wordBefore = [&t](int end) {
        int k = end;
        while (k > 0 && t.at(k - 1) == QLatin1Char(' '))
            --k;
        if (k == end || k == 0)
            return -1;
        int w = k;
        while (w > 0 && isNameWordChar(t.at(w - 1)))
            --w;
        return (w < k && t.at(w).isUpper()) ? w : -1;
    };
    auto wordAfter = [&t](int start) {
        int k = start;
        while (k < t.size() && t.at(k) == QLatin1Char(' '))
            ++k;
        if (k == start || k >= t.size() || !t.at(k).isUpper())
            return -1;
        while (k < t.size() && isNameWordChar(t.at(k)))
            ++k;
        return k;
    };
    QString out;
    int done = 0;
    auto it = patronymic.globalMatch(t);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        int start = int(m.capturedStart());
        int end = int(m.capturedEnd());
        if (start < done)
            continue;
        const int after = wordAfter(end);
        if (after >= 0)
            end = after;
        for (int words = after >= 0 ? 1 : 2; words > 0; --words) {
            const int before = wordBefore(start);
            if (before < done)
                break;
            start = before;
        }
        out += t.mid(done, start - done) + QStringLiteral("‹имя›");
        done = end;
    }
    return done == 0 ? t : out + t.mid(done);
}

// Patient data in log lines: DICOM-form person names anywhere, and the values of the usual labels
// of a name, an ID, a birth date and an e-mail address.
QString scrubPatientData(QString t)
{
    const auto unicode = QRegularExpression::UseUnicodePropertiesOption;
    const auto caseless = QRegularExpression::CaseInsensitiveOption;
    static const QRegularExpression email(
        QStringLiteral("(?<![\\w.+-])[\\w.+-]+@[\\w-]+(?:\\.[\\w-]+)+"), unicode);
    t.replace(email, QStringLiteral("‹почта›"));
    // The label's value runs to the next "key=" or the end of the line or sentence.
    static const QRegularExpression nameValue(
        QStringLiteral("(\\b(?:PN|PatientName|Patient'?s? ?Name|Name|ФИО|Пациента?|Пациент[уом]?|Patient)\\s*[=:]\\s*)"
                       "(?:\"[^\"\\n]*\"|[^\\n=,;()]*?)(?=\\s+[\\w']+\\s*[=:]|[,;()]|\\s*$)"),
        unicode | caseless | QRegularExpression::MultilineOption);
    t.replace(nameValue, QStringLiteral("\\1‹имя›"));
    static const QRegularExpression idValue(
        QStringLiteral("(\\b(?:ID|PID|PatientID|Patient ID|ID пациента)\\s*[=:]\\s*)[^\\s,;()]+"), unicode | caseless);
    t.replace(idValue, QStringLiteral("\\1‹ID›"));
    static const QRegularExpression birthValue(
        QStringLiteral("(\\b(?:DOB|BirthDate|Birth Date|PatientBirthDate|Дата рождения|ДР)\\s*[=:]\\s*)[^\\s,;()]+"),
        unicode | caseless);
    t.replace(birthValue, QStringLiteral("\\1‹дата рождения›"));
    static const QRegularExpression caretName(
        QStringLiteral("(?<![\\w^])\\p{L}[\\p{L}'\\-.]*(?:\\^[\\p{L}'\\-.]*)+"), unicode);
    t.replace(caretName, QStringLiteral("‹имя›"));
    return scrubPatronymics(t);
}

QString scrubLine(const QString& line);

} // namespace

QString scrubPersonalData(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList out;
    out.reserve(lines.size());
    for (const QString& line : lines) {
        QString tidy;
        out << (tidyStackLine(line, &tidy) ? tidy : scrubLine(line));
    }
    QString t = out.join(QLatin1Char('\n'));
    // Names of the machine and the user can stand anywhere, stack lines included.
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

namespace {

QString scrubLine(const QString& line)
{
    QString t = scrubFrameAddresses(scrubPaths(line));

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
    return scrubPatientData(t);
}

} // namespace

} // namespace crashreport
