#include "db/SettingsStore.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>

namespace db {

namespace {

// The stores alive, newest last.
QMutex& storesMutex()
{
    static QMutex mutex;
    return mutex;
}

QList<const SettingsStore*>& stores()
{
    static QList<const SettingsStore*> list;
    return list;
}

void enlist(const SettingsStore* store)
{
    QMutexLocker lock(&storesMutex());
    stores() << store;
}

} // namespace

SettingsStore::SettingsStore()
{
    enlist(this);
}

SettingsStore::SettingsStore(const QString& iniFile) : m_iniFile(iniFile)
{
    enlist(this);
}

SettingsStore::SettingsStore(Process) {}

SettingsStore::~SettingsStore()
{
    QMutexLocker lock(&storesMutex());
    stores().removeOne(this);
}

const SettingsStore& SettingsStore::current()
{
    {
        QMutexLocker lock(&storesMutex());
        if (!stores().isEmpty())
            return *stores().constLast();
    }
    // Never deleted and never listed: code that runs before main's context or after it (the
    // interface scale read before the application object exists) reads the program's store.
    static const SettingsStore* const own = new SettingsStore(Process{});
    return *own;
}

std::unique_ptr<QSettings> SettingsStore::open(const QString& group) const
{
    // Named explicitly rather than taken from the application object, which may not exist yet.
    auto settings = m_iniFile.isEmpty()
                        ? std::make_unique<QSettings>(QStringLiteral("Haldemorn"), QStringLiteral("Quarnelwick"))
                        : std::make_unique<QSettings>(m_iniFile, QSettings::IniFormat);
    if (!group.isEmpty())
        settings->beginGroup(group);
    return settings;
}

QVariant SettingsStore::value(const QString& key, const QVariant& fallback) const
{
    return open()->value(key, fallback);
}

void SettingsStore::setValue(const QString& key, const QVariant& value) const
{
    open()->setValue(key, value);
}

void SettingsStore::remove(const QString& key) const
{
    open()->remove(key);
}

void SettingsStore::clear() const
{
    const auto settings = open();
    settings->clear();
    settings->sync();
}

void SettingsStore::sync() const
{
    open()->sync();
}

QString SettingsStore::fileName() const
{
    return open()->fileName();
}

} // namespace db
