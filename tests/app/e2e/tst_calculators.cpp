#include "ViewerDrive.h"

#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "services/icons.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QTest>

#include <functional>

namespace {

const QString kHubTitle = QStringLiteral("Расчёты — рентгенологический калькулятор");

// The program on a small fixture study of this patient, its viewer on the screen.
struct ViewerSession {
    e2e::VirtualDisplay display;
    e2e::UserFolders user;
    e2e::ProgramRun run;
    fixtures::WrittenSeries series;
    QString viewerTitle;
    QString shots;

    // Writes the series (and the file `extraFile` writes beside it, returning its path, empty when it
    // failed), files them and starts the program on the study in `lang`; the reason of a failure.
    QString open(fixtures::SeriesPlan plan, const QString& lang,
                 const std::function<QString(const fixtures::WrittenSeries&, const QString& folder)>& extraFile = {})
    {
        QString error;
        if (!display.start(&error))
            return error;
        if (!user.create())
            return QStringLiteral("no user folders");
        plan.slices = 3;
        const QString folder = user.root.filePath(QStringLiteral("study"));
        series = fixtures::writeSeries(folder, plan);
        QStringList files = series.files;
        if (extraFile) {
            const QString extra = extraFile(series, folder);
            if (extra.isEmpty())
                return QStringLiteral("the extra file was not written");
            files << extra;
        }
        viewerTitle = plan.patientName.replace(QLatin1Char('^'), QLatin1Char(' ')) + QStringLiteral(" — Fixture study");
        shots = e2e::shotsFolder(user);
        if (!e2e::openStudyInProgram(display, user, run, files, series.studyUid, lang, viewerTitle, &error))
            return error;
        return {};
    }
};

} // namespace

// A radiologist opens «Расчёты» from a head CT, types a haematoma's three diameters, gets the
// ABC/2 volume with its verdict and copies the text into the report: the clipboard holds the
// panel's text byte for byte, emoji included, with points as decimal separators in any locale.
class E2eCalculators : public QObject {
    Q_OBJECT

private slots:
    void haematomaVolumeToTheClipboard_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::newRow("C.UTF-8") << QStringLiteral("C.UTF-8");
        QTest::newRow("ru_RU.UTF-8") << QStringLiteral("ru_RU.UTF-8");
    }
    void haematomaVolumeToTheClipboard()
    {
        QFETCH(QString, lang);
        if (!e2e::missingProgram({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("xclip"),
                                  QStringLiteral("import")}).isEmpty())
            QSKIP("Xvfb, xdotool, xclip and ImageMagick are installed by ./test.sh");
        ViewerSession s;
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("CALC^HEAD");
        plan.patientId = QStringLiteral("CALC1");
        const QString error = s.open(plan, lang);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(e2e::clickViewerButton(s.display, s.viewerTitle, icons::calculatorIcon(),
                                        s.shots + QStringLiteral("/calculators-viewer-%1.png").arg(lang)),
                 "the «Расчёты» button was not found on the screen");
        // A click on the empty lower part of the tree activates the dialog and focuses the tree.
        QVERIFY2(e2e::focusWindowAt(s.display, kHubTitle, 130, 600),
                 qPrintable(s.display.visibleWindowTitles().join(QLatin1Char('|'))));

        // Then the keyboard: Home is the first category, three steps down «Объём ВМГ (ABC/2)»; Tab
        // reaches A, B, C, the button and «Копировать».
        const auto keys = [&](const QStringList& k) { e2e::sendKeys(s.display, k); };
        const auto type = [&](const QString& text) { e2e::typeText(s.display, text); };
        keys({QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Tab")});
        type(QStringLiteral("40"));
        keys({QStringLiteral("Tab")});
        type(QStringLiteral("30"));
        keys({QStringLiteral("Tab")});
        type(QStringLiteral("100"));
        keys({QStringLiteral("Tab"), QStringLiteral("space")});
        QTest::qWait(500);
        keys({QStringLiteral("Tab"), QStringLiteral("space")});
        QTest::qWait(500);
        s.display.screenshot(s.shots + QStringLiteral("/calculators-ich-%1.png").arg(lang));

        const QByteArray copied = e2e::clipboardText(s.display);
        const QByteArray expected = QStringLiteral(
                                        "🧠 Объём внутримозговой гематомы:\n• A: 40.0 мм  B: 30.0 мм  C: 100.0 мм\n"
                                        "• 👉 Объём = 60.0 мл\n"
                                        "• ⚠️ Большой объём (30–60 мл) — высокий риск, часто показана операция\n\n"
                                        "ℹ️ Формула ABC/2 (Stroke, 1996;27:1304–1305)\n"
                                        "ℹ️ Точность ±10% по сравнению с планиметрией")
                                        .toUtf8();
        QCOMPARE(copied, expected);
        QCOMPARE(s.run.stop(), 0);
    }

    // A radiologist opens «Классификации» from the viewer and reads a table page, the segments
    // diagram (enlarged by a click) and grades a spleen injury on the AAST 2018 page.
    void classificationsFromTheViewer()
    {
        if (!e2e::missingProgram({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("import")}).isEmpty())
            QSKIP("Xvfb, xdotool and ImageMagick are installed by ./test.sh");
        ViewerSession s;
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("CLASS^TRAUMA");
        plan.patientId = QStringLiteral("CLASS1");
        const QString error = s.open(plan, QStringLiteral("ru_RU.UTF-8"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(e2e::clickViewerButton(s.display, s.viewerTitle, QIcon(QStringLiteral(":/icons/classifications.png")),
                                        s.shots + QStringLiteral("/classifications-viewer.png")),
                 "the «Классификации» button was not found on the screen");
        const QString hubTitle = QStringLiteral("Классификации — RADS и другие системы отчётности");
        QVERIFY2(e2e::focusWindowAt(s.display, hubTitle, 130, 300),
                 qPrintable(s.display.visibleWindowTitles().join(QLatin1Char('|'))));
        s.display.screenshot(s.shots + QStringLiteral("/classifications-hub.png"));
        const auto down = [&](int steps) {
            QStringList k{QStringLiteral("Home")};
            for (int i = 0; i < steps; ++i)
                k << QStringLiteral("Down");
            e2e::sendKeys(s.display, k);
            QTest::qWait(500);
        };
        down(3); // LI-RADS, a table page
        s.display.screenshot(s.shots + QStringLiteral("/classifications-lirads.png"));
        down(16); // the segments diagram
        s.display.screenshot(s.shots + QStringLiteral("/classifications-segments.png"));
        down(32); // AAST 2018 by findings
        s.display.screenshot(s.shots + QStringLiteral("/classifications-aast.png"));
        QCOMPARE(s.run.stop(), 0);
    }

    // A radiologist opens «Расчёты» from a chest CT whose dose report is in the archive, goes to the
    // dose page, presses «Найти Total DLP в этом исследовании», computes and copies the effective dose.
    void doseFromTheStudyToTheClipboard()
    {
        if (!e2e::missingProgram({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("xclip"),
                                  QStringLiteral("import")}).isEmpty())
            QSKIP("Xvfb, xdotool, xclip and ImageMagick are installed by ./test.sh");
        ViewerSession s;
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("DOSE^CHEST");
        plan.patientId = QStringLiteral("DOSE1");
        plan.customize = [](DcmDataset& ds, int) { ds.putAndInsertString(DCM_BodyPartExamined, "CHEST"); };
        // The dose report of the same study, its total twelve containers deep.
        const auto doseReport = [](const fixtures::WrittenSeries& series, const QString& folder) -> QString {
            const QString report = folder + QStringLiteral("/dose.dcm");
            if (fixtures::writeDoseReport(report, 12, QByteArrayLiteral("842.5")).isEmpty())
                return {};
            DcmFileFormat file;
            if (file.loadFile(report.toLocal8Bit().constData()).bad())
                return {};
            DcmDataset& ds = *file.getDataset();
            ds.putAndInsertString(DCM_StudyInstanceUID, series.studyUid.toLatin1().constData());
            ds.putAndInsertString(DCM_SeriesNumber, "99");
            ds.putAndInsertString(DCM_PatientName, "DOSE^CHEST");
            ds.putAndInsertString(DCM_PatientID, "DOSE1");
            ds.putAndInsertString(DCM_StudyDescription, "Fixture study");
            return file.saveFile(report.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good() ? report : QString();
        };
        const QString error = s.open(plan, QStringLiteral("ru_RU.UTF-8"), doseReport);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(e2e::clickViewerButton(s.display, s.viewerTitle, icons::calculatorIcon(),
                                        s.shots + QStringLiteral("/dose-viewer.png")),
                 "the «Расчёты» button was not found on the screen");
        QVERIFY(e2e::focusWindowAt(s.display, kHubTitle, 130, 300));
        const auto keys = [&](const QStringList& k) { e2e::sendKeys(s.display, k); };
        // End is the last entry; up over the PET/CT, vessel, heart and bone pages and their category
        // items to the dose page.
        keys({QStringLiteral("End")});
        for (int i = 0; i < 12; ++i)
            keys({QStringLiteral("Up")});
        QTest::qWait(300);
        keys({QStringLiteral("Tab"), QStringLiteral("space")}); // the search button
        QTest::qWait(1500);
        s.display.screenshot(s.shots + QStringLiteral("/dose-search.png"));
        // Total DLP, phantom, region, age, «Рассчитать»; then «Копировать».
        keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
              QStringLiteral("Tab"), QStringLiteral("space")});
        QTest::qWait(500);
        keys({QStringLiteral("Tab"), QStringLiteral("space")});
        QTest::qWait(500);
        s.display.screenshot(s.shots + QStringLiteral("/dose-result.png"));

        const QByteArray copied = e2e::clipboardText(s.display);
        const QByteArray expected = QStringLiteral(
                                        "☢️ Эффективная доза КТ:\n• Total DLP: 842.50 мГр·см\n"
                                        "• Область: Грудная клетка, фантом 32 см (тело)\n• Возрастная группа: Взрослые\n"
                                        "• Edlp: 0.01400 мЗв/(мГр·см)\n• 👉 Эффективная доза: 11.795 мЗв\n"
                                        "• ≈ 4.91 года среднегодового природного фона (~2.4 мЗв/год, UNSCEAR)\n\n"
                                        "ℹ️ E = Edlp × DLP, коэффициенты — AAPM Report 96 (2008)\n"
                                        "ℹ️ Расчётная оценка — не заменяет данные из дозового отчёта аппарата, если он "
                                        "указывает эффективную дозу напрямую")
                                        .toUtf8();
        QCOMPARE(QString::fromUtf8(copied), QString::fromUtf8(expected));
        QCOMPARE(s.run.stop(), 0);
    }
};

QW_TEST_CLASS(E2eCalculators)
#include "tst_calculators.moc"
