/*
 * Follows printing from choosing images and a grid, through rendering pages, to the preview, the
 * PDF and the layout dialog. Pages are rendered to images and judged by sampling pixels: pictures
 * with a known dark and bright pattern show whether cells, crops, measurements and proportions
 * land where they should. Slices written once in initTestCase() serve the page and preview tests,
 * while the ROI and disc tests write their own. Modal dialogs block their caller, so each handler
 * that answers one is installed before the call that opens it.
 */
#include "PanelRoi.h"
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "output/PageLayoutDialog.h"
#include "output/PrintPreviewDialog.h"
#include "output/printcommand.h"
#include "output/printlayout.h"
#include "viewport/ImageViewportWidget.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPrinter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// Finds an action by its exact visible text and gives null if there is none, so a changed caption
// in the dialog shows up here.
QAction* action(QWidget* w, const QString& text)
{
    for (QAction* a : w->findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}

// Far enough below mid grey to tell the black of a picture from white paper and from the grey
// disc. The point must lie on the page, so scanning loops check their bounds first.
bool dark(const QImage& page, int x, int y)
{
    return qGray(page.pixel(x, y)) < 60;
}

} // namespace

class TestPrint : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QList<db::InstanceRow> rows; // 7 slices of 64 × 64: dark, with a bright middle quarter

private slots:
    void initTestCase()
    {
        fixtures::SeriesPlan plan;
        plan.rows = plan.columns = 64;
        plan.slices = 7;
        // With the window of 500 ± 500 used below, 0 is drawn black and 1000 white.
        plan.pixel = [](int x, int y, int) { return (x >= 16 && x < 48 && y >= 16 && y < 48) ? 1000 : 0; };
        rows = testsupport::archiveRows(fixtures::writeSeries(dir.filePath(QStringLiteral("s")), plan).files);
        QCOMPARE(rows.size(), 7);
    }

    void autoGrid()
    {
        QCOMPARE(PrintPreviewDialog::computeAutoGrid(1, 1.0, false), qMakePair(1, 1));
        // The grid is chosen for up to two pages, so two images get one full page each.
        QCOMPARE(PrintPreviewDialog::computeAutoGrid(2, 1.0, false), qMakePair(1, 1));
        // Two pages of 12 × 12 hold 288 images. 300 are more than that, and the expected 1 × 12
        // spreads them over 25 pages.
        QCOMPARE(PrintPreviewDialog::computeAutoGrid(300, 1.0, false), qMakePair(1, 12));
        QCOMPARE(PrintPreviewDialog::computeAutoGrid(6, 1.0, true), qMakePair(2, 2));
        // Up to 288 images, the chosen grid must hold them all on two pages, in either
        // orientation.
        for (int n = 1; n <= 288; ++n) {
            for (bool landscape : {false, true}) {
                const auto grid = PrintPreviewDialog::computeAutoGrid(n, 1.0, landscape);
                QVERIFY2(2 * grid.first * grid.second >= n, qPrintable(QString::number(n)));
            }
        }
    }

    void imageChoice()
    {
        // Mode 1 takes every n-th image, starting with the first; the last argument plays no part
        // in it.
        QCOMPARE(printlayout::selectIndices(10, 1, 3, 0), (QList<int>{0, 3, 6, 9}));
        // A step of 1 is raised to 2, the same lower bound the layout dialog sets for its step.
        QCOMPARE(printlayout::selectIndices(10, 1, 1, 0), (QList<int>{0, 2, 4, 6, 8}));
        // Mode 2 spreads a wanted number of images evenly. A single one cannot be spread, so the
        // middle is taken: 10 / 2 = 5.
        QCOMPARE(printlayout::selectIndices(10, 2, 0, 1), QList<int>{5});
        // Four of ten run from the first to the last image in steps of 9 / 3 = 3.
        QCOMPARE(printlayout::selectIndices(10, 2, 0, 4), (QList<int>{0, 3, 6, 9}));
        // Asking for more images than there are gives each one once, without repeats.
        QCOMPARE(printlayout::selectIndices(3, 2, 0, 10), (QList<int>{0, 1, 2}));
        QCOMPARE(printlayout::selectIndices(4, 2, 0, 3), (QList<int>{0, 2, 3})); // 1.5 rounds away from zero
        QCOMPARE(printlayout::selectIndices(0, 2, 0, 3), QList<int>{});
        db::InstanceRow r;
        // The stored number packs two values: 700002 is slice 7 with a zero-based index of 2,
        // shown as 7.3. An index of 0 is left out of the caption.
        r.instanceNumber = 7 * 100000;
        QCOMPARE(printlayout::caption(r), QStringLiteral("Срез 7"));
        r.instanceNumber = 7 * 100000 + 2;
        QCOMPARE(printlayout::caption(r), QStringLiteral("Срез 7.3"));
    }

    // 7 images on 2 × 2: the second page holds three, the fourth cell stays white; a crop of the
    // middle quarter fills every cell with the bright part.
    void pagesShowImagesInTheirCells()
    {
        printlayout::Job job;
        job.instances = rows;
        job.windowCenter = 500;
        job.windowWidth = 1000;
        job.rows = 2;
        job.columns = 2;
        QCOMPARE(printlayout::pageCount(7, 2, 2), 2);
        // Cells of 610 × 858 pixels from (10, 34); square images 604 pixels high, centred.
        const QImage page = printlayout::renderPage(job, 1);
        QCOMPARE(page.size(), QSize(1240, 1754));
        // The first centre is at x = 10 + 610 / 2 = 315; the neighbours lie 610 pixels to the
        // right and 858 down.
        const QList<QPoint> centres{{315, 336}, {925, 336}, {315, 1194}, {925, 1194}};
        // 260 pixels from the centre is still inside the picture, which reaches 302 each way, but
        // beyond its bright part, which reaches 151. These points must therefore be dark.
        const QList<QPoint> corners{{315 - 260, 336 - 260}, {925 - 260, 336 - 260}, {315 - 260, 1194 - 260},
                                    {925 - 260, 1194 - 260}};
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(!dark(page, centres[i].x(), centres[i].y()), qPrintable(QString::number(i)));
            QVERIFY2(dark(page, corners[i].x(), corners[i].y()), qPrintable(QString::number(i)));
        }
        QCOMPARE(page.pixel(centres[3]), qRgb(255, 255, 255));
        QCOMPARE(page.pixel(corners[3]), qRgb(255, 255, 255));

        // The crop is given in fractions of the image: 0.25 × 64 = 16 and 0.5 × 64 = 32, exactly
        // the bright pixels 16 to 47. Points that were dark before must now be bright.
        job.crop = QRectF(0.25, 0.25, 0.5, 0.5);
        const QImage cropped = printlayout::renderPage(job, 0);
        for (int i = 0; i < 4; ++i)
            QVERIFY(!dark(cropped, corners[i].x(), corners[i].y()));
        job.crop = QRectF(0.25, 0.25, 0.0, 0.5); // not a valid crop: whole images
        QVERIFY(dark(printlayout::renderPage(job, 0), corners[0].x(), corners[0].y()));
    }

    void previewNavigationAndZoom()
    {
        PrintPreviewDialog preview(rows, db::SeriesOverlayInfo(), 500, 1000, 2, 2, nullptr);
        QSignalSpy shown(&preview, &PrintPreviewDialog::pageShown);
        QCOMPARE(preview.pageCount(), 2);
        QAction* previous = action(&preview, QStringLiteral("◀ Пред. лист"));
        QAction* next = action(&preview, QStringLiteral("След. лист ▶"));
        QVERIFY(previous && next);
        QVERIFY(!previous->isEnabled());
        QVERIFY(next->isEnabled());
        // The page picture arrives later through the event loop, while the page number and the
        // buttons change at once; hence the waiting here and the direct checks below.
        QTRY_VERIFY(preview.isPageShown());
        next->trigger();
        QCOMPARE(preview.currentPage(), 1);
        QVERIFY(!next->isEnabled());
        QVERIFY(previous->isEnabled());
        // A page past the end must leave the last one current.
        preview.showPage(5);
        QCOMPARE(preview.currentPage(), 1);
        QVERIFY(preview.findChildren<QLabel*>().count() > 0);
        // Pages are numbered from 0 in the code and from 1 in the label, so page 1 reads as sheet
        // 2.
        bool labelled = false;
        for (QLabel* l : preview.findChildren<QLabel*>())
            labelled |= l->text() == QStringLiteral("Лист 2 из 2");
        QVERIFY(labelled);
        QTRY_VERIFY(preview.isPageShown());
        // 1.2 to the power of 20 is about 38, so the 4.0 expected here is the upper limit of the
        // zoom and not a product of the steps.
        for (int i = 0; i < 20; ++i)
            preview.onZoom(1.2);
        QCOMPARE(preview.zoom(), 4.0);
        // Forty steps down from 4.0 would reach about 0.003, so the zoom has to stop at its lower
        // limit.
        for (int i = 0; i < 40; ++i)
            preview.onZoom(1.0 / 1.2);
        QCOMPARE(preview.zoom(), 0.25);

        // One image fills one page whatever the grid, which leaves nowhere to go in either
        // direction.
        PrintPreviewDialog single(rows.mid(0, 1), db::SeriesOverlayInfo(), 500, 1000, 3, 3, nullptr);
        QVERIFY(!action(&single, QStringLiteral("◀ Пред. лист"))->isEnabled());
        QVERIFY(!action(&single, QStringLiteral("След. лист ▶"))->isEnabled());
    }

    void printsToPdf()
    {
        PrintPreviewDialog preview(rows, db::SeriesOverlayInfo(), 500, 1000, 2, 2, nullptr, QRectF(), true);
        // Shared ownership, because the printing finishes after printOn() has returned.
        auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        const QString pdf = dir.filePath(QStringLiteral("pages.pdf"));
        printer->setOutputFileName(pdf);
        // The spy has to exist before printOn(), or the signal could be missed.
        QSignalSpy finished(&preview, &PrintPreviewDialog::printFinished);
        preview.printOn(printer);
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished[0][0].toBool(), true);
        QFile file(pdf);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QString text = QString::fromLatin1(bytes);
        // Counts the page objects in the PDF; the lookahead skips /Pages, the node that groups
        // them. Latin-1 turns each byte into one character, so binary parts of the file do no harm
        // to the search.
        QCOMPARE(int(text.count(QRegularExpression(QStringLiteral("/Type\\s*/Page(?!s)")))), 2);

        // A printer that cannot start is reported once and prints nothing.
        auto broken = std::make_shared<QPrinter>(QPrinter::HighResolution);
        broken->setOutputFormat(QPrinter::PdfFormat);
        // The parent folders do not exist, so the painter cannot begin on this printer.
        broken->setOutputFileName(dir.filePath(QStringLiteral("missing/folder/x.pdf")));
        QString message;
        // The message box holds up printOn() until it is closed, so the handler reads its text and
        // accepts it from within.
        testsupport::whenModal([&message](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                message = box->text();
                box->accept();
            }
        });
        // The text must match Qt's warning exactly, and the test also fails if the warning does
        // not come.
        QTest::ignoreMessage(QtWarningMsg, "QPainter::begin(): Returned false");
        preview.printOn(broken);
        QCOMPARE(message, QStringLiteral("Не удалось начать печать — принтер недоступен."));
        // The failed run signals its end too, with false, and has done so by the time printOn()
        // returns, so no waiting is needed.
        QCOMPARE(finished.size(), 2);
        QCOMPARE(finished[1][0].toBool(), false);
    }

    // The viewer's print command prints a ticked slice with the freehand ROI the panel shows on
    // it: closed contour and HU label, drawn as the image export draws them.
    void printsThePanelsFreehandRoi()
    {
        fixtures::SeriesPlan plan;
        plan.rows = plan.columns = panelroi::kSide;
        plan.rowSpacing = plan.columnSpacing = 1.0; // shown one screen pixel per image pixel
        plan.slices = 3;
        // Values reach at most 2 × 10 + 4 = 24, nearly black in a window of 500 ± 500. The
        // picture's edges therefore stand out from the paper, and the contour and label from the
        // picture.
        plan.pixel = [](int x, int y, int k) { return k * 10 + (x * y) % 5; };
        const QList<db::InstanceRow> series =
            testsupport::archiveRows(fixtures::writeSeries(dir.filePath(QStringLiteral("roi")), plan).files);
        ImageViewportWidget panel;
        panel.resize(300, 300);
        panel.show();
        panel.loadSeries(series, db::SeriesOverlayInfo());
        panel.setWindowPreset(render::WindowLevel{500, 1000});
        // The ROI is drawn on the slice shown at that moment, and the same slice is ticked for
        // printing below.
        panel.showSlice(2);
        panelroi::drawRoi(panel);
        const auto onSlice = panel.measurementController()->forSlice(2);
        QCOMPARE(onSlice.size(), 1);
        QVERIFY2(onSlice[0].labelText.startsWith(QStringLiteral("Mean ")), qPrintable(onSlice[0].labelText));
        panel.printSelection()->setCurrentSliceSelected(true);
        panel.viewTransform()->fit(); // print the whole image, as the panel's crop follows its view

        testsupport::whenModal([](QWidget* w) { static_cast<QDialog*>(w)->accept(); }); // the page layout
        // The command hands back the preview it opened; without a parent widget, the unique_ptr is
        // what deletes it.
        std::unique_ptr<PrintPreviewDialog> preview(printcommand::run(nullptr, &panel));
        QVERIFY(preview);
        QCOMPARE(preview->pageCount(), 1);
        const QImage page = preview->renderPage(0);

        // The picture's square on the page: its left and right along the middle row, its top
        // down the middle column below the header line.
        const int midY = page.height() / 3;
        int left = 0, right = page.width() - 1, top = 30;
        while (left < page.width() && !dark(page, left, midY))
            ++left;
        while (right > 0 && !dark(page, right, midY))
            --right;
        while (top < page.height() && !dark(page, page.width() / 2, top))
            ++top;
        // Had a scan found nothing dark, left would be the page width and right 0, so this also
        // guards the scale computed next.
        QVERIFY(right - left > 500);
        // Page pixels per image pixel. Both edge columns belong to the picture, hence the + 1.
        const double scale = (right - left + 1) / double(panelroi::kSide);
        const auto toPage = [left, top, scale](QPointF p) { return QPointF(left + p.x() * scale, top + p.y() * scale); };
        // Half an image pixel, measured in page pixels, is the tolerance for where the drawing may
        // lie.
        const int reach = int(scale / 2);
        panelroi::verifyContour(page, toPage, reach, onSlice[0]);
        // A failed check inside the helper returns only from the helper, so the test has to stop
        // itself before it looks at the label.
        QVERIFY(!QTest::currentTestFailed());
        panelroi::verifyLabel(page, toPage, reach, onSlice[0]);
    }

    // Non-square pixels print square: a round disc of mid grey is as wide as tall on the page.
    void printsNonSquarePixelsSquare()
    {
        // 48 mm at 0.8 \ 0.6: 60 rows x 80 columns.
        const auto files = fixtures::writeSeries(dir.filePath(QStringLiteral("disc")),
                                                 fixtures::discPlan(fixtures::PixelShape::PixelSpacing, 0.8, 0.6, 48.0, 600))
                               .files;
        printlayout::Job job;
        job.instances = testsupport::archiveRows(files);
        QCOMPARE(job.instances.size(), 1);
        job.windowCenter = 500;
        job.windowWidth = 1000;
        const QImage page = printlayout::renderPage(job, 0);
        // The disc's value of 600 comes out near 0.6 × 255 = 153. The band around it leaves out
        // both the black surroundings and the white paper.
        const auto grey = [&page](int x, int y) {
            const int g = qGray(page.pixel(x, y));
            return g > 120 && g < 190;
        };
        double sx = 0, sy = 0;
        int n = 0;
        // Looks at every second pixel both ways and averages the positions of the grey ones, which
        // gives the middle of the disc without knowing the layout.
        for (int y = 0; y < page.height(); y += 2)
            for (int x = 0; x < page.width(); x += 2)
                if (grey(x, y)) {
                    sx += x;
                    sy += y;
                    ++n;
                }
        QVERIFY(n > 1000);
        const QPoint c(int(sx / n), int(sy / n));
        // The walks below start from this point and need it to lie on the disc.
        QVERIFY(grey(c.x(), c.y()));
        // Four walks from the centre stop at the first pixel that is not grey, giving the disc's
        // extent along one row and one column.
        int left = c.x(), right = c.x(), top = c.y(), bottom = c.y();
        while (grey(left - 1, c.y()))
            --left;
        while (grey(right + 1, c.y()))
            ++right;
        while (grey(c.x(), top - 1))
            --top;
        while (grey(c.x(), bottom + 1))
            ++bottom;
        // Square pixels would give 4 : 3; the disc's own pixel steps and the smoothing of two
        // scalings leave a few per cent.
        const double across = right - left, down = bottom - top;
        // A disc 400 wide may differ by 16 in height; drawn 80 × 60 without correction it would
        // differ by 100.
        QVERIFY2(across > 300 && std::abs(across - down) <= 0.04 * across,
                 qPrintable(QStringLiteral("%1 x %2").arg(across).arg(down)));
    }

    void pageLayoutDialog()
    {
        {
            // A series of 0 images is treated as one of 1, so that the ranges and the label keep
            // sensible values.
            PageLayoutDialog tiny(0, nullptr);
            const auto spins = tiny.findChildren<QSpinBox*>();
            // The spin boxes come in a fixed order that the rest of the test relies on: rows,
            // columns, the step and the total number of images.
            QCOMPARE(spins.size(), 4);
            // The step cannot go below 2 even when the series is shorter, so its range shrinks to
            // that one value.
            QCOMPARE(spins[2]->minimum(), 2);
            QCOMPARE(spins[2]->maximum(), 2);
            QCOMPARE(spins[3]->maximum(), 1);
            QCOMPARE(tiny.totalFramesValue(), 1);
            bool labelled = false;
            for (QLabel* l : tiny.findChildren<QLabel*>())
                labelled |= l->text() == QStringLiteral("-й снимок серии (всего в серии: 1)");
            QVERIFY(labelled);
            QVERIFY(!spins[2]->isEnabled() && !spins[3]->isEnabled());
        }
        PageLayoutDialog dialog(250, nullptr);
        QCOMPARE(dialog.everyNthValue(), 2);
        QCOMPARE(dialog.totalFramesValue(), 10);
        QCOMPARE(dialog.rows(), 1);
        QVERIFY(dialog.presetButton(0)->isChecked());
        // Preset 5 stands for 2 rows of 4 and must set both values and its own checked state.
        dialog.presetButton(5)->click();
        QCOMPARE(dialog.rows(), 2);
        QCOMPARE(dialog.columns(), 4);
        QVERIFY(dialog.presetButton(5)->isChecked());
        // Changing the rows by hand gives 3 × 4, which matches none of the nine presets, so no
        // button may stay checked.
        dialog.findChildren<QSpinBox*>()[0]->setValue(3);
        for (int id = 0; id < 9; ++id)
            QVERIFY(!dialog.presetButton(id)->isChecked());
        QCheckBox* autoGrid = dialog.findChild<QCheckBox*>();
        // The automatic grid locks the manual controls but keeps their values: 3 × 4 is back once
        // it is switched off.
        autoGrid->setChecked(true);
        QVERIFY(!dialog.findChildren<QSpinBox*>()[0]->isEnabled());
        QVERIFY(!dialog.presetButton(4)->isEnabled());
        autoGrid->setChecked(false);
        QVERIFY(dialog.presetButton(4)->isEnabled());
        QCOMPARE(dialog.rows(), 3);
        QCOMPARE(dialog.columns(), 4);
        testsupport::whenModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    }
};

QW_TEST_CLASS(TestPrint)
#include "tst_print.moc"
