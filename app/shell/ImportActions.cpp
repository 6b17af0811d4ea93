/*
 * Turns menu choices, dialog results and drops into calls on one ImportController, and turns that
 * controller's signals back into status texts, busy changes and message boxes. Chosen and dropped
 * paths meet in startImport() and startZipImport(), which turn away a second import of the same
 * kind. A started import emits busyChanged(true); its end runs finishFolder() or finishZip(),
 * which emit busyChanged(false) and then archiveChanged(). Folder and archive imports are guarded
 * separately, so one of each may run at once, both reporting through the same signals.
 */
#include "ImportActions.h"

#include "ImportController.h"

#include "services/hotkeys.h"
#include "services/icons.h"
#include "widgets/plaintext.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace {
const char* const kNoDriveTip = "Привод CD/DVD не обнаружен";

// Judged by the last suffix in lower case, not by content: "STUDY.ZIP" passes, and a folder named
// "scans.zip" does not, because isFile() is false for it.
bool isArchiveFile(const QFileInfo& info)
{
    const QString suffix = info.suffix().toLower();
    return info.isFile() && (suffix == QLatin1String("zip") || suffix == QLatin1String("7z"));
}

// Opened, not waited for: a drop reaches here too.
void showAlreadyRunning(QWidget* parent)
{
    plaintext::notify(QMessageBox::Information, parent, QStringLiteral("Импорт уже выполняется"),
                      QStringLiteral("Дождитесь завершения текущего импорта."));
}

// The dialog deletes itself when closed, so callers connect to fileSelected, call open() and keep
// no pointer to it.
QFileDialog* chooser(QWidget* parent, const QString& title)
{
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}
} // namespace

// Tells of a drive, not of a disc in it. A missing folder lists as empty and gives false.
bool hasOpticalDrive()
{
    // Optical drives appear as sr block devices; the kernel lists them whatever is mounted.
    const QStringList devices = QDir(QStringLiteral("/sys/class/block")).entryList({QStringLiteral("sr*")}, QDir::AllEntries | QDir::System);
    return !devices.isEmpty();
}

// Ownership runs from the window to this object to the controller, so deleting the window also
// destroys the controller, whose destructor stops running imports.
ImportActions::ImportActions(db::Database* archive, const QString& zipFolder, QWidget* window)
    : QObject(window)
    , m_window(window)
    , m_controller(new ImportController(archive, zipFolder, this))
{
    connect(m_controller, &ImportController::folderProgress, this, &ImportActions::showProgress);
    // The boxes of a finished import are opened, not waited for: these are completion handlers.
    connect(m_controller, &ImportController::folderError, this, [this](const QString& message) {
        plaintext::notify(QMessageBox::Warning, m_window, QStringLiteral("Ошибка импорта"), message);
    });
    connect(m_controller, &ImportController::folderFinished, this, &ImportActions::onFolderFinished);
    connect(m_controller, &ImportController::zipProgress, this, [this](int n) {
        emit statusMessage(QStringLiteral("Распаковка и импорт: обработано файлов — %1").arg(n));
    });
    connect(m_controller, &ImportController::zipFinished, this, &ImportActions::finishZip);
}

void ImportActions::onFolderFinished(int imported, int skipped, int notStored, const QString& storeError)
{
    // Runs first, so the busy state ends and archiveChanged goes out before any box opens. Its
    // short status text is then replaced by the fuller summary below.
    finishFolder(imported, skipped);
    // The controller fills this report just before it emits folderFinished. The reference shows
    // the next import's values once that one finishes, so it is not kept.
    const db::ImportReport& report = m_controller->lastFolderReport();
    // skipped already contains the refused and the unwritten files. If the walk reports 10
    // imported and 2 skipped, with 1 refused and 3 not written, the signal carries imported 6,
    // skipped 6 and notStored 3.
    QString summary = QStringLiteral("Импорт завершён: добавлено %1, уже в архиве %2, заменено %3, пропущено %4")
                          .arg(report.added)
                          .arg(report.alreadyStored)
                          .arg(report.replaced)
                          .arg(skipped);
    // How the folder was read: through its DICOMDIR, or walked when it had none usable.
    for (const QString& notice : m_controller->lastFolderNotices())
        summary += QStringLiteral(". ") + notice;
    emit statusMessage(summary);
    if (!report.refused.isEmpty()) {
        // Named file by file: a refused copy is data the user may still need elsewhere.
        const QStringList lines = (report.refused + m_controller->lastFolderSkipped()).mid(0, 20);
        // The number counts both lists in full while the text names at most 20 files, refused ones
        // first: 5 refused and 30 skipped give the number 35 and 20 lines.
        plaintext::notify(QMessageBox::Warning, m_window, QStringLiteral("Ошибка импорта"),
                          QStringLiteral("Не импортированы файлы: %1\n%2")
                              .arg(report.refused.size() + m_controller->lastFolderSkipped().size())
                              .arg(lines.join(QLatin1Char('\n'))));
    }
    // Failed writes have no per-file list, only a count and the last database error, hence a box
    // of their own.
    if (notStored > 0) {
        plaintext::notify(QMessageBox::Warning, m_window, QStringLiteral("Ошибка импорта"),
                          QStringLiteral("Не удалось записать в базу файлов: %1\n%2").arg(notStored).arg(storeError));
    }
}

QMenu* ImportActions::buildOpenMenu(QWidget* parent, std::function<void()> beforeAction)
{
    auto* menu = new QMenu(parent);
    // Gives each entry the same path from click to operation. With beforeAction the work waits for
    // the next turn of the event loop, after the click has been handled; the timer's context
    // object cancels it if this object is gone by then.
    const auto wire = [this, beforeAction](QAction* action, void (ImportActions::*operation)()) {
        connect(action, &QAction::triggered, this, [this, beforeAction, operation] {
            if (!beforeAction) {
                (this->*operation)();
                return;
            }
            // From the PACS workspace: back to the study list first, so the import is seen there.
            QTimer::singleShot(0, this, [this, beforeAction, operation] {
                beforeAction();
                (this->*operation)();
            });
        });
    };
    QAction* folder = menu->addAction(icons::importFolder(), QStringLiteral("Открыть каталог DICOM"));
    folder->setShortcut(hotkeys::shortcutFor(QStringLiteral("mainwindow.openFolder")));
    wire(folder, &ImportActions::chooseFolder);
    // A shortcut of a closed menu fires only when the action also belongs to the window.
    if (parent && parent->window())
        parent->window()->addAction(folder);
    wire(menu->addAction(icons::importZip(), QStringLiteral("Открыть архив (ZIP/7z)")), &ImportActions::chooseArchive);
    QAction* disc = menu->addAction(icons::disc(), QStringLiteral("Загрузить с CD/DVD"));
    // The disc entry opens the ordinary folder chooser; the user picks the disc's folder there.
    wire(disc, &ImportActions::chooseFolder);

    // The action is captured by pointer. It belongs to the menu, as does the timer that calls
    // this, so the calls end with the menu.
    const auto updateDisc = [disc] {
        const bool drive = hasOpticalDrive();
        disc->setEnabled(drive);
        disc->setToolTip(drive ? QString() : QString::fromUtf8(kNoDriveTip));
    };
    // Sets the entry at once; the first timer tick comes only after three seconds.
    updateDisc();
    auto* timer = new QTimer(menu);
    timer->setInterval(3000);
    connect(timer, &QTimer::timeout, menu, updateDisc);
    timer->start();
    // A QMenu hides the tooltips of its actions by default, and the reason for a disabled disc
    // entry would go unseen.
    menu->setToolTipsVisible(true);
    return menu;
}

void ImportActions::chooseFolder()
{
    QFileDialog* dialog = chooser(m_window, QStringLiteral("Выберите папку с DICOM-исследованиями"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        if (!folder.isEmpty())
            startImport(folder);
    });
    // Returns at once. The choice arrives through fileSelected, and a cancelled dialog emits
    // nothing, so no import starts.
    dialog->open();
}

void ImportActions::chooseArchive()
{
    QFileDialog* dialog = chooser(m_window, QStringLiteral("Выберите архив с DICOM-исследованием"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Архивы (*.zip *.7z);;ZIP-архивы (*.zip);;7z-архивы (*.7z)"));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
        if (!file.isEmpty())
            startZipImport(file);
    });
    dialog->open();
}

// The running check comes before busyChanged(true): a refused start has no finish signal of its
// own to end the busy state.
void ImportActions::startImport(const QString& folderPath)
{
    if (m_controller->folderImportRunning()) {
        showAlreadyRunning(m_window);
        return;
    }
    emit busyChanged(true);
    emit statusMessage(QStringLiteral("Сканирование: %1").arg(folderPath));
    m_controller->startFolderImport(folderPath);
}

// An archive import counts as running until its thread has ended, a little after zipFinished. A
// start in that gap gets the "already running" box.
void ImportActions::startZipImport(const QString& archivePath)
{
    if (m_controller->zipImportRunning()) {
        showAlreadyRunning(m_window);
        return;
    }
    emit busyChanged(true);
    emit statusMessage(QStringLiteral("Распаковка и импорт архива: %1").arg(archivePath));
    m_controller->startZipImport(archivePath);
}

void ImportActions::showProgress(int scanned, int found)
{
    emit statusMessage(QStringLiteral("Просканировано файлов: %1, найдено DICOM: %2").arg(scanned).arg(found));
}

void ImportActions::finishFolder(int imported, int skipped)
{
    emit busyChanged(false);
    emit statusMessage(QStringLiteral("Импорт завершён: добавлено %1, пропущено %2").arg(imported).arg(skipped));
    emit archiveChanged();
}

// An error text does not mean nothing was stored: the counts and archiveChanged are sent in either
// case.
void ImportActions::finishZip(int imported, int skipped, const QString& errorText)
{
    emit busyChanged(false);
    if (!errorText.isEmpty())
        plaintext::notify(QMessageBox::Warning, m_window, QStringLiteral("Ошибка импорта архива"), errorText);
    emit statusMessage(QStringLiteral("Импорт из архива завершён: добавлено %1, пропущено %2").arg(imported).arg(skipped));
    emit archiveChanged();
}

// One usable entry is enough to take the drag; drop() passes over the others.
bool ImportActions::acceptsDrop(const QMimeData* mime)
{
    if (!mime->hasUrls())
        return false;
    const QList<QUrl> urls = mime->urls();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        if (info.isDir() || isArchiveFile(info))
            return true;
    }
    return false;
}

// Each usable entry is started in turn. A folder and an archive dropped together both run; with
// two folders the second meets the running first one and gets the box.
void ImportActions::drop(const QMimeData* mime)
{
    if (!mime->hasUrls())
        return;
    const QList<QUrl> urls = mime->urls();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        if (info.isDir())
            startImport(info.filePath());
        else if (isArchiveFile(info))
            startZipImport(info.filePath());
    }
}
