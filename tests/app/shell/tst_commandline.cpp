#include "support/TestMain.h"

#include "shell/commandline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>

// What the command line hands the study browser to import: a folder as it is, an archive to
// unpack, any other file (a DICOMDIR, one DICOM file) as the folder holding it; links, options
// and paths that do not exist are not imports.
class TestCommandLine : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString make(const QString& relative)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("x");
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(!make(QStringLiteral("media/DICOMDIR")).isEmpty());
        QVERIFY(!make(QStringLiteral("media/IM0001.dcm")).isEmpty());
        QVERIFY(!make(QStringLiteral("mail/study.ZIP")).isEmpty());
        QVERIFY(!make(QStringLiteral("mail/study.7z")).isEmpty());
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("folder with spaces"))));
    }

    void importTargets_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        const QString media = dir.filePath(QStringLiteral("media"));
        const QString spaced = dir.filePath(QStringLiteral("folder with spaces"));
        QTest::newRow("nothing") << QStringList{} << int(commandline::ImportTarget::None) << QString();
        QTest::newRow("DICOMDIR") << QStringList{dir.filePath(QStringLiteral("media/DICOMDIR"))}
                                  << int(commandline::ImportTarget::Folder) << media;
        QTest::newRow("one DICOM file") << QStringList{dir.filePath(QStringLiteral("media/IM0001.dcm"))}
                                        << int(commandline::ImportTarget::Folder) << media;
        QTest::newRow("folder") << QStringList{spaced} << int(commandline::ImportTarget::Folder) << spaced;
        QTest::newRow("file URL with escapes")
            << QStringList{QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(spaced, "/"))}
            << int(commandline::ImportTarget::Folder) << spaced;
        QTest::newRow("ZIP, any case") << QStringList{dir.filePath(QStringLiteral("mail/study.ZIP"))}
                                       << int(commandline::ImportTarget::Archive) << dir.filePath(QStringLiteral("mail/study.ZIP"));
        QTest::newRow("7z") << QStringList{dir.filePath(QStringLiteral("mail/study.7z"))}
                            << int(commandline::ImportTarget::Archive) << dir.filePath(QStringLiteral("mail/study.7z"));
        QTest::newRow("open link") << QStringList{QStringLiteral("kavrilon://open?study=1.2.3")}
                                   << int(commandline::ImportTarget::None) << QString();
        QTest::newRow("option, missing path, then a file")
            << QStringList{QStringLiteral("--crash-test"), dir.filePath(QStringLiteral("absent.dcm")),
                           dir.filePath(QStringLiteral("mail/study.7z"))}
            << int(commandline::ImportTarget::Archive) << dir.filePath(QStringLiteral("mail/study.7z"));
        QTest::newRow("remote URL") << QStringList{QStringLiteral("https://example.org/study.zip")}
                                    << int(commandline::ImportTarget::None) << QString();
    }

    void importTargets()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, kind);
        QFETCH(QString, path);
        const commandline::ImportTarget target = commandline::importTargetOf(QStringList{QStringLiteral("quarnelwick")} + arguments);
        QCOMPARE(int(target.kind), kind);
        QCOMPARE(target.path, path);
    }

    void helpNamesEveryOption()
    {
        const QString help = commandline::helpText();
        for (const char* option : {"--help", "--version", "kavrilon://open", "DICOMDIR"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
        QCOMPARE(commandline::versionText("1.2"), QStringLiteral("quarnelwick (Kavrilon-dcm) 1.2\n"));
    }
};

QW_TEST_CLASS(TestCommandLine)
#include "tst_commandline.moc"
