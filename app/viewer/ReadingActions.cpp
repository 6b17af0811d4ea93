// The reader's save, key-image and display-state entries of the viewer.
#include "viewer/ReadingActions.h"

#include "services/hotkeys.h"
#include "services/icons.h"
#include "viewer/ReadingSession.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGraphicsView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

ReadingActions::ReadingActions(ViewerWindow* window, ReadingSession* readingSession, QToolBar* bar)
    : QObject(window)
    , w(window)
    , session(readingSession)
{
    save = new QAction(icons::saveExport(), QStringLiteral("Сохранить измерения и отметки"), window);
    save->setObjectName(QStringLiteral("saveReading"));
    save->setToolTip(QStringLiteral("Сохранить измерения, аннотации, состояние отображения и ключевые изображения "
                                    "в исследование (новыми сериями SR, PR и KO)"));
    save->setShortcut(hotkeys::shortcutFor(QStringLiteral("viewer.saveReading")));
    connect(save, &QAction::triggered, this, [this] { runSave(false); });

    keyImage = new QAction(icons::keyImage(), QStringLiteral("Отметить как ключевой"), window);
    keyImage->setObjectName(QStringLiteral("keyImage"));
    keyImage->setCheckable(true);
    keyImage->setShortcut(hotkeys::shortcutFor(QStringLiteral("viewer.keyImage")));
    keyImage->setToolTip(QStringLiteral("Отметить показанный снимок как ключевой (или снять отметку)"));
    connect(keyImage, &QAction::triggered, this, [this] {
        ImageViewportWidget* panel = w->activePanel();
        if (!panel || !session->imageShownIn(panel)) {
            w->statusBar()->showMessage(QStringLiteral("На активной панели нет снимка этого исследования."), 5000);
            refreshKeyImageCheck();
            return;
        }
        const bool now = session->toggleKeyImage(panel);
        w->statusBar()->showMessage(now ? QStringLiteral("Снимок отмечен как ключевой.")
                                        : QStringLiteral("Отметка ключевого снимка снята."),
                                    4000);
        refreshKeyImageCheck();
    });

    keysOnly = new QAction(QStringLiteral("Только ключевые изображения"), window);
    keysOnly->setObjectName(QStringLiteral("keyImagesOnly"));
    keysOnly->setCheckable(true);
    showRejected = new QAction(QStringLiteral("Показывать отклонённые изображения"), window);
    showRejected->setObjectName(QStringLiteral("showRejectedImages"));
    showRejected->setCheckable(true);
    showRejected->setToolTip(QStringLiteral("Показывать снимки, отклонённые примечанием об отклонении "
                                            "(по качеству, безопасности пациента, ошибке рабочего списка)"));

    states = new QMenu(QStringLiteral("Состояние отображения"), window);
    connect(states, &QMenu::aboutToShow, this, &ReadingActions::rebuildStatesMenu);

    window->addAction(save);
    window->addAction(keyImage);
    if (bar) {
        // Beside "Сохранить/Экспорт", before the first separator: on a narrow screen the end of
        // the toolbar folds away, and marking key images is done on every study.
        QAction* before = nullptr;
        for (QAction* a : bar->actions())
            if (a->isSeparator()) {
                before = a;
                break;
            }
        auto* button = new QToolButton(bar);
        button->setIcon(icons::displayStates());
        button->setToolTip(QStringLiteral("Состояние отображения серии и ключевые изображения"));
        button->setObjectName(QStringLiteral("displayStates"));
        button->setMenu(states);
        button->setPopupMode(QToolButton::InstantPopup);
        bar->insertAction(before, save);
        bar->insertAction(before, keyImage);
        bar->insertWidget(before, button);
    }

    connect(session, &ReadingSession::saved, this, [this](const QString& error) {
        save->setEnabled(true);
        if (!error.isEmpty()) {
            closeAfterSave = false;
            closeAsked = false;
            QMessageBox::warning(w, QStringLiteral("Сохранение измерений"),
                                 QStringLiteral("Не удалось сохранить измерения и отметки: %1").arg(error));
            return;
        }
        const QString note = session->lastSaveNote();
        w->statusBar()->showMessage(QStringLiteral("Измерения и отметки сохранены в исследование.")
                                        + (note.isEmpty() ? QString() : QLatin1Char(' ') + note),
                                    note.isEmpty() ? 6000 : 12000);
        if (closeAfterSave)
            QTimer::singleShot(0, w, [this] { w->close(); });
    });
    connect(session, &ReadingSession::keyImagesChanged, this, &ReadingActions::refreshKeyImageCheck);
    // Objects fetched while the reader was elsewhere (the browser's «Скачать», a colleague's
    // report) are looked for when the viewer comes back to the front.
    window->installEventFilter(this);
    connect(session, &ReadingSession::objectsArrived, this, [this](int count) {
        w->statusBar()->showMessage(
            QStringLiteral("Получены сохранённые объекты исследования (%1), они показаны на панелях.").arg(count), 8000);
    });
    connect(session, &ReadingSession::loadFinished, this, [this] {
        const QStringList problems = session->loadProblems();
        if (!problems.isEmpty())
            w->statusBar()->showMessage(
                QStringLiteral("Часть сохранённых объектов исследования прочитана не полностью: %1")
                    .arg(problems.first()),
                10000);
    });
}

void ReadingActions::refreshKeyImageCheck()
{
    const std::optional<dicom::reading::ImageRef> image = session->imageShownIn(w->activePanel());
    const QSignalBlocker quiet(keyImage);
    keyImage->setChecked(image && session->isKeyImage(*image));
    // Every panel says whether the image it shows is a key image, beside its "Выбрать" box.
    for (ImageViewportWidget* panel : w->state().panels.builtList()) {
        const std::optional<dicom::reading::ImageRef> shown = session->imageShownIn(panel);
        const bool key = shown && session->isKeyImage(*shown);
        auto* mark = panel->graphicsView()->findChild<QLabel*>(QStringLiteral("keyImageMark"));
        if (!mark && !key) {
            rejectedMark(panel, shown);
            continue;
        }
        if (!mark) {
            mark = new QLabel(QStringLiteral("★ Ключевой"), panel->graphicsView());
            mark->setObjectName(QStringLiteral("keyImageMark"));
            mark->setStyleSheet(QStringLiteral("color: #ffc83c; background: transparent; font-weight: bold;"));
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            mark->adjustSize();
        }
        const QCheckBox* box = panel->graphicsView()->findChild<QCheckBox*>();
        mark->move(box ? box->geometry().right() + 12 : 110, box ? box->geometry().center().y() - mark->height() / 2 : 8);
        mark->setVisible(key && !rejectedMark(panel, shown));
    }
}

bool ReadingActions::rejectedMark(ImageViewportWidget* panel, const std::optional<dicom::reading::ImageRef>& shown)
{
    // A rejected image shown (the reader asked for them, or its series has nothing else) says so
    // where a key image would.
    const QString text = shown ? session->rejectionOf(*shown) : QString();
    auto* mark = panel->graphicsView()->findChild<QLabel*>(QStringLiteral("rejectedImageMark"));
    if (!mark && text.isEmpty())
        return false;
    if (!mark) {
        mark = new QLabel(panel->graphicsView());
        mark->setObjectName(QStringLiteral("rejectedImageMark"));
        mark->setStyleSheet(QStringLiteral("color: #ff6060; background: transparent; font-weight: bold;"));
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    mark->setText(text);
    mark->adjustSize();
    const QCheckBox* box = panel->graphicsView()->findChild<QCheckBox*>();
    mark->move(box ? box->geometry().right() + 12 : 110, box ? box->geometry().center().y() - mark->height() / 2 : 8);
    mark->setVisible(!text.isEmpty());
    return !text.isEmpty();
}

void ReadingActions::rebuildStatesMenu()
{
    states->clear();
    ImageViewportWidget* panel = w->activePanel();
    const QString uid = panel ? panel->seriesOverlayInfo().seriesInstanceUid : QString();
    const QList<ReadingSession::StateChoice> choices = session->stateChoices(uid);
    auto* group = new QActionGroup(states);
    const int applied = session->appliedState(uid);
    for (int i = 0; i < choices.size(); ++i) {
        QAction* a = states->addAction(choices[i].title);
        a->setCheckable(true);
        a->setChecked(i == applied);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, i] { session->chooseState(w->activePanel(), i); });
    }
    QAction* none = states->addAction(QStringLiteral("без состояния"));
    none->setCheckable(true);
    none->setChecked(applied < 0 || choices.isEmpty());
    none->setEnabled(!uid.isEmpty());
    group->addAction(none);
    connect(none, &QAction::triggered, this, [this] { session->chooseState(w->activePanel(), -1); });
    states->addSeparator();
    states->addAction(keysOnly);
    states->addAction(showRejected);
    // What the reports hold and no panel can show is named here with its value, not dropped.
    const QStringList notDrawn = session->notDrawn();
    if (!notDrawn.isEmpty()) {
        states->addSeparator();
        QMenu* list = states->addMenu(QStringLiteral("Не показаны на снимках (%1)").arg(notDrawn.size()));
        list->setObjectName(QStringLiteral("notDrawnMeasurements"));
        for (const QString& line : notDrawn)
            list->addAction(line)->setEnabled(false);
    }
}

void ReadingActions::runSave(bool closeAfter)
{
    if (session->saving())
        return;
    closeAfterSave = closeAfter;
    if (!session->save()) {
        if (closeAfter) {
            QTimer::singleShot(0, w, [this] { w->close(); });
        } else {
            w->statusBar()->showMessage(session->loaded() ? QStringLiteral("Нечего сохранять.")
                                                          : QStringLiteral("Сохранённые объекты исследования ещё читаются."),
                                        4000);
        }
        return;
    }
    save->setEnabled(false);
    w->statusBar()->showMessage(QStringLiteral("Сохранение измерений и отметок…"));
}

bool ReadingActions::allowClose(QCloseEvent* event)
{
    if (session->saving()) {
        closeAfterSave = true;
        event->ignore();
        return false;
    }
    // Another window of the study (a companion screen) still holds the work: it asks, if anyone.
    if (!session->hasUnsavedWork() || closeAsked || session->holders() > 1)
        return true;
    closeAsked = true;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Несохранённые измерения"),
                    QStringLiteral("В исследовании есть несохранённые измерения, аннотации или отметки ключевых "
                                   "изображений. Сохранить их в исследование?"),
                    QMessageBox::NoButton, w);
    QPushButton* saveButton = box.addButton(QStringLiteral("Сохранить"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Не сохранять"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box.setDefaultButton(saveButton);
    box.exec();
    if (box.clickedButton() == cancel) {
        closeAsked = false;
        event->ignore();
        return false;
    }
    if (box.clickedButton() == saveButton) {
        event->ignore();
        runSave(true);
        return false;
    }
    return true;
}

bool ReadingActions::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == w && event->type() == QEvent::WindowActivate)
        session->archiveMayHaveGrown();
    return QObject::eventFilter(watched, event);
}
