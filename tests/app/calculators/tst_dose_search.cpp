/*
 * Tests the search on the CT dose page that fills in Total DLP from a study in the archive.
 * DoseArchive writes DICOM files and imports them into a database, a page is opened on that
 * database and study, and search() presses the button, waits and copies what the page shows. A
 * total in a dose report gives an exact value; otherwise the page estimates it from CTDIvol and
 * scan length, and if that fails too it asks for manual entry. The three outcomes are told apart
 * by the colour of the status label. The archive has to outlive the page that searches it, so it
 * is declared first.
 */
#include "CalculatorPageRig.h"
#include "support/DicomFixtures.h"
#include "support/MixedStudy.h"
#include "support/TestMain.h"

#include "calculators/DosePages.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

using namespace calctest;

namespace {

// Has to equal the button caption, since search() finds the button by this text.
const QString kSearch = QStringLiteral("Найти Total DLP в этом исследовании");

// A real archive on a temporary file, filled with studies that DCMTK wrote.
class DoseArchive {
public:
    // The database file lies inside the temporary directory, so it disappears together with the
    // archive.
    DoseArchive() { database.open(dir.filePath(QStringLiteral("archive.db"))); }

    // Describes one CT series. The defaults give two 5 mm slices without dose data; a test
    // overrides what it needs.
    struct Ct {
        QString description;
        QString bodyPart;
        QString protocol;
        int seriesNumber = 1;
        int slices = 2;
        double spacing = 5.0;
        double thickness = 5.0;
        double ctdiVol = 0.0; // 0: no element
        QString phantom;      // code meaning; empty: no sequence
        bool geometry = true; // false: no slice location, position or thickness
    };

    void addCt(const QString& study, const Ct& ct)
    {
        // Turns the description into a fixture plan, writes the series to a new folder and imports
        // it. The elements the plan has no field for are added by the customize callback.
        fixtures::SeriesPlan plan;
        plan.studyUid = study;
        plan.studyDescription = QStringLiteral("Исследование");
        plan.seriesDescription = ct.description;
        plan.seriesNumber = ct.seriesNumber;
        plan.slices = ct.slices;
        plan.sliceSpacing = ct.spacing;
        plan.sliceThickness = ct.thickness;
        plan.writeGeometry = ct.geometry;
        // Captured by value, so the callback stored in the plan does not depend on the caller's
        // object.
        plan.customize = [ct](DcmDataset& ds, int) {
            if (ct.ctdiVol != 0.0)
                ds.putAndInsertFloat64(DCM_CTDIvol, ct.ctdiVol);
            // The phantom is recorded as the code meaning inside the first item of a sequence; the
            // call creates the sequence and the item when they are absent.
            if (!ct.phantom.isEmpty()) {
                DcmItem* item = nullptr;
                ds.findOrCreateSequenceItem(DCM_CTDIPhantomTypeCodeSequence, item, 0);
                item->putAndInsertString(DCM_CodeMeaning, ct.phantom.toLatin1().constData());
            }
            // An empty field is skipped instead of being written as a blank element.
            if (!ct.protocol.isEmpty())
                ds.putAndInsertString(DCM_ProtocolName, ct.protocol.toUtf8().constData());
            if (!ct.bodyPart.isEmpty())
                ds.putAndInsertString(DCM_BodyPartExamined, ct.bodyPart.toLatin1().constData());
        };
        // One counter names both series folders and report files, so names do not collide: after
        // two series in s1 and s2, the first report is sr3.dcm.
        const QString folder = dir.filePath(QStringLiteral("s%1").arg(++folders));
        QDir().mkpath(folder);
        importFiles(fixtures::writeSeries(folder, plan).files);
    }

    // Dose reports of one SR series; an empty value leaves the total DLP out.
    QStringList addDoseReports(const QString& study, const QList<QPair<int, QByteArray>>& depthAndDlp)
    {
        // Shared by the reports of one call, which makes them instances of a single series.
        const QString series = fixtures::newUid();
        QStringList files;
        int instance = 0;
        for (const auto& report : depthAndDlp) {
            const QString path = dir.filePath(QStringLiteral("sr%1.dcm").arg(++folders));
            fixtures::writeDoseReport(path, report.first, report.second);
            // The report is reopened after writing and given the identifiers of this study.
            // Without the study UID the import would not place it beside the CT series.
            DcmFileFormat file;
            // An empty list signals failure, and nothing from this call is imported then. Callers
            // check the returned list for that reason.
            if (file.loadFile(path.toLocal8Bit().constData()).bad())
                return {};
            DcmDataset& ds = *file.getDataset();
            ds.putAndInsertString(DCM_StudyInstanceUID, study.toLatin1().constData());
            ds.putAndInsertString(DCM_SeriesInstanceUID, series.toLatin1().constData());
            ds.putAndInsertString(DCM_SeriesNumber, "99");
            // Numbers the reports 1, 2, 3 in the order of the list.
            ds.putAndInsertString(DCM_InstanceNumber, QByteArray::number(++instance).constData());
            ds.putAndInsertString(DCM_PatientName, "TEST^PATIENT");
            ds.putAndInsertString(DCM_PatientID, "P0001");
            if (file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad())
                return {};
            files << path;
        }
        importFiles(files);
        return files;
    }

    void importFiles(const QStringList& files)
    {
        // Files without a readable summary are left out of the list, and the count compared at the
        // end then differs from the number given, so a skipped file fails the test. The check
        // returns from this helper only.
        QList<dicom::DicomFileSummary> summaries;
        for (const QString& f : files)
            if (auto s = dicom::DicomFile::readSummary(f))
                summaries << *s;
        QCOMPARE(database.importFiles(summaries), int(files.size()));
    }

    // Declared before the database on purpose: members are destroyed in reverse order, so the
    // database goes before the directory that holds its file is removed.
    QTemporaryDir dir;
    db::Database database;
    int folders = 0;
};

// Fills a Ct in one call. Leaving out the last two arguments gives a series without CTDIvol or
// phantom; geometry stays on and has to be switched off on the result.
DoseArchive::Ct makeCt(const QString& description, const QString& bodyPart, const QString& protocol, int seriesNumber,
                       int slices = 2, double spacing = 5.0, double thickness = 5.0, double ctdiVol = 0.0,
                       const QString& phantom = QString())
{
    DoseArchive::Ct ct;
    ct.description = description;
    ct.bodyPart = bodyPart;
    ct.protocol = protocol;
    ct.seriesNumber = seriesNumber;
    ct.slices = slices;
    ct.spacing = spacing;
    ct.thickness = thickness;
    ct.ctdiVol = ctdiVol;
    ct.phantom = phantom;
    return ct;
}

// A copy of what the page shows after a search. search() returns a default one when the button or
// label is missing or time runs out, and its empty status and style then fail the comparisons in
// the tests.
struct Run {
    QString status;
    QString style;
    double dlp = 0.0;
    QString phantom;
    QString region;
};

// Presses the search button and waits for the pool task's result to reach the page.
Run search(CtDoseFromDlpPage& page)
{
    QPushButton* button = buttonByText(&page, kSearch);
    // The status label has no text yet to be found by, so it is recognised by a style sheet that
    // starts with a colour. It is looked up before the click.
    QLabel* status = nullptr;
    for (QLabel* label : page.findChildren<QLabel*>())
        if (label->styleSheet().startsWith(QLatin1String("color: #")))
            status = label;
    if (!button || !status)
        return {};
    QTest::mouseClick(button, Qt::LeftButton);
    // Both conditions matter. Before a first search the button is enabled but the status is empty.
    // On a repeated search the old status is still there, so the wait relies on the page disabling
    // the button during the click.
    if (!QTest::qWaitFor([&] { return button->isEnabled() && !status->text().isEmpty(); }, 20000))
        return {};
    // The first two combo boxes are the phantom and the region; the third, the age group, is set
    // by headPhantomRules().
    const QList<QComboBox*> c = combos(&page);
    return {status->text(), status->styleSheet(), spins(&page)[0]->value(), c[0]->currentText(), c[1]->currentText()};
}

// Used as a series description, with tags that a rich text label would render instead of showing.
const QString kCtLabelMarkup = QStringLiteral("<b>Грудь</b> & <i>CHEST</i>");

} // namespace

class DoseSearchTest : public QObject {
    Q_OBJECT

private slots:
    void exactValueFromTheDoseReport()
    {
        DoseArchive archive;
        const QString study = fixtures::newUid();
        // Two series of different regions, neither with CTDIvol, so the total can come only from
        // the reports.
        archive.addCt(study, makeCt(QStringLiteral("Body"), QStringLiteral("CHEST"), QString(), 2));
        archive.addCt(study, makeCt(QStringLiteral("Head"), QStringLiteral("HEAD"), QString(), 3));
        // The first report has no total, the second holds it thirty containers deep.
        QVERIFY(!archive.addDoseReports(study, {{2, QByteArray()}, {30, QByteArrayLiteral("1234.567")}}).isEmpty());
        CtDoseFromDlpPage page(&archive.database, study);
        const Run run = search(page);
        QCOMPARE(run.style, QStringLiteral("color: #6c6;"));
        // The report holds 1234.567; the field keeps two decimals.
        QCOMPARE(run.dlp, 1234.57);
        // The region follows the first CT series only.
        QCOMPARE(run.phantom, QStringLiteral("32 см (тело)"));
        QCOMPARE(run.region, QStringLiteral("Грудная клетка"));
        // The dose is 1234.57 × 0.014 = 17.28 mSv, for an adult chest on the 32 cm phantom.
        QCOMPARE(run.status, QStringLiteral("✅ Найден точный Total DLP = 1234.57 мГр·см — поле ниже заполнено автоматически "
                                            "(разбивки по зонам для точного SR-итога нет, область ниже подобрана автоматически "
                                            "по первой КТ-серии — проверьте, что она верна).\n👉 Эффективная доза для «Грудная клетка», "
                                            "фантом 32 см (тело), Взрослые: ≈ 17.28 мЗв"));
        QCOMPARE(panelText(&page), QString()); // the search never writes the result
        QVERIFY(calculate(&page).contains(QStringLiteral("• Total DLP: 1234.57 мГр·см\n")));
    }

    // A study as a department's archive holds it (enhanced images, radiographs, RT objects, a key
    // object note and a presentation state beside the dose report, images in every compression),
    // imported as it arrives: the page finds the report's total among them.
    void doseReportAmongTheStudysObjects()
    {
        DoseArchive archive;
        // Written below the archive's temporary directory, so these files are cleaned up with it.
        const fixtures::MixedStudy study = fixtures::writeMixedStudy(archive.dir.filePath(QStringLiteral("mixed")));
        QVERIFY2(study.ok(), qPrintable(study.error));
        QStringList files;
        for (const fixtures::MixedEntry& e : study.entries)
            files << e.path;
        // Fails if one of the objects cannot be summarised or stored, before the search is tried.
        archive.importFiles(files);
        CtDoseFromDlpPage page(&archive.database, study.studyUid);
        const Run run = search(page);
        QCOMPARE(run.style, QStringLiteral("color: #6c6;"));
        QCOMPARE(run.dlp, 1234.5);
    }

    void estimateFromCtdiVol()
    {
        DoseArchive archive;
        const QString study = fixtures::newUid();
        const QString body = QStringLiteral("IEC Body Dosimetry Phantom");
        const QString head = QStringLiteral("IEC Head Dosimetry Phantom");
        // A single slice is treated as a scout: its CTDIvol of 1.0 adds nothing to the total, and
        // it appears in the status as the one series left out.
        archive.addCt(study, makeCt(QStringLiteral("Topogram"), QString(), QString(), 1, 1, 1, 1, 1.0, body)); // scout
        // (45 + 5) / 10 × 10 = 50; markup in the description must stay text.
        archive.addCt(study, makeCt(kCtLabelMarkup, QStringLiteral("CHEST"), QString(), 2, 10, 5, 5, 10.0, body));
        // (8 + 2) / 10 × 40 = 40 on the head phantom.
        archive.addCt(study, makeCt(QStringLiteral("Routine"), QString(), QStringLiteral("HEAD routine"), 3, 5, 2, 2, 40.0, head));
        // Without CTDIvol this series has no estimate: it is not among the 4 series counted, and
        // no abdomen line appears.
        archive.addCt(study, makeCt(QStringLiteral("No CTDIvol"), QStringLiteral("ABDOMEN"), QString(), 4, 3, 5, 5, 0.0, body));
        // (20 + 10) / 10 × 2 = 6, nothing recognisable: in the total, not in the zones.
        archive.addCt(study, makeCt(QStringLiteral("Misc"), QString(), QString(), 5, 3, 10, 10, 2.0, QString()));
        // (5 + 5) / 10 × 10 = 10, a second chest series on the same phantom.
        archive.addCt(study, makeCt(QString(), QStringLiteral("CHEST"), QString(), 6, 2, 5, 5, 10.0, body));
        CtDoseFromDlpPage page(&archive.database, study);
        const Run run = search(page);
        QCOMPARE(run.style, QStringLiteral("color: #cc6;"));
        // 50 + 40 + 6 + 10 = 106.
        QCOMPARE(run.dlp, 106.0);
        // Chest has 50 + 10 = 60 against 40 for the head, so it fills the fields although the head
        // is listed first.
        QCOMPARE(run.phantom, QStringLiteral("32 см (тело)")); // the largest zone is selected
        QCOMPARE(run.region, QStringLiteral("Грудная клетка"));
        // Head 40 × 0.0021 = 0.084 and chest 60 × 0.014 = 0.84 make 0.924 mSv, shown as 0.92. The
        // background figure comes from the unrounded sum: 0.924 / 2.4 = 0.385 gives 0.39, where
        // 0.92 / 2.4 would give 0.38. The series without a description is listed by its number, as
        // series 6.
        QCOMPARE(run.status,
                 QStringLiteral("🟡 Точного SR-объекта с дозой не найдено — ОЦЕНКА по CTDIvol × протяжённости скана, суммарно по "
                                "4 сериям: 106.0 мГр·см. Однокадровых серий не учтено (скауты и т.п.): 1. Область не распознана "
                                "у 1 серии(й) (суммарно 6.0 мГр·см — учтены в Total DLP выше, но НЕ в разбивке по "
                                "зонам/итоговой дозе в мЗв).\n\nПо зонам:\n"
                                "Голова: 40.0 мГр·см → ≈ 0.08 мЗв [Routine (40.0 мГр·см)]\n"
                                "Грудная клетка: 60.0 мГр·см → ≈ 0.84 мЗв [%1 (50.0 мГр·см), Серия 6 (10.0 мГр·см)]\n\n"
                                "👉 Суммарная эффективная доза по всему исследованию: ≈ 0.92 мЗв\n"
                                "≈ 0.39 года среднегодового природного фона (~2.4 мЗв/год, UNSCEAR)")
                     .arg(kCtLabelMarkup));
        // Finds the label that shows this text and checks its format. The text alone proves
        // nothing here, because text() returns the markup unchanged in rich text mode as well.
        QLabel* status = nullptr;
        for (QLabel* label : page.findChildren<QLabel*>())
            if (label->text() == run.status)
                status = label;
        QVERIFY(status);
        QCOMPARE(status->textFormat(), Qt::PlainText);
    }

    void headPhantomRules()
    {
        DoseArchive archive;
        const QString study = fixtures::newUid();
        // Children's chest dosed on the 16 cm phantom stays chest; (5 + 5) / 10 × 10 = 10, and a
        // newborn's chest is 0.039 mSv/(mGy·cm) on that phantom (AAPM Report 96).
        archive.addCt(study, makeCt(QStringLiteral("Chest"), QStringLiteral("CHEST"), QString(), 1, 2, 5, 5, 10.0,
                                QStringLiteral("IEC Head Dosimetry Phantom")));
        // A head series whose file names the body phantom is not recognised.
        archive.addCt(study, makeCt(QStringLiteral("Head"), QStringLiteral("HEAD"), QString(), 2, 2, 5, 5, 20.0,
                                QStringLiteral("IEC Body Dosimetry Phantom")));
        CtDoseFromDlpPage page(&archive.database, study);
        // Set before the search, because the dose in the status depends on the age group.
        combos(&page)[2]->setCurrentIndex(0); // 0 – 6 months
        const Run child = search(page);
        // 10.0 × 0.039 = 0.39 mSv.
        QVERIFY2(child.status.contains(QStringLiteral("\n\nПо зонам:\nГрудная клетка: 10.0 мГр·см → ≈ 0.39 мЗв [Chest (10.0 мГр·см)]\n")),
                 qPrintable(child.status));
        // (5 + 5) / 10 × 20 = 20 for the head series on the body phantom, reported as unrecognised
        // instead of being assigned to a zone.
        QVERIFY(child.status.contains(QStringLiteral("Область не распознана у 1 серии(й) (суммарно 20.0 мГр·см")));
        QCOMPARE(child.phantom, QStringLiteral("16 см (голова/шея)"));
        QCOMPARE(child.region, QStringLiteral("Грудная клетка"));
        // Adults have no 16 cm chest coefficient: the chest zone says so, never a head's dose.
        combos(&page)[2]->setCurrentIndex(5);
        // A second search on the same page and study. The chest zone keeps its 10.0 mGy·cm; what
        // changes with the age group is that no dose in mSv can be given.
        const Run adult = search(page);
        QVERIFY2(adult.status.contains(QStringLiteral("По зонам:\nГрудная клетка: 10.0 мГр·см → мЗв не определён для этой "
                                                      "возрастной группы [Chest (10.0 мГр·см)]")),
                 qPrintable(adult.status));
        QVERIFY(adult.status.contains(QStringLiteral(" ⚠️ Для части зон коэффициент Edlp не определён")));
        QVERIFY(!adult.status.contains(QStringLiteral("Голова:")));
        // No zone had a coefficient: no sum of 0 mSv, no «0.00 года» of background.
        QVERIFY2(adult.status.endsWith(QStringLiteral("\n\n👉 Суммарная эффективная доза по всему исследованию: —\n—")),
                 qPrintable(adult.status));
    }

    void nothingFound()
    {
        DoseArchive archive;
        const QString withReports = fixtures::newUid();
        archive.addCt(withReports, makeCt(QStringLiteral("Plain"), QStringLiteral("CHEST"), QString(), 1, 3));
        // Three reports without a total, each to become a different kind of failure. They are
        // altered after the import, so the archive still lists them.
        const QStringList reports =
            archive.addDoseReports(withReports, {{3, QByteArray()}, {1, QByteArray()}, {1, QByteArray()}});
        QCOMPARE(reports.size(), 3);
        // An unreadable file and one nested too deeply to parse are files checked without a value.
        QFile broken(reports[1]);
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not a DICOM file");
        broken.close();
        QVERIFY(QFile::remove(reports[2]));
        // The old file is removed first and replaced by one 400 levels deep. Its total of 77 must
        // not turn up in the result.
        QVERIFY(!fixtures::writeDoseReport(reports[2], 400, QByteArrayLiteral("77")).isEmpty());
        CtDoseFromDlpPage page(&archive.database, withReports);
        const Run run = search(page);
        QCOMPARE(run.style, QStringLiteral("color: #d88;"));
        // One report could be read, yet all three files count as checked.
        QCOMPARE(run.status, QStringLiteral("⚠️ Найдено SR-объектов: 1 (проверено файлов: 3), но пункт «Total DLP» в них не "
                                            "обнаружен, и ни в одной серии нет тега CTDIvol для оценки. Введите Total DLP вручную."));
        // 500 and the head are the values the page starts with. A search without a result leaves
        // them alone, even though the CT series is a chest.
        QCOMPARE(run.dlp, 500.0);
        QCOMPARE(run.region, QStringLiteral("Голова"));

        // The same kind of CT series but no report at all, which leads to a different message from
        // the one for reports without a total.
        const QString bare = fixtures::newUid();
        archive.addCt(bare, makeCt(QStringLiteral("Plain"), QStringLiteral("CHEST"), QString(), 1, 3));
        CtDoseFromDlpPage other(&archive.database, bare);
        QCOMPARE(search(other).status,
                 QStringLiteral("⚠️ В этом исследовании не найдено ни SR-объекта с дозой, ни серий с тегом CTDIvol (0018,9345). "
                                "Введите Total DLP вручную с дозового отчёта аппарата (если он сохранён картинкой — прочитайте "
                                "значение непосредственно с неё)."));
        // A study the archive does not know: the same text, no crash.
        CtDoseFromDlpPage unknown(&archive.database, QStringLiteral("1.2.3.4"));
        QVERIFY(search(unknown).status.startsWith(QStringLiteral("⚠️ В этом исследовании не найдено")));
    }

    // Slices without locations or thickness: an estimate from what there is, never "nan".
    void seriesWithoutGeometry()
    {
        DoseArchive archive;
        const QString study = fixtures::newUid();
        DoseArchive::Ct ct = makeCt(QStringLiteral("Flat"), QStringLiteral("ABDOMEN"), QString(), 1, 3, 5, 5, 10.0);
        // makeCt() has no argument for this, so it is cleared on the finished description.
        ct.geometry = false;
        archive.addCt(study, ct);
        CtDoseFromDlpPage page(&archive.database, study);
        const Run run = search(page);
        QVERIFY2(run.status.startsWith(QStringLiteral("🟡 Точного SR-объекта с дозой не найдено")), qPrintable(run.status));
        // With no positions or thickness the scan length cannot be measured as usual. The test
        // fixes no figure, just that the text has clean numbers and the abdomen zone.
        QVERIFY(cleanNumbers(run.status));
        QVERIFY(run.status.contains(QStringLiteral("\nБрюшная полость: ")));
        QCOMPARE(run.region, QStringLiteral("Брюшная полость"));
    }

    // Closing the page while the pool task runs: the result is dropped, nothing touches the page.
    void pageClosedDuringSearch()
    {
        DoseArchive archive;
        const QString study = fixtures::newUid();
        archive.addCt(study, makeCt(QStringLiteral("Body"), QStringLiteral("CHEST"), QString(), 1, 4, 5, 5, 10.0));
        // Allocated on the heap so that it can be destroyed in the middle of the search.
        auto* page = new CtDoseFromDlpPage(&archive.database, study);
        QTest::mouseClick(buttonByText(page, kSearch), Qt::LeftButton);
        // Deleted right after the click, without returning to the event loop, so a queued result
        // cannot have reached the page yet.
        delete page;
        // Gives the task time to finish and runs the event loop, so a late delivery would happen
        // inside this test. The archive is still alive meanwhile, as the task may be reading from
        // it.
        QTest::qWait(200);
    }
};

QW_TEST_CLASS(DoseSearchTest)
#include "tst_dose_search.moc"
