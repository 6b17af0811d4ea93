/*
 * Drives LenientDoubleSpinBox both by key presses sent to a shown box and by direct calls of
 * validate() and valueFromText(). Data tables pair text with the value expected under ru_RU, which
 * writes decimals with a comma, and C, which uses a point. Each test builds its own box and sets
 * locale, range and decimals before any text goes in, because these decide what is accepted. The
 * suffix cases check that the separator is normalised in the number and left alone in the unit.
 */
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "viewport/LenientDoubleSpinBox.h"

#include <QLineEdit>
#include <QTest>

class TestLenientSpinBox : public QObject {
    Q_OBJECT

private slots:
    // Typed as a user types, under a comma and a point locale.
    void typedText_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("value");
        QTest::newRow("ru point") << QStringLiteral("ru_RU") << QStringLiteral("2.5") << QStringLiteral("2,5") << 2.5;
        QTest::newRow("ru comma") << QStringLiteral("ru_RU") << QStringLiteral("1,5") << QStringLiteral("1,5") << 1.5;
        QTest::newRow("C comma") << QStringLiteral("C") << QStringLiteral("1,5") << QStringLiteral("1.5") << 1.5;
        QTest::newRow("C point") << QStringLiteral("C") << QStringLiteral("1.5") << QStringLiteral("1.5") << 1.5;
        // A refused key must not stop the ones after it: a and b are dropped singly, so 3a,b5
        // leaves 3,5.
        QTest::newRow("letters refused") << QStringLiteral("ru_RU") << QStringLiteral("3a,b5") << QStringLiteral("3,5") << 3.5;
    }

    void typedText()
    {
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(double, value);
        LenientDoubleSpinBox box;
        box.setLocale(QLocale(locale));
        box.setRange(-1000, 1000);
        box.setDecimals(2);
        box.show();
        QLineEdit* edit = box.findChild<QLineEdit*>();
        // The box already shows its starting value; with all of it selected, the first key
        // replaces it instead of being inserted into it.
        edit->selectAll();
        QTest::keyClicks(&box, typed);
        // The text is compared as well as the value, since 2.5 as a number does not tell which
        // separator is displayed.
        QCOMPARE(edit->text(), shown);
        QCOMPARE(box.value(), value);
    }

    void validationAndValues_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state");
        QTest::addColumn<double>("value");
        // Held as int because QTest checks each cell's type against its column, and the state
        // column is int.
        const int ok = QValidator::Acceptable;
        QTest::newRow("ru 1,5") << QStringLiteral("ru_RU") << QStringLiteral("1,5") << ok << 1.5;
        QTest::newRow("ru 1.5") << QStringLiteral("ru_RU") << QStringLiteral("1.5") << ok << 1.5;
        QTest::newRow("C 1,5") << QStringLiteral("C") << QStringLiteral("1,5") << ok << 1.5;
        QTest::newRow("spaces") << QStringLiteral("C") << QStringLiteral(" 2 ") << ok << 2.0;
        QTest::newRow("letters") << QStringLiteral("C") << QStringLiteral("abc") << int(QValidator::Invalid) << 0.0;
        // Two separators can't make one number, whichever of them is normalised. The 0.0 here and
        // in the row above is a filler that is not compared.
        QTest::newRow("ru point and comma") << QStringLiteral("ru_RU") << QStringLiteral("1.2,5") << int(QValidator::Invalid) << 0.0;
    }

    void validationAndValues()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(int, state);
        QFETCH(double, value);
        LenientDoubleSpinBox box;
        box.setLocale(QLocale(locale));
        box.setRange(-1000, 1000);
        box.setDecimals(2);
        // validate() takes its text by reference and may rewrite it, so it gets a copy.
        // valueFromText() below then receives the original text and has to cope with the foreign
        // separator itself.
        QString input = text;
        int pos = int(input.size());
        QCOMPARE(int(box.validate(input, pos)), state);
        if (state == QValidator::Acceptable)
            QCOMPARE(box.valueFromText(text), value);
    }

    // Decimals stay the base class's business: a whole-number box refuses a fraction after the
    // separator is normalised.
    void wholeNumberBoxRefusesFractions()
    {
        LenientDoubleSpinBox box;
        box.setLocale(QLocale(QStringLiteral("ru_RU")));
        box.setDecimals(0);
        box.setSuffix(QStringLiteral(" мм"));
        box.setRange(0, 100);
        QString input = QStringLiteral("2.5 мм");
        // The cursor stands after the three characters of 2.5, before the suffix.
        int pos = 3;
        QCOMPARE(box.validate(input, pos), QValidator::Invalid);
        // The separator is rewritten in the caller's string even though the entry is refused.
        QCOMPARE(input, QStringLiteral("2,5 мм"));
    }

    // A unit with a point of its own (eGFR per 1.73 m²) must not be rewritten with the locale's
    // comma: the value typed over the old one is taken, not thrown back.
    void suffixKeepsItsOwnPoint_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("value");
        // With no separator typed, this row can fail only over the suffix or plain digits, not
        // over normalising the number.
        QTest::newRow("ru whole") << QStringLiteral("ru_RU") << QStringLiteral("25") << 25.0;
        QTest::newRow("ru comma") << QStringLiteral("ru_RU") << QStringLiteral("25,5") << 25.5;
        QTest::newRow("ru point") << QStringLiteral("ru_RU") << QStringLiteral("25.5") << 25.5;
        QTest::newRow("C comma") << QStringLiteral("C") << QStringLiteral("25,5") << 25.5;
    }

    void suffixKeepsItsOwnPoint()
    {
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(double, value);
        LenientDoubleSpinBox box;
        box.setLocale(QLocale(locale));
        box.setRange(1, 200);
        box.setDecimals(1);
        box.setSuffix(QStringLiteral(" мл/мин/1.73м²"));
        // 90 differs from the value in each row, so an entry thrown back to the old value fails
        // the comparison.
        box.setValue(90);
        box.show();
        QLineEdit* edit = box.findChild<QLineEdit*>();
        box.selectAll(); // the number only, as on focus
        QTest::keyClicks(&box, typed);
        QTest::keyClick(&box, Qt::Key_Tab);
        // Parses the edit's text at once, so the check of value() doesn't depend on Tab having
        // moved the focus.
        box.interpretText();
        QCOMPARE(box.value(), value);
        QVERIFY2(edit->text().endsWith(QStringLiteral(" мл/мин/1.73м²")), qPrintable(edit->text()));
    }
};

QW_TEST_CLASS(TestLenientSpinBox)
#include "tst_lenientspinbox.moc"
