/*
 * Builds a menu whose entries open dialogs or store a choice themselves, and applies a new
 * interface scale to the toolbars already on screen. The stored settings and the theme preference
 * are the truth; the check marks are only a copy of them, taken once while the menu is built and
 * again before it is shown. Click handlers reach the anchor and the browser through guarded
 * pointers and look up the dialog's parent at the moment of the click. The scale entry leads into
 * the second public function, which stores the scales first and then resizes icons.
 */
#include "settingsmenu.h"

#include "MainWindow.h"
#include "WorkspaceSwitcher.h"
#include "StatisticsDialog.h"
#include "pacs/PacsSettingsDialog.h"
#include "viewport/QuickTools.h"

#include "InterfaceScaleDialog.h"

#include "pacs/MiniPacsDialog.h"
#include "remote/RemoteAccessDialog.h"
#include "services/HotkeySettingsDialog.h"
#include "services/ToolbarCustomizeDialog.h"
#include "services/icons.h"
#include "services/serviceactions.h"
#include "services/theme.h"
#include "viewer/ReadingSession.h"

#include "db/SettingsStore.h"

#include <QActionGroup>
#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QToolBar>

#include <cmath>

namespace {
// One radio entry: text is the UTF-8 label, value the Latin-1 string that is stored and later
// compared when the marks are set. Renaming a value orphans the settings already saved with it.
struct Choice {
    const char* text;
    const char* value;
};

// Adds a submenu of mutually exclusive entries that write their value under key as soon as they
// are clicked. The group's actions keep the order of choices, which the caller relies on when it
// addresses them by index. The marks are left unset here; the caller ticks the stored one.
QActionGroup* addChoices(QMenu* menu, const QString& title, const QString& key, const QList<Choice>& choices)
{
    QMenu* sub = menu->addMenu(title);
    // The group belongs to the top menu, so it lives as long as the handlers and the mark
    // synchronisation that use it.
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    for (const Choice& c : choices) {
        QAction* a = sub->addAction(QString::fromUtf8(c.text));
        a->setCheckable(true);
        a->setData(QString::fromLatin1(c.value));
        group->addAction(a);
        // Bound to triggered, not toggled: setChecked() from code emits only toggled, so
        // refreshing the marks never writes a setting back.
        QObject::connect(a, &QAction::triggered, menu, [key, a] { db::SettingsStore::current().setValue(key, a->data().toString()); });
    }
    return group;
}
} // namespace

namespace settingsmenu {

// The menu is a child of the anchor and goes with it; with a null anchor the caller owns it.
// Either pointer may be null: the entries that need the browser check for it when clicked.
QMenu* build(MainWindow* browser, QWidget* anchor)
{
    auto* menu = new QMenu(anchor);
    menu->setToolTipsVisible(true);
    QPointer<QWidget> guardedAnchor(anchor);
    QPointer<MainWindow> guardedBrowser(browser);
    // Resolved at each click rather than once, so a dialog gets the window the anchor is in at
    // that time. With the anchor gone the browser takes over, and with both gone the result is
    // null and the dialog has no parent.
    const auto host = [guardedAnchor, guardedBrowser]() -> QWidget* {
        if (guardedAnchor)
            return guardedAnchor->window();
        return guardedBrowser.data();
    };
    // A plain pointer for the shared service actions, chosen by the same rule as host but fixed
    // while the menu is built.
    QWidget* window = anchor ? anchor->window() : browser;

    services::addStorageSettingsAction(menu, window);
    QAction* miniPacs = menu->addAction(QStringLiteral("Kavrilon-dcm как PACS-сервер…"));
    miniPacs->setToolTip(QStringLiteral(
        "Принимать снимки от аппаратов и отдавать исследования другим станциям (C-STORE/C-FIND/C-MOVE)"));
    QObject::connect(miniPacs, &QAction::triggered, menu, [host, guardedBrowser] {
        // The dialog works on the browser's own service, so without a browser there is nothing to
        // configure and the click does nothing.
        if (!guardedBrowser)
            return;
        MiniPacsDialog dialog(guardedBrowser->miniPacsService(), host());
        dialog.exec(); // applies its own settings
    });
    // Dialogs that are not part of this build yet: shown, but disabled.
    QObject::connect(menu->addAction(QStringLiteral("Статистика архива…")), &QAction::triggered, menu, [host, guardedBrowser] {
        if (!guardedBrowser)
            return;
        StatisticsDialog dialog(guardedBrowser->archive(), host());
        dialog.exec();
    });
    QObject::connect(menu->addAction(QStringLiteral("Настройки PACS…")), &QAction::triggered, menu, [host, guardedBrowser] {
        PacsSettingsDialog dialog(host());
        // The browser is tested after exec() returns, because the dialog runs its own event loop
        // and the browser may be destroyed meanwhile. Cancelling announces nothing.
        if (dialog.exec() == QDialog::Accepted && guardedBrowser)
            emit guardedBrowser->pacsNodesChanged();
    });
    QObject::connect(menu->addAction(QStringLiteral("Удалённый доступ…")), &QAction::triggered, menu, [host, guardedBrowser] {
        // Created on the heap because show() returns at once; a local dialog would be destroyed at
        // the end of the handler. When the browser is gone, the dialog receives a null server.
        auto* dialog = new RemoteAccessDialog(guardedBrowser ? guardedBrowser->remoteAccessServer() : nullptr,
                                              host()); // modeless, gone when closed
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
    });
    QAction* quick = menu->addAction(QStringLiteral("Кнопки быстрых измерений…"));
    quick->setToolTip(QStringLiteral("Шесть кнопок на правом краю снимка: какие инструменты в них показывать"));
    QObject::connect(quick, &QAction::triggered, menu, [host] { quicktools::showConfigDialog(host()); });
    QAction* toolbar = menu->addAction(QStringLiteral("Панель инструментов окна просмотра…"));
    toolbar->setToolTip(QStringLiteral(
        "Изменить порядок кнопок или скрыть ненужные — применится при следующем открытии окна просмотра"));
    QObject::connect(toolbar, &QAction::triggered, menu, [host] { ToolbarCustomizeDialog::openAndSave(host()); });
    QAction* author = menu->addAction(QStringLiteral("Автор измерений и отметок…"));
    author->setToolTip(QStringLiteral("Имя врача, которое записывается в сохраняемые измерения, состояния отображения "
                                      "и ключевые изображения"));
    QObject::connect(author, &QAction::triggered, menu, [host] {
        const auto settings = db::SettingsStore::current().open();
        const QString key = QLatin1String(ReadingSession::kAuthorKey);
        // Stays false when the input is cancelled, which keeps the stored name. An accepted blank
        // is different: it is trimmed and saved as an empty name.
        bool ok = false;
        const QString name = QInputDialog::getText(host(), QStringLiteral("Автор измерений и отметок"),
                                                   QStringLiteral("Фамилия Имя Отчество врача:"), QLineEdit::Normal,
                                                   settings->value(key).toString(), &ok);
        if (ok)
            settings->setValue(key, name.trimmed());
    });
    menu->addSeparator();

    QAction* light = menu->addAction(icons::lightTheme(), QStringLiteral("Светлая тема"));
    light->setCheckable(true);
    light->setChecked(!theme::isDarkPreferred());
    QObject::connect(light, &QAction::triggered, menu, [](bool checked) {
        // The entry says "light" while the theme functions take "dark", hence the inversion. The
        // preference is stored first, then the running application is restyled.
        const bool dark = !checked;
        theme::setDarkPreferred(dark);
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
            theme::apply(*app, dark);
    });
    QAction* scale = menu->addAction(QStringLiteral("Масштаб интерфейса…"));
    scale->setToolTip(QStringLiteral("Размер шрифтов, кнопок и иконок — например, для мониторов 4K"));
    QObject::connect(scale, &QAction::triggered, menu, [host, guardedBrowser] {
        if (guardedBrowser)
            showInterfaceScaleDialog(guardedBrowser, host());
    });
    QObject::connect(menu->addAction(QStringLiteral("Горячие клавиши…")), &QAction::triggered, menu, [host] {
        HotkeySettingsDialog dialog(host());
        dialog.exec(); // stores its own choices
    });

    // The values here must match the ones syncChecks compares, including its default "archive".
    QActionGroup* startup = addChoices(menu, QStringLiteral("При запуске программы"), QStringLiteral("startup/action"),
                                       {{"Локальный архив", "archive"},
                                        {"Загрузка с PACS", "pacs"},
                                        {"Последнее просмотренное исследование", "lastViewer"}});
    // The order matters: syncChecks takes index 0 as opening without a download and index 1 as
    // downloading first.
    QActionGroup* doubleClick = addChoices(menu, QStringLiteral("Двойной клик в окне PACS"),
                                           QStringLiteral("pacs/doubleClickAction"),
                                           {{"Открыть без скачивания", "open"},
                                            {"Скачать в локальный архив и открыть", "downloadAndOpen"}});
    doubleClick->actions().first()->setToolTip(
        QStringLiteral("Только посмотреть — файлы во временной папке, удаляются при закрытии окна просмотра"));
    menu->addSeparator();
    services::addHelpAction(menu, window);
    services::addAboutAction(menu, window);
    services::addBugReportAction(menu, window);

    // Copies the stored state into the marks. A stored "pacs" ticks only the second startup entry;
    // an unknown value ticks none of the three. For the double click, whatever is not
    // "downloadAndOpen" counts as "open", so one of the two is ticked in either case.
    const auto syncChecks = [light, startup, doubleClick] {
        const auto settings = db::SettingsStore::current().open();
        light->setChecked(!theme::isDarkPreferred());
        const QString action = settings->value(QStringLiteral("startup/action"), QStringLiteral("archive")).toString();
        // An exclusive group cannot show "none ticked"; lift it while setting the marks.
        startup->setExclusive(false);
        for (QAction* a : startup->actions())
            a->setChecked(a->data().toString() == action);
        // Exclusivity has to come back, or later clicks could leave several startup entries
        // ticked.
        startup->setExclusive(true);
        const bool download = settings->value(QStringLiteral("pacs/doubleClickAction"), QStringLiteral("open")).toString()
                              == QLatin1String("downloadAndOpen");
        doubleClick->actions().at(0)->setChecked(!download);
        doubleClick->actions().at(1)->setChecked(download);
    };
    syncChecks();
    // Settings can change elsewhere between two openings, for example through another menu built
    // by the same function, so the marks are read again each time.
    QObject::connect(menu, &QMenu::aboutToShow, menu, syncChecks);
    return menu;
}

// The browser must not be null: once the dialog is accepted, its toolbars are searched without a
// check. The parent only places the dialog and the closing message.
void showInterfaceScaleDialog(MainWindow* browser, QWidget* parent)
{
    InterfaceScaleDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Both old scales must be read before setScales(), otherwise the comparison at the end would
    // find no difference.
    const double oldOverall = theme::interfaceScale();
    const double oldIcons = theme::iconScale();
    theme::setScales(dialog.overallScale(), dialog.fontScale(), dialog.iconScale());
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        theme::apply(*app, theme::isDarkPreferred());
    // Read after the new scales are set, so that it yields the new icon size.
    const int side = theme::toolbarIconSize();
    QList<QToolBar*> bars = browser->findChildren<QToolBar*>();
    // The PACS workspace may not exist, in which case only the browser's toolbars are resized.
    if (QDialog* workspace = browser->workspaces()->pacsWorkspace())
        bars += workspace->findChildren<QToolBar*>();
    for (QToolBar* bar : bars)
        bar->setIconSize(QSize(side, side));
    // The tolerance absorbs floating-point noise: 1.0 to 1.25 differs by 0.25 and asks for a
    // restart, an unchanged scale does not. The font scale is not compared, so changing it alone
    // shows no message.
    if (std::abs(theme::interfaceScale() - oldOverall) > 0.001 || std::abs(theme::iconScale() - oldIcons) > 0.001) {
        QMessageBox::information(parent, QStringLiteral("Масштаб интерфейса"),
                                 QStringLiteral("Настройки сохранены. Чтобы новый масштаб применился полностью, закройте "
                                                "программу и запустите её снова."),
                                 QMessageBox::Ok);
    }
}

} // namespace settingsmenu
