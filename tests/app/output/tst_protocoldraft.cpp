/*
 * Checks the protocol draft from the gathering of sections to the saved file. Windows register a
 * label or a callback, and collectSections asks those that belong to a study. The functions
 * baseText and measurementSection turn patient data and measurements into text, and composeText
 * joins it all into one string like the one the dialog shows. The registry is reached through free
 * functions and follows the life of the windows, so its counts depend on which owners are alive at
 * that moment. The composed draft is compared whole, which makes spacing, order and line breaks
 * part of the check.
 */
#include "OutputTestUtil.h"
#include "support/TestMain.h"

#include "output/ReportDraftDialog.h"
#include "output/protocoldraft.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using protocoldraft::Section;

namespace {

// Keeps the order of the sections, so one comparison checks both which were chosen and how they
// are sorted.
QStringList titles(const QList<Section>& sections)
{
    QStringList out;
    for (const Section& s : sections)
        out << s.title;
    return out;
}

// The slice is an index from zero, while the draft prints it from one: 11 reads as "срез 12". The
// mode is a plain number cast to the enum, so a test can pass one that gets only the general word
// "Измерение", as 21 does in composedText.
outputpanel::PlacedMeasurement placed(int mode, int slice, const QString& label)
{
    outputpanel::PlacedMeasurement p;
    p.measurement.mode = MeasurementMode(mode);
    p.measurement.labelText = label;
    p.sliceIndex = slice;
    return p;
}

} // namespace

// QtTest runs the private slots in the order they are declared. The registry test counts the
// sections of all studies, so a test put before it that left a registered window alive would
// change its numbers.
class TestProtocolDraft : public QObject {
    Q_OBJECT

private slots:
    void registryOrderAndReplacement()
    {
        QWidget viewer;
        // Only the viewer is bound. Its child windows register without a study of their own and
        // are still collected for 1.2.3, because the study is looked up through their parents.
        protocoldraft::bindWindowToStudy(&viewer, QStringLiteral("1.2.3"));
        auto* cardio = new QWidget(&viewer);
        auto* stones = new QWidget(&viewer);
        auto* blank = new QWidget(&viewer);
        auto* label = new QLabel(QStringLiteral("EF 55 %"), cardio);
        protocoldraft::registerLabel(cardio, QStringLiteral("Кардио-МРТ"), label);
        protocoldraft::registerSection(stones, QString(), [] { return Section{QStringLiteral("Конкременты"), QStringLiteral("1")}; });
        // A text of nothing but spaces and line breaks counts as empty, so this section appears in
        // none of the results below.
        protocoldraft::registerSection(blank, QString(), [] { return Section{QStringLiteral("Пусто"), QStringLiteral(" \n \n")}; });
        // This window has no parent to find a study through, so it names its study when it
        // registers.
        auto other = std::make_unique<QWidget>();
        protocoldraft::registerSection(other.get(), QStringLiteral("9.9a"), [] { return Section{QStringLiteral("Чужое"), QStringLiteral("x")}; });
        // A second registration replaces the first and moves to the end.
        protocoldraft::registerSection(cardio, QString(), [] { return Section{QStringLiteral("Кардио-МРТ"), QStringLiteral("v2")}; });

        QCOMPARE(titles(protocoldraft::collectSections(QStringLiteral("1.2.3"))),
                 (QStringList{QStringLiteral("Конкременты"), QStringLiteral("Кардио-МРТ")}));
        // The new text shows that the callback has taken the place of the label registered for the
        // same window.
        QCOMPARE(protocoldraft::collectSections(QStringLiteral("1.2.3")).last().text, QStringLiteral("v2"));
        QCOMPARE(titles(protocoldraft::collectSections(QStringLiteral("9.9a"))), QStringList{QStringLiteral("Чужое")});
        // Study identifiers are compared with regard to case.
        QVERIFY(protocoldraft::collectSections(QStringLiteral("9.9A")).isEmpty());
        // An empty study means all of them: stones, cardio and the window of 9.9a, with the blank
        // one left out.
        QCOMPARE(protocoldraft::collectSections(QString()).size(), 3);

        // An unbound owner has no study: skipped for a study, taken for all.
        auto loose = std::make_unique<QWidget>();
        // Rich text is turned into plain text: tags go, the run of four breaks shrinks to one
        // empty line, &nbsp; becomes a space and the break at the end is cut.
        auto* looseLabel = new QLabel(QStringLiteral("<b>Объём</b><br><br><br><br>12&nbsp;мл<br>"), loose.get());
        protocoldraft::registerLabel(loose.get(), QStringLiteral("Объём гематомы"), looseLabel);
        QCOMPARE(protocoldraft::collectSections(QStringLiteral("1.2.3")).size(), 2);
        const auto all = protocoldraft::collectSections(QString());
        QCOMPARE(all.last().text, QStringLiteral("Объём\n\n12 мл"));
        // Four sections were collected with this label alive. Its owner stays registered, so
        // collecting must cope with a label that is gone, and three remain.
        delete looseLabel; // the window lives on without its label: nothing to say
        QCOMPARE(protocoldraft::collectSections(QString()).size(), 3);

        // The viewer goes: windows that found their study through it find none.
        auto orphanViewer = std::make_unique<QWidget>();
        protocoldraft::bindWindowToStudy(orphanViewer.get(), QStringLiteral("5.5"));
        // Binding the same window again replaces its study, so the child below finds 5.6.
        protocoldraft::bindWindowToStudy(orphanViewer.get(), QStringLiteral("5.6"));
        auto* child = new QWidget(orphanViewer.get());
        QCOMPARE(protocoldraft::studyForWidget(child), QStringLiteral("5.6"));
        // A window whose study came through the viewer, moved out before the viewer goes.
        auto survivor = std::make_unique<QWidget>(orphanViewer.get());
        survivor->setParent(nullptr);
        // The study is not stored in the window: it is looked up through the parents at each call,
        // so it disappears on leaving the viewer and returns on coming back.
        QCOMPARE(protocoldraft::studyForWidget(survivor.get()), QString());
        survivor->setParent(orphanViewer.get());
        QCOMPARE(protocoldraft::studyForWidget(survivor.get()), QStringLiteral("5.6"));
        survivor->setParent(nullptr);
        // The survivor has to be detached by now. As a child it would be deleted with the viewer,
        // and its unique_ptr would then delete it a second time.
        orphanViewer.reset();
        QCOMPARE(protocoldraft::studyForWidget(survivor.get()), QString());
    }

    // The whole draft of a study with measurements, exactly.
    void composedText()
    {
        protocoldraft::PatientFields fields;
        // The ^ between the parts of a DICOM name becomes a space in the draft.
        fields.patientName = QStringLiteral("Иванов^Пётр^Ильич");
        fields.patientId = QStringLiteral("P0001");
        // Eight digits are rewritten as day, month and year, 02.01.1970. The study date below is
        // not in that form and is printed as it stands.
        fields.birthDate = QStringLiteral("19700102");
        fields.sex = QStringLiteral("M");
        fields.studyDescription = QStringLiteral(" Грудная клетка ");
        fields.modality = QStringLiteral("CT");
        fields.studyDate = QStringLiteral("2024-01-15");
        protocoldraft::PanelMeasurements chest;
        chest.seriesDescription = QStringLiteral("Грудь 1 мм");
        // Runs of spaces inside a label shrink to one. An empty label drops the length measurement
        // (mode 3), but the arrow (mode 10) keeps its line with a dash in place of the text.
        chest.measurements = {placed(3, 11, QStringLiteral(" 12.4   мм ")), placed(3, 12, QString()),
                              placed(10, 12, QString()), placed(14, 0, QStringLiteral("23.5°"))};
        // Without a series description the word "Серия" stands in for it, hence the doubled
        // heading "Серия Серия:".
        protocoldraft::PanelMeasurements noTitle;
        noTitle.measurements = {placed(5, 2, QStringLiteral("Ср. 40 HU")), placed(21, 3, QStringLiteral("x"))};
        // Its only label is blank, so the series gives no line and its heading is left out too.
        protocoldraft::PanelMeasurements silent;
        silent.seriesDescription = QStringLiteral("Пустая");
        silent.measurements = {placed(3, 1, QStringLiteral("   "))};

        // composeText puts titles in capitals, trims the empty lines around a text and skips a
        // section that is blank.
        QList<Section> sections{protocoldraft::measurementSection({chest, noTitle, silent}),
                                Section{QStringLiteral("Кардио-МРТ"), QStringLiteral("\n\nEF 55 %\n\n")},
                                Section{QStringLiteral("blank"), QStringLiteral("  \n")},
                                Section{QStringLiteral("Описание"), QStringLiteral("…")}};
        // The time is passed in, so the closing note with its date can be compared exactly.
        const QString text = protocoldraft::composeText(protocoldraft::baseText(fields), sections,
                                                        QDateTime(QDate(2026, 12, 14), QTime(9, 5)));
        const QString expected = QStringLiteral(
            "ПРОТОКОЛ ИССЛЕДОВАНИЯ (черновик)\n"
            "Пациент: Иванов Пётр Ильич\n"
            "ID пациента: P0001\n"
            "Дата рождения: 02.01.1970\n"
            "Пол: муж.\n"
            "Исследование: Грудная клетка\n"
            "Модальность: CT\n"
            "Дата исследования: 2024-01-15\n"
            "\n"
            "ИЗМЕРЕНИЯ\n"
            "Серия Грудь 1 мм:\n"
            "— Длина, срез 12: 12.4 мм\n"
            "— Стрелка, срез 13: —\n"
            "— Угол Кобба, срез 1: 23.5°\n"
            "Серия Серия:\n"
            "— ROI, срез 3: Ср. 40 HU\n"
            "— Измерение, срез 4: x\n"
            "\n"
            "КАРДИО-МРТ\n"
            "EF 55 %\n"
            "\n"
            "ОПИСАНИЕ\n"
            "…\n"
            "\n"
            "ЗАКЛЮЧЕНИЕ\n"
            "\n"
            "\n"
            "---\n"
            "Черновик сформирован автоматически из измерений Kavrilon-dcm 14.12.2026 09:05 и требует проверки и "
            "редактирования врачом. Программа предназначена для ознакомительного просмотра и не является медицинским "
            "изделием.\n");
        QCOMPARE(text, expected);

        // Fields left empty give no line at all. Only the sex is set here, and the lower-case "f"
        // is printed untranslated.
        fields = protocoldraft::PatientFields();
        fields.sex = QStringLiteral("f");
        QCOMPARE(protocoldraft::baseText(fields), QStringLiteral("ПРОТОКОЛ ИССЛЕДОВАНИЯ (черновик)\nПол: f\n"));
        QVERIFY(protocoldraft::measurementSection({silent}).text.isEmpty());
    }

    // Values of a compared study get their own section, labelled with that study, so that they
    // cannot read as the current study's; a draft of one study keeps its plain section.
    void comparedStudyLabelled()
    {
        // Builds a panel with one length measurement at index 4, which the draft prints as slice
        // 5.
        const auto panel = [](const QString& study, const QString& date, const QString& description,
                              const QString& series, const QString& label) {
            protocoldraft::PanelMeasurements p;
            p.seriesDescription = series;
            p.studyInstanceUid = study;
            p.studyDate = date;
            p.studyDescription = description;
            p.measurements = {placed(3, 4, label)};
            return p;
        };
        const auto titlesAndTexts = [](const QList<Section>& sections) {
            QStringList out;
            for (const Section& s : sections)
                out << s.title + QLatin1Char('|') + s.text;
            return out;
        };
        const auto current = panel(QStringLiteral("1.1"), QStringLiteral("20261201"), QStringLiteral("CT chest"),
                                   QStringLiteral("Axial"), QStringLiteral("14.0 мм"));
        const auto prior = panel(QStringLiteral("1.2"), QStringLiteral("20250601"), QStringLiteral("CT chest"),
                                 QStringLiteral("Axial"), QStringLiteral("9.5 мм"));
        // An incomplete date is printed as given, and without a description the title ends after
        // the date, with no comma.
        const auto older = panel(QStringLiteral("1.3"), QStringLiteral("2024"), QString(), QStringLiteral("Lung"),
                                 QStringLiteral("7.0 мм"));
        // A ROI without a label gives no line, so this study has nothing to print and the current
        // one keeps the plain title "Измерения".
        auto unlabelledPrior = prior;
        unlabelledPrior.measurements = {placed(5, 1, QString())};

        QCOMPARE(titlesAndTexts(protocoldraft::measurementSections(QStringLiteral("1.1"), {current, unlabelledPrior})),
                 QStringList{"Измерения|Серия Axial:\n— Длина, срез 5: 14.0 мм\n"});
        // The current study comes first although it is third in the list; the others follow in the
        // order they first appear. The two panels of the prior study share one section even with
        // others between them.
        QCOMPARE(titlesAndTexts(protocoldraft::measurementSections(QStringLiteral("1.1"), {prior, older, current, prior})),
                 (QStringList{"Измерения — текущее исследование от 01.12.2026, CT chest|Серия Axial:\n— Длина, срез 5: 14.0 мм\n",
                              "Измерения — сравниваемое исследование от 01.06.2025, CT chest|Серия Axial:\n— Длина, срез 5: "
                              "9.5 мм\nСерия Axial:\n— Длина, срез 5: 9.5 мм\n",
                              "Измерения — сравниваемое исследование от 2024|Серия Lung:\n— Длина, срез 5: 7.0 мм\n"}));
        // Only the compared study measured: its section is still labelled as compared.
        QCOMPARE(titlesAndTexts(protocoldraft::measurementSections(QStringLiteral("1.1"), {prior})),
                 QStringList{"Измерения — сравниваемое исследование от 01.06.2025, CT chest|Серия Axial:\n— Длина, срез "
                             "5: 9.5 мм\n"});
    }

    void draftWindow()
    {
        QWidget viewer;
        protocoldraft::showDraftDialog(&viewer, QStringLiteral("База"), {});
        // The dialog is reached as a child of the viewer, which therefore also owns it.
        auto* dialog = viewer.findChild<ReportDraftDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Черновик протокола"));
        // Only the beginning is compared, since the closing note carries the current time.
        QVERIFY(dialog->editor()->toPlainText().startsWith(QStringLiteral("База\n\nЗАКЛЮЧЕНИЕ\n\n\n---\n")));

        QPushButton* copy = nullptr;
        // The button is found by its caption, so this must come before the click that changes the
        // caption.
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Скопировать"))
                copy = b;
        QVERIFY(copy);
        // Copying and saving must take the text as edited in the window, not the one first
        // composed.
        dialog->editor()->setPlainText(QStringLiteral("Правка врача"));
        copy->click();
        copy->click();
        QCOMPARE(copy->text(), QStringLiteral("Скопировано"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Правка врача"));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("protocol.txt"));
        QString error;
        QVERIFY(dialog->saveTo(path, &error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file starts with the three-byte UTF-8 byte order mark, followed by the text.
        QCOMPARE(file.readAll(), QByteArray("\xEF\xBB\xBF") + QStringLiteral("Правка врача").toUtf8());
        // The same QFile is opened again below, and open fails on a file that is still open.
        file.close();

        // A disk that fills keeps the earlier file whole and says why.
        dialog->editor()->setPlainText(QString(20000, QLatin1Char('x')));
        {
            FileSizeLimit limit;
            // The new text needs 20000 bytes plus 3 for the mark, well over 4096, so the save
            // cannot complete.
            limit.impose(4096);
            QVERIFY(!dialog->saveTo(path, &error));
        }
        QVERIFY(!error.isEmpty());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("\xEF\xBB\xBF") + QStringLiteral("Правка врача").toUtf8());
        // A failed save must leave no partial or temporary file beside the old one.
        QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("protocol.txt")});

        dialog->editor()->clear();
        QVERIFY(dialog->saveTo(path, &error));
        // An empty draft can still be saved: the file then holds just the mark.
        QCOMPARE(QFileInfo(path).size(), qint64(3));

        QPointer<ReportDraftDialog> guard(dialog);
        dialog->close();
        // The dialog deletes itself once closed, and that takes a turn of the event loop, hence
        // the wait. The plain pointer must not be used after the close.
        QTRY_VERIFY(guard.isNull());
    }
};

QW_TEST_CLASS(TestProtocolDraft)
#include "tst_protocoldraft.moc"
