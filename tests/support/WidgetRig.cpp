#include "WidgetRig.h"

#include "db/SettingsStore.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace testsupport {

namespace {

std::unique_ptr<QTemporaryDir>& userRoot()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

void setFolder(const char* variable, const QString& path)
{
    QDir().mkpath(path);
    qputenv(variable, QFile::encodeName(path));
}

QByteArray currentTestName()
{
    return QByteArray(QTest::currentTestFunction()) + '/' + QByteArray(QTest::currentDataTag());
}

// Polls for a window rather than trusting one timer tick: exec() may start a little later.
void whenWindow(std::function<QWidget*()> find, std::function<void(QWidget*)> answer, int timeoutMs)
{
    auto* timer = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    timer->setInterval(20);
    // An answer left waiting by a test that has ended must not answer the next test's window.
    const QByteArray owner = currentTestName();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, waited, find, answer, timeoutMs, owner] {
        if (currentTestName() != owner) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        *waited += timer->interval();
        if (QWidget* w = find()) {
            timer->stop();
            timer->deleteLater();
            answer(w);
            return;
        }
        if (*waited >= timeoutMs) {
            timer->stop();
            timer->deleteLater();
            qWarning("test rig: no window showed within %d ms", timeoutMs);
        }
    });
    timer->start();
}

} // namespace

QString isolateUserFolders()
{
    auto& root = userRoot();
    if (!root) {
        root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qw-test-XXXXXX"));
        const QString base = root->path();
        setFolder("HOME", base + QStringLiteral("/home"));
        setFolder("XDG_CONFIG_HOME", base + QStringLiteral("/config"));
        setFolder("XDG_DATA_HOME", base + QStringLiteral("/data"));
        setFolder("XDG_CACHE_HOME", base + QStringLiteral("/cache"));
        setFolder("XDG_RUNTIME_DIR", base + QStringLiteral("/runtime"));
        QFile::setPermissions(base + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Nor the user's desktop keyring: tests that want one start their own session bus.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Haldemorn"));
        QCoreApplication::setApplicationName(QStringLiteral("Quarnelwick"));
    }
    return root->path();
}

QString settingsFilePath()
{
    return db::SettingsStore::current().fileName();
}

void clearSettings()
{
    db::SettingsStore::current().clear();
}

void whenModal(std::function<void(QWidget*)> answer, int timeoutMs)
{
    whenWindow([] { return QApplication::activeModalWidget(); }, std::move(answer), timeoutMs);
}

void whenPopup(std::function<void(QWidget*)> answer, int timeoutMs)
{
    whenWindow([] { return QApplication::activePopupWidget(); }, std::move(answer), timeoutMs);
}

void acceptNextModal(int timeoutMs)
{
    whenModal(
        [](QWidget* w) {
            if (auto* d = qobject_cast<QDialog*>(w))
                d->accept();
            else
                w->close();
        },
        timeoutMs);
}

void chooseFile(QFileDialog* dialog, const QString& path)
{
    dialog->selectFile(path);
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(path);
}

void typeText(QWidget* widget, const QString& text)
{
    for (const QChar ch : text) {
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

QImage grabImage(QWidget* widget)
{
    QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.devicePixelRatio() != 1.0) {
        image = image.scaled(widget->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        image.setDevicePixelRatio(1.0);
    }
    return image;
}

bool colourNear(const QColor& a, const QColor& b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

bool pixelsMatch(const QImage& image, const QList<PixelExpectation>& expected, int tolerance, QString* why)
{
    for (const PixelExpectation& e : expected) {
        if (!image.rect().contains(e.at)) {
            if (why)
                *why = QStringLiteral("point (%1, %2) lies outside the %3 x %4 image")
                           .arg(e.at.x()).arg(e.at.y()).arg(image.width()).arg(image.height());
            return false;
        }
        const QColor got = image.pixelColor(e.at);
        if (!colourNear(got, e.colour, tolerance)) {
            if (why)
                *why = QStringLiteral("at (%1, %2): got %3, expected %4")
                           .arg(e.at.x()).arg(e.at.y())
                           .arg(got.name(QColor::HexArgb), e.colour.name(QColor::HexArgb));
            return false;
        }
    }
    return true;
}

} // namespace testsupport
