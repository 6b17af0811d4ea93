#include "OutputTestUtil.h"
#include "VideoProbe.h"
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "output/ExportDialog.h"
#include "viewport/ImageViewportWidget.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QCheckBox>
#include <QDate>
#include <QElapsedTimer>
#include <QSet>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

db::SeriesOverlayInfo overlayFor(const QString& seriesDescription)
{
    db::SeriesOverlayInfo o;
    o.patientName = QStringLiteral("Иванов^Пётр");
    o.patientId = QStringLiteral("P0001");
    o.studyDescription = QStringLiteral("Грудная клетка");
    o.studyDate = QStringLiteral("20240115");
    o.seriesDescription = seriesDescription;
    o.seriesInstanceUid = fixtures::newUid();
    return o;
}

template <typename T>
T* control(QWidget* dialog, const QString& text)
{
    for (T* w : dialog->findChildren<T*>()) {
        if (w->text() == text)
            return w;
    }
    return nullptr;
}

void choose(QWidget* dialog, const QString& text)
{
    QRadioButton* button = control<QRadioButton>(dialog, text);
    QVERIFY2(button, qPrintable(text));
    button->click();
}

QLineEdit* lineEditAfter(QWidget* dialog, int index)
{
    return dialog->findChildren<QLineEdit*>().value(index);
}

// The text of the next message box, which is answered as soon as it shows.
std::shared_ptr<QString> answerNextBox()
{
    auto text = std::make_shared<QString>();
    testsupport::whenModal(
        [text](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                *text = box->text();
                box->accept();
            }
        },
        60000);
    return text;
}

// Presses "Экспорт" and returns the text of the box that follows (the summary or a refusal).
QString pressExport(ExportDialog& dialog)
{
    const auto text = answerNextBox();
    control<QPushButton>(&dialog, QStringLiteral("Экспорт"))->click();
    QElapsedTimer waited;
    waited.start();
    while (text->isEmpty() && waited.elapsed() < 60000)
        QTest::qWait(20);
    return *text;
}

// The bracketed value of one tag as dcmdump prints it.
QString dumpValue(const QString& file, const QString& tag)
{
    bool ok = false;
    const QString dump = testsupport::runTool(QStringLiteral("dcmdump"), {file}, &ok);
    for (const QString& line : dump.split(QLatin1Char('\n'))) {
        if (line.startsWith(tag)) {
            const int open = line.indexOf(QLatin1Char('[')), close = line.indexOf(QLatin1Char(']'));
            return open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : QString();
        }
    }
    return QString();
}

// Presses "Экспорт" and answers the warning about text in the pictures with `answer`; its text.
QString pressExportAnswering(ExportDialog& dialog, QMessageBox::StandardButton answer)
{
    auto text = std::make_shared<QString>();
    testsupport::whenModal(
        [text, answer](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                *text = box->text();
                box->button(answer)->click();
            }
        },
        60000);
    control<QPushButton>(&dialog, QStringLiteral("Экспорт"))->click();
    QElapsedTimer waited;
    waited.start();
    while (text->isEmpty() && waited.elapsed() < 60000)
        QTest::qWait(20);
    return *text;
}

} // namespace

class TestExportDialog : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QList<db::InstanceRow> chestRows; // "Грудь 1 мм": 3 slices of 64 × 64
    QList<db::InstanceRow> oddRows;   // one slice of 65 × 41
    QList<db::InstanceRow> smallRows; // one slice of 32 × 48

    QList<db::InstanceRow> rowsOf(const QString& name, int columns, int rows, int slices)
    {
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("Иванов^Пётр");
        plan.columns = columns;
        plan.rows = rows;
        plan.slices = slices;
        // Square pixels: the sizes below are the decoded ones; the stretch of non-square pixels to
        // their physical shape has its own test beside the export frame's.
        plan.rowSpacing = plan.columnSpacing = 1.0;
        plan.pixel = [](int x, int y, int slice) { return (x * 16 + y * 8 + slice * 100) % 1000; };
        plan.customize = [](DcmDataset& ds, int) {
            ds.putAndInsertString(DCM_InstitutionName, "Городская больница");
        };
        return testsupport::archiveRows(fixtures::writeSeries(dir.filePath(name), plan).files);
    }

    std::unique_ptr<ImageViewportWidget> panelWith(const QList<db::InstanceRow>& rows, const QString& description)
    {
        auto panel = std::make_unique<ImageViewportWidget>();
        panel->resize(200, 200);
        panel->loadSeries(rows, overlayFor(description));
        panel->setWindowPreset(render::WindowLevel{500, 1000});
        return panel;
    }

    void setFolder(ExportDialog& dialog, const QString& folder) { lineEditAfter(&dialog, 0)->setText(folder); }

private slots:
    void initTestCase()
    {
        chestRows = rowsOf(QStringLiteral("chest"), 64, 64, 3);
        oddRows = rowsOf(QStringLiteral("odd"), 65, 41, 1);
        smallRows = rowsOf(QStringLiteral("small"), 32, 48, 1);
        QCOMPARE(chestRows.size(), 3);
        QCOMPARE(oddRows.size(), 1);
    }

    // Pictures of the current image or the series, at the decoded size or fitted into a box, with
    // captions only where the mode draws them.
    void pictures_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("fit");
        QTest::addColumn<QString>("annotations");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("amber");
        QTest::newRow("current image jpeg") << "Текущее изображение" << "JPEG" << false << "Полный"
                                            << QStringList{"Грудь_1_мм_0001.jpg"} << QSize(64, 64) << true;
        QTest::newRow("series bmp fitted") << "Текущая серия" << "BMP" << true << "Основной (анонимный)"
                                           << QStringList{"series01_0001.bmp", "series01_0002.bmp",
                                                          "series01_0003.bmp"}
                                           << QSize(100, 100) << true;
        QTest::newRow("series bmp plain") << "Текущая серия" << "BMP" << false << "Отключено"
                                          << QStringList{"Грудь_1_мм_0001.bmp", "Грудь_1_мм_0002.bmp",
                                                         "Грудь_1_мм_0003.bmp"}
                                          << QSize(64, 64) << false;
    }
    void pictures()
    {
        QFETCH(QString, scope);
        QFETCH(QString, format);
        QFETCH(bool, fit);
        QFETCH(QString, annotations);
        QFETCH(QStringList, files);
        QFETCH(QSize, size);
        QFETCH(bool, amber);
        auto panel = panelWith(chestRows, QStringLiteral("Грудь  1 мм"));
        panel->showSlice(1);
        ExportDialog dialog(nullptr);
        dialog.setActiveViewport(panel.get());
        dialog.setAllViewports({panel.get()}, {chestRows});
        QVERIFY(control<QRadioButton>(&dialog, QStringLiteral("Текущее изображение"))->isChecked());
        QTemporaryDir out;
        const QString folder = out.filePath(QStringLiteral("new/deeper")); // made with its parents
        setFolder(dialog, folder);
        choose(&dialog, scope);
        choose(&dialog, format);
        choose(&dialog, fit ? QStringLiteral("Подходит для:") : QStringLiteral("По умолчанию (1:1)"));
        const auto spins = dialog.findChildren<QSpinBox*>();
        spins[0]->setValue(200);
        spins[1]->setValue(100);
        choose(&dialog, annotations);
        QCOMPARE(pressExport(dialog), QStringLiteral("Экспортировано файлов: %1").arg(files.size()));
        QCOMPARE(folderEntries(folder), files);
        for (const QString& f : files) {
            const QImage image(QDir(folder).filePath(f));
            QCOMPARE(image.size(), size);
            int amberPixels = 0;
            for (int y = size.height() / 2; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x) {
                    const QRgb p = image.pixel(x, y);
                    amberPixels += (qRed(p) > 180 && qGreen(p) > 140 && qBlue(p) < 110) ? 1 : 0;
                }
            QCOMPARE(amberPixels > 3, amber);
        }
    }

    // One video per panel: the odd-sized single slice loses its odd pixel, a series of mixed sizes
    // is scaled to its first frame, and the frames are the rendered slices.
    void videos()
    {
        auto chest = panelWith(chestRows, QStringLiteral("Грудь 1 мм"));
        auto odd = panelWith(oddRows, QStringLiteral("odd"));
        const QList<db::InstanceRow> mixed{chestRows[0], smallRows[0], chestRows[2]};
        auto mixedPanel = panelWith(mixed, QStringLiteral("mixed"));
        ImageViewportWidget empty;
        ExportDialog dialog(nullptr);
        dialog.setActiveViewport(&empty);
        dialog.setAllViewports({chest.get(), &empty, odd.get(), mixedPanel.get()}, {chestRows, {}, oddRows, mixed});
        QTemporaryDir out;
        setFolder(dialog, out.path());
        lineEditAfter(&dialog, 1)->setText(QStringLiteral("v_"));
        choose(&dialog, QStringLiteral("Все открытые серии"));
        choose(&dialog, QStringLiteral("MP4 (видео)"));
        choose(&dialog, QStringLiteral("Отключено"));
        dialog.findChildren<QSpinBox*>()[2]->setValue(5);
        QCOMPARE(pressExport(dialog), QStringLiteral("Экспортировано файлов: 3"));
        QCOMPARE(folderEntries(out.path()),
                 (QStringList{"v_mixed.mp4", "v_odd.mp4", "v_Грудь_1_мм.mp4"}));

        const VideoProbe chestVideo = probeVideo(out.filePath(QStringLiteral("v_Грудь_1_мм.mp4")), 2);
        QCOMPARE(chestVideo.codec, QStringLiteral("h264"));
        QCOMPARE(chestVideo.decodedFrames, 3);
        QCOMPARE(QSize(chestVideo.width, chestVideo.height), QSize(64, 64));
        QCOMPARE(chestVideo.frameRate, 5.0);
        QVERIFY(qAbs(chestVideo.durationSec - 0.6) < 1e-6);
        QString error;
        const auto rendered = dialog.renderExportFrame(chestRows[2], overlayFor(QString()), 500, 1000, 2, 3, nullptr, 2,
                                                       &error);
        QVERIFY(rendered);
        const double diff = meanDifference(chestVideo.keptFrame, *rendered);
        QVERIFY2(diff >= 0.0 && diff < 6.0, qPrintable(QString::number(diff)));

        const VideoProbe oddVideo = probeVideo(out.filePath(QStringLiteral("v_odd.mp4")));
        QCOMPARE(oddVideo.decodedFrames, 1);
        QCOMPARE(QSize(oddVideo.width, oddVideo.height), QSize(64, 40));
        const VideoProbe mixedVideo = probeVideo(out.filePath(QStringLiteral("v_mixed.mp4")));
        QCOMPARE(mixedVideo.decodedFrames, 3);
        QCOMPARE(QSize(mixedVideo.width, mixedVideo.height), QSize(64, 64));
    }

    // "Остановить" in the middle of a video: the export ends without finishing it, leaves no file
    // (final or temporary) and says it was stopped.
    void stopDuringVideo()
    {
        const QList<db::InstanceRow> longRows = rowsOf(QStringLiteral("long"), 96, 96, 240);
        auto panel = panelWith(longRows, QStringLiteral("long"));
        ExportDialog dialog(nullptr);
        dialog.setActiveViewport(panel.get());
        dialog.setAllViewports({panel.get()}, {longRows});
        QTemporaryDir out;
        setFolder(dialog, out.path());
        choose(&dialog, QStringLiteral("Текущая серия"));
        choose(&dialog, QStringLiteral("MP4 (видео)"));
        const auto text = answerNextBox();
        control<QPushButton>(&dialog, QStringLiteral("Экспорт"))->click();
        // The writer's temporary file shows that the video loop runs.
        const QDir folder(out.path());
        QVERIFY(QTest::qWaitFor([&] { return !folder.entryList(QDir::Files | QDir::Hidden).isEmpty(); }, 30000));
        control<QPushButton>(&dialog, QStringLiteral("Остановить"))->click();
        QVERIFY(QTest::qWaitFor([&] { return !text->isEmpty(); }, 60000));
        QCOMPARE(*text, QStringLiteral("Экспортировано файлов: 0\n\nЭкспорт остановлен."));
        QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // Anonymised copies go to a neutral folder under neutral names with the identity emptied; plain copies keep the
    // file byte for byte and never overwrite.
    void dicomCopies()
    {
        auto panel = panelWith(chestRows, QStringLiteral("Грудь 1 мм"));
        ExportDialog dialog(nullptr);
        dialog.setActiveViewport(panel.get());
        dialog.setAllViewports({panel.get()}, {chestRows});
        QTemporaryDir out;
        setFolder(dialog, out.path());
        choose(&dialog, QStringLiteral("Текущая серия"));
        choose(&dialog, QStringLiteral("DICOM"));
        choose(&dialog, QStringLiteral("Основной (анонимный)"));
        QCOMPARE(pressExport(dialog), QStringLiteral("Экспортировано файлов: 3"));
        QCOMPARE(folderEntries(out.path()),
                 (QStringList{"ANONYMOUS/", "ANONYMOUS/series01_0001.dcm", "ANONYMOUS/series01_0002.dcm",
                              "ANONYMOUS/series01_0003.dcm"}));
        bool ok = false;
        const QString dump = testsupport::runTool(
            QStringLiteral("dcmdump"), {out.filePath(QStringLiteral("ANONYMOUS/series01_0002.dcm"))}, &ok);
        QVERIFY(ok);
        QVERIFY(dump.contains(QStringLiteral("(0010,0010) PN [ANONYMOUS]")));
        QVERIFY(dump.contains(QStringLiteral("(0010,0020) LO [ANONYMOUS]")));
        for (const char* tag : {"(0010,0030) DA (no value available)", "(0010,0040) CS (no value available)",
                                "(0012,0062) CS [YES]"})
            QVERIFY2(dump.contains(QString::fromLatin1(tag)), tag);
        QVERIFY(!dump.contains(QStringLiteral("Иванов")));
        QVERIFY(!dump.contains(QStringLiteral("Городская")));
        // The copies of one export stay one study with new UIDs.
        QSet<QString> studies;
        for (const char* name : {"ANONYMOUS/series01_0001.dcm", "ANONYMOUS/series01_0003.dcm"})
            studies << dumpValue(out.filePath(QString::fromUtf8(name)), QStringLiteral("(0020,000d)"));
        QCOMPARE(studies.size(), 1);
        QVERIFY(studies.values().first().startsWith(QLatin1String("2.25.")));

        choose(&dialog, QStringLiteral("Полный"));
        QCOMPARE(pressExport(dialog), QStringLiteral("Экспортировано файлов: 3"));
        const QString copy = out.filePath(QStringLiteral("Иванов_Пётр_P0001/Грудь_1_мм_0001.dcm"));
        QFile a(copy), b(chestRows[0].filePath);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), b.readAll());
        const QString again = pressExport(dialog);
        QVERIFY2(again.startsWith(QStringLiteral("Экспортировано файлов: 0\n\nОшибок: 3\n\n")), qPrintable(again));
        QVERIFY2(again.contains(QStringLiteral("уже существует")), qPrintable(again));
    }

    // Anonymised copies offer the two options (remembered), and name the images that may show the
    // patient in their pixels before writing anything.
    void anonymousOptionsAndBurnedInText()
    {
        fixtures::SeriesPlan plan;
        plan.slices = 2;
        plan.rows = plan.columns = 32;
        plan.modality = QStringLiteral("OT");
        plan.customize = [](DcmDataset& ds, int) { ds.putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7"); };
        const QList<db::InstanceRow> screens =
            testsupport::archiveRows(fixtures::writeSeries(dir.filePath(QStringLiteral("screens")), plan).files);
        auto panel = panelWith(screens, QStringLiteral("Снимок экрана"));
        const QString keep = QStringLiteral("Сохранить интервалы между датами (даты сдвинуты)");
        const QString clean = QStringLiteral("Оставить описания, очистив их");
        QTemporaryDir out;
        testsupport::clearSettings(); // a first run: both options off
        {
            ExportDialog dialog(nullptr);
            QVERIFY(!control<QCheckBox>(&dialog, keep)->isEnabled());
            choose(&dialog, QStringLiteral("DICOM"));
            QVERIFY(!control<QCheckBox>(&dialog, keep)->isEnabled());
            choose(&dialog, QStringLiteral("Основной (анонимный)"));
            QVERIFY(control<QCheckBox>(&dialog, keep)->isEnabled() && control<QCheckBox>(&dialog, clean)->isEnabled());
            QVERIFY(!control<QCheckBox>(&dialog, keep)->isChecked());
            control<QCheckBox>(&dialog, keep)->click();
        }
        ExportDialog dialog(nullptr);
        QVERIFY(control<QCheckBox>(&dialog, keep)->isChecked());
        QVERIFY(!control<QCheckBox>(&dialog, clean)->isChecked());
        dialog.setActiveViewport(panel.get());
        dialog.setAllViewports({panel.get()}, {screens});
        setFolder(dialog, out.path());
        choose(&dialog, QStringLiteral("Текущая серия"));
        choose(&dialog, QStringLiteral("DICOM"));
        choose(&dialog, QStringLiteral("Основной (анонимный)"));

        const QString warning = pressExportAnswering(dialog, QMessageBox::No);
        QVERIFY2(warning.contains(QStringLiteral(": 2 из 2")), qPrintable(warning));
        QVERIFY2(warning.contains(QStringLiteral("• Снимок экрана — изображений: 2")), qPrintable(warning));
        QTest::qWait(100);
        QVERIFY(folderEntries(out.path()).isEmpty());
        QVERIFY(control<QPushButton>(&dialog, QStringLiteral("Экспорт"))->isEnabled());

        QVERIFY(!pressExportAnswering(dialog, QMessageBox::Yes).isEmpty());
        const auto summary = answerNextBox(); // a box shown already is answered too
        QElapsedTimer waited;
        waited.start();
        while (summary->isEmpty() && waited.elapsed() < 60000)
            QTest::qWait(20);
        QCOMPARE(*summary, QStringLiteral("Экспортировано файлов: 2"));
        const QString copy = out.filePath(QStringLiteral("ANONYMOUS/series01_0001.dcm"));
        QCOMPARE(dumpValue(copy, QStringLiteral("(0028,0303)")), QStringLiteral("MODIFIED"));
        const QDate shifted = QDate::fromString(dumpValue(copy, QStringLiteral("(0008,0020)")), QStringLiteral("yyyyMMdd"));
        QVERIFY(shifted.isValid() && shifted.daysTo(QDate(2024, 1, 15)) >= 365);
    }

    void refusals()
    {
        auto panel = panelWith(chestRows, QStringLiteral("Грудь 1 мм"));
        ImageViewportWidget empty;
        QTemporaryDir out;
        {
            ExportDialog dialog(nullptr);
            dialog.setActiveViewport(&empty);
            dialog.setAllViewports({&empty}, {{}});
            QVERIFY(!control<QRadioButton>(&dialog, QStringLiteral("Текущее изображение"))->isEnabled());
            QVERIFY(control<QRadioButton>(&dialog, QStringLiteral("Текущая серия"))->isChecked());
            setFolder(dialog, out.path());
            QCOMPARE(pressExport(dialog), QStringLiteral("Нечего экспортировать — нет открытой серии."));
        }
        ExportDialog dialog(nullptr);
        dialog.setActiveViewport(panel.get());
        dialog.setAllViewports({panel.get()}, {chestRows});
        setFolder(dialog, QStringLiteral("   "));
        QCOMPARE(pressExport(dialog), QStringLiteral("Выберите каталог для сохранения."));

        // Tests may run as root: a folder below a plain file cannot be made by anyone.
        const QString plain = out.filePath(QStringLiteral("plain"));
        QVERIFY(QFile(plain).open(QIODevice::WriteOnly));
        setFolder(dialog, plain + QStringLiteral("/sub"));
        QVERIFY(pressExport(dialog).startsWith(QStringLiteral("Не удалось создать каталог")));

        setFolder(dialog, out.path());
        lineEditAfter(&dialog, 1)->setText(QStringLiteral("../"));
        QVERIFY(pressExport(dialog).startsWith(QStringLiteral("Префикс имени не может содержать")));
        QCOMPARE(folderEntries(out.path()), QStringList{QStringLiteral("plain")});
    }

    // A disk that fills: every file reports its reason, nothing stays under a final name, and no
    // temporary file is left behind.
    void fullDisk_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("annotations");
        QTest::newRow("bmp") << "BMP" << "Отключено";
        QTest::newRow("dicom copy") << "DICOM" << "Отключено";
        QTest::newRow("dicom anonymised") << "DICOM" << "Основной (анонимный)";
        QTest::newRow("mp4") << "MP4 (видео)" << "Отключено";
    }
    void fullDisk()
    {
        QFETCH(QString, format);
        QFETCH(QString, annotations);
        auto panel = panelWith(chestRows, QStringLiteral("Грудь 1 мм"));
        ExportDialog dialog(nullptr);
        dialog.setActiveViewport(panel.get());
        dialog.setAllViewports({panel.get()}, {chestRows});
        QTemporaryDir out;
        setFolder(dialog, out.path());
        choose(&dialog, QStringLiteral("Текущая серия"));
        choose(&dialog, format);
        choose(&dialog, annotations);
        dialog.findChildren<QSpinBox*>()[0]->setValue(2000);
        choose(&dialog, QStringLiteral("Подходит для:")); // large frames: the video overflows too
        FileSizeLimit limit;
        limit.impose(3000);
        const QString summary = pressExport(dialog);
        limit.release();
        QVERIFY2(summary.startsWith(QStringLiteral("Экспортировано файлов: 0\n\nОшибок: ")), qPrintable(summary));
        QVERIFY2(summary.contains(out.path()), qPrintable(summary));
        const QStringList left = folderEntries(out.path());
        for (const QString& entry : left)
            QVERIFY2(entry.endsWith(QLatin1Char('/')), qPrintable(entry)); // folders only, no files
    }
};

QW_TEST_CLASS(TestExportDialog)
#include "tst_exportdialog.moc"
