#include "dicom/internal/DeidScrubber.h"

#include "dicom/dicom.h"

#include <QDate>

#include <algorithm>

namespace dicom::deid::internal {

namespace {

// The Cyrillic letters of the two single-byte encodings; other high bytes read as U+FFFD, which
// keeps one character per byte and matches no identifier.
QChar cp1251(unsigned char b)
{
    if (b < 0x80)
        return QChar(char16_t(b));
    if (b >= 0xC0)
        return QChar(char16_t(0x0410 + (b - 0xC0)));
    if (b == 0xA8)
        return QChar(char16_t(0x0401));
    if (b == 0xB8)
        return QChar(char16_t(0x0451));
    return QChar(char16_t(0xFFFD));
}

QChar koi8r(unsigned char b)
{
    static const char16_t kLower[32] = {u'ю', u'а', u'б', u'ц', u'д', u'е', u'ф', u'г', u'х', u'и', u'й',
                                        u'к', u'л', u'м', u'н', u'о', u'п', u'я', u'р', u'с', u'т', u'у',
                                        u'ж', u'в', u'ь', u'ы', u'з', u'ш', u'э', u'щ', u'ч', u'ъ'};
    if (b < 0x80)
        return QChar(char16_t(b));
    if (b >= 0xC0 && b < 0xE0)
        return QChar(kLower[b - 0xC0]);
    if (b >= 0xE0)
        return QChar(kLower[b - 0xE0]).toUpper();
    if (b == 0xA3)
        return QChar(char16_t(0x0451));
    if (b == 0xB3)
        return QChar(char16_t(0x0401));
    return QChar(char16_t(0xFFFD));
}

Scrubber::Reading singleByte(const QByteArray& raw, QChar (*decode)(unsigned char))
{
    Scrubber::Reading r;
    r.text.reserve(raw.size());
    r.start.reserve(raw.size() + 1);
    for (int i = 0; i < raw.size(); ++i) {
        r.text += decode(static_cast<unsigned char>(raw[i]));
        r.start << i;
    }
    r.start << int(raw.size());
    return r;
}

QChar latin1(unsigned char b)
{
    return QChar(char16_t(b));
}

Scrubber::Reading utf8Reading(const QByteArray& raw)
{
    Scrubber::Reading r;
    int i = 0;
    while (i < raw.size()) {
        const auto c = static_cast<unsigned char>(raw[i]);
        const int length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        const QString ch = QString::fromUtf8(raw.constData() + i, std::min<qsizetype>(length, raw.size() - i));
        for (int k = 0; k < ch.size(); ++k) {
            r.text += ch[k];
            r.start << i;
        }
        i += length;
    }
    r.start << int(raw.size());
    return r;
}

bool isAscii(const QByteArray& raw)
{
    return std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool hasCyrillic(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x0400 && c.unicode() < 0x0530; });
}

bool isWordChar(const QString& text, qsizetype i)
{
    return i >= 0 && i < text.size() && text[i].isLetterOrNumber();
}

QString digitsOf(const QString& text)
{
    QString digits;
    for (QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    return digits;
}

} // namespace

QList<Scrubber::Reading> Scrubber::readings(const QByteArray& raw, bool legacy)
{
    if (isAscii(raw))
        return {singleByte(raw, latin1)};
    const bool utf8 = dicom::isValidUtf8(raw.constData(), raw.size());
    if (!legacy && utf8)
        return {utf8Reading(raw)};
    QList<Reading> out;
    if (utf8)
        out << utf8Reading(raw);
    out << singleByte(raw, cp1251) << singleByte(raw, koi8r) << singleByte(raw, latin1);
    return out;
}

QStringList Scrubber::transliterations(const QString& word)
{
    // Letter by letter: the common (BGN/PCGN-like) spelling, the passports' (ICAO 9303) one and
    // the older German-style one that Western records use.
    struct Row {
        char16_t letter;
        const char* common;
        const char* passport;
        const char* older;
    };
    static const Row kRows[] = {
        {u'а', "a", "a", "a"},      {u'б', "b", "b", "b"},     {u'в', "v", "v", "w"},     {u'г', "g", "g", "g"},
        {u'д', "d", "d", "d"},      {u'е', "e", "e", "e"},     {u'ё', "e", "e", "jo"},    {u'ж', "zh", "zh", "sh"},
        {u'з', "z", "z", "s"},      {u'и', "i", "i", "i"},     {u'й', "y", "i", "j"},     {u'к', "k", "k", "k"},
        {u'л', "l", "l", "l"},      {u'м', "m", "m", "m"},     {u'н', "n", "n", "n"},     {u'о', "o", "o", "o"},
        {u'п', "p", "p", "p"},      {u'р', "r", "r", "r"},     {u'с', "s", "s", "s"},     {u'т', "t", "t", "t"},
        {u'у', "u", "u", "u"},      {u'ф', "f", "f", "f"},     {u'х', "kh", "kh", "ch"},  {u'ц', "ts", "ts", "z"},
        {u'ч', "ch", "ch", "tsch"}, {u'ш', "sh", "sh", "sch"}, {u'щ', "shch", "shch", "schtsch"},
        {u'ъ', "", "ie", ""},       {u'ы', "y", "y", "y"},     {u'ь', "", "", ""},        {u'э', "e", "e", "e"},
        {u'ю', "yu", "iu", "ju"},   {u'я', "ya", "ia", "ja"},
    };
    QString spellings[3];
    for (QChar c : word.toLower()) {
        const Row* row = std::find_if(std::begin(kRows), std::end(kRows), [c](const Row& r) { return r.letter == c.unicode(); });
        if (row == std::end(kRows)) {
            for (QString& s : spellings)
                s += c;
            continue;
        }
        spellings[0] += QLatin1String(row->common);
        spellings[1] += QLatin1String(row->passport);
        spellings[2] += QLatin1String(row->older);
    }
    QStringList out;
    for (const QString& s : spellings) {
        if (!out.contains(s))
            out << s;
    }
    return out;
}

QStringList Scrubber::decodings(const QByteArray& raw) const
{
    QStringList out;
    for (const Reading& r : readings(raw, legacy)) {
        // The Latin-1 reading of a Cyrillic value is the same bytes as its other single-byte readings.
        if (!out.contains(r.text) && (out.isEmpty() || !r.text.contains(QChar(char16_t(0xFFFD)))))
            out << r.text;
    }
    return out;
}

void Scrubber::add(const QString& token, int minimum)
{
    const QString t = token.trimmed();
    if (t.size() < minimum || t.contains(QChar(char16_t(0xFFFD))))
        return;
    tokens << t;
    if (t.contains(QChar(char16_t(0x0451))) || t.contains(QChar(char16_t(0x0401)))) {
        QString plain = t;
        plain.replace(QChar(char16_t(0x0451)), QChar(char16_t(0x0435))).replace(QChar(char16_t(0x0401)), QChar(char16_t(0x0415)));
        tokens << plain;
    }
    if (t.size() >= 3 && hasCyrillic(t))
        tokens << transliterations(t);
}

void Scrubber::addName(const QByteArray& raw)
{
    static const QRegularExpression separators(QStringLiteral("[\\^=\\s,.\\\\]+"));
    for (const QString& name : decodings(raw)) {
        for (const QString& part : name.split(separators, Qt::SkipEmptyParts))
            add(part, 2);
    }
}

void Scrubber::addValues(const QByteArray& raw)
{
    for (const QString& values : decodings(raw)) {
        for (const QString& v : values.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
            add(v, 3);
    }
}

void Scrubber::addPhones(const QByteArray& raw)
{
    addValues(raw);
    for (const QString& v : QString::fromLatin1(raw).split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        // "+7 (912) 345-67-89" and "8 912 3456789" are one number: the last ten digits decide.
        const QString digits = digitsOf(v);
        if (digits.size() >= 7 && !phoneDigits.contains(digits.right(10)))
            phoneDigits << digits.right(10);
    }
}

void Scrubber::addDate(const QByteArray& raw)
{
    const QDate date = QDate::fromString(QString::fromLatin1(raw).trimmed(), QStringLiteral("yyyyMMdd"));
    if (!date.isValid())
        return;
    for (const char* format : {"yyyyMMdd", "dd.MM.yyyy", "yyyy-MM-dd", "dd/MM/yyyy", "yyyy.MM.dd"})
        add(date.toString(QLatin1String(format)), 3);
}

void Scrubber::finish()
{
    // Longest first: a longer identifier is cut whole before a shorter one could cut part of it.
    std::sort(tokens.begin(), tokens.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
}

QByteArray Scrubber::clean(const QByteArray& raw, bool* changed) const
{
    *changed = false;
    if (raw.isEmpty() || (tokens.isEmpty() && phoneDigits.isEmpty()))
        return raw;
    QList<bool> cut(raw.size(), false);
    bool any = false;
    auto mark = [&](const Reading& r, qsizetype from, qsizetype length) {
        for (int b = r.start[from]; b < r.start[from + length]; ++b)
            cut[b] = true;
        any = true;
    };
    static const QRegularExpression numberRun(QStringLiteral("[+(]?\\d[\\d \\t().\\-/]*\\d"));
    for (const Reading& r : readings(raw, legacy)) {
        for (const QString& t : tokens) {
            // Short parts of a name only as whole words: "Ян" is not cut out of "Январь".
            const bool whole = t.size() < 4;
            for (qsizetype at = r.text.indexOf(t, 0, Qt::CaseInsensitive); at >= 0;
                 at = r.text.indexOf(t, at + 1, Qt::CaseInsensitive)) {
                if (whole && (isWordChar(r.text, at - 1) || isWordChar(r.text, at + t.size())))
                    continue;
                mark(r, at, t.size());
            }
        }
        if (phoneDigits.isEmpty())
            continue;
        for (auto it = numberRun.globalMatch(r.text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString digits = digitsOf(m.captured());
            if (std::any_of(phoneDigits.begin(), phoneDigits.end(), [&](const QString& p) { return digits.contains(p); }))
                mark(r, m.capturedStart(), m.capturedLength());
        }
    }
    if (!any)
        return raw;
    QByteArray out;
    out.reserve(raw.size());
    for (int i = 0; i < raw.size(); ++i) {
        if (cut[i])
            continue;
        const char c = raw[i];
        const bool space = c == ' ' || c == '\t';
        if (space && (out.isEmpty() || out.endsWith(' ')))
            continue;
        out += space ? ' ' : c;
    }
    while (out.endsWith(' '))
        out.chop(1);
    *changed = out != raw;
    return out;
}

} // namespace dicom::deid::internal
