/*
 * Tests the disc burning dialog, the parsers of xorriso's output and the burn worker, using an
 * image file in place of a recorder. Environment variables steer the set-up: one names the image
 * that is listed as the drive, and PATH decides whether xorriso is found. EnvironmentValue has to
 * be created before the dialog or listing that should see its value. Dialog tests first wait for
 * the background listing and then read labels or click buttons. Worker tests run the burn on the
 * calling thread and compare the signals it emitted.
 */
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "output/disc/BurnDiscDialog.h"
#include "output/disc/DiscBurnWorker.h"
#include "output/disc/disc.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Sets an environment variable for the life of the object.
class EnvironmentValue {
public:
    // The members are initialised before the body runs, so the old state is saved before the
    // variable is overwritten.
    EnvironmentValue(const char* name, const QByteArray& value)
        : name(name)
        , had(qEnvironmentVariableIsSet(name))
        , old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentValue()
    {
        // qgetenv returns an empty array both for an unset and for an empty variable. The flag
        // tells them apart, so a variable that did not exist is removed again rather than left
        // empty.
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name;
    bool had;
    QByteArray old;
};

// Maps each file's path relative to the folder to its content, so trees under different roots
// compare equal when names and bytes match. Empty folders leave no entry, and a file that cannot
// be opened is left out, which shows up as a missing key.
QMap<QString, QByteArray> treeBytes(const QString& folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out.insert(QDir(folder).relativeFilePath(path), f.readAll());
    }
    return out;
}

// Creates the parent folders as needed. A failed QVERIFY returns from this helper only: the test
// is marked as failed, but its caller carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QString xorriso(const QStringList& args, bool* ok = nullptr)
{
    return testsupport::runTool(QStringLiteral("xorriso"), args, ok);
}

// What the worker reported, in order of emission. results is a list rather than one value so that
// a test can see whether finished came exactly once.
struct Burn {
    QStringList stages;
    QList<QPair<bool, QString>> results;
};

// Runs the worker synchronously. The lambdas have no context object and are called directly during
// run(), so the record is complete on return.
Burn burn(const QString& drive, const QString& staging, const QString& label)
{
    disc::DiscBurnWorker worker(drive, staging, label, true);
    Burn b;
    QObject::connect(&worker, &disc::DiscBurnWorker::progressChanged, [&b](const QString& t) { b.stages << t; });
    QObject::connect(&worker, &disc::DiscBurnWorker::finished,
                     [&b](bool ok, const QString& m) { b.results << qMakePair(ok, m); });
    worker.run();
    return b;
}

// Waits for the dialog's background listing to fill the recorder box.
bool listed(BurnDiscDialog& d)
{
    // The first button is only a fallback in case none has the expected caption; first() needs the
    // dialog to have at least one button.
    auto* refresh = d.findChildren<QPushButton*>().first();
    for (QPushButton* b : d.findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Обновить"))
            refresh = b;
    }
    // The button being enabled is taken as the end of the listing. qWaitFor keeps the event loop
    // turning meanwhile and gives false after 30 seconds.
    return QTest::qWaitFor([refresh] { return refresh->isEnabled(); }, 30000);
}

QString warningAfterBurnClick(BurnDiscDialog& d)
{
    QString text;
    // Set up before the click, because a modal message box may hold the click handler until it is
    // closed.
    testsupport::whenModal([&text](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            text = box->text();
            box->close();
        }
    }, 30000);
    for (QPushButton* b : d.findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Записать"))
            b->click();
    }
    // The message may appear only after the click has returned, so the text is awaited. On a
    // timeout the placeholder makes the caller's comparison fail with a readable value.
    if (!QTest::qWaitFor([&text] { return !text.isEmpty(); }, 30000))
        return QStringLiteral("(no message)");
    return text;
}

} // namespace

// The tests share tmp but use different names in it, so the image written by one is not taken for
// the blank medium of another.
class TestDisc : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void sizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0 МБ");
        QTest::newRow("negative") << qint64(-5) << QStringLiteral("0 МБ");
        QTest::newRow("one MiB") << qint64(1048576) << QStringLiteral("1.0 МБ");
        QTest::newRow("CD") << qint64(734003200) << QStringLiteral("700.0 МБ");
        // One byte below 1 GiB is 1023.999999 MiB, which rounds to 1024.0. The unit is thus chosen
        // from the exact byte count, not from the rounded number.
        QTest::newRow("just under GiB") << qint64(1073741823) << QStringLiteral("1024.0 МБ");
        QTest::newRow("GiB") << qint64(1073741824) << QStringLiteral("1.00 ГБ");
    }
    void sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(BurnDiscDialog::formatSize(bytes), text);
    }

    // The estimate: the study halved when compressed, the viewers added when their boxes are on.
    void estimate()
    {
        const qint64 mib = 1048576;
        // Study 1000 MiB, a fixed part of 100 MiB that is always counted, macOS viewer 30 MiB and
        // no Windows viewer.
        BurnDiscDialog d(1000 * mib, 100 * mib, 30 * mib, 0, QStringLiteral("Label"));
        QVERIFY(listed(d));
        auto* required = d.findChild<QLabel*>(QStringLiteral("required"));
        // Finds a check box by the start of its caption and gives null when there is none, so the
        // same helper can prove that a box is absent.
        auto box = [&d](const QString& prefix) {
            for (QCheckBox* b : d.findChildren<QCheckBox*>()) {
                if (b->text().startsWith(prefix))
                    return b;
            }
            return static_cast<QCheckBox*>(nullptr);
        };
        QCheckBox* mac = box(QStringLiteral("Включить также просмотрщик для macOS (+30.0 МБ)"));
        QVERIFY(mac);
        QVERIFY(!box(QStringLiteral("Включить также просмотрщик для Windows")));
        QVERIFY(!box(QStringLiteral("Автозапуск"))); // no Windows viewer, no AutoPlay
        QVERIFY(!d.writeAutorun());
        mac->setChecked(false);
        // 1000 / 2 + 100 = 600 MiB; ticking the macOS box then makes it 630.
        QCOMPARE(required->text(), QStringLiteral("Требуется места: ~600.0 МБ (оценочно, со сжатием)"));
        mac->setChecked(true);
        QCOMPARE(d.requiredBytes(), 630 * mib);
        box(QStringLiteral("Сжимать"))->setChecked(false);
        mac->setChecked(false);
        // Without compression the study counts in full: 1000 + 100 = 1100 MiB, and 1100 / 1024 =
        // 1.07 GiB. The "~" and the remark about an estimate go away too.
        QCOMPARE(required->text(), QStringLiteral("Требуется места: 1.07 ГБ"));
        QCOMPARE(d.requiredBytes(), 1100 * mib);
    }

    void readers()
    {
        const QList<disc::RecorderInfo> drives = disc::parseDevices(
            "Beginning to scan for devices ...\n"
            "0  -dev '/dev/sr0' rwrw-- :  'HL-DT-ST' 'DVDRAM GH24NSD1'\n"
            "1  -dev '/dev/sr1' rwrw-- :  '' ''\n"
            "-----------------------------------------------------------------------------\n");
        QCOMPARE(drives.size(), 2);
        QCOMPARE(drives[0].uniqueId, QStringLiteral("/dev/sr0"));
        QCOMPARE(drives[0].displayName, QStringLiteral("HL-DT-ST DVDRAM GH24NSD1"));
        // A drive with empty vendor and model gets a name made from its position counted from one,
        // so index 1 becomes number 2.
        QCOMPARE(drives[1].displayName, QStringLiteral("Привод 2"));

        disc::RecorderInfo r;
        disc::readMediaState("Media status : is blank\nMedia blocks : 0 readable , 2295104 writable , 2295104 overall\n", &r);
        QVERIFY(r.mediaPresent && r.mediaBlank);
        // 2295104 blocks of 2048 bytes are 4700372992 bytes, more than 32 bits hold, hence the
        // cast before multiplying.
        QCOMPARE(r.freeBytes, qint64(2295104) * 2048);
        // The same record is passed again on purpose: the blank flag and the free space left by
        // the previous call must be reset, not kept.
        disc::readMediaState("Media status : is written , is closed\n", &r);
        QVERIFY(r.mediaPresent && !r.mediaBlank);
        QCOMPARE(r.freeBytes, 0);
        disc::readMediaState("Media current: is not present\nMedia status : is not present\n", &r);
        QVERIFY(!r.mediaPresent && !r.mediaBlank);

        QCOMPARE(disc::volumeId(QString(40, QLatin1Char('A'))), QString(32, QLatin1Char('A')));
        // The limit is 32 bytes of UTF-8, not 32 characters. After trimming, 15 Cyrillic letters
        // at two bytes each and two underscores fill it exactly, so the rest is cut. The next
        // label needs only 26 bytes and stays whole.
        QCOMPARE(disc::volumeId(QStringLiteral("  Иванов_Иван_Петрович  ")), QStringLiteral("Иванов_Иван_Петро"));
        QCOMPARE(disc::volumeId(QStringLiteral("Иванов_Иван_1234")), QStringLiteral("Иванов_Иван_1234"));
        // A character outside the basic plane is kept whole or left out whole.
        QCOMPARE(disc::volumeId(QString(29, QLatin1Char('x')) + QString::fromUcs4(U"\U0001F600")),
                 QString(29, QLatin1Char('x')));
    }

    // The proposed label names the patient: anonymising swaps it for the neutral one, which stays
    // while the box is ticked; unticking gives back what the user had typed.
    void anonymisedLabel()
    {
        BurnDiscDialog d(1, 1, 0, 1, QStringLiteral("Иванов_Иван_12_34"));
        QVERIFY(listed(d));
        auto* label = d.findChild<QLineEdit*>(QStringLiteral("discLabel"));
        QCheckBox* anonymise = nullptr;
        for (QCheckBox* b : d.findChildren<QCheckBox*>()) {
            if (b->text().startsWith(QStringLiteral("Анонимизировать")))
                anonymise = b;
        }
        QVERIFY(anonymise);
        QCOMPARE(d.packageTitle(), QStringLiteral("Иванов_Иван_12_34"));
        anonymise->click();
        QVERIFY(d.anonymize());
        QCOMPARE(d.packageTitle(), QStringLiteral("ANONYMOUS"));
        QVERIFY(label->isReadOnly());
        // Typing into the read-only field must change nothing.
        QTest::keyClicks(label, QStringLiteral("Ivanov"));
        QCOMPARE(d.packageTitle(), QStringLiteral("ANONYMOUS"));
        anonymise->setChecked(false);
        QCOMPARE(d.packageTitle(), QStringLiteral("Иванов_Иван_12_34"));
        QVERIFY(!label->isReadOnly());
        // A second round with an edited label shows that the text restored is the latest one
        // typed, not the one proposed at construction.
        label->setText(QStringLiteral("КТ Иванов"));
        anonymise->setChecked(true);
        QCOMPARE(d.packageTitle(), QStringLiteral("ANONYMOUS"));
        anonymise->setChecked(false);
        QCOMPARE(d.packageTitle(), QStringLiteral("КТ Иванов"));

        // The two options of anonymised copies count only while the box is ticked.
        QCheckBox* keep = nullptr;
        for (QCheckBox* b : d.findChildren<QCheckBox*>()) {
            if (b->text() == QStringLiteral("Сохранить интервалы между датами (даты сдвинуты)"))
                keep = b;
        }
        QVERIFY(keep && !keep->isEnabled());
        // setChecked works on a disabled box too, so the getter has to look at the anonymise box
        // as well as at this one.
        keep->setChecked(true);
        QVERIFY(!d.keepDateIntervals());
        anonymise->setChecked(true);
        QVERIFY(keep->isEnabled() && d.keepDateIntervals() && !d.cleanDescriptions());
    }

    // No drive and no image: an empty list without error, the red text, the refusals in order.
    void noDrive()
    {
        // No image drive is set in this test, so it needs a machine without an optical recorder.
        BurnDiscDialog d(1, 1, 0, 0, QString(40, QLatin1Char('L')));
        QVERIFY(listed(d));
        QCOMPARE(d.findChild<QLineEdit*>(QStringLiteral("discLabel"))->text(), QString(32, QLatin1Char('L')));
        QVERIFY(!d.findChild<QComboBox*>(QStringLiteral("recorders"))->isEnabled());
        auto* status = d.findChild<QLabel*>(QStringLiteral("status"));
        QCOMPARE(status->text(), QStringLiteral("Оптический привод не найден."));
        QCOMPARE(status->styleSheet(), QStringLiteral("color: #e05252;"));
        QCOMPARE(warningAfterBurnClick(d), QStringLiteral("Выберите привод для записи."));
        // The drive is still missing, yet now the label is complained about: the label is checked
        // before the drive, and one made of spaces counts as empty.
        d.findChild<QLineEdit*>(QStringLiteral("discLabel"))->setText(QStringLiteral("   "));
        QCOMPARE(warningAfterBurnClick(d), QStringLiteral("Укажите название/метку диска."));
        // Neither refused click may close the dialog as accepted.
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    // Without xorriso the dialog and the worker say so.
    void noProgram()
    {
        // With PATH pointing nowhere, xorriso cannot be found. It must be set before the dialog,
        // whose listing already needs the program.
        EnvironmentValue path("PATH", "/nonexistent");
        BurnDiscDialog d(1, 1, 0, 0, QStringLiteral("L"));
        QVERIFY(listed(d));
        QVERIFY(d.findChild<QLabel*>(QStringLiteral("status"))->text().startsWith(QStringLiteral("Команда xorriso не отвечает")));
        const Burn b = burn(QStringLiteral("/dev/sr0"), tmp.path(), QStringLiteral("L"));
        QCOMPARE(b.results.size(), 1);
        QVERIFY(!b.results.first().first);
        QVERIFY(b.results.first().second.contains(QStringLiteral("xorriso")));
    }

    // A burn into an image reads back byte-equal with its Cyrillic Joliet names and label; the
    // written image is then a medium that is not blank; a vanished drive is reported.
    void burnAndReadBack()
    {
        const QString staging = tmp.filePath(QStringLiteral("staging"));
        writeFile(staging + QStringLiteral("/ПРОЧТИ.txt"), "readme\r\n");
        // 5000 bytes fill two 2048-byte sectors and 904 bytes of a third, so padding wrongly read
        // back as content would show in the comparison.
        writeFile(staging + QStringLiteral("/DICOM/IM000001"), QByteArray(5000, 'd'));
        writeFile(staging + QStringLiteral("/Папка с пробелами/длинное имя файла исследования.dcm"), "x");
        writeFile(staging + QStringLiteral("/quarnelwick"), "#!/bin/sh\n");
        // The executable bit is set so that its survival on the disc can be checked after the
        // second extraction.
        QFile::setPermissions(staging + QStringLiteral("/quarnelwick"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                             | QFileDevice::ExeOwner);
        const QString image = tmp.filePath(QStringLiteral("disc.iso"));
        // Lives to the end of the test, so each listing and the dialog below see this image as the
        // only drive.
        EnvironmentValue drive(disc::kImageDriveVariable, image.toUtf8());
        QString error;
        const QList<disc::RecorderInfo> before = disc::listRecorders(&error);
        QCOMPARE(error, QString());
        QCOMPARE(before.size(), 1);
        QCOMPARE(before.first().uniqueId, QStringLiteral("stdio:") + image);
        // Nothing has been written to that path yet, and such an image has to count as a blank
        // medium with free space.
        QVERIFY(before.first().mediaPresent && before.first().mediaBlank && before.first().freeBytes > 0);

        // 43 bytes in UTF-8, so longer than a volume name may be; the check below therefore
        // expects the result of volumeId, not the label itself.
        const QString label = QStringLiteral("Иванов_Иван_Петрович_1234");
        const Burn b = burn(before.first().uniqueId, staging, label);
        QCOMPARE(b.stages, (QStringList{QStringLiteral("Подключение к приводу…"), QStringLiteral("Подготовка образа диска…"),
                                        QStringLiteral("Запись на диск… НЕ ИЗВЛЕКАЙТЕ носитель")}));
        // Comparing the whole list also proves that finished was emitted just once.
        QCOMPARE(b.results, (QList<QPair<bool, QString>>{{true, QStringLiteral("Диск успешно записан.")}}));

        bool ok = false;
        const QString joliet = tmp.filePath(QStringLiteral("joliet"));
        // xorriso carries out its arguments in order, so the charset and format settings stand
        // before the image is loaded. Without "-osirrox on" it refuses to extract to the hard
        // disk.
        xorriso({QStringLiteral("-local_charset"), QStringLiteral("UTF-8"), QStringLiteral("-rockridge"),
                 QStringLiteral("off"), QStringLiteral("-joliet"), QStringLiteral("on"), QStringLiteral("-indev"), image,
                 QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-extract"), QStringLiteral("/"), joliet},
                &ok);
        QVERIFY(ok);
        // Compares names and contents only. Permissions are not part of it, which is why the image
        // is extracted again with Rock Ridge left on.
        QCOMPARE(treeBytes(joliet), treeBytes(staging));
        const QString rockRidge = tmp.filePath(QStringLiteral("rr"));
        xorriso({QStringLiteral("-local_charset"), QStringLiteral("UTF-8"), QStringLiteral("-indev"), image,
                 QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-extract"), QStringLiteral("/"), rockRidge},
                &ok);
        QVERIFY(QFileInfo(rockRidge + QStringLiteral("/quarnelwick")).isExecutable());
        const QString pvd = xorriso({QStringLiteral("-local_charset"), QStringLiteral("UTF-8"), QStringLiteral("-indev"),
                                     image, QStringLiteral("-pvd_info")});
        QVERIFY2(pvd.contains(QStringLiteral("Volume Id    : ") + disc::volumeId(label)), qPrintable(pvd));

        const QList<disc::RecorderInfo> after = disc::listRecorders(&error);
        QVERIFY(after.first().mediaPresent && !after.first().mediaBlank);
        BurnDiscDialog d(1, 1, 0, 0, QStringLiteral("L"));
        QVERIFY(listed(d));
        QVERIFY(d.findChild<QLabel*>(QStringLiteral("status"))->text().startsWith(QStringLiteral("Диск в приводе не пустой.")));
        QCOMPARE(warningAfterBurnClick(d), QStringLiteral("Диск в приводе не пустой — эта функция поддерживает только "
                                                          "чистые диски. Вставьте новый CD/DVD."));
        // Calling the worker directly goes round the dialog's refusal, so a written medium must
        // make the burn itself fail.
        const Burn again = burn(after.first().uniqueId, staging, label);
        QCOMPARE(again.results.size(), 1);
        QVERIFY(!again.results.first().first);
        QVERIFY(again.results.first().second.startsWith(QStringLiteral("Ошибка записи на диск (xorriso)")));

        // The folder does not exist, so the drive cannot be opened and the burn ends after its
        // first stage.
        const Burn gone = burn(QStringLiteral("stdio:") + tmp.filePath(QStringLiteral("no/such/folder/disc.iso")), staging,
                               label);
        QCOMPARE(gone.stages, QStringList{QStringLiteral("Подключение к приводу…")});
        QVERIFY(gone.results.first().second.startsWith(QStringLiteral("Выбранный привод недоступен (возможно, был отключён)")));
    }

    // A blank image: the green ready text with its free space, and the dialog accepts.
    void acceptsBlankImage()
    {
        // A separate file name, so this medium is blank whatever the other tests have written.
        EnvironmentValue drive(disc::kImageDriveVariable, tmp.filePath(QStringLiteral("blank.iso")).toUtf8());
        BurnDiscDialog d(1, 1, 0, 0, QStringLiteral("L"));
        QVERIFY(listed(d));
        auto* status = d.findChild<QLabel*>(QStringLiteral("status"));
        // Only the beginning is compared, as the free space that follows is not a fixed number.
        QVERIFY(status->text().startsWith(QStringLiteral("Готово к записи. Свободно на диске: ")));
        QCOMPARE(status->styleSheet(), QStringLiteral("color: #4caf6a;"));
        QCOMPARE(d.selectedRecorderUniqueId(), QStringLiteral("stdio:") + tmp.filePath(QStringLiteral("blank.iso")));
        for (QPushButton* b : d.findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("Записать"))
                b->click();
        }
        // Acceptance may come only after the click has returned, so the result is polled while
        // events are processed. It starts as Rejected, so only a real accept ends the wait.
        QTRY_COMPARE_WITH_TIMEOUT(d.result(), int(QDialog::Accepted), 30000);
    }
};

QW_TEST_CLASS(TestDisc)
#include "tst_disc.moc"
