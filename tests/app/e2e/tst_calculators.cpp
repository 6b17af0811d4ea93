#include "ProgramRig.h"
#include "ViewerDriving.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestMain.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "services/icons.h"
#include "services/theme.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTest>

using e2e::clickViewerButton;
using e2e::openStudyInProgram;
using e2e::placeWindow;

namespace {

const QString kHubTitle = QStringLiteral("Расчёты — рентгенологический калькулятор");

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
        for (const char* tool : {"Xvfb", "xdotool", "xclip", "import"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("Xvfb, xdotool, xclip and ImageMagick are installed by ./test.sh");
        }
        e2e::VirtualDisplay display;
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        e2e::UserFolders user;
        QVERIFY(user.create());
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("CALC^HEAD");
        plan.patientId = QStringLiteral("CALC1");
        plan.slices = 3;
        const fixtures::WrittenSeries series = fixtures::writeSeries(user.root.filePath(QStringLiteral("study")), plan);
        e2e::ProgramRun run;
        const QString viewerTitle = QStringLiteral("CALC HEAD — Fixture study");
        QVERIFY2(openStudyInProgram(display, user, run, series.files, series.studyUid, lang, viewerTitle, &error),
                 qPrintable(error));
        const QString shots = qEnvironmentVariableIsSet("QW_E2E_SHOTS") ? qEnvironmentVariable("QW_E2E_SHOTS")
                                                                        : user.root.path();
        QVERIFY2(clickViewerButton(display, viewerTitle, icons::calculatorIcon(),
                                   shots + QStringLiteral("/calculators-viewer-%1.png").arg(lang)),
                 "the «Расчёты» button was not found on the screen");
        QVERIFY2(e2e::waitUntil([&] { return display.visibleWindowTitles().contains(kHubTitle); }, 20000),
                 qPrintable(display.visibleWindowTitles().join(QLatin1Char('|'))));
        QVERIFY(display.raiseWindow(kHubTitle));
        QVERIFY(placeWindow(display, kHubTitle, QStringLiteral("xdotool windowmove \"$w\" 0 0")));
        QTest::qWait(500);
        // A click on the empty lower part of the tree activates the dialog and focuses the tree.
        display.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("130"),
                                                      QStringLiteral("600"), QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(300);

        // Then the keyboard: Home is the first category, three steps down «Объём ВМГ (ABC/2)»; Tab
        // reaches A, B, C, the button and «Копировать».
        const auto keys = [&](const QStringList& k) {
            QStringList args{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")};
            display.runClient(QStringLiteral("xdotool"), args + k);
        };
        const auto type = [&](const QString& text) {
            display.runClient(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                          QStringLiteral("60"), text});
        };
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
        display.screenshot(shots + QStringLiteral("/calculators-ich-%1.png").arg(lang));

        QProcess xclip;
        QProcessEnvironment clipEnv = QProcessEnvironment::systemEnvironment();
        clipEnv.insert(QStringLiteral("DISPLAY"), display.name());
        xclip.setProcessEnvironment(clipEnv);
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        QVERIFY(xclip.waitForFinished(10000));
        const QByteArray copied = xclip.readAllStandardOutput();
        const QByteArray expected = QStringLiteral(
                                        "🧠 Объём внутримозговой гематомы:\n• A: 40 мм  B: 30 мм  C: 100 мм\n"
                                        "• 👉 Объём = 60.0 мл\n"
                                        "• ⚠️ Большой объём (30–60 мл) — высокий риск, часто показана операция\n\n"
                                        "ℹ️ Формула ABC/2 (Stroke, 1996;27:1304–1305)\n"
                                        "ℹ️ Точность ±10% по сравнению с планиметрией")
                                        .toUtf8();
        QCOMPARE(copied, expected);
        QCOMPARE(run.stop(), 0);
    }

    // A radiologist opens «Классификации» from the viewer and reads a table page, the segments
    // diagram (enlarged by a click) and grades a spleen injury on the AAST 2018 page.
    void classificationsFromTheViewer()
    {
        for (const char* tool : {"Xvfb", "xdotool", "import"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("Xvfb, xdotool and ImageMagick are installed by ./test.sh");
        }
        e2e::VirtualDisplay display;
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        e2e::UserFolders user;
        QVERIFY(user.create());
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("CLASS^TRAUMA");
        plan.patientId = QStringLiteral("CLASS1");
        plan.slices = 3;
        const fixtures::WrittenSeries series = fixtures::writeSeries(user.root.filePath(QStringLiteral("study")), plan);
        e2e::ProgramRun run;
        const QString viewerTitle = QStringLiteral("CLASS TRAUMA — Fixture study");
        QVERIFY2(openStudyInProgram(display, user, run, series.files, series.studyUid, QStringLiteral("ru_RU.UTF-8"),
                                    viewerTitle, &error),
                 qPrintable(error));
        const QString shots = qEnvironmentVariableIsSet("QW_E2E_SHOTS") ? qEnvironmentVariable("QW_E2E_SHOTS")
                                                                        : user.root.path();
        QVERIFY2(clickViewerButton(display, viewerTitle, QIcon(QStringLiteral(":/icons/classifications.png")),
                                   shots + QStringLiteral("/classifications-viewer.png")),
                 "the «Классификации» button was not found on the screen");
        const QString hubTitle = QStringLiteral("Классификации — RADS и другие системы отчётности");
        QVERIFY2(e2e::waitUntil([&] { return display.visibleWindowTitles().contains(hubTitle); }, 20000),
                 qPrintable(display.visibleWindowTitles().join(QLatin1Char('|'))));
        QVERIFY(display.raiseWindow(hubTitle));
        QVERIFY(placeWindow(display, hubTitle, QStringLiteral("xdotool windowmove \"$w\" 0 0")));
        QTest::qWait(500);
        display.screenshot(shots + QStringLiteral("/classifications-hub.png"));
        display.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("130"),
                                                      QStringLiteral("300"), QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(300);
        const auto keys = [&](const QStringList& k) {
            QStringList args{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")};
            display.runClient(QStringLiteral("xdotool"), args + k);
        };
        const auto down = [&](int steps) {
            QStringList k{QStringLiteral("Home")};
            for (int i = 0; i < steps; ++i)
                k << QStringLiteral("Down");
            keys(k);
            QTest::qWait(500);
        };
        down(3); // LI-RADS, a table page
        display.screenshot(shots + QStringLiteral("/classifications-lirads.png"));
        down(16); // the segments diagram
        display.screenshot(shots + QStringLiteral("/classifications-segments.png"));
        down(32); // AAST 2018 by findings
        display.screenshot(shots + QStringLiteral("/classifications-aast.png"));
        QCOMPARE(run.stop(), 0);
    }

    // A radiologist opens «Расчёты» from a chest CT whose dose report is in the archive, goes to the
    // dose page, presses «Найти Total DLP в этом исследовании», computes and copies the effective dose.
    void doseFromTheStudyToTheClipboard()
    {
        for (const char* tool : {"Xvfb", "xdotool", "xclip", "import"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("Xvfb, xdotool, xclip and ImageMagick are installed by ./test.sh");
        }
        e2e::VirtualDisplay display;
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        e2e::UserFolders user;
        QVERIFY(user.create());
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("DOSE^CHEST");
        plan.patientId = QStringLiteral("DOSE1");
        plan.slices = 3;
        plan.customize = [](DcmDataset& ds, int) { ds.putAndInsertString(DCM_BodyPartExamined, "CHEST"); };
        const fixtures::WrittenSeries series = fixtures::writeSeries(user.root.filePath(QStringLiteral("study")), plan);
        // The dose report of the same study, its total twelve containers deep.
        const QString report = user.root.filePath(QStringLiteral("study/dose.dcm"));
        QVERIFY(!fixtures::writeDoseReport(report, 12, QByteArrayLiteral("842.5")).isEmpty());
        {
            DcmFileFormat file;
            QVERIFY(file.loadFile(report.toLocal8Bit().constData()).good());
            DcmDataset& ds = *file.getDataset();
            ds.putAndInsertString(DCM_StudyInstanceUID, series.studyUid.toLatin1().constData());
            ds.putAndInsertString(DCM_SeriesNumber, "99");
            ds.putAndInsertString(DCM_PatientName, "DOSE^CHEST");
            ds.putAndInsertString(DCM_PatientID, "DOSE1");
            ds.putAndInsertString(DCM_StudyDescription, "Fixture study");
            QVERIFY(file.saveFile(report.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());
        }
        e2e::ProgramRun run;
        const QString viewerTitle = QStringLiteral("DOSE CHEST — Fixture study");
        QVERIFY2(openStudyInProgram(display, user, run, series.files + QStringList{report}, series.studyUid,
                                    QStringLiteral("ru_RU.UTF-8"), viewerTitle, &error),
                 qPrintable(error));
        const QString shots = qEnvironmentVariableIsSet("QW_E2E_SHOTS") ? qEnvironmentVariable("QW_E2E_SHOTS")
                                                                        : user.root.path();
        QVERIFY2(clickViewerButton(display, viewerTitle, icons::calculatorIcon(), shots + QStringLiteral("/dose-viewer.png")),
                 "the «Расчёты» button was not found on the screen");
        QVERIFY(e2e::waitUntil([&] { return display.visibleWindowTitles().contains(kHubTitle); }, 20000));
        QVERIFY(display.raiseWindow(kHubTitle));
        QVERIFY(placeWindow(display, kHubTitle, QStringLiteral("xdotool windowmove \"$w\" 0 0")));
        QTest::qWait(500);
        display.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("130"),
                                                      QStringLiteral("300"), QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(300);
        const auto keys = [&](const QStringList& k) {
            QStringList args{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")};
            display.runClient(QStringLiteral("xdotool"), args + k);
        };
        // End is the last entry; up over «Шкала Meyerding» and the category item to the dose page.
        keys({QStringLiteral("End"), QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Up")});
        QTest::qWait(300);
        keys({QStringLiteral("Tab"), QStringLiteral("space")}); // the search button
        QTest::qWait(1500);
        display.screenshot(shots + QStringLiteral("/dose-search.png"));
        // Total DLP, phantom, region, age, «Рассчитать»; then «Копировать».
        keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
              QStringLiteral("Tab"), QStringLiteral("space")});
        QTest::qWait(500);
        keys({QStringLiteral("Tab"), QStringLiteral("space")});
        QTest::qWait(500);
        display.screenshot(shots + QStringLiteral("/dose-result.png"));

        QProcess xclip;
        QProcessEnvironment clipEnv = QProcessEnvironment::systemEnvironment();
        clipEnv.insert(QStringLiteral("DISPLAY"), display.name());
        xclip.setProcessEnvironment(clipEnv);
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        QVERIFY(xclip.waitForFinished(10000));
        const QByteArray copied = xclip.readAllStandardOutput();
        const QByteArray expected = QStringLiteral(
                                        "☢️ Эффективная доза КТ:\n• Total DLP: 842.50 мГр·см\n"
                                        "• Область: Грудная клетка (фантом 32 см (тело))\n• Возрастная группа: Взрослые\n"
                                        "• Edlp: 0.01200 мЗв/(мГр·см)\n• 👉 Эффективная доза: 10.110 мЗв\n"
                                        "• ≈ 4.21 лет среднегодового природного фона (~2.4 мЗв/год, UNSCEAR)\n\n"
                                        "ℹ️ E = Edlp × DLP, коэффициенты — МУ 2.6.1.3584-19\n"
                                        "ℹ️ Расчётная оценка — не заменяет данные из дозового отчёта аппарата, если он "
                                        "указывает эффективную дозу напрямую")
                                        .toUtf8();
        QCOMPARE(QString::fromUtf8(copied), QString::fromUtf8(expected));
        QCOMPARE(run.stop(), 0);
    }
};

QW_TEST_CLASS(E2eCalculators)
#include "tst_calculators.moc"
