#include "support/TestMain.h"

#include "support/DicomFixtures.h"

#include "viewer/SrDocumentDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

// A measurement report as another tool writes it: observer, one measurement group with its
// tracking identifier, a finding and a length.
const char kComprehensiveSr[] = R"(
import sys
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import generate_uid, ExplicitVRLittleEndian

def code(value, scheme, meaning):
    c = Dataset(); c.CodeValue = value; c.CodingSchemeDesignator = scheme; c.CodeMeaning = meaning
    return Sequence([c])

def item(rel, vt, concept):
    i = Dataset(); i.RelationshipType = rel; i.ValueType = vt
    i.ConceptNameCodeSequence = code(*concept)
    return i

ds = Dataset()
ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.88.34"
ds.SOPInstanceUID = generate_uid()
ds.StudyInstanceUID = generate_uid(); ds.SeriesInstanceUID = generate_uid()
ds.Modality = "SR"; ds.PatientName = "Report^Test"; ds.PatientID = "SR1"
ds.SeriesDescription = "Measurements"; ds.ContentDate = "20240115"; ds.ContentTime = "101500"
ds.ValueType = "CONTAINER"; ds.ContinuityOfContent = "SEPARATE"
ds.CompletionFlag = "COMPLETE"; ds.VerificationFlag = "UNVERIFIED"
ds.ConceptNameCodeSequence = code("126000", "DCM", "Imaging Measurement Report")
obs = item("HAS OBS CONTEXT", "PNAME", ("121008", "DCM", "Person Observer Name")); obs.PersonName = "Observer^Other"
meas = item("CONTAINS", "CONTAINER", ("126010", "DCM", "Imaging Measurements")); meas.ContinuityOfContent = "SEPARATE"
group = item("CONTAINS", "CONTAINER", ("125007", "DCM", "Measurement Group")); group.ContinuityOfContent = "SEPARATE"
track = item("HAS OBS CONTEXT", "TEXT", ("112039", "DCM", "Tracking Identifier")); track.TextValue = "Lesion 1"
finding = item("CONTAINS", "CODE", ("121071", "DCM", "Finding"))
finding.ConceptCodeSequence = code("108369006", "SCT", "Neoplasm")
length = item("CONTAINS", "NUM", ("410668003", "SCT", "Length"))
mv = Dataset(); mv.NumericValue = "12.5"; mv.MeasurementUnitsCodeSequence = code("mm", "UCUM", "millimeter")
length.MeasuredValueSequence = Sequence([mv])
group.ContentSequence = Sequence([track, finding, length])
meas.ContentSequence = Sequence([group])
ds.ContentSequence = Sequence([obs, meas])
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = ds.SOPClassUID; meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds.file_meta = meta; ds.is_little_endian = True; ds.is_implicit_VR = False
ds.save_as(sys.argv[1], write_like_original=False)
)";

// The first item of that concept under item (itself included), or only those `depth` levels below.
QTreeWidgetItem* findConcept(QTreeWidgetItem* item, const QString& concept, int depth = -1)
{
    if (item->text(0) == concept && depth <= 0)
        return item;
    for (int i = 0; i < item->childCount() && depth != 0; ++i)
        if (QTreeWidgetItem* found = findConcept(item->child(i), concept, depth < 0 ? -1 : depth - 1))
            return found;
    return nullptr;
}

} // namespace

class TestSrDocumentDialog : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;

private slots:
    // A dose report written by our fixture builder and a measurement report written by pydicom:
    // the title, the rows a reader looks for, the tree opened two levels deep, the copy.
    void showsTheReportAsATree()
    {
        const QString dose = fixtures::writeDoseReport(m_tmp.filePath(QStringLiteral("dose.dcm")), 2, "1234.5");
        QVERIFY(!dose.isEmpty());
        const QString report = m_tmp.filePath(QStringLiteral("report.dcm"));
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kComprehensiveSr), report});
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());

        struct Row {
            const char* concept;
            QStringList valueParts;
            const char* type;
            const char* relationship;
        };
        struct Case {
            QString path;
            const char* title;
            QList<Row> rows;
            const char* thirdLevel; // an item two below the root, holding the first row
        };
        const QList<Case> cases = {
            {dose,
             "X-Ray Radiation Dose Report",
             {{"CT Dose Length Product Total", {"1234.5", "mGy.cm"}, "NUM", "CONTAINS"}},
             "CT Accumulated Dose Data"},
            {report,
             "Imaging Measurement Report",
             {{"Length", {"12.5", "mm"}, "NUM", "CONTAINS"},
              {"Tracking Identifier", {"Lesion 1"}, "TEXT", "HAS OBS CONTEXT"},
              {"Finding", {"Neoplasm"}, "CODE", "CONTAINS"},
              {"Person Observer Name", {"Observer"}, "PNAME", "HAS OBS CONTEXT"}},
             "Measurement Group"},
        };
        for (const Case& c : cases) {
            SrDocumentDialog dialog(c.path, QStringLiteral("Отчёт"));
            dialog.show();
            QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), 20000);
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Структурированный отчёт — %1").arg(QString::fromLatin1(c.title)));
            auto* tree = dialog.findChild<QTreeWidget*>();
            QVERIFY(tree);
            QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Понятие"));
            QCOMPARE(tree->headerItem()->text(1), QStringLiteral("Значение"));
            QCOMPARE(tree->headerItem()->text(2), QStringLiteral("Тип"));
            QCOMPARE(tree->topLevelItemCount(), 1);
            QTreeWidgetItem* root = tree->topLevelItem(0);
            QCOMPARE(root->text(0), QString::fromLatin1(c.title));
            for (const Row& r : c.rows) {
                const QTreeWidgetItem* item = findConcept(root, QLatin1String(r.concept));
                QVERIFY2(item, r.concept);
                for (const QString& part : r.valueParts)
                    QVERIFY2(item->text(1).contains(part), qPrintable(item->text(1)));
                QCOMPARE(item->text(2), QString::fromLatin1(r.type));
                QCOMPARE(item->toolTip(0), QString::fromLatin1(r.relationship));
            }
            // Opened three levels down (root, its children, theirs): the values read above are
            // in sight; nothing deeper is opened.
            QVERIFY(root->isExpanded());
            QTreeWidgetItem* deepest = findConcept(root, QLatin1String(c.thirdLevel), 2);
            QVERIFY(deepest && deepest->parent() && deepest->parent()->parent() == root);
            for (QTreeWidgetItem* up = deepest; up; up = up->parent())
                QVERIFY2(up->isExpanded(), qPrintable(up->text(0)));
            QVERIFY(findConcept(deepest, QLatin1String(c.rows.first().concept)));
            QTreeWidgetItemIterator all(tree);
            for (; *all; ++all) {
                int depth = 0;
                for (QTreeWidgetItem* up = (*all)->parent(); up; up = up->parent())
                    ++depth;
                QVERIFY2(depth < 3 || !(*all)->isExpanded(), qPrintable((*all)->text(0)));
            }
            // Nothing was left out of these.
            auto* notes = dialog.findChild<QLabel*>(QStringLiteral("notes"));
            QVERIFY(notes);
            QVERIFY2(!notes->isVisible(), qPrintable(notes->text()));

            QPushButton* copy = nullptr;
            for (QPushButton* b : dialog.findChildren<QPushButton*>())
                copy = b->text() == QStringLiteral("Копировать") ? b : copy;
            QVERIFY(copy && copy->isEnabled());
            QApplication::clipboard()->clear();
            copy->click();
            const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
            QVERIFY2(lines.first().startsWith(QString::fromLatin1(c.title))
                         && lines.first().endsWith(QStringLiteral(" (CONTAINER)")),
                     qPrintable(lines.first()));
            const Row& first = c.rows.first();
            bool found = false;
            for (const QString& line : lines)
                found = found
                        || (line.trimmed().startsWith(QStringLiteral("%1: ").arg(QLatin1String(first.concept)))
                            && line.contains(first.valueParts.first())
                            && line.endsWith(QStringLiteral(" (%1)").arg(QLatin1String(first.type))));
            QVERIFY2(found, qPrintable(lines.join(QLatin1Char('\n'))));
        }
    }

    // A cut file, a file that is no DICOM at all and a report nested deeper than the reader goes:
    // the window says what it could not show, and never falls over.
    void brokenAndTruncatedReportsSaySo()
    {
        const QString whole = fixtures::writeDoseReport(m_tmp.filePath(QStringLiteral("whole.dcm")), 2, "99");
        QFile in(whole);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        const QString cut = m_tmp.filePath(QStringLiteral("cut.dcm"));
        const QString junk = m_tmp.filePath(QStringLiteral("junk.dcm"));
        for (const auto& [path, content] : {std::pair{cut, bytes.left(bytes.size() * 2 / 3)},
                                            std::pair{junk, QByteArray("not a DICOM file at all")}}) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(content);
        }
        const QString deep = fixtures::writeDoseReport(m_tmp.filePath(QStringLiteral("deep.dcm")), 80, "1");

        struct Case {
            QString path;
            QString said; // a part of the note under the tree; empty: any note
        };
        const Case cases[] = {
            {cut, QString()},
            {junk, QString()},
            {deep, QStringLiteral("Показана только часть отчёта")},
        };
        for (const Case& c : cases) {
            SrDocumentDialog dialog(c.path, QStringLiteral("Отчёт"));
            dialog.show();
            QTRY_VERIFY_WITH_TIMEOUT(dialog.isLoaded(), 20000);
            auto* notes = dialog.findChild<QLabel*>(QStringLiteral("notes"));
            QVERIFY(notes);
            QVERIFY2(notes->isVisible() && !notes->text().isEmpty(), qPrintable(c.path));
            if (!c.said.isEmpty())
                QVERIFY2(notes->text().contains(c.said), qPrintable(notes->text()));
        }
    }
};

QW_TEST_CLASS(TestSrDocumentDialog)
#include "tst_sr_document_dialog.moc"
