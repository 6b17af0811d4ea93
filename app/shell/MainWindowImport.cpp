// The study browser's imports: the Open menu, the folder and archive choosers, drag and drop, and
// the status texts of a running import. The threads and archive writes are ImportController's.
#include "MainWindow.h"

#include "ImportController.h"

#include "services/hotkeys.h"
#include "services/icons.h"
#include "widgets/plaintext.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>

namespace {
// Held as UTF-8 bytes, which is why buildOpenMenu passes it through QString::fromUtf8 before
// showing it.
const char* const kNoDriveTip = "Привод CD/DVD не обнаружен";

// Goes by the name's last suffix in any letter case and never opens the file: "scan.01.ZIP"
// passes, and so does a renamed text file. The isFile test keeps out a folder called "study.zip",
// which the drop handlers treat as a folder.
bool isArchiveFile(const QFileInfo& info)
{
    const QString suffix = info.suffix().toLower();
    return info.isFile() && (suffix == QLatin1String("zip") || suffix == QLatin1String("7z"));
}

void showAlreadyRunning(QWidget* parent)
{
    QMessageBox::information(parent, QStringLiteral("Импорт уже выполняется"),
                             QStringLiteral("Дождитесь завершения текущего импорта."), QMessageBox::Ok);
}
} // namespace

// Tells whether a drive exists, not whether a disc is in it. If the directory can't be listed, the
// list is empty and the answer is false.
bool hasOpticalDrive()
{
    // Optical drives appear as sr block devices; the kernel lists them whatever is mounted.
    const QStringList devices = QDir(QStringLiteral("/sys/class/block")).entryList({QStringLiteral("sr*")}, QDir::AllEntries | QDir::System);
    return !devices.isEmpty();
}

// Needs m_imports to exist already, and must run once per window: a second call would connect the
// lambdas again, and each message and status update would come twice.
void MainWindow::connectImports()
{
    connect(m_imports, &ImportController::folderProgress, this, &MainWindow::onImportProgress);
    connect(m_imports, &ImportController::folderError, this, [this](const QString& message) {
        plaintext::warning(this, QStringLiteral("Ошибка импорта"), message, QMessageBox::Ok);
    });
    // onImportFinished goes first because it also writes a status text; the fuller one, split into
    // added, already stored and replaced, then overwrites it.
    connect(m_imports, &ImportController::folderFinished, this,
            [this](int imported, int skipped, int notStored, const QString& storeError) {
                onImportFinished(imported, skipped);
                const db::ImportReport& report = m_imports->lastFolderReport();
                m_statusLabel->setText(QStringLiteral("Импорт завершён: добавлено %1, уже в архиве %2, заменено %3, пропущено %4")
                                           .arg(report.added)
                                           .arg(report.alreadyStored)
                                           .arg(report.replaced)
                                           .arg(skipped));
                // Only refused files open this warning, but the skipped ones are then listed after
                // them. The list stops at 20 lines while the number counts them all: with 3
                // refused and 40 skipped, it says 43 and names the 3 refused and the first 17
                // skipped.
                if (!report.refused.isEmpty()) {
                    // Named file by file: a refused copy is data the user may still need elsewhere.
                    const QStringList lines = (report.refused + m_imports->lastFolderSkipped()).mid(0, 20);
                    plaintext::warning(this, QStringLiteral("Ошибка импорта"),
                                       QStringLiteral("Не импортированы файлы: %1\n%2")
                                           .arg(report.refused.size() + m_imports->lastFolderSkipped().size())
                                           .arg(lines.join(QLatin1Char('\n'))),
                                       QMessageBox::Ok);
                }
                // Independent of the warning above, so one import can raise both. The error text
                // is filled in last, so a "%1" inside it is not taken for a placeholder.
                if (notStored > 0) {
                    plaintext::warning(this, QStringLiteral("Ошибка импорта"),
                                       QStringLiteral("Не удалось записать в базу файлов: %1\n%2").arg(notStored).arg(storeError),
                                       QMessageBox::Ok);
                }
            });
    connect(m_imports, &ImportController::zipProgress, this, [this](int n) {
        m_statusLabel->setText(QStringLiteral("Распаковка и импорт: обработано файлов — %1").arg(n));
    });
    connect(m_imports, &ImportController::zipFinished, this, &MainWindow::onZipImportFinished);
}

// The menu belongs to the given parent. With an empty beforeAction the chosen import starts at
// once; otherwise the two run in order from the event loop, after the menu action's own handler
// has returned.
QMenu* MainWindow::buildOpenMenu(QWidget* parent, std::function<void()> beforeAction)
{
    auto* menu = new QMenu(parent);
    // Everything is captured by value, since the connections outlive this call.
    const auto wire = [this, beforeAction](QAction* action, void (MainWindow::*operation)()) {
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
    wire(folder, &MainWindow::onImportFolderClicked);
    // A shortcut of a closed menu fires only when the action also belongs to the window.
    if (parent && parent->window())
        parent->window()->addAction(folder);
    wire(menu->addAction(icons::importZip(), QStringLiteral("Открыть архив (ZIP/7z)")), &MainWindow::onImportZipClicked);
    QAction* disc = menu->addAction(icons::disc(), QStringLiteral("Загрузить с CD/DVD"));
    // A disc is imported as a folder: the same chooser opens and the user picks the mounted disc
    // there.
    wire(disc, &MainWindow::onImportFolderClicked);

    const auto updateDisc = [disc] {
        const bool drive = hasOpticalDrive();
        disc->setEnabled(drive);
        disc->setToolTip(drive ? QString() : QString::fromUtf8(kNoDriveTip));
    };
    // Sets the entry's state now; otherwise it would stay enabled until the first timer tick.
    updateDisc();
    // A child of the menu, so it stops when the menu and its disc action are destroyed. It also
    // ticks while the menu is closed, so a drive plugged in or removed shows within about three
    // seconds.
    auto* timer = new QTimer(menu);
    timer->setInterval(3000);
    connect(timer, &QTimer::timeout, menu, updateDisc);
    timer->start();
    // QMenu hides its actions' tooltips by default, and the missing-drive hint would never appear.
    menu->setToolTipsVisible(true);
    return menu;
}

void MainWindow::onImportFolderClicked()
{
    // Cancelling the dialog gives an empty string, and nothing starts.
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Выберите папку с DICOM-исследованиями"),
                                                             QString(), QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        startImport(folder);
}

void MainWindow::onImportZipClicked()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Выберите архив с DICOM-исследованием"), QString(),
                                                      QStringLiteral("Архивы (*.zip *.7z);;ZIP-архивы (*.zip);;7z-архивы (*.7z)"));
    if (!file.isEmpty())
        startZipImport(file);
}

// Shared by the chooser and drag and drop. The running check comes before the busy bar and status
// text are touched, so a refused request leaves the current import's display as it was.
void MainWindow::startImport(const QString& folderPath)
{
    if (m_imports->folderImportRunning()) {
        showAlreadyRunning(this);
        return;
    }
    m_busy->show();
    m_statusLabel->setText(QStringLiteral("Сканирование: %1").arg(folderPath));
    m_imports->startFolderImport(folderPath);
}

// Checks for a running archive import only; a folder import in progress does not stop it here.
void MainWindow::startZipImport(const QString& archivePath)
{
    if (m_imports->zipImportRunning()) {
        showAlreadyRunning(this);
        return;
    }
    m_busy->show();
    m_statusLabel->setText(QStringLiteral("Распаковка и импорт архива: %1").arg(archivePath));
    m_imports->startZipImport(archivePath);
}

void MainWindow::onImportProgress(int scanned, int found)
{
    m_statusLabel->setText(QStringLiteral("Просканировано файлов: %1, найдено DICOM: %2").arg(scanned).arg(found));
}

// The list is read again last; that read is asynchronous, so the new studies appear some time
// after this returns.
void MainWindow::onImportFinished(int imported, int skipped)
{
    m_busy->hide();
    m_statusLabel->setText(QStringLiteral("Импорт завершён: добавлено %1, пропущено %2").arg(imported).arg(skipped));
    refreshStudyList();
}

void MainWindow::onZipImportFinished(int imported, int skipped, const QString& errorText)
{
    // Hidden before the warning, so the bar is not still running while the message is up.
    m_busy->hide();
    if (!errorText.isEmpty())
        plaintext::warning(this, QStringLiteral("Ошибка импорта архива"), errorText, QMessageBox::Ok);
    // Reached after an error too: the counts and the refreshed list then show whatever was stored
    // before it.
    m_statusLabel->setText(QStringLiteral("Импорт из архива завершён: добавлено %1, пропущено %2").arg(imported).arg(skipped));
    refreshStudyList();
}

// Qt delivers no drop unless the drag is accepted here. One local folder or archive among the URLs
// is enough, so dropEvent has to sort them again.
void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        if (info.isDir() || isArchiveFile(info)) {
            event->acceptProposedAction();
            return;
        }
    }
}

// Each URL is handled by itself: a folder and a ZIP dropped together start one import each, while
// web links and other files are passed over without a message.
void MainWindow::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        if (info.isDir())
            startImport(info.filePath());
        else if (isArchiveFile(info))
            startZipImport(info.filePath());
    }
    event->acceptProposedAction();
}
