#include "viewer/SliceAlignActions.h"

#include "services/hotkeys.h"
#include "viewer/PanelSync.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

SliceAlignActions::SliceAlignActions(QMainWindow* w, PanelSync* panelSync)
    : QObject(w)
    , window(w)
    , sync(panelSync)
{
    align = new QAction(QStringLiteral("Выровнять срезы"), this);
    align->setObjectName(QStringLiteral("alignSlices"));
    align->setToolTip(QStringLiteral(
        "Пролистайте текущее и предыдущее исследования до одного уровня анатомии и выровняйте: смещение "
        "запомнится для этой пары исследований"));
    align->setShortcut(hotkeys::shortcutFor(QStringLiteral("viewer.alignSlices")));
    reset = new QAction(QStringLiteral("Сбросить смещение срезов"), this);
    reset->setObjectName(QStringLiteral("resetSliceOffset"));
    reset->setShortcut(hotkeys::shortcutFor(QStringLiteral("viewer.resetSliceOffset")));
    // The keys work wherever the focus is in the window, the panels included.
    for (QAction* a : {align, reset}) {
        a->setShortcutContext(Qt::WindowShortcut);
        window->addAction(a);
    }
    connect(align, &QAction::triggered, this, [this] { done(sync->alignSlices()); });
    connect(reset, &QAction::triggered, this, [this] { done(sync->resetSliceOffsets()); });
    label = new QLabel(window);
    label->setObjectName(QStringLiteral("sliceOffsetLabel"));
    label->setToolTip(QStringLiteral("Смещение предыдущего исследования при синхронной прокрутке срезов"));
    window->statusBar()->addPermanentWidget(label);
    label->hide();
}

void SliceAlignActions::done(const QString& message)
{
    window->statusBar()->showMessage(message, 8000);
    refresh();
}

void SliceAlignActions::refresh()
{
    const QString text = sync->offsetText();
    label->setText(text);
    label->setVisible(!text.isEmpty());
}
