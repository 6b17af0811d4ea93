#include "viewer/ToolbarCustomization.h"

#include "services/ToolbarCustomizeDialog.h"

#include "db/SettingsStore.h"

#include <QAction>
#include <QMap>
#include <QSettings>
#include <QToolBar>

namespace toolbarcustomization {

namespace {

const QString kOrderKey = QStringLiteral("toolbar/order");
const QString kHiddenKey = QStringLiteral("toolbar/hidden");
const QString kResetKey = QStringLiteral("toolbar/resetToDefaultDone_v3");

// A hand-edited value that is not a list of texts must not reorder anything. An INI store writes a
// one-element list as a plain string, so a string is a list too.
QStringList readList(const QSettings& settings, const QString& key)
{
    const QVariant v = settings.value(key);
    const int type = v.typeId();
    if (type == QMetaType::QStringList || type == QMetaType::QString)
        return v.toStringList();
    if (type == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant& item : v.toList()) {
            if (item.typeId() != QMetaType::QString)
                return {};
            out << item.toString();
        }
        return out;
    }
    return {};
}

struct Segment {
    QList<QAction*> run;
    QAction* anchor = nullptr;
};

} // namespace

Choice readWithOneTimeReset()
{
    const auto settings = db::SettingsStore::current().open();
    if (!settings->value(kResetKey, false).toBool()) {
        QStringList ids;
        for (const ToolbarCustomizeDialog::Item& item : ToolbarCustomizeDialog::defaultItems())
            ids << item.id;
        settings->setValue(kOrderKey, ids);
        settings->remove(kHiddenKey);
        settings->setValue(kResetKey, true);
    }
    return Choice{readList(*settings, kOrderKey), readList(*settings, kHiddenKey)};
}

void apply(QWidget* toolbar, const QList<QAction*>& customizable, const QStringList& order,
           const QStringList& hidden)
{
    if (!toolbar || customizable.isEmpty() || order.isEmpty())
        return;
    QMap<QString, QAction*> byId;
    for (QAction* action : customizable)
        byId.insert(action->objectName(), action); // the later of two equal names wins

    QList<Segment> segments;
    const QList<QAction*> built = toolbar->actions();
    for (qsizetype i = 0; i < built.size();) {
        if (!customizable.contains(built[i])) {
            ++i;
            continue;
        }
        Segment segment;
        while (i < built.size() && customizable.contains(built[i]))
            segment.run << built[i++];
        segment.anchor = i < built.size() ? built[i] : nullptr;
        segments << segment;
    }

    for (QAction* action : customizable)
        toolbar->removeAction(action);

    for (const Segment& segment : std::as_const(segments)) {
        QList<QAction*> placed;
        for (const QString& id : order) {
            QAction* action = byId.value(id);
            if (!action || !segment.run.contains(action))
                continue;
            // A repeated id moves the action again: its last listing decides its place.
            toolbar->insertAction(segment.anchor, action);
            action->setVisible(!hidden.contains(id));
            placed << action;
        }
        // Also an action that lost its id to a later namesake: nothing leaves the toolbar.
        for (QAction* action : segment.run)
            if (!placed.contains(action))
                toolbar->insertAction(segment.anchor, action);
    }
}

} // namespace toolbarcustomization
