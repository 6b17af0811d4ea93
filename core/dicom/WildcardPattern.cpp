#include "dicom/WildcardPattern.h"

#include <algorithm>

namespace dicom::hanging {

namespace {

// Greedy match with one backtrack point (the last "*"): linear in practice, never recursive.
bool wildcardMatch(const QString& pattern, const QString& value)
{
    const QChar* p = pattern.constData();
    const QChar* v = value.constData();
    const int pn = int(pattern.size());
    const int vn = int(value.size());
    int pi = 0;
    int vi = 0;
    int star = -1;
    int starValue = 0;
    while (vi < vn) {
        if (pi < pn && (p[pi] == QLatin1Char('?') || p[pi] == v[vi])) {
            ++pi;
            ++vi;
        } else if (pi < pn && p[pi] == QLatin1Char('*')) {
            star = pi++;
            starValue = vi;
        } else if (star >= 0) {
            pi = star + 1;
            vi = ++starValue;
        } else {
            return false;
        }
    }
    while (pi < pn && p[pi] == QLatin1Char('*'))
        ++pi;
    return pi == pn;
}

} // namespace

WildcardPattern::WildcardPattern(const QStringList& alternatives)
{
    for (const QString& text : alternatives) {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty())
            continue;
        texts.append(trimmed);
        Alternative a;
        a.folded = fold(trimmed);
        const QChar star = QLatin1Char('*');
        const bool leading = a.folded.startsWith(star);
        const bool trailing = a.folded.size() > 1 && a.folded.endsWith(star);
        const QString inner = a.folded.mid(leading ? 1 : 0, a.folded.size() - (leading ? 1 : 0) - (trailing ? 1 : 0));
        if (inner.contains(star) || inner.contains(QLatin1Char('?')))
            a.kind = Kind::General;
        else
            a.kind = leading ? (trailing ? Kind::Contains : Kind::Suffix) : (trailing ? Kind::Prefix : Kind::Equal);
        a.word = inner;
        a.literalCount = int(a.folded.size() - a.folded.count(QLatin1Char('*')) - a.folded.count(QLatin1Char('?')));
        compiled.push_back(a);
    }
    std::stable_sort(compiled.begin(), compiled.end(), [](const Alternative& x, const Alternative& y) {
        return x.literalCount > y.literalCount;
    });
}

QString WildcardPattern::fold(const QString& value)
{
    return value.trimmed().toCaseFolded();
}

bool WildcardPattern::matchOne(const Alternative& a, const QString& v)
{
    switch (a.kind) {
    case Kind::Equal:
        return v == a.word;
    case Kind::Prefix:
        return v.startsWith(a.word);
    case Kind::Suffix:
        return v.endsWith(a.word);
    case Kind::Contains:
        return v.contains(a.word);
    case Kind::General:
        break;
    }
    return wildcardMatch(a.folded, v);
}

int WildcardPattern::weight(const QString& foldedValue) const
{
    if (compiled.empty())
        return 0;
    for (const Alternative& a : compiled)
        if (matchOne(a, foldedValue))
            return a.literalCount;
    return -1;
}

int WildcardPattern::weight(const QStringList& foldedValues) const
{
    if (compiled.empty())
        return 0;
    // Alternatives come narrowest first: the first that matches any value is the best.
    for (const Alternative& a : compiled)
        for (const QString& v : foldedValues)
            if (matchOne(a, v))
                return a.literalCount;
    return -1;
}

} // namespace dicom::hanging
