// Documents and waveforms of a study in the viewer, driven as a user would: the series list
// draws each with a picture of its own, a click opens the PDF reader, the CDA text or the ECG on
// its paper; pages, zoom and search work, calipers read the intervals and amplitudes of signals
// made with known values; broken objects say why and leave the rest of the study as it was.
#include "ViewerFixture.h"
#include "support/MediaObjects.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "media/MediaObjectWindow.h"
#include "media/PdfDocumentView.h"
#include "media/WaveformPanel.h"
#include "media/WaveformView.h"
#include "widgets/SeriesListWidget.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPdfDocument>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

using viewertest::Archive;

namespace {

bool dark(QRgb c)
{
    return qRed(c) < 140 && qGreen(c) < 140 && qBlue(c) < 140;
}

// A dark pixel within one pixel left or right and two above or below p: a sharp peak may fall
// in the pixel column beside the one its time rounds to.
bool darkNear(const QImage& image, QPointF p)
{
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -2; dy <= 2; ++dy) {
            const QPoint q(int(std::lround(p.x())) + dx, int(std::lround(p.y())) + dy);
            if (image.rect().contains(q) && dark(image.pixel(q)))
                return true;
        }
    return false;
}

struct MediaStudy {
    QString study;
    QString ecgFile;
    QString ecg, pdf, cda, ct;
    QString skip; // why the study could not be written

    MediaStudy(Archive& archive, bool broken = false)
    {
        QString error;
        QJsonObject plan = mediaobjects::twelveLeads(500, 4);
        plan.insert(QStringLiteral("annotations"), true);
        if (broken)
            plan.insert(QStringLiteral("declaredSamples"), 4000);
        ecgFile = mediaobjects::writeWaveform(archive.dir.filePath(QStringLiteral("ecg.dcm")), plan, &error);
        if (ecgFile.isEmpty()) {
            skip = error;
            return;
        }
        const auto summary = dicom::DicomFile::readSummary(ecgFile);
        study = summary->studyInstanceUid;
        ecg = summary->seriesInstanceUid;
        QString pdfFile = mediaobjects::writePdf(archive.dir.filePath(QStringLiteral("doc.pdf")),
                                                 {QStringLiteral("Страница один"), QStringLiteral("Страница два"),
                                                  QStringLiteral("Заключение врача")},
                                                 &error);
        if (broken) {
            // Cut short: the header is there, the pages are not.
            QFile f(pdfFile);
            f.open(QIODevice::ReadOnly);
            const QByteArray head = f.readAll().left(300);
            f.close();
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(head);
        }
        const QString pdfDcm = mediaobjects::encapsulatePdf(pdfFile, archive.dir.filePath(QStringLiteral("pdf.dcm")),
                                                            ecgFile, &error);
        const QString cdaDcm = mediaobjects::encapsulateCda(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ClinicalDocument xmlns=\"urn:hl7-org:v3\">"
            "<title>Выписной эпикриз</title><component><structuredBody><component><section><title>Заключение</title>"
            "<text><paragraph>Ритм синусовый.</paragraph><linkHtml href=\"http://127.0.0.1:9/x\">ссылка</linkHtml>"
            "</text></section></component></structuredBody></component></ClinicalDocument>",
            archive.dir.filePath(QStringLiteral("cda.dcm")), ecgFile, &error);
        if (pdfDcm.isEmpty() || cdaDcm.isEmpty()) {
            skip = error;
            return;
        }
        pdf = dicom::DicomFile::readSummary(pdfDcm)->seriesInstanceUid;
        cda = dicom::DicomFile::readSummary(cdaDcm)->seriesInstanceUid;
        archive.importFiles({ecgFile, pdfDcm, cdaDcm});
        fixtures::SeriesPlan images = viewertest::axialPlan(study, 3, QStringLiteral("Axial"));
        images.seriesNumber = 1;
        ct = archive.add(images);
    }
};

MediaObjectWindow* openByClick(ViewerWindow& w, const QString& uid)
{
    SeriesListWidget* list = w.seriesListWidget();
    QListWidgetItem* item = list->itemOfSeries(uid);
    if (!item)
        return nullptr;
    const int before = w.findChildren<MediaObjectWindow*>().size();
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    if (!QTest::qWaitFor([&] { return w.findChildren<MediaObjectWindow*>().size() == before + 1; }, 5000))
        return nullptr;
    MediaObjectWindow* window = w.findChildren<MediaObjectWindow*>().last();
    return QTest::qWaitFor([window] { return window->isLoaded(); }, 20000) ? window : nullptr;
}

void drag(QWidget* view, QPointF from, QPointF to)
{
    QTest::mousePress(view, Qt::LeftButton, {}, from.toPoint());
    QTest::mouseMove(view, ((from + to) / 2).toPoint());
    QTest::mouseMove(view, to.toPoint());
    QTest::mouseRelease(view, Qt::LeftButton, {}, to.toPoint());
}

} // namespace

class TestMediaObjects : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // Each document and waveform gets a picture of its own in the list: the PDF its first page
    // (the page's black square in the middle), the CDA a white page, the ECG its paper.
    void thumbnails()
    {
        Archive archive;
        const MediaStudy s(archive);
        if (!s.skip.isEmpty())
            QSKIP(qPrintable(s.skip));
        ViewerWindow w(&archive.database, s.study, QString());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        QCOMPARE(w.state().seriesUidOf(0), s.ct);
        QTRY_VERIFY_WITH_TIMEOUT(!w.thumbnailsPending(), 30000);
        SeriesListWidget* list = w.seriesListWidget();
        auto pictureOf = [&](const QString& uid) {
            return list->itemOfSeries(uid)->icon().pixmap(list->iconSize()).toImage().convertToFormat(QImage::Format_RGB32);
        };
        const QImage pdf = pictureOf(s.pdf);
        QVERIFY(dark(pdf.pixel(60, 57)));          // the square
        QCOMPARE(QColor(pdf.pixel(60, 20)), QColor(Qt::white)); // the page above it
        const QImage cda = pictureOf(s.cda);
        QCOMPARE(QColor(cda.pixel(60, 115)), QColor(Qt::white));
        const QImage ecg = pictureOf(s.ecg);
        QCOMPARE(QColor(ecg.pixel(1, 118)), QColor(255, 250, 248)); // paper between grid lines
        int pink = 0;
        for (int x = 0; x < ecg.width(); ++x)
            pink += QColor(ecg.pixel(x, 4)) == QColor(235, 130, 130) ? 1 : 0; // above the first trace
        QVERIFY2(pink > 3, "no large grid lines on the ECG thumbnail");
        for (const QString& uid : {s.pdf, s.cda, s.ecg})
            QCOMPARE(list->itemOfSeries(uid)->icon().actualSize(list->iconSize()), list->iconSize());
    }

    // The PDF opens on its first page fitted to the width; next, the page field, zoom and
    // search move through it as a reader would.
    void pdfReader()
    {
        Archive archive;
        const MediaStudy s(archive);
        if (!s.skip.isEmpty())
            QSKIP(qPrintable(s.skip));
        ViewerWindow w(&archive.database, s.study, QString());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        MediaObjectWindow* window = openByClick(w, s.pdf);
        QVERIFY(window);
        QCOMPARE(window->errorText(), QString());
        QVERIFY(window->windowTitle().startsWith(QStringLiteral("Документ PDF")));
        PdfDocumentView* pdf = window->pdfView();
        QVERIFY(pdf);
        QCOMPARE(pdf->pageCount(), 3);
        QCOMPARE(pdf->currentPage(), 0);
        QCOMPARE(pdf->pdfView()->zoomMode(), QPdfView::ZoomMode::FitToWidth);
        QCOMPARE(w.state().seriesUidOf(0), s.ct); // the panel keeps its images

        // The first page's square, drawn where the page's proportions put it.
        QWidget* viewport = pdf->pdfView()->viewport();
        const QMargins margins = pdf->pdfView()->documentMargins();
        const double pageWidth = viewport->width() - margins.left() - margins.right();
        const QPoint square(int(margins.left() + pageWidth * 0.5), int(margins.top() + pageWidth * 842.0 / 595.0 * 0.47));
        QTRY_VERIFY_WITH_TIMEOUT(dark(viewport->grab().toImage().pixel(square)), 20000);
        QVERIFY(!dark(viewport->grab().toImage().pixel(square.x(), margins.top() + 4)));

        const struct {
            const char* button;
            int page;
        } steps[] = {{"Следующая страница", 1}, {"Следующая страница", 2}, {"Следующая страница", 2},
                     {"Предыдущая страница", 1}};
        for (const auto& step : steps) {
            QToolButton* b = nullptr;
            for (QToolButton* t : pdf->findChildren<QToolButton*>())
                if (t->toolTip() == QString::fromUtf8(step.button))
                    b = t;
            QVERIFY(b);
            QTest::mouseClick(b, Qt::LeftButton);
            QCOMPARE(pdf->currentPage(), step.page);
            QCOMPARE(pdf->pageField()->value(), step.page + 1);
        }
        pdf->pageField()->selectAll();
        QTest::keyClicks(pdf->pageField(), QStringLiteral("3"));
        QTest::keyClick(pdf->pageField(), Qt::Key_Return);
        QCOMPARE(pdf->currentPage(), 2);

        const qreal fitted = pdf->zoomFactor();
        pdf->zoomIn();
        QCOMPARE(pdf->pdfView()->zoomMode(), QPdfView::ZoomMode::Custom);
        QVERIFY(std::abs(pdf->zoomFactor() - fitted * 1.25) < 1e-6);
        pdf->zoomOut();
        pdf->zoomOut();
        QVERIFY(std::abs(pdf->zoomFactor() - fitted / 1.25) < 1e-6);
        pdf->fitWidth();
        QCOMPARE(pdf->pdfView()->zoomMode(), QPdfView::ZoomMode::FitToWidth);

        // Search from the current page round to the next page holding the text.
        pdf->goToPage(0);
        // Typed text goes in whole: the test keyboard has Latin keys only.
        pdf->searchField()->setText(QStringLiteral("заключение"));
        QTest::keyClick(pdf->searchField(), Qt::Key_Return);
        QCOMPARE(pdf->currentPage(), 2);
        QCOMPARE(pdf->statusText(), QStringLiteral("«заключение» найдено на странице 3."));
        pdf->searchField()->setText(QStringLiteral("Страница"));
        QTest::keyClick(pdf->searchField(), Qt::Key_Return);
        QCOMPARE(pdf->currentPage(), 0);
        QCOMPARE(pdf->findNext(QStringLiteral("рентген")), -1);
        QCOMPARE(pdf->statusText(), QStringLiteral("«рентген» в документе не найдено."));
        window->close();
    }

    // The CDA shows as plain text of its titles and paragraphs; its markup and link targets are
    // not shown and nothing is fetched.
    void cdaText()
    {
        Archive archive;
        const MediaStudy s(archive);
        if (!s.skip.isEmpty())
            QSKIP(qPrintable(s.skip));
        ViewerWindow w(&archive.database, s.study, QString());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        MediaObjectWindow* window = openByClick(w, s.cda);
        QVERIFY(window);
        QVERIFY(window->windowTitle().startsWith(QStringLiteral("Документ CDA")));
        QPlainTextEdit* text = window->textView();
        QVERIFY(text);
        QVERIFY(text->isReadOnly());
        QCOMPARE(text->toPlainText(), QStringLiteral("Выписной эпикриз\nЗаключение\nРитм синусовый.\nссылка"));
    }

    // The ECG on its paper: twelve leads labelled from their source codes, each trace where its
    // known value puts it at 25 mm/s and 10 mm/mV; the caliper reads an R-R interval of
    // 1000 ms (60 per minute) and a sine's 1 mV from trough to peak, also after speed and gain
    // change; the annotations are listed.
    void ecgOnPaperWithCalipers()
    {
        Archive archive;
        const MediaStudy s(archive);
        if (!s.skip.isEmpty())
            QSKIP(qPrintable(s.skip));
        ViewerWindow w(&archive.database, s.study, QString());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        MediaObjectWindow* window = openByClick(w, s.ecg);
        QVERIFY(window);
        QCOMPARE(window->errorText(), QString());
        QVERIFY(window->windowTitle().startsWith(QStringLiteral("ЭКГ")));
        WaveformPanel* panel = window->waveformPanel();
        QVERIFY(panel);
        WaveformView* view = panel->view();
        QStringList labels;
        for (const dicom::WaveformChannel& ch : view->group().channels)
            labels << ch.label;
        QCOMPARE(labels, (QStringList{"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"}));
        QCOMPARE(view->paper().speedMmPerS, 25.0);
        QCOMPARE(view->paper().gainMmPerUnit, 10.0);
        QCOMPARE(panel->speedBox()->currentText(), QStringLiteral("25 мм/с"));
        QCOMPARE(panel->gainBox()->currentText(), QStringLiteral("10 мм/мВ"));
        const WaveformPaper& paper = view->paper();
        // A second of paper at 25 mm/s is 25 mm long.
        QVERIFY(std::abs(paper.xOfSeconds(1) - paper.xOfSeconds(0) - 25 * paper.pixelsPerMm) < 1e-9);

        const QImage picture = view->grab().toImage();
        const struct {
            int lead;
            double seconds;
            double mv;
        } onTrace[] = {{0, 0.25, 0.5}, {0, 0.75, -0.5}, {1, 0.5, 1.5}, {1, 1.5, 1.5}, {1, 1.0, 0.0}, {11, 1.25, 1.6}};
        for (const auto& p : onTrace)
            QVERIFY2(darkNear(picture, paper.pointAt(p.lead, p.seconds, p.mv)),
                     qPrintable(QStringLiteral("lead %1 at %2 s").arg(p.lead).arg(p.seconds)));
        QVERIFY(!darkNear(picture, paper.pointAt(0, 0.25, 0.0)));
        QVERIFY(!darkNear(picture, paper.pointAt(1, 0.25, 0.7)));

        const double pxMs = 1000.0 / (paper.pixelsPerMm * paper.speedMmPerS); // ms per pixel
        drag(view, paper.pointAt(1, 0.5, 1.5), paper.pointAt(1, 1.5, 1.5));
        QVERIFY(view->hasCaliper());
        QVERIFY2(std::abs(view->caliperIntervalMs() - 1000.0) <= 1.5 * pxMs, qPrintable(view->caliperText()));
        QVERIFY(std::abs(view->caliperAmplitude()) < 0.05);
        QCOMPARE(view->caliperUnits(), QStringLiteral("mV"));
        QCOMPARE(panel->caliperLabel()->text(), view->caliperText());
        QVERIFY2(panel->caliperLabel()->text().contains(QStringLiteral("ЧСС: 60 уд/мин")), qPrintable(view->caliperText()));

        const double pxMv = 1.0 / (paper.pixelsPerMm * paper.gainMmPerUnit);
        drag(view, paper.pointAt(0, 0.75, -0.5), paper.pointAt(0, 1.25, 0.5));
        QVERIFY2(std::abs(view->caliperIntervalMs() - 500.0) <= 1.5 * pxMs, qPrintable(view->caliperText()));
        QVERIFY2(std::abs(view->caliperAmplitude() - 1.0) <= 1.5 * pxMv, qPrintable(view->caliperText()));
        QVERIFY2(view->caliperText().startsWith(QStringLiteral("Интервал: ")), qPrintable(view->caliperText()));
        QVERIFY2(view->caliperText().contains(QStringLiteral(" мВ · ЧСС: ")), qPrintable(view->caliperText()));

        // Faster paper and more gain: the caliper stays on the same signal, and reads the same
        // when drawn again.
        const int narrow = view->width();
        panel->speedBox()->setCurrentIndex(panel->speedBox()->findData(50.0));
        panel->gainBox()->setCurrentIndex(panel->gainBox()->findData(20.0));
        QCOMPARE(view->paper().speedMmPerS, 50.0);
        QVERIFY(view->width() > narrow * 3 / 2);
        QVERIFY(std::abs(view->caliperIntervalMs() - 500.0) <= 1.5 * pxMs);
        const WaveformPaper& fast = view->paper();
        QVERIFY(darkNear(view->grab().toImage(), fast.pointAt(0, 0.25, 0.5)));
        drag(view, fast.pointAt(0, 0.75, -0.5), fast.pointAt(0, 1.25, 0.5));
        QVERIFY(std::abs(view->caliperIntervalMs() - 500.0) <= 1.5 * pxMs / 2);
        QVERIFY(std::abs(view->caliperAmplitude() - 1.0) <= 1.5 * pxMv / 2);
        QTest::mouseClick(view, Qt::RightButton, {}, fast.pointAt(0, 1, 0).toPoint());
        QVERIFY(!view->hasCaliper());

        QStringList notes;
        for (int i = 0; i < panel->annotationList()->count(); ++i)
            notes << panel->annotationList()->item(i)->text();
        QCOMPARE(notes, (QStringList{"Синусовый ритм", "QRS Duration: 96 ms", "R — 500 мс"}));
    }

    // pydicom's real ECG: both of its groups to choose from, lead labels from its codes.
    void realEcgGroups()
    {
        const QString file = testsupport::pydicomTestFile(QStringLiteral("waveform_ecg.dcm"));
        if (!QFile::exists(file))
            QSKIP("python3-pydicom's waveform_ecg.dcm is not installed");
        Archive archive;
        QCOMPARE(archive.importFiles({file}), 1);
        const auto summary = dicom::DicomFile::readSummary(file);
        {
            // The ECG alone in its study: opening the study opens the ECG.
            ViewerWindow alone(&archive.database, summary->studyInstanceUid, QString());
            alone.setAttribute(Qt::WA_DeleteOnClose, false);
            alone.show();
            QVERIFY(viewertest::opened(alone));
            QTRY_COMPARE(alone.findChildren<MediaObjectWindow*>().size(), 1);
        }
        fixtures::SeriesPlan images = viewertest::axialPlan(summary->studyInstanceUid, 2, QStringLiteral("Axial"));
        images.seriesNumber = 1;
        archive.add(images);
        ViewerWindow w(&archive.database, summary->studyInstanceUid, QString());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        MediaObjectWindow* window = openByClick(w, summary->seriesInstanceUid);
        QVERIFY(window);
        WaveformPanel* panel = window->waveformPanel();
        QVERIFY(panel);
        QCOMPARE(panel->groupBox()->count(), 2);
        QVERIFY(panel->groupBox()->itemText(0).startsWith(QStringLiteral("RHYTHM (12 кан., 1000 Гц, 10,0 с)")));
        panel->groupBox()->setCurrentIndex(1);
        QCOMPARE(panel->view()->group().label, QStringLiteral("MEDIAN BEAT"));
        QCOMPARE(panel->view()->group().channels[3].label, QStringLiteral("aVR"));
    }

    // A waveform whose counts overrun its data and a PDF cut short: each window says why, their
    // list rows keep the tile of their kind, and the images and the other document are untouched.
    void brokenObjectsSayWhy()
    {
        Archive archive;
        const MediaStudy s(archive, true);
        if (!s.skip.isEmpty())
            QSKIP(qPrintable(s.skip));
        ViewerWindow w(&archive.database, s.study, QString());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        QTRY_VERIFY_WITH_TIMEOUT(!w.thumbnailsPending(), 30000);
        SeriesListWidget* list = w.seriesListWidget();
        for (const QString& uid : {s.ecg, s.pdf}) {
            const QImage tile = list->itemOfSeries(uid)->icon().pixmap(list->iconSize()).toImage();
            QCOMPARE(QColor(tile.pixel(8, 8)), QColor(40, 45, 55));
        }
        MediaObjectWindow* ecg = openByClick(w, s.ecg);
        QVERIFY(ecg);
        QCOMPARE(ecg->errorText(), QStringLiteral("Кривую не удалось прочитать: в группе 1 объявлено 4000 отсчётов × "
                                                  "12 каналов (96000 байт), а данных в файле 48000 байт."));
        QVERIFY(!ecg->waveformPanel());
        MediaObjectWindow* pdf = openByClick(w, s.pdf);
        QVERIFY(pdf);
        QCOMPARE(pdf->errorText(), QStringLiteral("Документ PDF не удалось открыть: файл повреждён или это не PDF."));
        MediaObjectWindow* cda = openByClick(w, s.cda);
        QVERIFY(cda);
        QCOMPARE(cda->errorText(), QString());
        QVERIFY(cda->textView()->toPlainText().startsWith(QStringLiteral("Выписной эпикриз")));
        QCOMPARE(w.state().seriesUidOf(0), s.ct);
        QCOMPARE(w.panel(0)->loadedInstances().size(), 3);
    }
};

QW_TEST_CLASS(TestMediaObjects)
#include "tst_media_objects.moc"
