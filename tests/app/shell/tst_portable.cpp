#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "db/Database.h"
#include "shell/PortableRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The portable run over a folder as a study on a stick lays it out (the built program on a
// stick is started in test_e2e): what is imported, which viewer opens, and when the run ends.
class TestPortable : public QObject {
    Q_OBJECT

    struct Recorder {
        QStringList viewers; // "study series" per open
        QList<int> appended; // rows handed to the viewer after it opened
        QStringList warnings;
        QPointer<QWidget> viewer;
    };

    static PortableRun::ViewerHooks hooks(Recorder* r)
    {
        PortableRun::ViewerHooks h;
        h.open = [r](db::Database*, const QString& study, const QString& series) -> QWidget* {
            r->viewers << study + QLatin1Char(' ') + series;
            r->viewer = new QLabel(study);
            return r->viewer;
        };
        h.append = [r](QWidget*, const QString&, const QList<db::InstanceRow>& rows) { r->appended << rows.size(); };
        return h;
    }

    static QStringList filesBelow(const QString& dir)
    {
        QStringList files;
        QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(dir).relativeFilePath(it.next());
        files.sort();
        return files;
    }

private slots:
    // One viewer on the study; every file in nested folders is imported, a link to a file outside
    // is not; closing the viewer ends the run; the folder is left as it was.
    void opensTheStudyOnTheStick()
    {
        QTemporaryDir tmp;
        const QString stick = tmp.filePath(QStringLiteral("stick"));
        fixtures::SeriesPlan plan;
        plan.slices = 3;
        const fixtures::WrittenSeries first = fixtures::writeSeries(stick + QStringLiteral("/DICOM/S1"), plan);
        plan.studyUid = first.studyUid;
        plan.seriesNumber = 2;
        plan.slices = 2;
        const fixtures::WrittenSeries second = fixtures::writeSeries(stick + QStringLiteral("/DICOM/S2/deeper"), plan);
        QVERIFY(first.files.size() == 3 && second.files.size() == 2);
        fixtures::SeriesPlan outsidePlan;
        outsidePlan.slices = 1;
        const fixtures::WrittenSeries outside = fixtures::writeSeries(tmp.filePath(QStringLiteral("outside")), outsidePlan);
        QVERIFY(QFile::link(outside.files.first(), stick + QStringLiteral("/DICOM/S1/link.dcm")));
        QVERIFY(QFile(stick + QStringLiteral("/DICOM/readme.txt")).open(QIODevice::WriteOnly));
        const QStringList before = filesBelow(stick);

        Recorder r;
        PortableRun run(stick, hooks(&r));
        run.setWarningSink([&r](const QString& text) { r.warnings << text; });
        QSignalSpy finished(&run, &PortableRun::importFinished);
        QSignalSpy ended(&run, &PortableRun::ended);
        QVERIFY(run.start());
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.at(0).at(0).toInt(), 5);
        QCOMPARE(r.viewers.size(), 1);
        QVERIFY(r.viewers.first().startsWith(first.studyUid + QLatin1Char(' ')));
        QCOMPARE(run.archive()->instanceFilePathsForStudy(first.studyUid).size(), 5);
        QVERIFY(!run.archive()->studyExists(outside.studyUid));
        QVERIFY(r.warnings.isEmpty());
        QVERIFY(ended.isEmpty());

        r.viewer->close(); // as the user closing the viewer
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
        QCOMPARE(filesBelow(stick), before);
    }

    // No DICOM file in the folder, or no folder at all: the warning naming it, then the end.
    void folderWithoutDicomFiles()
    {
        for (const bool withFolder : {true, false}) {
            QTemporaryDir tmp;
            const QString stick = tmp.filePath(QStringLiteral("stick"));
            QVERIFY(QDir().mkpath(stick));
            if (withFolder) {
                QVERIFY(QDir().mkpath(stick + QStringLiteral("/DICOM")));
                QVERIFY(QFile(stick + QStringLiteral("/DICOM/notes.txt")).open(QIODevice::WriteOnly));
            }
            Recorder r;
            PortableRun run(stick, hooks(&r));
            run.setWarningSink([&r](const QString& text) { r.warnings << text; });
            QSignalSpy ended(&run, &PortableRun::ended);
            QVERIFY(run.start());
            QVERIFY(ended.wait(30000));
            QCOMPARE(r.warnings,
                     QStringList{QStringLiteral("Не найдено ни одного DICOM-файла в папке \"%1/DICOM\".").arg(stick)});
            QVERIFY(r.viewers.isEmpty());
        }
    }
};

QW_TEST_CLASS(TestPortable)
#include "tst_portable.moc"
