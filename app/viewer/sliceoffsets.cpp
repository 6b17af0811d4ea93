#include "viewer/sliceoffsets.h"

#include "db/SettingsStore.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace sliceoffsets {

namespace {

const char kKey[] = "viewer/sliceOffsets";

// One entry per pair: "current prior offset", newest first.
QStringList entries()
{
    return db::SettingsStore::current().value(QLatin1String(kKey)).toStringList();
}

QString pairOf(const QString& current, const QString& prior)
{
    return current + QLatin1Char(' ') + prior + QLatin1Char(' ');
}

void write(const QStringList& list)
{
    db::SettingsStore::current().setValue(QLatin1String(kKey), list);
}

} // namespace

double offset(const QString& currentStudyUid, const QString& priorStudyUid)
{
    const QString pair = pairOf(currentStudyUid, priorStudyUid);
    for (const QString& e : entries())
        if (e.startsWith(pair)) {
            bool ok = false;
            const double mm = e.mid(pair.size()).toDouble(&ok);
            return ok && std::isfinite(mm) ? mm : 0.0;
        }
    return 0.0;
}

void store(const QString& currentStudyUid, const QString& priorStudyUid, double offsetMm)
{
    if (currentStudyUid.isEmpty() || priorStudyUid.isEmpty() || !std::isfinite(offsetMm))
        return;
    const QString pair = pairOf(currentStudyUid, priorStudyUid);
    QStringList list = entries();
    list.erase(std::remove_if(list.begin(), list.end(), [&pair](const QString& e) { return e.startsWith(pair); }),
               list.end());
    list.prepend(pair + QString::number(offsetMm, 'g', 10));
    while (list.size() > kMaxPairs)
        list.removeLast();
    write(list);
}

void forget(const QString& currentStudyUid, const QString& priorStudyUid)
{
    const QString pair = pairOf(currentStudyUid, priorStudyUid);
    QStringList list = entries();
    const auto kept =
        std::remove_if(list.begin(), list.end(), [&pair](const QString& e) { return e.startsWith(pair); });
    if (kept == list.end())
        return;
    list.erase(kept, list.end());
    write(list);
}

QString text(double offsetMm)
{
    const double shown = std::abs(offsetMm) < 0.05 ? 0.0 : offsetMm;
    const QString number = QLocale(QLocale::Russian).toString(std::abs(shown), 'f', 1);
    const QString sign = shown > 0 ? QStringLiteral("+") : shown < 0 ? QStringLiteral("−") : QString();
    return QStringLiteral("Смещение: %1%2 мм").arg(sign, number);
}

} // namespace sliceoffsets
