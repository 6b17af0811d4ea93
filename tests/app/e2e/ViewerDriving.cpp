#include "ViewerDriving.h"

#include "support/DicomPeers.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "services/theme.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <cstdlib>

namespace e2e {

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

} // namespace e2e
