#pragma once
// Shared by the PACS workspace tests: a real Orthanc holding two small studies, and a stand-in
// viewer window that records what the coordinator hands it.

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"

#include "pacs/PacsOpenCoordinator.h"
#include "db/Database.h"
#include "pacs/Config.h"

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

namespace pacsui {

// Orthanc on loopback ports with study A (CT, two series of 3 slices, IVANOV^PETR, 2024-01-15) and
// study B (MR, one series of 2 slices, PETROVA^ANNA, 2023-03-01). Our listener port is a C-MOVE
// destination named after config.localAeTitle.
struct OrthancWithStudies {
    QTemporaryDir dir;
    testsupport::OrthancPeer orthanc;
    pacs::Config config;
    pacs::ServerEntry server;
    fixtures::WrittenSeries a1, a2, b;

    bool start(QString* error)
    {
        const quint16 listenerPort = testsupport::freeLoopbackPort();
        config.localAeTitle = QStringLiteral("QWUI");
        config.localPort = listenerPort;
        if (!orthanc.start({{QStringLiteral("qw"), config.localAeTitle, listenerPort}}, error))
            return false;
        server.host = QStringLiteral("127.0.0.1");
        server.port = orthanc.dicomPort();
        server.aeTitle = orthanc.aeTitle();
        server.description = QStringLiteral("Тестовый PACS");

        fixtures::SeriesPlan a;
        a.patientName = QStringLiteral("IVANOV^PETR");
        a.patientId = QStringLiteral("PA1");
        a.studyDate = QStringLiteral("20240115");
        a.studyUid = fixtures::newUid();
        a.slices = 3;
        a.seriesNumber = 1;
        a1 = fixtures::writeSeries(dir.filePath(QStringLiteral("src/a1")), a);
        a.seriesNumber = 2;
        a.seriesDescription = QStringLiteral("Second");
        a2 = fixtures::writeSeries(dir.filePath(QStringLiteral("src/a2")), a);
        fixtures::SeriesPlan p;
        p.patientName = QStringLiteral("PETROVA^ANNA");
        p.patientId = QStringLiteral("PB2");
        p.studyDate = QStringLiteral("20230301");
        p.modality = QStringLiteral("MR");
        p.slices = 2;
        b = fixtures::writeSeries(dir.filePath(QStringLiteral("src/b")), p);
        return orthanc.storeFolder(dir.filePath(QStringLiteral("src")), error);
    }
};

// A viewer that deletes itself when closed, like the real one, and keeps what it was given.
class RecordingViewer : public QWidget {
public:
    QString studyUid;
    QString seriesUid;
    int initialRows = 0;      // rows of its series in the archive when it opened
    QList<int> appendedSizes; // rows of the series after each later delivery
    RecordingViewer() { setAttribute(Qt::WA_DeleteOnClose); }
};

inline pacs::PacsOpenCoordinator::ViewerHooks recordingHooks(QList<QPointer<RecordingViewer>>* opened,
                                                             db::Database* archive = nullptr)
{
    pacs::PacsOpenCoordinator::ViewerHooks hooks;
    hooks.open = [opened, archive](const QString& study, const QString& series) -> QWidget* {
        auto* v = new RecordingViewer;
        v->studyUid = study;
        v->seriesUid = series;
        if (archive)
            v->initialRows = archive->instancesForSeries(series).size();
        v->show();
        opened->append(v);
        return v;
    };
    hooks.append = [](QWidget* viewer, const QString&, const QList<db::InstanceRow>& rows) {
        static_cast<RecordingViewer*>(viewer)->appendedSizes << rows.size();
    };
    return hooks;
}

// The texts of the message boxes on screen now (the coordinator's are not modal).
inline QStringList visibleMessageTexts()
{
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            texts << box->text();
    }
    return texts;
}

inline void closeMessageBoxes()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            box->close();
    }
}

// Answers every message box that shows while it lives (modal or not, also behind a progress
// window that is modal itself), keeping the texts in order.
class MessageBoxCatcher : public QObject {
public:
    QStringList texts;
    MessageBoxCatcher()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    texts << box->text();
                    box->close();
                }
            }
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

} // namespace pacsui
