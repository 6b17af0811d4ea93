#include "ViewerDrive.h"

#include "support/DicomPeers.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "services/theme.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cstdlib>

namespace e2e {

QString missingProgram(const QStringList& programs)
{
    for (const QString& program : programs) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            return program;
    }
    return {};
}

QString shotsFolder(const UserFolders& user)
{
    return qEnvironmentVariableIsSet("QW_E2E_SHOTS") ? qEnvironmentVariable("QW_E2E_SHOTS") : user.root.path();
}

QPoint findIcon(const QImage& screen, const QImage& icon)
{
    QList<QPoint> opaque;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (qAlpha(icon.pixel(x, y)) >= 250)
                opaque << QPoint(x, y);
    if (opaque.isEmpty())
        return {};
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 40 && std::abs(qGreen(a) - qGreen(b)) <= 40 &&
               std::abs(qBlue(a) - qBlue(b)) <= 40;
    };
    const int allowedMisses = int(opaque.size()) / 10;
    for (int y = 0; y + icon.height() <= screen.height(); ++y) {
        for (int x = 0; x + icon.width() <= screen.width(); ++x) {
            int misses = 0;
            for (const QPoint& p : opaque) {
                if (!near(screen.pixel(x + p.x(), y + p.y()), icon.pixel(p)) && ++misses > allowedMisses)
                    break;
            }
            if (misses <= allowedMisses)
                return QPoint(x + icon.width() / 2, y + icon.height() / 2);
        }
    }
    return {};
}

bool placeWindow(const VirtualDisplay& display, const QString& title, const QString& command)
{
    const QString script = QStringLiteral(
        "for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do\n"
        "  case \"$(xdotool getwindowname \"$w\")\" in \"$1\"|\"$1 — \"*) %1; exit $?;; esac\n"
        "done\n"
        "exit 1\n").arg(command);
    bool ok = false;
    display.runClient(QStringLiteral("sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), title}, &ok);
    return ok;
}

bool openStudyInProgram(const VirtualDisplay& display, const UserFolders& user, ProgramRun& run,
                        const QStringList& files, const QString& studyUid, const QString& lang,
                        const QString& viewerTitle, QString* why)
{
    if (!QDir().mkpath(QFileInfo(user.archiveFile()).path())) {
        *why = QStringLiteral("no archive folder");
        return false;
    }
    {
        db::Database archive;
        if (!archive.open(user.archiveFile())) {
            *why = QStringLiteral("the archive does not open");
            return false;
        }
        for (const QString& file : files) {
            const auto summary = dicom::DicomFile::readSummary(file);
            if (!summary || !archive.importFile(*summary)) {
                *why = QStringLiteral("not imported: ") + file;
                return false;
            }
        }
    }
    QProcessEnvironment env = user.environment(display.name(), testsupport::freeLoopbackPort());
    env.insert(QStringLiteral("LANG"), lang);
    env.insert(QStringLiteral("LC_ALL"), lang);
    if (!run.start(QStringLiteral(QW_PROGRAM), {QStringLiteral("kavrilon://open?study=") + studyUid}, env)) {
        *why = QStringLiteral("the program did not start");
        return false;
    }
    if (!waitUntil([&] { return display.visibleWindowTitles().contains(viewerTitle); }, 60000)) {
        *why = display.visibleWindowTitles().join(QLatin1Char('|')) + QLatin1Char('\n') + QString::fromUtf8(run.log().right(4000));
        return false;
    }
    return true;
}

bool clickViewerButton(const VirtualDisplay& display, const QString& viewerTitle, const QIcon& buttonIcon,
                       const QString& shot)
{
    if (!display.raiseWindow(viewerTitle) ||
        !placeWindow(display, viewerTitle, QStringLiteral("xdotool windowsize \"$w\" 2400 900 && "
                                                          "xdotool windowmove \"$w\" -800 0")))
        return false;
    const int size = theme::toolbarIconSize();
    const QImage icon = buttonIcon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    QPoint button;
    // Found by its picture once the moved window has repainted.
    for (int attempt = 0; attempt < 15 && button.isNull(); ++attempt) {
        QTest::qWait(700);
        if (display.screenshot(shot))
            button = findIcon(QImage(shot).convertToFormat(QImage::Format_RGB32), icon);
    }
    if (button.isNull())
        return false;
    display.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(button.x()),
                                                  QString::number(button.y()), QStringLiteral("click"),
                                                  QStringLiteral("1")});
    return true;
}

bool focusWindowAt(const VirtualDisplay& display, const QString& title, int x, int y)
{
    if (!waitUntil([&] { return display.visibleWindowTitles().contains(title); }, 20000) ||
        !display.raiseWindow(title) || !placeWindow(display, title, QStringLiteral("xdotool windowmove \"$w\" 0 0")))
        return false;
    QTest::qWait(500);
    display.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                                                  QStringLiteral("click"), QStringLiteral("1")});
    QTest::qWait(300);
    return true;
}

void sendKeys(const VirtualDisplay& display, const QStringList& keys)
{
    display.runClient(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                                             QStringLiteral("60")} + keys);
}

void typeText(const VirtualDisplay& display, const QString& text)
{
    display.runClient(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), text});
}

QByteArray clipboardText(const VirtualDisplay& display)
{
    QProcess xclip;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.name());
    xclip.setProcessEnvironment(env);
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!xclip.waitForFinished(10000))
        return {};
    return xclip.readAllStandardOutput();
}

bool isGrey(QRgb c, int low, int high)
{
    const int r = qRed(c), g = qGreen(c), b = qBlue(c);
    return std::abs(r - g) <= 6 && std::abs(g - b) <= 6 && r >= low && r <= high;
}

QRect greyRegion(const QImage& screen, int low, int high, int minRun)
{
    QRect box;
    for (int y = 0; y < screen.height(); ++y) {
        int run = 0;
        for (int x = 0; x <= screen.width(); ++x) {
            if (x < screen.width() && isGrey(screen.pixel(x, y), low, high)) {
                ++run;
                continue;
            }
            if (run >= minRun)
                box |= QRect(x - run, y, run, 1);
            run = 0;
        }
    }
    return box;
}

} // namespace e2e
