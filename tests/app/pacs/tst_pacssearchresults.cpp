#include "support/TestMain.h"

#include "pacs/PacsSearchResultsModel.h"

#include <QDate>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int kStudies = 100000;

pacs::ServerEntry dimseNode()
{
    return pacs::ServerEntry(QStringLiteral("127.0.0.1"), 104, QStringLiteral("ARCHIVE"), QStringLiteral("Архив"));
}

pacs::ServerEntry webNode()
{
    pacs::ServerEntry node;
    node.kind = pacs::ServerEntry::DicomWeb;
    node.web.baseUrl = QStringLiteral("http://127.0.0.1:8042/dicom-web");
    return node;
}

// A hundred thousand studies from two nodes, in the nodes' order, of dates over 25 years; every
// tenth leaves its counts out.
QList<pacssearch::ResultRow> manyStudies()
{
    QList<pacssearch::ResultRow> found;
    found.reserve(kStudies);
    const pacs::ServerEntry nodes[] = {dimseNode(), webNode()};
    const QDate first(2000, 1, 1);
    for (int i = 0; i < kStudies; ++i) {
        pacssearch::ResultRow r;
        r.server = nodes[i < kStudies / 2 ? 0 : 1];
        r.study.patientName = QStringLiteral("PATIENT%1^IVAN").arg(i);
        r.study.patientId = QStringLiteral("ID%1").arg(i, 6, 10, QLatin1Char('0'));
        r.study.studyDate = first.addDays((i * 7919) % 9000).toString(QStringLiteral("yyyyMMdd"));
        r.study.studyTime = QStringLiteral("101500");
        r.study.studyInstanceUid = QStringLiteral("1.2.3.%1").arg(i);
        r.study.modalitiesInStudy = QStringLiteral("CT");
        if (i % 10 != 0) {
            r.study.numberOfSeries = QString::number(i % 13);
            r.study.numberOfInstances = QString::number(i % 977);
        }
        found << r;
    }
    return found;
}

int rowOfStudy(const PacsSearchResultsModel& model, const QString& uid)
{
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.studyUid(r) == uid)
            return r;
    return -1;
}

} // namespace

// The PACS workspace's result list with a hundred thousand found studies: prepared off the GUI
// thread, taken into the view a chunk per turn of the event loop, never the whole set in one step.
class PacsSearchResultsTest : public QObject {
    Q_OBJECT

    QList<pacssearch::ResultRow> m_found;

private slots:
    void initTestCase() { m_found = manyStudies(); }

    void fillsInChunks()
    {
        // Only the DIMSE node is still configured, now second in the list.
        const QList<pacs::ServerEntry> servers{pacs::ServerEntry(QStringLiteral("10.0.0.9"), 104, QStringLiteral("OTHER")),
                                               dimseNode()};
        PacsSearchResultsModel::Prepared prepared = PacsSearchResultsModel::prepare(m_found, servers);
        QCOMPARE(prepared.rows.size(), kStudies);
        PacsSearchResultsModel model;
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy filled(&model, &PacsSearchResultsModel::filled);
        model.setRows(std::move(prepared));
        QVERIFY(model.rowCount() > 0);
        QVERIFY(model.rowCount() <= PacsSearchResultsModel::kChunkRows);
        QVERIFY(model.isFilling());
        QVERIFY(filled.wait(60000));
        QCOMPARE(model.rowCount(), kStudies);
        QVERIFY(!model.isFilling());
        QVERIFY(inserted.size() >= kStudies / PacsSearchResultsModel::kChunkRows);
        int next = 0;
        for (const QList<QVariant>& chunk : std::as_const(inserted)) {
            QCOMPARE(chunk.at(1).toInt(), next); // appended in order
            QVERIFY(chunk.at(2).toInt() - chunk.at(1).toInt() < PacsSearchResultsModel::kChunkRows);
            next = chunk.at(2).toInt() + 1;
        }

        // Newest first, with the texts the table shows.
        for (int r = 1; r < kStudies; ++r)
            QVERIFY(model.text(r - 1, PacsSearchResultsModel::DateColumn) >= model.text(r, PacsSearchResultsModel::DateColumn));
        const int r7 = rowOfStudy(model, QStringLiteral("1.2.3.7"));
        QVERIFY(r7 >= 0);
        QCOMPARE(model.text(r7, PacsSearchResultsModel::PatientColumn), QStringLiteral("PATIENT7 IVAN"));
        QCOMPARE(model.text(r7, PacsSearchResultsModel::DateColumn),
                 QDate(2000, 1, 1).addDays(7 * 7919 % 9000).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 10:15:00"));
        QCOMPARE(model.text(r7, PacsSearchResultsModel::SeriesColumn), QStringLiteral("7"));
        QCOMPARE(model.text(r7, PacsSearchResultsModel::ServerColumn), QStringLiteral("Архив"));
        QCOMPARE(model.serverIndex(r7), 1);
        const int r10 = rowOfStudy(model, QStringLiteral("1.2.3.10"));
        QCOMPARE(model.text(r10, PacsSearchResultsModel::SeriesColumn), QStringLiteral("?"));
        const int web = rowOfStudy(model, QStringLiteral("1.2.3.%1").arg(kStudies - 1));
        QCOMPARE(model.text(web, PacsSearchResultsModel::ServerColumn), QStringLiteral("?"));
        QCOMPARE(model.index(web, 0).data(PacsSearchResultsModel::ServerIndexRole).toInt(), -1);

        // The node list changes: rows follow their node, by identity.
        model.followServers({webNode(), dimseNode()});
        QCOMPARE(model.serverIndex(r7), 1);
        QCOMPARE(model.serverIndex(web), 0);
        model.followServers({webNode()});
        QCOMPARE(model.serverIndex(r7), -1);

        // Counts sort as numbers, the unknown ones first; a selected row stays selected.
        const QPersistentModelIndex kept = model.index(r7, 0);
        QSignalSpy sorted(&model, &PacsSearchResultsModel::sorted);
        model.sort(PacsSearchResultsModel::SeriesColumn, Qt::AscendingOrder);
        QVERIFY(model.isSorting()); // off the GUI thread
        QVERIFY(sorted.wait(60000));
        QCOMPARE(model.text(0, PacsSearchResultsModel::SeriesColumn), QStringLiteral("?"));
        QCOMPARE(model.text(kStudies - 1, PacsSearchResultsModel::SeriesColumn), QStringLiteral("12"));
        const auto seriesAt = [&model](int r) {
            const QString t = model.text(r, PacsSearchResultsModel::SeriesColumn);
            return t == QStringLiteral("?") ? -1 : t.toInt();
        };
        for (int r = 1; r < kStudies; ++r)
            QVERIFY(seriesAt(r - 1) <= seriesAt(r));
        QCOMPARE(model.studyUid(kept.row()), QStringLiteral("1.2.3.7"));
    }

    // A new list while the last one still fills in: the old rows stop coming; a sort asked for
    // meanwhile is done once the rows are all in.
    void newListReplacesTheOld()
    {
        PacsSearchResultsModel model;
        QSignalSpy filled(&model, &PacsSearchResultsModel::filled);
        PacsSearchResultsModel::Prepared many;
        many.rows.resize(kStudies);
        many.nodes << dimseNode();
        many.nodeIndex << -1;
        model.setRows(std::move(many));
        QVERIFY(model.isFilling());
        const QList<pacssearch::ResultRow> few = m_found.mid(0, PacsSearchResultsModel::kChunkRows * 3 + 5);
        model.setRows(PacsSearchResultsModel::prepare(few, {}));
        QSignalSpy sorted(&model, &PacsSearchResultsModel::sorted);
        model.sort(PacsSearchResultsModel::IdColumn, Qt::AscendingOrder);
        QVERIFY(filled.wait(60000));
        QVERIFY(sorted.wait(60000));
        QTest::qWait(50);
        QCOMPARE(filled.size(), 1);
        QCOMPARE(model.rowCount(), few.size());
        for (int r = 0; r < model.rowCount(); ++r)
            QCOMPARE(model.text(r, PacsSearchResultsModel::IdColumn), few.at(r).study.patientId);
        model.clear();
        QCOMPARE(model.rowCount(), 0);
    }
};

QW_TEST_CLASS(PacsSearchResultsTest)
#include "tst_pacssearchresults.moc"
