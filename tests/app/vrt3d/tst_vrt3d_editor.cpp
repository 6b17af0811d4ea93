// The transfer-function editor driven as a user drives it.
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "vrt3d/TransferFunctionEditorDialog.h"
#include "vrt3d/TransferFunctionEditorWidget.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using render::TransferFunctionPreset;
using render::TransferFunctionStop;

namespace {

using Stops = QList<TransferFunctionStop>;

TransferFunctionStop stop(double value, QColor c, double opacity) { return {value, c, opacity}; }

QString describe(const Stops& stops)
{
    QStringList parts;
    for (const TransferFunctionStop& s : stops)
        parts << QStringLiteral("%1:%2:%3").arg(s.value).arg(s.color.name()).arg(s.opacity);
    return parts.join(QLatin1Char(' '));
}

} // namespace

class Vrt3DEditorTest : public QObject
{
    Q_OBJECT
private slots:
    void setPresetGivesStops_data();
    void setPresetGivesStops();
    void gesturesEditTheCurve();
    void dialogSavesUnderATrimmedNameWithoutBars();
};

void Vrt3DEditorTest::setPresetGivesStops_data()
{
    QTest::addColumn<Stops>("input");
    QTest::addColumn<double>("huMin");
    QTest::addColumn<double>("huMax");
    QTest::addColumn<Stops>("expected");
    const Stops defaults{stop(-100, Qt::black, 0), stop(500, Qt::white, 1)};
    QTest::newRow("no stop") << Stops{} << -100.0 << 500.0 << defaults;
    QTest::newRow("one stop") << Stops{stop(40, Qt::red, 0.5)} << -100.0 << 500.0 << defaults;
    QTest::newRow("ends moved onto the axis")
        << Stops{stop(0, Qt::red, 0.2), stop(100, Qt::green, 0.4), stop(2000, Qt::blue, 0.9)} << -100.0 << 500.0
        << Stops{stop(-100, Qt::red, 0.2), stop(100, Qt::green, 0.4), stop(500, Qt::blue, 0.9)};
    QTest::newRow("unsorted sorted, interior pulled inside")
        << Stops{stop(300, Qt::blue, 1), stop(-50, Qt::red, 0), stop(900, Qt::green, 0.5)} << -100.0 << 500.0
        << Stops{stop(-100, Qt::red, 0), stop(300, Qt::blue, 1), stop(500, Qt::green, 0.5)};
    QTest::newRow("right end at least 1 HU right of the left")
        << Stops{} << 10.0 << 5.0 << Stops{stop(10, Qt::black, 0), stop(11, Qt::white, 1)};
}

void Vrt3DEditorTest::setPresetGivesStops()
{
    QFETCH(Stops, input);
    QFETCH(double, huMin);
    QFETCH(double, huMax);
    QFETCH(Stops, expected);
    TransferFunctionEditorWidget editor;
    editor.resize(600, 300);
    TransferFunctionPreset preset;
    preset.stops = input;
    preset.masksOutsideAir = true;
    QSignalSpy drafts(&editor, &TransferFunctionEditorWidget::presetChangedDraft);
    editor.setPreset(preset, huMin, huMax);
    const TransferFunctionPreset out = editor.currentPreset();
    QVERIFY(out.masksOutsideAir);
    QVERIFY(out.name.isEmpty());
    QCOMPARE(out.stops.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QString why = describe(out.stops) + QStringLiteral(" vs ") + describe(expected);
        QVERIFY2(std::abs(out.stops[i].value - expected[i].value) < 1e-6, qPrintable(why));
        QVERIFY2(out.stops[i].color == expected[i].color, qPrintable(why));
        QVERIFY2(std::abs(out.stops[i].opacity - expected[i].opacity) < 1e-3, qPrintable(why));
    }
    // One draft per stop, from the rebuild that placed the handles.
    QCOMPARE(drafts.size(), expected.size());
}

void Vrt3DEditorTest::gesturesEditTheCurve()
{
    TransferFunctionEditorWidget editor;
    editor.resize(600, 300);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    TransferFunctionPreset preset;
    preset.stops = {stop(0, Qt::black, 0), stop(1000, Qt::white, 1)};
    editor.setPreset(preset, 0, 1000);
    QSignalSpy finals(&editor, &TransferFunctionEditorWidget::presetChangedFinal);
    QSignalSpy drafts(&editor, &TransferFunctionEditorWidget::presetChangedDraft);
    QWidget* viewport = editor.view()->viewport();
    const QRectF plot = editor.plotRect();
    const auto at = [&](double fx, double fy) {
        return editor.view()->mapFromScene(QPointF(plot.left() + fx * plot.width(), plot.bottom() - fy * plot.height()));
    };

    // Ctrl+click halfway between black and white: a mid-grey node there, three drafts.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, at(0.5, 0.5));
    QCOMPARE(finals.size(), 1);
    QCOMPARE(drafts.size(), 3);
    Stops stops = editor.currentPreset().stops;
    QCOMPARE(stops.size(), 3);
    QCOMPARE(stops[1].color, QColor(127, 127, 127));
    QVERIFY(std::abs(stops[1].value - 500) < 5);
    QVERIFY(std::abs(stops[1].opacity - 0.5) < 0.02);

    // A Ctrl+click right beside a node, or outside the plot, adds nothing.
    const QPoint mid = editor.view()->mapFromScene(editor.stopToScenePos(stops[1]));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, mid + QPoint(0, 30));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, QPoint(2, 2));
    QCOMPARE(editor.currentPreset().stops.size(), 3);
    QCOMPARE(finals.size(), 1);

    // An end node follows the mouse only up and down; an interior node stops 1 HU short of its
    // neighbour; every release gives a final, moved or not.
    const QPoint left = editor.view()->mapFromScene(editor.stopToScenePos(stops[0]));
    QTest::mousePress(viewport, Qt::LeftButton, {}, left);
    QTest::mouseMove(viewport, at(0.3, 0.8));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at(0.3, 0.8));
    stops = editor.currentPreset().stops;
    QCOMPARE(stops[0].value, 0.0);
    QVERIFY(std::abs(stops[0].opacity - 0.8) < 0.02);
    QCOMPARE(finals.size(), 2);
    QTest::mousePress(viewport, Qt::LeftButton, {}, mid);
    QTest::mouseMove(viewport, at(1.2, -0.5));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at(1.2, -0.5));
    stops = editor.currentPreset().stops;
    QCOMPARE(stops[1].value, 999.0);
    QCOMPARE(stops[1].opacity, 0.0);
    QCOMPARE(finals.size(), 3);

    // Ctrl+click on an end node deletes nothing; on the interior node it goes (from the event
    // loop, since the rebuild destroys the pressed handle).
    const QPoint right = editor.view()->mapFromScene(editor.stopToScenePos(stops[2]));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, right);
    QTest::qWait(20);
    QCOMPARE(editor.currentPreset().stops.size(), 3);
    const QPoint inner = editor.view()->mapFromScene(editor.stopToScenePos(stops[1]));
    drafts.clear();
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, inner);
    QTRY_COMPARE(editor.currentPreset().stops.size(), 2);
    QCOMPARE(drafts.size(), 2);
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, right);
    QTest::qWait(20);
    QCOMPARE(editor.currentPreset().stops.size(), 2);
}

void Vrt3DEditorTest::dialogSavesUnderATrimmedNameWithoutBars()
{
    TransferFunctionPreset preset;
    preset.stops = {stop(0, Qt::black, 0), stop(100, Qt::white, 1)};
    auto* dialog = new TransferFunctionEditorDialog(preset, 0, 100, QStringLiteral("Мой"), nullptr);
    dialog->show();
    QSignalSpy saved(dialog, &TransferFunctionEditorDialog::saveAsPresetRequested);
    QPushButton* save = nullptr;
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Сохранить как пресет"))
            save = b;
    QVERIFY(save);
    const struct {
        QString typed;
        QString name;
    } rows[] = {{QStringLiteral("  Кости мои  "), QStringLiteral("Кости мои")},
                {QStringLiteral("   "), QStringLiteral("Без имени")},
                {QStringLiteral("a|b"), QStringLiteral("ab")}};
    for (const auto& row : rows) {
        dialog->nameEdit()->clear();
        testsupport::typeText(dialog->nameEdit(), row.typed);
        save->click();
        QCOMPARE(saved.last().first().value<TransferFunctionPreset>().name, row.name);
    }
    QCOMPARE(saved.size(), 3);
    dialog->close();
}

QW_TEST_CLASS(Vrt3DEditorTest)
#include "tst_vrt3d_editor.moc"
