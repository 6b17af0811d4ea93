#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The run-mode child copied into a portable folder, as a study on a stick carries the program.
class TestPortable : public QObject {
    Q_OBJECT

    struct Outcome {
        bool finished = false;
        int exitCode = -1;
        QStringList lines;
    };

    static QStringList filesBelow(const QString& dir)
    {
        QStringList files;
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(dir).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    // Copies the program into <root>/stick with a marker; returns the outcome of one run.
    static Outcome runPortable(const QString& stick, const QString& userHome)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"})
            env.insert(QString::fromLatin1(name), userHome + QLatin1Char('/') + QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), userHome + QStringLiteral("/../runtime"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUARNELWICK_BRIDGE_PORT"), QStringLiteral("1")); // must never be used
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(userHome);
        process.start(stick + QStringLiteral("/quarnelwick"), QStringList());
        Outcome outcome;
        outcome.finished = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit;
        if (!outcome.finished)
            process.kill();
        outcome.exitCode = process.exitCode();
        outcome.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return outcome;
    }

    static bool makeStick(const QString& stick)
    {
        return QDir().mkpath(stick + QStringLiteral("/DICOM")) && QFile::copy(QStringLiteral(QW_RUNMODE_CHILD), stick + QStringLiteral("/quarnelwick"))
               && QFile(stick + QStringLiteral("/portable.marker")).open(QIODevice::WriteOnly);
    }

private slots:
    // One viewer on the study; every file in nested folders is imported, a link to a file outside
    // is not; nothing is written outside the stick and the temporary location.
    void opensTheStudyOnTheStick()
    {
        QTemporaryDir tmp;
        const QString stick = tmp.filePath(QStringLiteral("stick"));
        const QString userHome = tmp.filePath(QStringLiteral("user"));
        QVERIFY(makeStick(stick) && QDir().mkpath(userHome) && QDir().mkpath(tmp.filePath(QStringLiteral("runtime"))));

        fixtures::SeriesPlan plan;
        plan.slices = 3;
        const fixtures::WrittenSeries first = fixtures::writeSeries(stick + QStringLiteral("/DICOM/S1"), plan);
        plan.studyUid = first.studyUid;
        plan.seriesNumber = 2;
        plan.slices = 2;
        const fixtures::WrittenSeries second = fixtures::writeSeries(stick + QStringLiteral("/DICOM/S2/deeper"), plan);
        QVERIFY(first.files.size() == 3 && second.files.size() == 2);
        // A file of another study outside the stick, linked into it.
        fixtures::SeriesPlan outsidePlan;
        outsidePlan.slices = 1;
        const fixtures::WrittenSeries outside = fixtures::writeSeries(tmp.filePath(QStringLiteral("outside")), outsidePlan);
        QVERIFY(QFile::link(outside.files.first(), stick + QStringLiteral("/DICOM/S1/link.dcm")));
        QFile(stick + QStringLiteral("/DICOM/readme.txt")).open(QIODevice::WriteOnly);

        const QStringList before = filesBelow(stick);
        const Outcome outcome = runPortable(stick, userHome);
        QVERIFY2(outcome.finished, qPrintable(outcome.lines.join(QLatin1Char('\n'))));
        QCOMPARE(outcome.exitCode, 0);
        const QStringList viewers = outcome.lines.filter(QRegularExpression(QStringLiteral("^viewer ")));
        QCOMPARE(viewers.size(), 1);
        QVERIFY(viewers.first().startsWith(QStringLiteral("viewer ") + first.studyUid + QLatin1Char(' ')));
        QVERIFY(outcome.lines.contains(QStringLiteral("finished 5")));
        QVERIFY(!outcome.lines.join(QLatin1Char('\n')).contains(outside.studyUid));

        QCOMPARE(filesBelow(stick), before);
        QCOMPARE(filesBelow(userHome), QStringList());
    }

    // No DICOM file in the folder, or no folder at all: the warning naming it, then exit code 0.
    void folderWithoutDicomFiles()
    {
        for (const bool withFolder : {true, false}) {
            QTemporaryDir tmp;
            const QString stick = tmp.filePath(QStringLiteral("stick"));
            const QString userHome = tmp.filePath(QStringLiteral("user"));
            QVERIFY(makeStick(stick) && QDir().mkpath(userHome));
            if (withFolder)
                QFile(stick + QStringLiteral("/DICOM/notes.txt")).open(QIODevice::WriteOnly);
            else
                QVERIFY(QDir(stick + QStringLiteral("/DICOM")).removeRecursively());
            const Outcome outcome = runPortable(stick, userHome);
            QVERIFY(outcome.finished);
            QCOMPARE(outcome.exitCode, 0);
            QVERIFY2(outcome.lines.contains(QStringLiteral("warning Не найдено ни одного DICOM-файла в папке \"%1/DICOM\".").arg(stick)),
                     qPrintable(outcome.lines.join(QLatin1Char('\n'))));
            QVERIFY(outcome.lines.filter(QRegularExpression(QStringLiteral("^viewer "))).isEmpty());
        }
    }
};

QW_TEST_CLASS(TestPortable)
#include "tst_portable.moc"
