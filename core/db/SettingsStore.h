#pragma once
// Where the program's settings live, and the one way its code opens them. The keys and the file
// format are the platform's settings store for organisation "Haldemorn" and application
// "Quarnelwick" (on Linux the INI text ~/.config/Haldemorn/Quarnelwick.conf); a store may also be
// one file of the caller's choice in the same format, as a test's private copy.
//
// The application context made by main owns the program's store; a test makes its own. Code
// reads and writes through current(): the newest store alive, else the process's own program
// store. Stores may end in any order, but a store must outlive the code that reads it.

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

namespace db {

class SettingsStore {
public:
    // The platform's store of the program.
    SettingsStore();
    // The same keys in one INI file (made when first written).
    explicit SettingsStore(const QString& iniFile);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    static const SettingsStore& current();

    // A settings object over this store, opened in group when one is given. Each caller (and
    // each thread) opens its own; they see each other's writes.
    std::unique_ptr<QSettings> open(const QString& group = QString()) const;

    QVariant value(const QString& key, const QVariant& fallback = QVariant()) const;
    void setValue(const QString& key, const QVariant& value) const;
    // Removes the key and every key below it.
    void remove(const QString& key) const;
    // Removes every key of the store.
    void clear() const;
    // Writes what is pending to the file now.
    void sync() const;

    // The file that holds this store.
    QString fileName() const;

private:
    struct Process {};
    explicit SettingsStore(Process);

    QString m_iniFile; // empty: the platform's store of the program
};

} // namespace db
