#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "analysis/Stitching.h"
#include "analysis/StitchingLaunch.h"
#include "analysis/StitchingWindow.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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
        QCOMPARE(composite, stitch::composeStitched({window->imageAt(0), window->imageAt(1), window->imageAt(2)},
                                                    {QPoint(-30, 300), QPoint(17, 350)}));

        const int seriesBefore = int(archive.seriesForStudy(QString::fromLatin1(kStudy)).size());
        QSignalSpy saved(window, &StitchingWindow::stitchedSeriesSaved);
        window->onSaveDicomClicked();
        window->onSaveDicomClicked();
        QCOMPARE(saved.count(), 2);
        const QStringList files = stitchedFiles();
        QCOMPARE(files.size(), 2);

        const QString path = stitchedFolder() + QLatin1Char('/') + files[0];
        bool ok = false;
        const QString dump = testsupport::runTool(QStringLiteral("dcmdump"), {QStringLiteral("+U8"), path}, &ok);
        QVERIFY(ok);
        for (const char* line : {"(0008,0008) CS [DERIVED\\SECONDARY\\STITCHED]", "(0008,0016) UI =SecondaryCaptureImageStorage",
                                 "(0008,0064) CS [WSD]", "(0008,103e) LO [Склейка]", "(0020,0011) IS [9001]",
                                 "(0020,0020) CS (no value available)", "(0028,0030) DS [0.143000\\0.143000]",
                                 "(0028,0010) US 1350", "(0028,0011) US 590", "(0010,0020) LO [P-47]"})
            QVERIFY2(dump.contains(QString::fromUtf8(line)), line);
        DcmFileFormat written;
        QVERIFY(written.loadFile(path.toLocal8Bit().constData()).good());
        const Uint8* pixels = nullptr;
        unsigned long count = 0;
        QVERIFY(written.getDataset()->findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
        QCOMPARE(count, 590ul * 1350ul);
        for (int y = 0; y < 1350; ++y)
            QVERIFY(std::equal(pixels + y * 590, pixels + y * 590 + 590, composite.constScanLine(y)));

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
                 stitch::composeStitched({window.imageAt(0), window.imageAt(1)}, {QPoint(-30, 300)}));
    }

    // A topmost image that can no longer be read must not file a series that blanks the study.
    void unreadableTopImageWritesNothing()
    {
        const QString copy = dir.filePath(QStringLiteral("gone.dcm"));
        QVERIFY(QFile::copy(inputs[0].filePath, copy));
        QList<launch::StitchingInput> withGone = inputs;
        withGone[0].filePath = copy;
        StitchingWindow window(withGone, &archive, QString::fromLatin1(kStudy));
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
        QVERIFY(text.contains(copy));
        QCOMPARE(saved.count(), 0);
        QCOMPARE(stitchedFiles(), before);
        QCOMPARE(archive.allStudies().value(0).studyDescription, QStringLiteral("Позвоночник"));
    }
};

QW_TEST_CLASS(StitchingWindowTest)
#include "tst_stitching_window.moc"
