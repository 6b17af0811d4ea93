// The CTA subtraction window on fixture pairs: the labels shown as plain text, the 3D window
// opened on the difference with the right title, the builder's text in the warning, and a
// window closed during its build.

#include "ContrastStudyFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "analysis/ContrastLaunch.h"
#include "analysis/CtaSubtractionWindow.h"
#include "render/VolumeCache.h"
#include "vrt3d/Vrt3DWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

Vrt3DWindow* openVolumeWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* v = qobject_cast<Vrt3DWindow*>(w); v && !v->testAttribute(Qt::WA_WState_Hidden))
            return v;
    return nullptr;
}

QMessageBox* openWarning()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

void closeTopLevels()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<Vrt3DWindow*>(w) || qobject_cast<QMessageBox*>(w))
            w->deleteLater();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A native run and a contrast run that differs by +300 HU in a tube along z.
analysis::SubtractionResult tubePair(contraststudy::Study& study, const QString& nativeText, const QString& contrastText,
                                   bool timed)
{
    const auto tube = [](int x, int y) { return (x - 8) * (x - 8) + (y - 8) * (y - 8) <= 9; };
    const QString native = study.addSeries(1, nativeText, 16, 8, [](int x, int, int) { return 40 + x; },
                                           timed ? 36000.0 : -1.0);
    study.addSeries(2, contrastText, 16, 8, [tube](int x, int y, int) { return 40 + x + (tube(x, y) ? 300 : 0); },
                    timed ? 36100.0 : -1.0);
    return analysis::SubtractionSeriesFinder::findPair(&study.database, study.studyUid, native);
}

} // namespace

class CtaWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testsupport::initTestEnvironment(); }
    void init() { render::VolumeCache::clearForTesting(); }
    void cleanup() { closeTopLevels(); }

    void opensTheVolumeWindow_data()
    {
        QTest::addColumn<bool>("timed");
        QTest::addColumn<QString>("title");
        QTest::newRow("known order") << true << "Субтракция КТ-ангиографии — B <img src=x> минус A";
        QTest::newRow("guessed order")
            << false << "Субтракция КТ-ангиографии — B <img src=x> минус A (порядок фаз определён приблизительно)";
    }
    void opensTheVolumeWindow()
    {
        QFETCH(bool, timed);
        QFETCH(QString, title);
        contraststudy::Study study;
        const analysis::SubtractionResult pair = tubePair(study, "A", "B <img src=x>", timed);
        QVERIFY2(pair.error.isEmpty(), qPrintable(pair.error));
        QCOMPARE(pair.orderApproximate, !timed);
        QWidget viewer;
        launch::Factories factories;
        contrastwindows::registerFactories(factories);
        QPointer<QWidget> w = factories.ctaSubtraction(pair, &viewer);
        QVERIFY(qobject_cast<CtaSubtractionWindow*>(w.data()));
        QCOMPARE(w->windowTitle(), QStringLiteral("Субтракция КТ-ангиографии"));
        // The pair is proposed, the user starts it.
        auto* cta = static_cast<CtaSubtractionWindow*>(w.data());
        QCOMPARE(cta->nativeBox()->currentText(), QStringLiteral("A (срезов: 8)"));
        QCOMPARE(cta->contrastBox()->currentText(), QStringLiteral("B <img src=x> (срезов: 8)"));
        QVERIFY(!cta->progressLabel());
        w->show();
        contraststudy::shoot(w, QStringLiteral("cta_choice_%1").arg(timed));
        cta->startButton()->click();
        QTRY_VERIFY(cta->progressLabel());
        auto* label = cta->progressLabel();
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QStringLiteral("Строится объём субтракции…\n(B <img src=x>) минус (A)"));
        contraststudy::shoot(w, "cta_progress");
        QTRY_VERIFY_WITH_TIMEOUT(openVolumeWindow(), 30000);
        Vrt3DWindow* view = openVolumeWindow();
        QCOMPARE(view->windowTitle(), QStringLiteral("3D VRT — ") + title);
        QCOMPARE(view->parentWidget(), &viewer);
        QCOMPARE(view->preset().name, QStringLiteral("Сосуды (контраст)"));
        QTest::qWait(qEnvironmentVariableIsSet("QW_SHOTS_DIR") ? 4000 : 0);
        contraststudy::shoot(view, QStringLiteral("cta_3d_%1").arg(timed));
        QTRY_VERIFY(w.isNull()); // the progress window closed itself
    }

    // Native on another grid (0.7 × 0.9 mm, 3 mm slices, shifted), arterial and venous on one
    // grid, the arterial series active: the native run is proposed, no warning; choosing the
    // two contrast phases warns; the same series twice cannot start; the chosen pair is built
    // with the native run resampled, the 3D window titled by the choice.
    void choosingTheSeries()
    {
        contraststudy::Study study;
        const auto tube = [](int x, int y) { return (x - 8) * (x - 8) + (y - 8) * (y - 8) <= 9; };
        study.addSeries(1, "Abdomen native", 20, 5, [](int, int, int) { return 40; }, 36000.0, -2.0,
                        [](fixtures::SeriesPlan& p) {
                            p.columnSpacing = 0.7;
                            p.rowSpacing = 0.9;
                            p.sliceSpacing = p.sliceThickness = 3.0;
                            p.origin = {-1.0, -2.0, -2.0};
                        });
        const QString arterial = study.addSeries(2, "Abdomen arterial", 16, 8,
                                                 [tube](int x, int y, int) { return tube(x, y) ? 340 : 40; }, 36040.0);
        study.addSeries(3, "Abdomen venous", 16, 8, [](int, int, int) { return 140; }, 36080.0);
        const analysis::SubtractionResult found =
            analysis::SubtractionSeriesFinder::findPair(&study.database, study.studyUid, arterial);
        QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
        QWidget viewer;
        QPointer<CtaSubtractionWindow> w = new CtaSubtractionWindow(found, &viewer);
        w->show();
        QCOMPARE(w->nativeBox()->count(), 3);
        QCOMPARE(w->nativeBox()->currentText(), QStringLiteral("Abdomen native (срезов: 5)"));
        QCOMPARE(w->contrastBox()->currentText(), QStringLiteral("Abdomen arterial (срезов: 8)"));
        QVERIFY(w->warningLabel()->isHidden());
        QVERIFY(w->startButton()->isEnabled());

        w->nativeBox()->setCurrentIndex(1);
        w->contrastBox()->setCurrentIndex(2);
        QVERIFY(w->warningLabel()->isVisible());
        QVERIFY(w->warningLabel()->text().startsWith(QStringLiteral("Ни одна из выбранных серий не похожа на нативную")));
        QCoreApplication::processEvents(); // the layout makes room for the warning
        contraststudy::shoot(w, "cta_choice_warning");
        w->contrastBox()->setCurrentIndex(1);
        QVERIFY(!w->startButton()->isEnabled());

        w->nativeBox()->setCurrentIndex(0);
        w->contrastBox()->setCurrentIndex(2);
        QVERIFY(w->warningLabel()->isHidden());
        w->startButton()->click();
        QTRY_VERIFY(w->progressLabel());
        QCOMPARE(w->progressLabel()->text(),
                 QStringLiteral("Строится объём субтракции…\n(Abdomen venous) минус (Abdomen native)"));
        QTRY_VERIFY_WITH_TIMEOUT(openVolumeWindow(), 30000);
        QCOMPARE(openVolumeWindow()->windowTitle(),
                 QStringLiteral("3D VRT — Субтракция КТ-ангиографии — Abdomen venous минус Abdomen native"));
        QTRY_VERIFY(w.isNull());
    }

    // "Отмена" closes the window and builds nothing.
    void cancelBuildsNothing()
    {
        contraststudy::Study study;
        const analysis::SubtractionResult pair = tubePair(study, "A", "B", true);
        QPointer<CtaSubtractionWindow> w = new CtaSubtractionWindow(pair, nullptr);
        w->show();
        QPushButton* cancel = nullptr;
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Отмена"))
                cancel = b;
        QVERIFY(cancel);
        cancel->click();
        QTRY_VERIFY(w.isNull());
        QVERIFY(!openVolumeWindow());
    }

    void failureShowsTheBuildersText()
    {
        contraststudy::Study study;
        const QString five = study.addSeries(1, "A", 8, 5, [](int, int, int) { return 0; });
        const QString six = study.addSeries(2, "B", 8, 6, [](int, int, int) { return 0; });
        // Without positions the slices cannot be placed: the counts must agree.
        const auto unplaced = [](QList<db::InstanceRow> rows) {
            for (db::InstanceRow& r : rows)
                r.hasSpatialInfo = false;
            return rows;
        };
        analysis::SubtractionResult pair;
        pair.preContrast = unplaced(study.rows(five));
        pair.postContrast = unplaced(study.rows(six));
        pair.preLabel = "A";
        pair.postLabel = "B";
        QWidget viewer;
        QPointer<CtaSubtractionWindow> w = new CtaSubtractionWindow(pair, &viewer);
        w->show();
        QTRY_VERIFY_WITH_TIMEOUT(openWarning(), 30000);
        QMessageBox* box = openWarning();
        contraststudy::shoot(box, "cta_warning");
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->windowTitle(), QStringLiteral("Субтракция КТ-ангиографии"));
        QCOMPARE(box->text(), QStringLiteral("Не удалось построить разностный объём:\nРазмеры объёмов не совпадают "
                                             "(8x8x5 против 8x8x6) — субтракция невозможна"));
        QTRY_VERIFY(w.isNull());
        QVERIFY(!openVolumeWindow());
    }

    // Closed at once: the build runs to its end, nothing opens, the thread and worker go (the
    // sanitizer build fails on a leaked one).
    void closedDuringTheBuild()
    {
        contraststudy::Study study;
        analysis::SubtractionResult pair = tubePair(study, "A", "B", true);
        pair.candidates.clear(); // straight to the build
        QPointer<CtaSubtractionWindow> w = new CtaSubtractionWindow(pair, nullptr);
        w->show();
        w->close();
        QTRY_VERIFY(w.isNull());
        QTest::qWait(1500);
        QVERIFY(!openVolumeWindow());
        QVERIFY(!openWarning());
    }
};

QW_TEST_CLASS(CtaWindowTest)
#include "tst_cta_window.moc"
