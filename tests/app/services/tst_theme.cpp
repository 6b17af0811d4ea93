/*
 * Tests the application's look at three levels: the stored scales and dark preference, the sizes
 * derived from them, and pixels grabbed from real widgets. Themes are applied to the one shared
 * QApplication, so the style sheet, palette and font left by one test are what the next one starts
 * from; tests that look at widgets therefore apply the theme they need first. Stored settings, by
 * contrast, are cleared before each test and data row. Scales out of range or not numeric may sit
 * in the settings but read back as 1.
 */
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "services/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QListWidget>
#include <QMenu>
#include <QSettings>
#include <QStyleFactory>
#include <QTest>
#include <memory>

using namespace testsupport;

class TestTheme : public QObject {
    Q_OBJECT

private slots:
    void init() { clearSettings(); }

    // The style sheet belongs to the application rather than to a widget, so it outlives the tests
    // unless it is dropped here.
    void cleanupTestCase()
    {
        clearSettings();
        qApp->setStyleSheet(QString());
    }

    // An empty expected value means the variable must stay unset. Factors from 0.5 to 3.0, both
    // ends included, are written with two decimals, so 0.5 becomes "0.50"; a factor of 1 needs no
    // variable.
    void interfaceScaleEnvironment_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QByteArray>("preset");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("unset") << QVariant() << QByteArray() << QByteArray();
        QTest::newRow("0.4 below range") << QVariant(0.4) << QByteArray() << QByteArray();
        QTest::newRow("0.5") << QVariant(0.5) << QByteArray() << QByteArray("0.50");
        QTest::newRow("1.0") << QVariant(1.0) << QByteArray() << QByteArray();
        // 1.005 is 0.005 away from 1, inside the tolerance of 0.01, so it counts as no scaling.
        QTest::newRow("1.005 within 0.01 of 1") << QVariant(1.005) << QByteArray() << QByteArray();
        QTest::newRow("1.25") << QVariant(1.25) << QByteArray() << QByteArray("1.25");
        QTest::newRow("3.0") << QVariant(3.0) << QByteArray() << QByteArray("3.00");
        QTest::newRow("3.5 above range") << QVariant(3.5) << QByteArray() << QByteArray();
        QTest::newRow("text abc") << QVariant(QStringLiteral("abc")) << QByteArray() << QByteArray();
        QTest::newRow("50") << QVariant(50) << QByteArray() << QByteArray();
        // The preset "1.7" must survive as it is, neither replaced by the stored 2.0 nor rewritten
        // as "1.70".
        QTest::newRow("environment wins") << QVariant(2.0) << QByteArray("1.7") << QByteArray("1.7");
    }

    void interfaceScaleEnvironment()
    {
        QFETCH(QVariant, stored);
        QFETCH(QByteArray, preset);
        QFETCH(QByteArray, expected);
        // The environment is shared by the whole process, so the value found here is put back
        // further down.
        const QByteArray saved = qgetenv("QT_SCALE_FACTOR");
        if (stored.isValid())
            QSettings().setValue(QStringLiteral("ui/interfaceScale"), stored);
        if (preset.isEmpty())
            qunsetenv("QT_SCALE_FACTOR");
        else
            qputenv("QT_SCALE_FACTOR", preset);

        theme::applyInterfaceScaleEnvironment();
        // The result is copied and the environment restored before the first QCOMPARE, because a
        // failing QCOMPARE returns at once and would leave the changed variable to later tests.
        const QByteArray got = qgetenv("QT_SCALE_FACTOR");
        // qgetenv returns an empty array for an unset variable and for an empty one alike; this
        // flag tells them apart.
        const bool isSet = qEnvironmentVariableIsSet("QT_SCALE_FACTOR");
        if (saved.isEmpty())
            qunsetenv("QT_SCALE_FACTOR");
        else
            qputenv("QT_SCALE_FACTOR", saved);
        QCOMPARE(got, expected);
        QCOMPARE(isSet, !expected.isEmpty());
    }

    // Out-of-range and non-numeric scales read as 1 everywhere; valid ones survive.
    void scalesUnderTheRangeRule_data()
    {
        QTest::addColumn<QVariant>("iconScale");
        QTest::addColumn<int>("toolbar");
        QTest::addColumn<int>("menuIcon");
        // At scale 1 a toolbar icon is 40 pixels and a menu icon 28. Scale 1.5 gives 60 and 42,
        // while 4 is out of range and falls back to 40 and 28.
        QTest::newRow("none") << QVariant() << 40 << 28;
        QTest::newRow("0.5") << QVariant(0.5) << 20 << 14;
        QTest::newRow("1.5") << QVariant(1.5) << 60 << 42;
        QTest::newRow("3") << QVariant(3.0) << 120 << 84;
        QTest::newRow("4") << QVariant(4.0) << 40 << 28;
        QTest::newRow("abc") << QVariant(QStringLiteral("abc")) << 40 << 28;
        QTest::newRow("50") << QVariant(50) << 40 << 28;
    }

    void scalesUnderTheRangeRule()
    {
        QFETCH(QVariant, iconScale);
        QFETCH(int, toolbar);
        QFETCH(int, menuIcon);
        if (iconScale.isValid())
            QSettings().setValue(QStringLiteral("ui/iconScale"), iconScale);
        QCOMPARE(theme::toolbarIconSize(), toolbar);
        // The setting must be stored before the theme is applied, so that the menu metric read
        // below reflects this row's scale.
        theme::apply(*qApp, true);
        QMenu menu;
        QCOMPARE(qApp->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &menu), menuIcon);
        // The style decides by the widget it is asked about: a menu gets the scaled size, while a
        // list keeps Fusion's own size whatever the icon scale is.
        QListWidget notAMenu;
        QCOMPARE(qApp->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &notAMenu),
                 fusionSmallIcon());
    }

    void setScalesStoresUnchecked()
    {
        // The arguments are interface, font and icon scale in that order. The font scale 4.0 is
        // out of range yet is written as given; it turns into 1.0 when read through fontScale().
        theme::setScales(1.5, 4.0, 0.75);
        QCOMPARE(QSettings().value(QStringLiteral("ui/fontScale")).toDouble(), 4.0);
        QCOMPARE(theme::interfaceScale(), 1.5);
        QCOMPARE(theme::fontScale(), 1.0);
        QCOMPARE(theme::iconScale(), 0.75);
    }

    // A dialog's standard buttons speak the interface's language.
    void standardButtonsInRussian()
    {
        // The translation has to be in place before the box is built, as the buttons get their
        // texts when they are created.
        QVERIFY(theme::useRussianQtTexts());
        QDialogButtonBox box(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Save)->text(), QStringLiteral("Сохранить"));
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    }

    void darkPreferenceRoundTrip()
    {
        // With nothing stored, dark is the default.
        QVERIFY(theme::isDarkPreferred());
        theme::setDarkPreferred(false);
        QVERIFY(!theme::isDarkPreferred());
        // Ini-backed settings hand a boolean back as text, so the string "true" has to count as
        // dark too.
        QSettings().setValue(QStringLiteral("theme/dark"), QStringLiteral("true"));
        QVERIFY(theme::isDarkPreferred());
    }

    // Sampled colours of real widgets under each theme: the window background from the palette,
    // the list background from the theme's style sheet.
    void palettesReachWidgets_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("list");
        QTest::newRow("dark") << true << QColor(45, 45, 48) << QColor(0x1e, 0x1e, 0x20);
        QTest::newRow("light") << false << QColor(240, 240, 242) << QColor(255, 255, 255);
    }

    void palettesReachWidgets()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, window);
        QFETCH(QColor, list);
        // Applying the opposite theme first makes this a real switch, so colours that fail to
        // change show up whatever theme an earlier test left.
        theme::apply(*qApp, !dark);
        theme::apply(*qApp, dark);
        QWidget plain;
        plain.setAutoFillBackground(true);
        plain.resize(40, 40);
        QListWidget listWidget;
        listWidget.resize(80, 80);
        QString why;
        // The sampled points are the widget centres, away from frames, and the list is empty, so
        // nothing but background lies there. A difference of 1 per colour channel is accepted.
        QVERIFY2(pixelsMatch(grabImage(&plain), {{QPoint(20, 20), window}}, 1, &why), qPrintable(why));
        QVERIFY2(pixelsMatch(grabImage(&listWidget), {{QPoint(40, 40), list}}, 1, &why), qPrintable(why));
        // Disabled and active text are separate palette groups, so setting one does not show that
        // the other followed.
        QCOMPARE(QApplication::palette().color(QPalette::Disabled, QPalette::Text),
                 dark ? QColor(120, 120, 120) : QColor(160, 160, 160));
        QCOMPARE(QApplication::palette().color(QPalette::Active, QPalette::Text),
                 dark ? QColor(220, 220, 220) : QColor(20, 20, 20));
    }

    // Check boxes, alone and in a table, stand out from what they sit on under either theme:
    // the largest lightness step inside the box is a visible one, checked or not.
    void checkBoxesStandOut_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<int>("least"); // lightness step (0..255) that reads as a box edge
        QTest::newRow("dark, unchecked") << true << false << 60;
        QTest::newRow("dark, checked") << true << true << 60;
        QTest::newRow("light, unchecked") << false << false << 40;
    }

    void checkBoxesStandOut()
    {
        QFETCH(bool, dark);
        QFETCH(bool, checked);
        QFETCH(int, least);
        theme::apply(*qApp, dark);
        // Returns the largest lightness difference between the ground colour and a pixel of the
        // area, both edges included. On a dark ground of (45, 45, 48), lightness about 46, a step
        // of 60 takes a pixel of about 106 or lighter.
        const auto largestStep = [](const QImage& image, const QRect& area, const QColor& ground) {
            int step = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    step = std::max(step, std::abs(image.pixelColor(x, y).lightness() - ground.lightness()));
            return step;
        };
        QCheckBox box;
        box.setChecked(checked);
        box.resize(box.sizeHint());
        const QImage boxImage = grabImage(&box);
        QStyleOptionButton option;
        option.initFrom(&box);
        // Asks the style where it draws the indicator, so that just the box itself is measured and
        // not the rest of the widget.
        const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
        QVERIFY(!indicator.isEmpty());
        const int boxStep = largestStep(boxImage, indicator, box.palette().color(QPalette::Window));
        QVERIFY2(boxStep >= least, qPrintable(QStringLiteral("box %1").arg(boxStep)));

        QTableWidget table(1, 1);
        table.resize(200, 120);
        // The item has no text and is not selectable, so neither a label nor a selection colour
        // can supply the lightness step. The table takes ownership of it in setItem.
        auto* item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        table.setItem(0, 0, item);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        // visualItemRect is in viewport coordinates, which is why the viewport is grabbed and not
        // the table. Cutting 2 pixels off each side keeps grid lines out of the measurement.
        const QRect cell = table.visualItemRect(item).adjusted(2, 2, -2, -2);
        const QImage tableImage = grabImage(table.viewport());
        const int step = largestStep(tableImage, cell, table.palette().color(QPalette::Base));
        QVERIFY2(step >= least, qPrintable(QStringLiteral("table %1").arg(step)));
    }

    // Switching themes again and again keeps the font at base x scale, never compounded.
    void fontScaleNeverCompounds()
    {
        theme::apply(*qApp, true); // remembers the base font on the first call of the process
        // Scale 1 is applied before the font is read, so that base is the unscaled font even if an
        // earlier test left another scale.
        theme::setScales(1.0, 1.0, 1.0);
        theme::apply(*qApp, true);
        const QFont base = QApplication::font();
        theme::setScales(1.0, 1.25, 1.0);
        // Four switches between dark and light: a scale applied to the current font each time
        // would reach 1.25^4, about 2.44 times the base.
        for (int i = 0; i < 4; ++i)
            theme::apply(*qApp, i % 2 == 0);
        // A font defined in pixels reports a point size of -1, so the comparison then uses whole
        // pixels instead.
        if (base.pointSizeF() > 0)
            QCOMPARE(QApplication::font().pointSizeF(), base.pointSizeF() * 1.25);
        else
            QCOMPARE(QApplication::font().pixelSize(), qRound(base.pixelSize() * 1.25));
        // The menu font starts at 13 px: 13 x 1.25 = 16.25, rounded to 16.
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("QMenu { font-size: 16px; }")));
        // Written past setScales as an integer out of range; it reads as 1, so menu and
        // application font must return to their base sizes.
        QSettings().setValue(QStringLiteral("ui/fontScale"), 4);
        theme::apply(*qApp, false);
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("QMenu { font-size: 13px; }")));
        QVERIFY(qApp->styleSheet().endsWith(
            QStringLiteral("QListWidget::item:selected { background: #3377bb; border-radius: 4px; color: white; }")));
        if (base.pointSizeF() > 0)
            QCOMPARE(QApplication::font().pointSizeF(), base.pointSizeF());
    }

private:
    // Kept out of the private slots, since Qt Test would run a slot as a test.
    static int fusionSmallIcon();
};

int TestTheme::fusionSmallIcon()
{
    // Created on the first call and kept until the process ends. It is separate from the
    // application's style, so the value stays Fusion's own even after a theme has been applied.
    static std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->pixelMetric(QStyle::PM_SmallIconSize);
}

QW_TEST_CLASS(TestTheme)
#include "tst_theme.moc"
