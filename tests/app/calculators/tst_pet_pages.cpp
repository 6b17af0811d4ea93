#include "CalculatorPageRig.h"
#include "support/TestMain.h"

#include "calc/PetResponse.h"
#include "calculators/PetResponsePages.h"

#include <QCheckBox>

using namespace calctest;

namespace {

QCheckBox* checkBox(QWidget* page, const QString& text)
{
    for (QCheckBox* box : page->findChildren<QCheckBox*>())
        if (box->text() == text)
            return box;
    return nullptr;
}

} // namespace

// The two PET pages as a reader fills them: what the page shows is the formula's own report of
// the values typed.
class PetPagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { addLocaleRows(); }
    void init() { applyLocaleRow(); }
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void deauville()
    {
        DeauvilleScorePage page;
        // Defaults: 3.00 against mediastinum 1.80 and liver 2.40, interim, not compared.
        QString text = calculate(&page);
        QVERIFY2(text.contains(QStringLiteral("• 👉 Балл 4 — накопление умеренно выше печени\n")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("• SUVmax очага: 3.00\n")));
        QVERIFY(cleanNumbers(text));

        const QList<LenientDoubleSpinBox*> s = spins(&page);
        const QList<QComboBox*> c = combos(&page);
        s[0]->setValue(5.25);
        c[0]->setCurrentIndex(2); // end of treatment
        c[1]->setCurrentIndex(1); // fell
        checkBox(&page, QStringLiteral("Новые очаги, вероятно не связанные с лимфомой (X)"))->setChecked(true);
        radiocalc::DeauvilleInput in;
        in.lesionSuv = 5.25;
        in.mediastinumSuv = 1.8;
        in.liverSuv = 2.4;
        in.timing = radiocalc::DeauvilleTiming::EndOfTreatment;
        in.change = radiocalc::UptakeChange::Decreased;
        in.newUnrelatedUptake = true;
        text = calculate(&page);
        QCOMPARE(text, radiocalc::deauvilleScore(in).text);
        QVERIFY(text.contains(QStringLiteral("Балл 5")));
        QVERIFY(text.contains(QStringLiteral("остаточная болезнь в конце лечения")));

        checkBox(&page, QStringLiteral("Новые очаги лимфомы"))->setChecked(true);
        QVERIFY(calculate(&page).contains(QStringLiteral("• Прогрессирование метаболической активности\n")));
    }

    void percist()
    {
        PercistResponsePage page;
        // Defaults: 6.00 → 3.00 over a liver of 2.00 ± 0.30.
        QString text = calculate(&page);
        QVERIFY2(text.contains(QStringLiteral("• Изменение: -50.0 % (-3.00 ед. SUL)\n")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("• 👉 Частичный метаболический ответ (PMR)\n")));
        QVERIFY(cleanNumbers(text));

        const QList<LenientDoubleSpinBox*> s = spins(&page);
        const QList<QComboBox*> c = combos(&page);
        s[0]->setValue(2.5);  // baseline
        s[1]->setValue(3.31); // follow-up
        c[0]->setCurrentIndex(1); // blood pool
        s[2]->setValue(1.0);
        s[3]->setValue(0.2);
        radiocalc::PercistInput in;
        in.baselineSulPeak = 2.5;
        in.followUpSulPeak = 3.31;
        in.reference = radiocalc::PercistReference::BloodPool;
        in.referenceMean = 1.0;
        in.referenceSd = 0.2;
        text = calculate(&page);
        QCOMPARE(text, radiocalc::percistResponse(in).text);
        QVERIFY(text.contains(QStringLiteral("• 👉 Прогрессирование (PMD)\n")));

        s[1]->setValue(0.9);
        checkBox(&page, QStringLiteral("Все очаги исчезли до уровня пула крови"))->setChecked(true);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 Полный метаболический ответ (CMR)\n")));
        checkBox(&page, QStringLiteral("Новые очаги, типичные для опухоли"))->setChecked(true);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 Прогрессирование (PMD)\n")));
    }
};

QW_TEST_CLASS(PetPagesTest)
#include "tst_pet_pages.moc"
