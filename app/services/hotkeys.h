#pragma once
// Reassignable keyboard shortcuts: a fixed registry of actions and the user's overrides in the
// settings group "hotkeys", stored and read in Qt's portable text format.

#include <QKeySequence>
#include <QList>
#include <QString>

namespace hotkeys {

struct Entry {
    QString id;
    QString label;
    QKeySequence defaultSequence;
};

const QList<Entry>& registry();

QKeySequence shortcutFor(const QString& id);
void setCustomShortcut(const QString& id, const QKeySequence& sequence);
void resetToDefault(const QString& id);

} // namespace hotkeys
