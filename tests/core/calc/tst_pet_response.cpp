#include "calc/PetResponse.h"
#include "support/TestMain.h"

#include <QTest>

using namespace radiocalc;

// Cases worked from the published definitions: the Deauville scale as the Lugano classification
// gives it (Barrington 2014: 1 no uptake above background, 2 ≤ mediastinum, 3 > mediastinum but ≤
// liver, 4 moderately above liver, 5 markedly above liver — two to three times — and/or new
// lesions; with a blood pool at or above the liver, lesion < liver is 2 and = liver 3) and PERCIST
// 1.0 (Wahl 2009: measurable from 1.5 × liver mean + 2 SD or 2.0 × blood pool mean + 2 SD; PMR a
// fall of at least 30 % and at least 0.8 SUL; PMD a rise of more than 30 % and more than 0.8 SUL,
// TLG up more than 75 % without a fall of SUL, or new lesions).
class TestPetResponse : public QObject {
    Q_OBJECT

private slots:
    void deauvilleScores_data()
    {
        QTest::addColumn<double>("lesion");
        QTest::addColumn<double>("mediastinum");
        QTest::addColumn<double>("liver");
        QTest::addColumn<double>("factor");
        QTest::addColumn<QString>("flags"); // B no uptake above background, N new lymphoma lesions
        QTest::addColumn<int>("score");
        QTest::newRow("no uptake above background") << 0.9 << 1.8 << 2.4 << 2.0 << QStringLiteral("B") << 1;
        QTest::newRow("below the mediastinum") << 1.5 << 1.8 << 2.4 << 2.0 << QStringLiteral("") << 2;
        QTest::newRow("equal to the mediastinum") << 1.8 << 1.8 << 2.4 << 2.0 << QStringLiteral("") << 2;
        QTest::newRow("above the mediastinum, below the liver") << 2.0 << 1.8 << 2.4 << 2.0 << QStringLiteral("") << 3;
        QTest::newRow("equal to the liver") << 2.4 << 1.8 << 2.4 << 2.0 << QStringLiteral("") << 3;
        QTest::newRow("moderately above the liver") << 3.5 << 1.8 << 2.4 << 2.0 << QStringLiteral("") << 4;
        QTest::newRow("twice the liver is marked") << 4.8 << 1.8 << 2.4 << 2.0 << QStringLiteral("") << 5;
        QTest::newRow("twice the liver, marked only from three times") << 6.0 << 1.8 << 2.4 << 3.0 << QStringLiteral("") << 4;
        QTest::newRow("three times the liver") << 7.2 << 1.8 << 2.4 << 3.0 << QStringLiteral("") << 5;
        QTest::newRow("new lymphoma lesions whatever the uptake") << 1.0 << 1.8 << 2.4 << 2.0 << QStringLiteral("N") << 5;
        QTest::newRow("blood pool above liver: lesion below liver") << 2.0 << 2.5 << 2.2 << 2.0 << QStringLiteral("") << 2;
        QTest::newRow("blood pool above liver: lesion equal to liver") << 2.2 << 2.5 << 2.2 << 2.0 << QStringLiteral("") << 3;
        QTest::newRow("blood pool above liver: lesion above liver") << 2.4 << 2.5 << 2.2 << 2.0 << QStringLiteral("") << 4;
    }
    void deauvilleScores()
    {
        QFETCH(double, lesion);
        QFETCH(double, mediastinum);
        QFETCH(double, liver);
        QFETCH(double, factor);
        QFETCH(QString, flags);
        QFETCH(int, score);
        DeauvilleInput in;
        in.lesionSuv = lesion;
        in.mediastinumSuv = mediastinum;
        in.liverSuv = liver;
        in.markedFactor = factor;
        in.noUptakeAboveBackground = flags.contains(QLatin1Char('B'));
        in.newLymphomaLesions = flags.contains(QLatin1Char('N'));
        const DeauvilleResult r = deauvilleScore(in);
        QVERIFY(r.valid);
        QCOMPARE(r.score, score);
        QVERIFY(r.text.contains(QStringLiteral("• 👉 Балл %1 — ").arg(score)));
    }

    void deauvilleResponses_data()
    {
        QTest::addColumn<double>("lesion");
        QTest::addColumn<int>("timing");
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("newLesions");
        QTest::addColumn<QString>("response");
        const int interim = int(DeauvilleTiming::Interim), end = int(DeauvilleTiming::EndOfTreatment);
        QTest::newRow("score 2 at the end: complete")
            << 1.5 << end << int(UptakeChange::Decreased) << false
            << QStringLiteral("Полный метаболический ответ (при отсутствии очагов в костном мозге)");
        QTest::newRow("score 4 falling, interim: responding")
            << 3.5 << interim << int(UptakeChange::Decreased) << false
            << QStringLiteral("Частичный метаболический ответ: накопление снизилось — ответ на лечение");
        QTest::newRow("score 4 falling, end: residual disease")
            << 3.5 << end << int(UptakeChange::Decreased) << false
            << QStringLiteral("Частичный метаболический ответ: остаточная болезнь в конце лечения");
        QTest::newRow("score 5 unchanged: no response")
            << 6.0 << interim << int(UptakeChange::Unchanged) << false
            << QStringLiteral("Нет метаболического ответа (стабилизация)");
        QTest::newRow("score 4 rising: progression")
            << 3.5 << end << int(UptakeChange::Increased) << false
            << QStringLiteral("Прогрессирование метаболической активности");
        QTest::newRow("new lesions: progression however the rest fell")
            << 1.5 << interim << int(UptakeChange::Decreased) << true
            << QStringLiteral("Прогрессирование метаболической активности");
        QTest::newRow("score 4 not compared")
            << 3.5 << interim << int(UptakeChange::NotCompared) << false
            << QStringLiteral("При 4–5 баллах ответ определяется сравнением с исходным исследованием");
        QTest::newRow("staging")
            << 6.0 << int(DeauvilleTiming::Staging) << int(UptakeChange::NotCompared) << false
            << QStringLiteral("Исходное исследование: балл — точка отсчёта для оценки ответа");
    }
    void deauvilleResponses()
    {
        QFETCH(double, lesion);
        QFETCH(int, timing);
        QFETCH(int, change);
        QFETCH(bool, newLesions);
        QFETCH(QString, response);
        DeauvilleInput in;
        in.lesionSuv = lesion;
        in.mediastinumSuv = 1.8;
        in.liverSuv = 2.4;
        in.timing = DeauvilleTiming(timing);
        in.change = UptakeChange(change);
        in.newLymphomaLesions = newLesions;
        QCOMPARE(deauvilleScore(in).response, response);
    }

    void deauvilleTexts()
    {
        DeauvilleInput in;
        in.lesionSuv = 2.1;
        in.mediastinumSuv = 1.8;
        in.liverSuv = 2.4;
        in.newUnrelatedUptake = true;
        in.timing = DeauvilleTiming::EndOfTreatment;
        const DeauvilleResult r = deauvilleScore(in);
        QCOMPARE(r.text,
                 QStringLiteral("🔬 Шкала Deauville (Лугано 2014):\n• SUVmax очага: 2.10\n• Средостение (пул крови): 1.80\n"
                                "• Печень: 2.40\n• 👉 Балл 3 — накопление выше средостения, но не выше печени\n"
                                "• X — новые очаги накопления, вероятно не связанные с лимфомой\n"
                                "• Полный метаболический ответ (при отсутствии очагов в костном мозге)\n\n"
                                "3 балла — полный ответ при стандартном лечении; в исследованиях с деэскалацией терапии "
                                "может расцениваться как недостаточный ответ.\n\n"
                                "ℹ️ «Значительно выше печени» — от 2.0 × SUVmax печени (Лугано: в 2–3 раза); "
                                "Barrington SF et al., J Clin Oncol 2014;32:3048–3058"));
        QVERIFY(r.scoreX);
        in.liverSuv = 0.0;
        const DeauvilleResult missing = deauvilleScore(in);
        QVERIFY(!missing.valid);
        QCOMPARE(missing.text, QStringLiteral("Введите SUVmax очага, средостения и печени."));
    }

    void percistCategories_data()
    {
        QTest::addColumn<int>("reference");
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("sd");
        QTest::addColumn<double>("baseline");
        QTest::addColumn<double>("followUp");
        // R every lesion resolved, O another lesion grew > 30 %, U unequivocal progression, N new lesions
        QTest::addColumn<QString>("flags");
        QTest::addColumn<double>("tlgBefore");
        QTest::addColumn<double>("tlgAfter");
        QTest::addColumn<int>("category");
        const int liver = int(PercistReference::Liver), blood = int(PercistReference::BloodPool);
        const int cmr = int(PercistCategory::Complete), pmr = int(PercistCategory::Partial),
                  smd = int(PercistCategory::Stable), pmd = int(PercistCategory::Progressive),
                  none = int(PercistCategory::NotMeasurable);
        // Liver 2.0 ± 0.3: measurable from 3.6. Blood pool 1.0 ± 0.2: from 2.4.
        QTest::newRow("below 1.5 × liver + 2 SD: not measurable") << liver << 2.0 << 0.3 << 3.59 << 1.0 << QStringLiteral("") << 0.0 << 0.0 << none;
        QTest::newRow("not measurable, but new lesions") << liver << 2.0 << 0.3 << 3.0 << 3.0 << QStringLiteral("N") << 0.0 << 0.0 << pmd;
        QTest::newRow("exactly measurable, fall of 30 % and 1.2") << liver << 2.0 << 0.3 << 4.0 << 2.8 << QStringLiteral("") << 0.0 << 0.0 << pmr;
        QTest::newRow("exactly the threshold of measurability") << liver << 2.0 << 0.3 << 3.6 << 2.5 << QStringLiteral("") << 0.0 << 0.0 << pmr;
        QTest::newRow("fall of 29.75 %") << liver << 2.0 << 0.3 << 4.0 << 2.81 << QStringLiteral("") << 0.0 << 0.0 << smd;
        QTest::newRow("blood pool: fall of 32 % and exactly 0.8") << blood << 1.0 << 0.2 << 2.5 << 1.7 << QStringLiteral("") << 0.0 << 0.0 << pmr;
        QTest::newRow("blood pool: fall of 30 % but 0.75") << blood << 1.0 << 0.2 << 2.5 << 1.75 << QStringLiteral("") << 0.0 << 0.0 << smd;
        QTest::newRow("blood pool: 2.0 × mean + 2 SD not reached") << blood << 1.0 << 0.2 << 2.39 << 1.0 << QStringLiteral("") << 0.0 << 0.0 << none;
        QTest::newRow("rise of exactly 30 %") << liver << 2.0 << 0.3 << 4.0 << 5.2 << QStringLiteral("") << 0.0 << 0.0 << smd;
        QTest::newRow("rise of 30.25 % and 1.21") << liver << 2.0 << 0.3 << 4.0 << 5.21 << QStringLiteral("") << 0.0 << 0.0 << pmd;
        QTest::newRow("blood pool: rise of 32 % but exactly 0.8") << blood << 1.0 << 0.2 << 2.5 << 3.3 << QStringLiteral("") << 0.0 << 0.0 << smd;
        QTest::newRow("blood pool: rise of 32.4 % and 0.81") << blood << 1.0 << 0.2 << 2.5 << 3.31 << QStringLiteral("") << 0.0 << 0.0 << pmd;
        QTest::newRow("all resolved below the liver") << liver << 2.0 << 0.3 << 6.0 << 1.5 << QStringLiteral("R") << 0.0 << 0.0 << cmr;
        QTest::newRow("resolved, but not below the liver: partial") << liver << 2.0 << 0.3 << 6.0 << 2.0 << QStringLiteral("R") << 0.0 << 0.0 << pmr;
        QTest::newRow("fall enough, another lesion grew") << liver << 2.0 << 0.3 << 6.0 << 3.0 << QStringLiteral("O") << 0.0 << 0.0 << smd;
        QTest::newRow("unequivocal progression of others") << liver << 2.0 << 0.3 << 6.0 << 3.0 << QStringLiteral("U") << 0.0 << 0.0 << pmd;
        QTest::newRow("new lesions over a response") << liver << 2.0 << 0.3 << 6.0 << 1.5 << QStringLiteral("RN") << 0.0 << 0.0 << pmd;
        QTest::newRow("TLG up 80 %, SUL flat") << liver << 2.0 << 0.3 << 5.0 << 5.0 << QStringLiteral("") << 100.0 << 180.0 << pmd;
        QTest::newRow("TLG up exactly 75 %") << liver << 2.0 << 0.3 << 5.0 << 5.0 << QStringLiteral("") << 100.0 << 175.0 << smd;
        QTest::newRow("TLG up 80 %, SUL falling") << liver << 2.0 << 0.3 << 5.0 << 4.5 << QStringLiteral("") << 100.0 << 180.0 << smd;
    }
    void percistCategories()
    {
        QFETCH(int, reference);
        QFETCH(double, mean);
        QFETCH(double, sd);
        QFETCH(double, baseline);
        QFETCH(double, followUp);
        QFETCH(QString, flags);
        QFETCH(double, tlgBefore);
        QFETCH(double, tlgAfter);
        QFETCH(int, category);
        PercistInput in;
        in.reference = PercistReference(reference);
        in.referenceMean = mean;
        in.referenceSd = sd;
        in.baselineSulPeak = baseline;
        in.followUpSulPeak = followUp;
        in.allLesionsResolved = flags.contains(QLatin1Char('R'));
        in.otherLesionsIncreased = flags.contains(QLatin1Char('O'));
        in.unequivocalProgression = flags.contains(QLatin1Char('U'));
        in.newLesions = flags.contains(QLatin1Char('N'));
        in.baselineTlg = tlgBefore;
        in.followUpTlg = tlgAfter;
        const PercistResult r = percistResponse(in);
        QVERIFY(r.valid);
        QCOMPARE(int(r.category), category);
        QVERIFY(r.text.contains(QStringLiteral("• 👉 ") + percistCategoryText(PercistCategory(category))));
    }

    void percistText()
    {
        PercistInput in;
        in.referenceMean = 2.0;
        in.referenceSd = 0.3;
        in.baselineSulPeak = 4.0;
        in.followUpSulPeak = 2.8;
        in.followUpLiverMean = 2.5; // drifted by 0.5: 25 %
        const PercistResult r = percistResponse(in);
        QCOMPARE(r.measurableFrom, 3.6);
        QCOMPARE(r.text,
                 QStringLiteral("🔬 PERCIST 1.0:\n• SULpeak до лечения: 4.00\n• SULpeak после лечения: 2.80\n"
                                "• Изменение: -30.0 % (-1.20 ед. SUL)\n"
                                "• Порог измеримости: 3.60 (1.5 × среднее печени + 2 SD)\n"
                                "• 👉 Частичный метаболический ответ (PMR)\n"
                                "• Средний SUL печени изменился на 0.50 (более 20 % или не меньше 0.3): исследования "
                                "сравнимы с оговоркой\n\n"
                                "ℹ️ PMR: снижение SULpeak не менее чем на 30 % и на 0.8 ед.; PMD: рост более чем на 30 % "
                                "и на 0.8 ед., рост TLG > 75 % или новые очаги. Wahl RL et al., J Nucl Med 2009;50 "
                                "Suppl 1:122S–150S"));
        in.followUpLiverMean = 2.2; // 10 % and 0.2: comparable
        QVERIFY(percistResponse(in).notes.isEmpty());
        in.baselineSulPeak = 0.0;
        QVERIFY(!percistResponse(in).valid);
    }
};

QW_TEST_CLASS(TestPetResponse)
#include "tst_pet_response.moc"
