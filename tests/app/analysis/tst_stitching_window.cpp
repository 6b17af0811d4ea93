#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "analysis/Stitching.h"
#include "analysis/StitchingLaunch.h"
#include "analysis/StitchingWindow.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "render/SliceRenderer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPointer>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

const char* const kStudy = "1.2.826.0.1.3680043.2.1125.77.1";

QImage picture(int width, int height)
{
    QRandomGenerator rng(11);
    const int cw = width / 4 + 2;
    std::vector<int> coarse(size_t(cw) * size_t(height / 4 + 2));
    for (int& v : coarse)
        v = int(rng.bounded(200));
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = uchar(coarse[size_t(y / 4) * size_t(cw) + size_t(x / 4)] + int(rng.bounded(50)));
    return image;
}

// One radiograph segment, filed as a one-image series of the study.
QString writeSegment(const QString& path, const QImage& image, int number)
{
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    char uid[100];
    ds.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    ds.putAndInsertString(DCM_SOPClassUID, UID_DigitalXRayImageStorageForPresentation);
    ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds.putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    ds.putAndInsertString(DCM_StudyInstanceUID, kStudy);
    ds.putAndInsertString(DCM_PatientName, "Иванов^Пётр");
    ds.putAndInsertString(DCM_PatientID, "P-47");
    ds.putAndInsertString(DCM_StudyDate, "20260301");
    ds.putAndInsertString(DCM_StudyDescription, "Позвоночник");
    ds.putAndInsertString(DCM_Modality, "DX");
    ds.putAndInsertString(DCM_SeriesNumber, QByteArray::number(number).constData());
    ds.putAndInsertString(DCM_InstanceNumber, "1");
    ds.putAndInsertString(DCM_PixelSpacing, "0.143\\0.143");
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds.putAndInsertUint16(DCM_Rows, Uint16(image.height()));
    ds.putAndInsertUint16(DCM_Columns, Uint16(image.width()));
    ds.putAndInsertUint16(DCM_BitsAllocated, 8);
    ds.putAndInsertUint16(DCM_BitsStored, 8);
    ds.putAndInsertUint16(DCM_HighBit, 7);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds.putAndInsertString(DCM_WindowCenter, "127.5");
    ds.putAndInsertString(DCM_WindowWidth, "256");
    QByteArray bytes;
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width());
    ds.putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8*>(bytes.constData()),
                              static_cast<unsigned long>(bytes.size()));
    return file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good() ? path : QString();
}

QString stitchedFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/stitched");
}

QStringList stitchedFiles()
{
    return QDir(stitchedFolder()).entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name);
}

} // namespace

class StitchingWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    db::Database archive;
    QList<launch::StitchingInput> inputs;
    QImage source;

private slots:
    void initTestCase()
    {
        QVERIFY(archive.open(dir.filePath(QStringLiteral("archive.db"))));
        source = picture(640, 1800);
        const int w = 560, h = 700;
        const QList<QRect> crops{QRect(60, 0, w, h), QRect(30, h - 400, w, h), QRect(47, 2 * h - 750, w, h)};
        for (int i = 0; i < crops.size(); ++i) {
            const QString path = writeSegment(dir.filePath(QStringLiteral("seg%1.dcm").arg(i)), source.copy(crops[i]), i + 1);
            QVERIFY(!path.isEmpty());
            const auto summary = dicom::DicomFile::readSummary(path);
            QVERIFY(summary && archive.importFile(*summary));
            inputs.append({path, 0, QStringLiteral("DX серия %1 — снимок 1").arg(i + 1), 0.143, 0.143});
        }
    }

    void factoryPlugsIntoTheViewer()
    {
        launch::Factories factories;
        stitching::registerFactories(factories);
        QVERIFY(factories.stitching);
        QPointer<QWidget> window = factories.stitching(inputs, &archive, QString::fromLatin1(kStudy), nullptr);
        QVERIFY(window && window->metaObject()->indexOfSignal("stitchedSeriesSaved()") >= 0);
        QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
        delete window;
    }

    void sevenCandidatesStartUnchecked()
    {
        QList<launch::StitchingInput> many;
        for (int i = 0; i < 7; ++i)
            many.append({dir.filePath(QStringLiteral("missing%1.dcm").arg(i)), 0, QString::number(i), 0, 0});
        StitchingWindow window(many, &archive, QString::fromLatin1(kStudy));
        QVERIFY(window.checkedOrder().isEmpty());
        QVERIFY(window.currentComposite().isNull());
        QCOMPARE(window.findChild<QScrollArea*>()->widget()->property("text").toString(),
                 QStringLiteral("Нет отмеченных снимков."));
    }

    // Automatic overlap off the GUI thread, then the composite stored as a new series of the study.
    void alignsAndSavesIntoTheStudy()
    {
        auto* window = new StitchingWindow(inputs, &archive, QString::fromLatin1(kStudy));
        QSignalSpy aligned(window, &StitchingWindow::autoAlignFinished);
        window->onAutoAlignClicked();
        QVERIFY(window->searching());
        QVERIFY(QApplication::overrideCursor());
        QVERIFY(aligned.wait(120000));
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(window->offsets().value(StitchingWindow::pairKey(0, 1)), QPoint(-30, 700 - 400));
        QCOMPARE(window->offsets().value(StitchingWindow::pairKey(1, 2)), QPoint(17, 700 - 350));
        const QImage composite = window->currentComposite();
        QCOMPARE(composite.size(), QSize(590, 1350));
        QCOMPARE(composite, analysis::stitch::composeStitched({window->imageAt(0), window->imageAt(1), window->imageAt(2)},
                                                    {QPoint(-30, 300), QPoint(17, 350)}));

        const int seriesBefore = int(archive.seriesForStudy(QString::fromLatin1(kStudy)).size());
        // Saved off the GUI thread; a second click while it runs is no second file.
        QSignalSpy saved(window, &StitchingWindow::stitchedSeriesSaved);
        window->onSaveDicomClicked();
        QVERIFY(window->saving());
        window->onSaveDicomClicked();
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
        QVERIFY(!window->saving());
        QVERIFY(!QApplication::overrideCursor());
        window->onSaveDicomClicked();
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 2, 60000);
        const QStringList files = stitchedFiles();
        QCOMPARE(files.size(), 2);

        const QString path = stitchedFolder() + QLatin1Char('/') + files[0];
        bool ok = false;
        const QString dump = testsupport::runTool(QStringLiteral("dcmdump"), {QStringLiteral("+U8"), path}, &ok);
        QVERIFY(ok);
        for (const char* line : {"(0008,0008) CS [DERIVED\\SECONDARY\\STITCHED]", "(0008,0016) UI =SecondaryCaptureImageStorage",
                                 "(0008,0064) CS [WSD]", "(0008,103e) LO [Склейка]", "(0020,0011) IS [9001]",
                                 "(0020,0020) CS (no value available)", "(0028,0030) DS [0.143000\\0.143000]",
                                 "(0028,0010) US 1350", "(0028,0011) US 590", "(0010,0020) LO [P-47]",
                                 "(0028,0100) US 16", "(0028,0101) US 8", "(0028,1050) DS [127.5]", "(0028,1051) DS [256]"})
            QVERIFY2(dump.contains(QString::fromUtf8(line)), line);
        DcmFileFormat written;
        QVERIFY(written.loadFile(path.toLocal8Bit().constData()).good());
        // The sources' own values, at the sources' depth, wherever a source covers the canvas.
        const Uint16* pixels = nullptr;
        unsigned long count = 0;
        QVERIFY(written.getDataset()->findAndGetUint16Array(DCM_PixelData, pixels, &count).good());
        QCOMPARE(count, 590ul * 1350ul);
        const QList<QRect> crops{QRect(60, 0, 560, 700), QRect(30, 300, 560, 700), QRect(47, 650, 560, 700)};
        int wrong = 0;
        for (int y = 0; y < 1350; ++y)
            for (int x = 0; x < 590; ++x)
                if (std::any_of(crops.begin(), crops.end(), [&](const QRect& r) { return r.contains(x + 30, y); }))
                    wrong += pixels[y * 590 + x] != source.constScanLine(y)[x + 30] ? 1 : 0;
        QCOMPARE(wrong, 0);

        const QList<db::SeriesRow> series = archive.seriesForStudy(QString::fromLatin1(kStudy));
        QCOMPARE(int(series.size()), seriesBefore + 2);
        QCOMPARE(int(std::count_if(series.begin(), series.end(),
                                   [](const db::SeriesRow& row) { return row.seriesNumber == QLatin1String("9001"); })),
                 2);
        const QList<db::StudyRow> studies = archive.allStudies();
        QCOMPARE(int(studies.size()), 1);
        QCOMPARE(studies[0].studyDescription, QStringLiteral("Позвоночник"));
        QCOMPARE(studies[0].studyDate, QStringLiteral("20260301"));
        delete window;
    }

    // An image unticked while the search runs: the offsets still arrive, and the composite is of
    // the images ticked now, not of the searched ones.
    void untickingDuringTheSearchRecomposes()
    {
        StitchingWindow window(inputs, &archive, QString::fromLatin1(kStudy));
        QSignalSpy aligned(&window, &StitchingWindow::autoAlignFinished);
        window.onAutoAlignClicked();
        QVERIFY(window.searching());
        window.findChild<QListWidget*>()->item(2)->setCheckState(Qt::Unchecked);
        QVERIFY(aligned.wait(120000));
        QCOMPARE(window.offsets().value(StitchingWindow::pairKey(1, 2)), QPoint(17, 700 - 350));
        QCOMPARE(window.checkedOrder(), (QList<int>{0, 1}));
        QCOMPARE(window.currentComposite(),
                 analysis::stitch::composeStitched({window.imageAt(0), window.imageAt(1)}, {QPoint(-30, 300)}));
    }

    // A segment whose Pixel Spacing is implausibly far from the first one's is shown greyed with the
    // reason and never scaled (a ratio of 40 made gigabytes); at the bound, either way, it is scaled,
    // off the GUI thread: the window opens before any segment is read.
    void implausibleSpacingRatiosAreRefused_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("4, the bound") << 4.0 << true;
        QTest::newRow("just past 4") << 4.05 << false;
        QTest::newRow("40") << 40.0 << false;
        QTest::newRow("100") << 100.0 << false;
        QTest::newRow("1/4, the bound") << 0.25 << true;
        QTest::newRow("just past 1/4") << 0.245 << false;
    }
    void implausibleSpacingRatiosAreRefused()
    {
        QFETCH(double, ratio);
        QFETCH(bool, accepted);
        const QString path = writeSegment(dir.filePath(QStringLiteral("odd.dcm")), picture(100, 70), 9);
        QVERIFY(!path.isEmpty());
        const QList<launch::StitchingInput> pair{inputs[0], {path, 0, QStringLiteral("DX серия 9 — снимок 1"),
                                                             0.143 * ratio, 0.143 * ratio}};
        StitchingWindow window(pair, &archive, QString::fromLatin1(kStudy));
        auto* preview = window.findChild<QScrollArea*>()->widget();
        QVERIFY(window.preparing());
        QVERIFY(window.currentComposite().isNull());
        QCOMPARE(preview->property("text").toString(), QStringLiteral("Подготовка снимков…"));

        QListWidgetItem* odd = window.findChild<QListWidget*>()->item(1);
        QCOMPARE(bool(odd->flags() & Qt::ItemIsEnabled), accepted);
        QCOMPARE(bool(odd->flags() & Qt::ItemIsUserCheckable), accepted);
        QCOMPARE(window.checkedOrder(), accepted ? (QList<int>{0, 1}) : (QList<int>{0}));
        auto* note = window.findChild<QLabel*>(QStringLiteral("refusedNote"));
        QCOMPARE(note != nullptr, !accepted);
        if (note) {
            QCOMPARE(note->text(), QStringLiteral("Снимков не используется: 1 — размер пикселя отличается от первого "
                                                  "снимка более чем в 4 раза."));
            QCOMPARE(odd->toolTip(), QStringLiteral("Размер пикселя отличается от первого снимка более чем в 4 раза — "
                                                    "снимок не используется."));
        }

        QTRY_VERIFY_WITH_TIMEOUT(!window.preparing(), 60000);
        const QImage scaled = window.imageAt(1);
        QCOMPARE(scaled.size(), accepted ? QSize(int(std::round(100 * ratio)), int(std::round(70 * ratio))) : QSize(0, 0));
        const QImage composite = window.currentComposite();
        QCOMPARE(composite.size(), accepted ? QSize(std::max(560, scaled.width()), 700 + scaled.height()) : QSize(560, 700));
        // Ticking it anyway is refused too: it stays out of the stitched image.
        if (!accepted) {
            odd->setCheckState(Qt::Checked);
            QTRY_VERIFY_WITH_TIMEOUT(!window.preparing(), 60000);
            QCOMPARE(window.currentComposite().size(), QSize(560, 700));
        }
    }

    // A topmost image that can no longer be read must not file a series that blanks the study.
    void unreadableTopImageWritesNothing()
    {
        const QString copy = dir.filePath(QStringLiteral("gone.dcm"));
        QVERIFY(QFile::copy(inputs[0].filePath, copy));
        QList<launch::StitchingInput> withGone = inputs;
        withGone[0].filePath = copy;
        StitchingWindow window(withGone, &archive, QString::fromLatin1(kStudy));
        QTRY_VERIFY_WITH_TIMEOUT(!window.preparing(), 60000);
        QVERIFY(!window.currentComposite().isNull());
        QVERIFY(QFile::remove(copy));
        const QStringList before = stitchedFiles();
        QSignalSpy saved(&window, &StitchingWindow::stitchedSeriesSaved);
        QString text;
        testsupport::whenModal([&](QWidget* box) {
            text = static_cast<QMessageBox*>(box)->text();
            box->close();
        });
        window.onSaveDicomClicked();
        QTRY_VERIFY_WITH_TIMEOUT(text.contains(copy), 60000);
        QVERIFY(!window.saving());
        QCOMPARE(saved.count(), 0);
        QCOMPARE(stitchedFiles(), before);
        QCOMPARE(archive.allStudies().value(0).studyDescription, QStringLiteral("Позвоночник"));
    }

    // Radiograph segments of 12 bits with a rescale, a window and rows 0.15 mm / columns 0.2 mm
    // apart, cropped from one picture at known offsets: the stored long image holds the sources'
    // own values at every covered pixel (fades of equal values included), with their rescale and
    // the shown window, so that it reads as the window showed it and can be windowed again.
    void storesTheSourcesValuesAndDepth()
    {
        const QString study = QStringLiteral("1.2.826.0.1.3680043.2.1125.77.2");
        const auto value = [](int x, int y) { return (x * 37 + y * 11 + (x * y) % 97) % 4096; };
        const QList<QRect> crops{QRect(40, 0, 240, 400), QRect(10, 250, 240, 400), QRect(25, 520, 240, 380)};
        QList<launch::StitchingInput> parts;
        for (int i = 0; i < crops.size(); ++i) {
            fixtures::SeriesPlan plan;
            plan.studyUid = study;
            plan.patientName = QStringLiteral("Петров^Иван");
            plan.modality = QStringLiteral("DX");
            plan.seriesNumber = i + 1;
            plan.rows = crops[i].height();
            plan.columns = crops[i].width();
            plan.rowSpacing = 0.15;
            plan.columnSpacing = 0.2;
            plan.signedPixels = false;
            plan.bitsStored = 12;
            plan.rescaleSlope = 0.5;
            plan.rescaleIntercept = -100;
            plan.windowCenter = 700;
            plan.windowWidth = 1500;
            const QRect crop = crops[i];
            plan.pixel = [value, crop](int x, int y, int) { return value(x + crop.x(), y + crop.y()); };
            const QString path = fixtures::writeSingle(dir.filePath(QStringLiteral("deep%1.dcm").arg(i)), plan);
            QVERIFY(!path.isEmpty());
            parts.append({path, 0, QStringLiteral("DX серия %1 — снимок 1").arg(i + 1), 0.2, 0.15});
        }
        StitchingWindow window(parts, &archive, study);
        QTRY_VERIFY_WITH_TIMEOUT(!window.preparing(), 60000);
        auto* list = window.findChild<QListWidget*>();
        QSpinBox* side = nullptr;
        QSpinBox* down = nullptr;
        for (QSpinBox* spin : window.findChildren<QSpinBox*>())
            (spin->minimum() < 0 ? side : down) = spin;
        QVERIFY(side && down);
        const QList<QPoint> shifts{QPoint(-30, 250), QPoint(15, 270)};
        for (int i = 0; i < shifts.size(); ++i) {
            list->setCurrentRow(i + 1);
            side->setValue(shifts[i].x());
            down->setValue(shifts[i].y());
        }
        QCOMPARE(window.offsets().value(StitchingWindow::pairKey(1, 2)), QPoint(15, 270));
        // The overlap is told in rows, so in millimetres by the row spacing: 130 rows of 0.15 mm.
        QStringList told;
        for (const QLabel* label : window.findChildren<QLabel*>())
            if (label->text().startsWith(QStringLiteral("Перекрытие")))
                told << label->text();
        QCOMPARE(told, QStringList{QStringLiteral("Перекрытие с предыдущим: 130 пикс (19.5 мм)")});
        const QImage shown = window.currentComposite();
        QCOMPARE(shown.size(), QSize(270, 900)); // the picture's columns 10..279, rows 0..899

        const QStringList before = stitchedFiles();
        QSignalSpy saved(&window, &StitchingWindow::stitchedSeriesSaved);
        window.onSaveDicomClicked();
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
        QStringList added = stitchedFiles();
        for (const QString& name : before)
            added.removeAll(name);
        QCOMPARE(added.size(), 1);
        const QString path = stitchedFolder() + QLatin1Char('/') + added[0];

        DcmFileFormat written;
        QVERIFY(written.loadFile(path.toLocal8Bit().constData()).good());
        DcmDataset& ds = *written.getDataset();
        Uint16 bitsAllocated = 0, bitsStored = 0, representation = 9;
        QVERIFY(ds.findAndGetUint16(DCM_BitsAllocated, bitsAllocated).good());
        QVERIFY(ds.findAndGetUint16(DCM_BitsStored, bitsStored).good());
        QVERIFY(ds.findAndGetUint16(DCM_PixelRepresentation, representation).good());
        QCOMPARE(int(bitsAllocated), 16);
        QCOMPARE(int(bitsStored), 12);
        QCOMPARE(int(representation), 0);
        Float64 slope = 0, intercept = 0, center = 0, width = 0;
        QVERIFY(ds.findAndGetFloat64(DCM_RescaleSlope, slope).good());
        QVERIFY(ds.findAndGetFloat64(DCM_RescaleIntercept, intercept).good());
        QVERIFY(ds.findAndGetFloat64(DCM_WindowCenter, center).good());
        QVERIFY(ds.findAndGetFloat64(DCM_WindowWidth, width).good());
        QCOMPARE(slope, 0.5);
        QCOMPARE(intercept, -100.0);
        QCOMPARE(center, 700.0);
        QCOMPARE(width, 1500.0);
        OFString spacing;
        QVERIFY(ds.findAndGetOFStringArray(DCM_PixelSpacing, spacing).good());
        QCOMPARE(QString::fromLatin1(spacing.c_str()), QStringLiteral("0.150000\\0.200000"));

        const Uint16* words = nullptr;
        unsigned long count = 0;
        QVERIFY(ds.findAndGetUint16Array(DCM_PixelData, words, &count).good());
        QCOMPARE(count, 270ul * 900ul);
        int covered = 0, wrong = 0;
        for (int y = 0; y < 900; ++y) {
            for (int x = 0; x < 270; ++x) {
                const QPoint picture(x + 10, y);
                const bool inside = std::any_of(crops.begin(), crops.end(), [&](const QRect& r) { return r.contains(picture); });
                const int stored = words[size_t(y) * 270 + size_t(x)];
                if (inside) {
                    ++covered;
                    wrong += stored != value(picture.x(), picture.y()) ? 1 : 0;
                } else {
                    wrong += stored * 0.5 - 100 > 700 - 750 ? 1 : 0; // uncovered reads black
                }
            }
        }
        QVERIFY(covered > 200000);
        QCOMPARE(wrong, 0);

        // Read back with its own window, the file looks as the window showed it (the shown fade
        // rounds display levels, the stored one values: one level apart at most).
        const render::RenderedSlice again = render::SliceRenderer::render(path, 0);
        QVERIFY(again.ok);
        int largest = 0;
        for (int y = 0; y < 900; ++y)
            for (int x = 0; x < 270; ++x)
                largest = std::max(largest, std::abs(int(again.image.constScanLine(y)[x]) - int(shown.constScanLine(y)[x])));
        QVERIFY2(largest <= 1, qPrintable(QString::number(largest)));

        // Another toolkit's validator finds no error in the written file.
        if (QStandardPaths::findExecutable(QStringLiteral("dciodvfy")).isEmpty())
            QSKIP("dciodvfy (dicom3tools) is installed by ./test.sh");
        QProcess check;
        check.start(QStringLiteral("dciodvfy"), {path});
        QVERIFY(check.waitForFinished(30000));
        const QString report = QString::fromUtf8(check.readAllStandardError() + check.readAllStandardOutput());
        QVERIFY2(!report.contains(QLatin1String("Error")), qPrintable(report));
    }
};

QW_TEST_CLASS(StitchingWindowTest)
#include "tst_stitching_window.moc"
