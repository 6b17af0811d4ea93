// One export never writes a file over another of its own: series that share a description keep
// all their files, the count reported is what is on disk, and an anonymised export into a folder
// that already holds one keeps the earlier copies too.

#include "OutputTestUtil.h"
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "output/exportjob.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Walks the whole tree below root and counts regular files, hidden ones included, so a leftover
// temporary file would spoil the count too. Folders are not counted, which lets the result be
// compared directly with outcome.files.
int filesBelow(const QString& root)
{
    int n = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

} // namespace

// QFETCH and addColumn carry these enums inside a QVariant, which needs them registered as
// metatypes, at global scope and before their first use.
Q_DECLARE_METATYPE(exportjob::Format)
Q_DECLARE_METATYPE(exportframe::Annotations)

class ExportJobTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Filled once in initTestCase and then only read, so every data row exports the same three
    // series of two slices.
    QList<exportjob::Source> sources;

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        const QString study = fixtures::newUid();
        for (int s = 0; s < 3; ++s) {
            fixtures::SeriesPlan plan;
            plan.studyUid = study;
            plan.seriesNumber = s + 1;
            plan.slices = 2;
            // The s * 50 term gives each series its own pixels: the first pixel of slice 0 is 0,
            // 50 and 100 in the three series.
            plan.pixel = [s](int x, int y, int slice) { return x * 5 + y * 3 + slice + s * 50; };
            exportjob::Source source;
            source.instances =
                testsupport::archiveRows(fixtures::writeSeries(tmp.filePath(QStringLiteral("s%1").arg(s)), plan).files);
            QCOMPARE(source.instances.size(), 2);
            // Patient and study are the same in all three series, so they cannot be what keeps the
            // files of two series apart.
            source.overlay.patientName = QStringLiteral("Иванов^Пётр");
            source.overlay.patientId = QStringLiteral("P0001");
            // Two of the three series share their description.
            source.overlay.seriesDescription = s == 2 ? QStringLiteral("Аксиальная") : QStringLiteral("Грудь 1 мм");
            source.windowCenter = 100;
            source.windowWidth = 400;
            sources << source;
        }
    }

    void sharedDescriptionsKeepEveryFile_data()
    {
        QTest::addColumn<exportjob::Format>("format");
        QTest::addColumn<exportframe::Annotations>("annotations");
        QTest::addColumn<bool>("replacesNothingLater"); // a second export beside the first keeps it
        QTest::newRow("DICOM copies") << exportjob::Format::Dicom << exportframe::Annotations::Full << false;
        QTest::newRow("anonymised copies") << exportjob::Format::Dicom << exportframe::Annotations::Basic << true;
        QTest::newRow("JPEG pictures") << exportjob::Format::Jpeg << exportframe::Annotations::Off << false;
        QTest::newRow("videos") << exportjob::Format::Mp4 << exportframe::Annotations::Off << false;
    }
    void sharedDescriptionsKeepEveryFile()
    {
        QFETCH(exportjob::Format, format);
        QFETCH(exportframe::Annotations, annotations);
        QFETCH(bool, replacesNothingLater);
        // A fresh folder for each data row, so the count on disk starts from zero.
        QTemporaryDir out;
        exportjob::Settings settings;
        settings.format = format;
        settings.frame.annotations = annotations;
        settings.folder = out.path();
        // A video takes a whole series, giving 3 files; the other formats write one file per
        // slice, 3 × 2 = 6.
        const int expected = format == exportjob::Format::Mp4 ? 3 : 6;
        exportjob::Outcome outcome = exportjob::run(settings, sources, nullptr, {});
        QVERIFY2(outcome.errors.isEmpty(), qPrintable(outcome.errors.join(QLatin1Char('\n'))));
        QCOMPARE(outcome.files, expected);
        QCOMPARE(filesBelow(out.path()), expected);
        if (!replacesNothingLater)
            return;
        // The same settings and folder again. The outcome counts this run alone, 6 files, while
        // the folder must now hold 12; an overwritten copy would leave fewer.
        outcome = exportjob::run(settings, sources, nullptr, {});
        QVERIFY2(outcome.errors.isEmpty(), qPrintable(outcome.errors.join(QLatin1Char('\n'))));
        QCOMPARE(outcome.files, expected);
        QCOMPARE(filesBelow(out.path()), 2 * expected);
    }
};

QW_TEST_CLASS(ExportJobTest)
#include "tst_exportjob.moc"
