#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "shell/BarChartWidget.h"
#include "shell/StatisticsDialog.h"
#include "shell/archivestats.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

class TestStatistics : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    db::Database archive;
    QStringList files;
    QString today;

    void addSeries(const QString& name, const QString& studyUid, const QString& date, const QString& modality, int slices)
    {
        fixtures::SeriesPlan plan;
        plan.studyUid = studyUid;
        plan.studyDate = date;
        plan.modality = modality;
        plan.slices = slices;
        plan.patientId = QStringLiteral("P-") + name.left(1);
        const fixtures::WrittenSeries series = fixtures::writeSeries(tmp.filePath(name), plan);
        for (const QString& file : series.files) {
            const auto summary = dicom::DicomFile::readSummary(file);
            QVERIFY(summary && archive.importFile(*summary));
            files << file;
        }
    }

private slots:
    // An archive of three patients: a CT + SR study of today, an MR study of 2019 and a study
    // whose series has no modality and no date.
    void initTestCase()
    {
        QVERIFY(archive.open(tmp.filePath(QStringLiteral("archive.sqlite3"))));
        today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
        const QString ctStudy = fixtures::newUid();
        addSeries(QStringLiteral("A-ct"), ctStudy, today, QStringLiteral("CT"), 3);
        addSeries(QStringLiteral("A-sr"), ctStudy, today, QStringLiteral("SR"), 1);
        addSeries(QStringLiteral("B-mr"), fixtures::newUid(), QStringLiteral("20190305"), QStringLiteral("MR"), 2);
        addSeries(QStringLiteral("C-none"), fixtures::newUid(), QString(), QString(), 1);
    }

    void dialogShowsTheArchive()
    {
        // Program data: three files, one hidden, one in a subfolder.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir(data).removeRecursively();
        QVERIFY(QDir().mkpath(data + QStringLiteral("/pacs_downloads")));
        const QList<QPair<QString, int>> dataFiles = {{QStringLiteral("index.sqlite3"), 1000},
                                                      {QStringLiteral(".hidden"), 24},
                                                      {QStringLiteral("pacs_downloads/x.dcm"), 3000}};
        for (const auto& f : dataFiles) {
            QFile file(data + QLatin1Char('/') + f.first);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(f.second, 'x'));
        }
        qint64 archiveBytes = 0;
        for (const QString& f : files)
            archiveBytes += QFileInfo(f).size();

        StatisticsDialog dialog(&archive);
        const auto labels = dialog.findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
            return l->text() == QStringLiteral("<b>Пациентов:</b> 3 &nbsp;&nbsp; <b>Исследований:</b> 3 &nbsp;&nbsp; "
                                               "<b>Серий:</b> 4 &nbsp;&nbsp; <b>Снимков:</b> 7");
        }));
        const QLocale locale;
        const QString diskText = QStringLiteral("Место на диске: файлы снимков в архиве — <b>%1</b>; папка программы (кэш, загрузки PACS, база) — %2")
                                     .arg(locale.formattedDataSize(archiveBytes, 1, QLocale::DataSizeTraditionalFormat),
                                          locale.formattedDataSize(4024, 1, QLocale::DataSizeTraditionalFormat));
        QTRY_VERIFY(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == diskText; }));

        auto* table = dialog.findChild<QTableWidget*>();
        QMap<QString, QPair<QString, QString>> rows;
        for (int r = 0; r < table->rowCount(); ++r)
            rows.insert(table->item(r, 0)->text(), {table->item(r, 1)->text(), table->item(r, 2)->text()});
        const QMap<QString, QPair<QString, QString>> expected = {{QStringLiteral("CT"), {QStringLiteral("1"), QStringLiteral("3")}},
                                                                 {QStringLiteral("SR"), {QStringLiteral("1"), QStringLiteral("1")}},
                                                                 {QStringLiteral("MR"), {QStringLiteral("1"), QStringLiteral("2")}},
                                                                 {QStringLiteral("?"), {QStringLiteral("1"), QStringLiteral("1")}}};
        QCOMPARE(rows, expected);

        // The periods: today's study in the last bar of 30 days and 12 months, 2019 only in all years.
        BarChartWidget* chart = nullptr; // a plain widget class, without a meta-object of its own
        for (QWidget* w : dialog.findChildren<QWidget*>()) {
            if (auto* c = dynamic_cast<BarChartWidget*>(w))
                chart = c;
        }
        QVERIFY(chart);
        auto* period = dialog.findChild<QComboBox*>();
        QCOMPARE(period->currentIndex(), 1);
        QCOMPARE(chart->bars().size(), 12);
        QCOMPARE(chart->bars().last(), qMakePair(QDate::currentDate().toString(QStringLiteral("MM.yy")), 1));
        period->setCurrentIndex(0);
        QCOMPARE(chart->bars().size(), 30);
        QCOMPARE(chart->bars().last(), qMakePair(QDate::currentDate().toString(QStringLiteral("dd.MM")), 1));
        QCOMPARE(chart->bars().first().second, 0);
        period->setCurrentIndex(2);
        QCOMPARE(chart->bars(), (archivestats::Bars{{QStringLiteral("2019"), 1}, {today.left(4), 1}}));

        // Two bars of the same height: the middle of each is painted in the bar colour, the gap not.
        BarChartWidget drawn;
        drawn.setBars(chart->bars());
        drawn.resize(400, 260);
        const QImage image = testsupport::grabImage(&drawn);
        const double slot = (400 - 52) / 2.0;
        QString why;
        QVERIFY2(testsupport::pixelsMatch(image, {{QPoint(int(40 + slot * 0.5), 150), QColor(51, 170, 255)},
                                                  {QPoint(int(40 + slot * 1.5), 150), QColor(51, 170, 255)},
                                                  {QPoint(int(40 + slot), 150), QColor(24, 24, 28)}},
                                          2, &why),
                 qPrintable(why));
    }

    // Grid labels are whole numbers, each once, and the scale reaches the largest bar.
    void gridValuesAreWholeSteps_data()
    {
        QTest::addColumn<int>("largest");
        QTest::addColumn<QList<int>>("grid");
        QTest::newRow("one study") << 1 << QList<int>{0, 1};
        QTest::newRow("three") << 3 << QList<int>{0, 1, 2, 3};
        QTest::newRow("eight: the plain quarters") << 8 << QList<int>{0, 2, 4, 6, 8};
        QTest::newRow("ten: rounded up to whole steps") << 10 << QList<int>{0, 3, 6, 9, 12};
        QTest::newRow("no studies") << 0 << QList<int>{0, 1};
    }
    void gridValuesAreWholeSteps()
    {
        QFETCH(int, largest);
        QTEST(BarChartWidget::gridValues(largest), "grid");
    }

    void emptyChartSaysSo()
    {
        BarChartWidget chart;
        chart.resize(300, 200);
        const QImage image = testsupport::grabImage(&chart);
        QVERIFY(testsupport::colourNear(image.pixelColor(5, 5), QColor(24, 24, 28)));
        // Some text in the middle, nothing else.
        int grey = 0;
        for (int x = 0; x < 300; ++x)
            grey += image.pixelColor(x, 100).red() > 60 ? 1 : 0;
        QVERIFY(grey > 0);
    }

    // The exported file, byte for byte, and a refused write said so.
    void csvExport()
    {
        db::ArchiveStatistics stats;
        stats.patientCount = 3;
        stats.studyCount = 4;
        stats.seriesCount = 5;
        stats.instanceCount = 60;
        stats.studiesByModality = {{QStringLiteral("CT"), 3}, {QStringLiteral("?"), 1}};
        stats.studiesByMonth = {{QStringLiteral("201903"), 1}, {QStringLiteral("202612"), 3}};
        stats.studiesByDay = {{QStringLiteral("20190305"), 1}};
        QCOMPARE(archivestats::csvBytes(stats),
                 QByteArray("\xEF\xBB\xBF") + QStringLiteral("Показатель;Значение\nПациентов;3\nИсследований;4\nСерий;5\n"
                                                             "Снимков;60\n\nМодальность;Исследований\nCT;3\n?;1\n\n"
                                                             "Месяц (ГГГГММ);Исследований\n201903;1\n202612;3\n\n"
                                                             "Дата (ГГГГММДД);Исследований\n20190305;1\n")
                                                  .toUtf8());

        StatisticsDialog dialog(&archive);
        const QString target = tmp.filePath(QStringLiteral("statistics.csv"));
        testsupport::whenModal([&](QWidget* w) {
            auto* fileDialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(fileDialog);
            QCOMPARE(fileDialog->windowTitle(), QStringLiteral("Экспорт статистики"));
            testsupport::chooseFile(fileDialog, target);
            QMetaObject::invokeMethod(fileDialog, "accept");
        });
        dialog.exportCsv();
        QFile written(target);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), archivestats::csvBytes(archive.statistics()));

        QString title;
        QString text;
        testsupport::whenModal([&](QWidget* w) {
            auto* fileDialog = qobject_cast<QFileDialog*>(w);
            // A folder that exists but takes no new files, even for root: a folder that does not
            // exist makes the dialog keep its own folder, where the first export's file would
            // raise the dialog's own overwrite prompt.
            testsupport::chooseFile(fileDialog, QStringLiteral("/proc/statistics.csv"));
            QMetaObject::invokeMethod(fileDialog, "accept");
            testsupport::whenModal([&](QWidget* box) {
                title = box->windowTitle();
                text = qobject_cast<QMessageBox*>(box)->text();
                qobject_cast<QMessageBox*>(box)->accept();
            });
        });
        dialog.exportCsv();
        QCOMPARE(title, QStringLiteral("Статистика архива"));
        QCOMPARE(text, QStringLiteral("Не удалось записать файл."));
    }
};

QW_TEST_CLASS(TestStatistics)
#include "tst_statistics.moc"
