#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "viewer/LiverScheme.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/ViewerMarkers.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsSimpleTextItem>
#include <QStatusBar>
#include <QTest>

#include <cmath>
#include <memory>

using viewertest::Archive;

namespace {

using viewertest::actionByText;

// Axial slices k at z = k; sagittal slices k through x = 20 - k, pixel (x, y) at (20 - k, x, 15 - y):
// 1 mm voxels, pinned, since the marks below are counted in millimetres and pixels alike.
fixtures::SeriesPlan cubic(fixtures::SeriesPlan plan)
{
    plan.rowSpacing = plan.columnSpacing = plan.sliceSpacing = plan.sliceThickness = 1.0;
    return plan;
}

struct Study {
    Archive archive;
    QString study = fixtures::newUid();
    QString axial;
    QString sagittal;
    std::unique_ptr<ViewerWindow> w;

    explicit Study(const QList<double>& tilts = {})
    {
        axial = archive.add(cubic(viewertest::axialPlan(study, 40, QStringLiteral("Axial"))));
        fixtures::SeriesPlan s = cubic(viewertest::sagittalPlan(study, 21));
        s.origin = {20, 0, 15};
        s.seriesNumber = 2;
        sagittal = archive.add(s);
        QStringList tilted;
        for (double degrees : tilts) {
            fixtures::SeriesPlan t = cubic(viewertest::axialPlan(study, 24, QStringLiteral("Tilt %1").arg(degrees)));
            const double a = degrees * M_PI / 180.0;
            t.rowDir = {std::cos(a), 0, std::sin(a)};
            t.seriesNumber = 3 + int(tilted.size());
            tilted << archive.add(t);
        }
        w = std::make_unique<ViewerWindow>(&archive.database, study, axial);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        QVERIFY(viewertest::opened(*w));
        w->setGridLayout(2, 2);
        w->setActiveViewport(1);
        w->loadSeriesByUid(sagittal);
        for (int i = 0; i < tilted.size(); ++i) {
            w->setActiveViewport(2 + i);
            w->loadSeriesByUid(tilted[i]);
        }
        w->setActiveViewport(0);
    }
    QString status() const { return w->statusBar()->currentMessage(); }
};

// The vertebra labels a panel draws, as "name (x, y)".
QStringList vertebrae(const ImageViewportWidget* panel)
{
    QStringList out;
    const QList<QGraphicsItem*>& items = panel->overlays()->markers()->vertebraItems();
    for (int i = 0; i + 1 < items.size(); i += 2) {
        const auto* text = static_cast<QGraphicsSimpleTextItem*>(items[i + 1]);
        out << QStringLiteral("%1 (%2, %3)").arg(text->text()).arg(items[i]->pos().x()).arg(items[i]->pos().y());
    }
    return out;
}

struct Scheme {
    QList<QLineF> lines;
    QStringList labels;
    int points = 0;
};

Scheme schemeOf(const ImageViewportWidget* panel)
{
    Scheme s;
    for (QGraphicsItem* item : panel->overlays()->markers()->schemeItems()) {
        if (auto* line = dynamic_cast<QGraphicsLineItem*>(item))
            s.lines << line->line();
        else if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item))
            s.labels << text->text();
        else
            ++s.points;
    }
    return s;
}

} // namespace

class TestAnatomicalMarking : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // Placing, naming, moving and removing labels, and where they are shown.
    void vertebraLabels()
    {
        Study f;
        ViewerWindow& w = *f.w;
        ImageViewportWidget* axial = w.panel(0);
        ImageViewportWidget* sagittal = w.panel(1);

        // The tool's start dialog: cancelled, nothing changes; accepted with the defaults, C1 down.
        testsupport::whenModal([](QWidget* d) { qobject_cast<QDialog*>(d)->reject(); });
        w.toolAction(21)->trigger();
        QCOMPARE(int(axial->measurementController()->mode()), 21);
        testsupport::whenModal([](QWidget* d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Метки позвонков"));
            const QList<QComboBox*> boxes = d->findChildren<QComboBox*>();
            QCOMPARE(boxes.size(), 2);
            QCOMPARE(boxes[0]->count(), 25);
            QCOMPARE(boxes[0]->itemText(7), QStringLiteral("Th1"));
            QCOMPARE(boxes[0]->itemText(24), QStringLiteral("S1"));
            QCOMPARE(boxes[0]->currentText(), QStringLiteral("C1"));
            QCOMPARE(boxes[1]->currentText(), QStringLiteral("Вниз (к крестцу)"));
            qobject_cast<QDialog*>(d)->accept();
        });
        w.toolAction(21)->trigger();
        QCOMPARE(f.status(), QStringLiteral("Кликните по телу позвонка C1, затем по следующим по порядку."));

        // Three bodies on three slices.
        const struct {
            int slice;
            QString message;
        } clicks[] = {{0, "Поставлена метка C1. Следующая: C2."},
                      {15, "Поставлена метка C2. Следующая: C3."},
                      {30, "Поставлена метка C3. Следующая: C4."}};
        for (const auto& c : clicks) {
            axial->showSlice(c.slice);
            emit axial->picking()->vertebraLabelClicked(QPointF(5, 5));
            QCOMPARE(f.status(), c.message);
        }
        QCOMPARE(w.marking()->nextVertebraLabelIndex(), 3);

        // Shown within 12 mm of a panel's plane, and following the slice.
        QCOMPARE(vertebrae(axial), (QStringList{"C3 (5, 5)"}));
        axial->showSlice(8);
        QCOMPARE(vertebrae(axial), (QStringList{"C1 (5, 5)", "C2 (5, 5)"}));
        axial->showSlice(22);
        QCOMPARE(vertebrae(axial), (QStringList{"C2 (5, 5)", "C3 (5, 5)"}));
        sagittal->showSlice(15); // x = 5: all three, at their heights
        QCOMPARE(vertebrae(sagittal), (QStringList{"C1 (5, 15)", "C2 (5, 0)", "C3 (5, -15)"}));
        sagittal->showSlice(0); // x = 20: 15 mm away
        QCOMPARE(vertebrae(sagittal), QStringList());
        // Going to a patient point moves every panel to its nearest slice, and the labels follow.
        w.marking()->showPatientPoint(QVector3D(5, 5, 17));
        QCOMPARE(axial->currentSliceIndex(), 17);
        QCOMPARE(sagittal->currentSliceIndex(), 15);
        QCOMPARE(vertebrae(axial), (QStringList{"C2 (5, 5)"}));
        QCOMPARE(vertebrae(sagittal).size(), 3);

        // A click near a shown label removes it; the sequence does not move.
        axial->showSlice(30); // C2 lies 15 mm away: only C3 is near
        emit axial->picking()->vertebraLabelClicked(QPointF(5 + 9, 5 + 9));
        QCOMPARE(f.status(), QStringLiteral("Метка C3 удалена."));
        QCOMPARE(w.marking()->nextVertebraLabelIndex(), 3);
        // Renaming by placing again: C1 from the start moves to the new place.
        testsupport::whenModal([](QWidget* d) {
            d->findChildren<QComboBox*>()[0]->setCurrentIndex(0);
            qobject_cast<QDialog*>(d)->accept();
        });
        w.toolAction(21)->trigger();
        emit axial->picking()->vertebraLabelClicked(QPointF(12, 3));
        QCOMPARE(vertebrae(axial), (QStringList{"C1 (12, 3)"}));
        QCOMPARE(w.marking()->placedVertebraLabels().size(), 2);

        // Clearing keeps the sequence: C2 is due next.
        actionByText(&w, QStringLiteral("Удалить все метки позвонков"))->trigger();
        QCOMPARE(vertebrae(axial), QStringList());
        emit axial->picking()->vertebraLabelClicked(QPointF(3, 3));
        QCOMPARE(w.marking()->placedVertebraLabels().first().name, QStringLiteral("C2"));
    }

    // Both ends of the sequence, upwards and downwards.
    void vertebraSequenceEnds()
    {
        Study f;
        ViewerWindow& w = *f.w;
        ImageViewportWidget* axial = w.panel(0);
        const struct {
            int first;
            int order;
            QString placed;
        } ends[] = {{24, 0, "Поставлена метка S1 — это последняя по порядку."},
                    {0, 1, "Поставлена метка C1 — это последняя по порядку."}};
        for (const auto& e : ends) {
            testsupport::whenModal([e](QWidget* d) {
                d->findChildren<QComboBox*>()[0]->setCurrentIndex(e.first);
                d->findChildren<QComboBox*>()[1]->setCurrentIndex(e.order);
                qobject_cast<QDialog*>(d)->accept();
            });
            w.toolAction(21)->trigger();
            axial->showSlice(e.first == 0 ? 3 : 18);
            emit axial->picking()->vertebraLabelClicked(QPointF(1, 1));
            QCOMPARE(f.status(), e.placed);
            emit axial->picking()->vertebraLabelClicked(QPointF(15, 15));
            QCOMPARE(f.status(), QStringLiteral("Все метки по порядку уже расставлены — выберите инструмент заново, "
                                                "чтобы начать с другого позвонка."));
        }
        QCOMPARE(w.marking()->placedVertebraLabels().size(), 2);
    }

    // The scheme's five clicks with their prompts, the overlay on axial planes only, the portal
    // level deciding the labels, and removal from the menu.
    void liverScheme()
    {
        Study f({30, 35});
        ViewerWindow& w = *f.w;
        ImageViewportWidget* axial = w.panel(0);
        QAction* item = actionByText(&w, QStringLiteral("Сегменты печени (схема по Куино)"));
        QVERIFY(item && item->isEnabled());
        item->trigger();
        QCOMPARE(w.marking()->liverSchemeStepValue(), 0);
        QCOMPARE(f.status(), QString::fromUtf8(liverSchemePrompts[0]));
        for (int i = 0; i < 9; ++i)
            QCOMPARE(int(w.panel(i)->measurementController()->mode()), 23);
        QVERIFY(w.toolAction(3)->isChecked()); // the tool menu's tick stays

        emit w.panel(1)->picking()->schemePointClicked(QPointF(8, 8));
        QCOMPARE(f.status(), QStringLiteral("Сегменты печени: опорные точки ставятся на АКСИАЛЬНОМ срезе — откройте "
                                            "аксиальную серию или реконструкцию AX в панели."));
        QCOMPARE(w.marking()->liverSchemeStepValue(), 0);

        axial->showSlice(10);
        const QPointF clicks[] = {{8, 8}, {2, 4}, {8, 2}, {14, 4}};
        for (int i = 0; i < 4; ++i) {
            emit axial->picking()->schemePointClicked(clicks[i]);
            QCOMPARE(f.status(), QString::fromUtf8(liverSchemePrompts[i + 1]));
            QCOMPARE(schemeOf(axial).points, i + 1);
        }
        // Scrolling to the portal level keeps the prompt in view.
        axial->showSlice(5);
        QCOMPARE(f.status(), QString::fromUtf8(liverSchemePrompts[4]));
        Scheme s = schemeOf(axial);
        QCOMPARE(s.labels, (QStringList{"7/6", "8/5", "4a/4b", "2/3", "1"}));
        QCOMPARE(s.lines.size(), 3);
        // The right vein's ray ends on the image's left border.
        QCOMPARE(s.lines[0].p1(), QPointF(8, 8));
        QVERIFY(std::abs(s.lines[0].p2().x()) < 1e-6 && std::abs(s.lines[0].p2().y() - 8.0 / 3.0) < 1e-6);
        QCOMPARE(schemeOf(w.panel(1)).labels, QStringList()); // sagittal
        QCOMPARE(schemeOf(w.panel(2)).labels.size(), 5);      // tilted 30°
        QCOMPARE(schemeOf(w.panel(3)).labels, QStringList());  // tilted 35°

        emit axial->picking()->schemePointClicked(QPointF(8, 10));
        QCOMPARE(f.status(), QStringLiteral("Схема сегментов печени готова — видна на всех аксиальных срезах."));
        QCOMPARE(w.marking()->liverSchemeStepValue(), -1);
        QVERIFY(w.toolAction(0)->isChecked());
        QCOMPARE(schemeOf(axial).points, 4);
        QCOMPARE(schemeOf(axial).labels, (QStringList{"7", "8", "4a", "2", "1"})); // at the bifurcation
        axial->showSlice(4);
        QCOMPARE(schemeOf(axial).labels, (QStringList{"6", "5", "4b", "3", "1"}));
        axial->showSlice(20);
        QCOMPARE(schemeOf(axial).labels, (QStringList{"7", "8", "4a", "2", "1"}));

        w.windowFunctions()->refreshFunctionChecks();
        QVERIFY(item->isChecked());
        item->trigger();
        QVERIFY(!w.marking()->liverSchemeActive());
        QVERIFY(!item->isChecked());
        QCOMPARE(schemeOf(axial).points, 0);
        QCOMPARE(schemeOf(axial).labels, QStringList());

        // Placement abandoned by choosing another tool: the points placed stay on screen and the
        // prompt no longer comes back while scrolling.
        item->trigger();
        emit axial->picking()->schemePointClicked(QPointF(8, 8));
        w.toolAction(0)->trigger();
        axial->showSlice(7);
        QVERIFY(f.status() != QString::fromUtf8(liverSchemePrompts[1]));
        QCOMPARE(schemeOf(axial).points, 1);
        QVERIFY(w.marking()->liverSchemeActive());
    }

    // Without the MS-lesions dialog the MS entries stay disabled and draw nothing; a series
    // without geometry refuses every marking click with its own message.
    void msEntriesAndSeriesWithoutGeometry()
    {
        Archive archive;
        const QString study = fixtures::newUid();
        fixtures::SeriesPlan plan = viewertest::axialPlan(study, 3, QStringLiteral("Flat"));
        plan.writeGeometry = false;
        const QString flat = archive.add(plan);
        ViewerWindow w(&archive.database, study, flat);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        QVERIFY(!w.toolAction(22)->isEnabled());
        QVERIFY(!actionByText(&w, QStringLiteral("Очаги рассеянного склероза"))->isEnabled());

        emit w.panel(0)->picking()->vertebraLabelClicked(QPointF(3, 3));
        QCOMPARE(w.statusBar()->currentMessage(),
                 QStringLiteral("Метки позвонков: у этой серии нет пространственных координат "
                                "(ImagePositionPatient/ImageOrientationPatient)."));
        QVERIFY(w.marking()->placedVertebraLabels().isEmpty());
        emit w.panel(0)->msLesionDrawn(QPointF(1, 1), QPointF(5, 5));
        QCOMPARE(w.statusBar()->currentMessage(),
                 QStringLiteral("Очаги РС: у этой серии нет пространственных координат "
                                "(ImagePositionPatient/ImageOrientationPatient)."));
        w.marking()->toggleLiverScheme();
        emit w.panel(0)->picking()->schemePointClicked(QPointF(3, 3));
        QCOMPARE(w.statusBar()->currentMessage(),
                 QStringLiteral("Сегменты печени: у этой серии нет пространственных координат "
                                "(ImagePositionPatient/ImageOrientationPatient)."));
        QCOMPARE(w.marking()->liverSchemeStepValue(), 0);
    }
};

QW_TEST_CLASS(TestAnatomicalMarking)
#include "tst_anatomical_marking.moc"
