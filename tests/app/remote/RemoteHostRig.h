#pragma once
// A hosting workstation and remote viewers on one loopback relay, for the host-side tests.

#include "remote/RemoteAccessServer.h"
#include "remote/RemoteTunnelSocket.h"
#include "support/TestRelay.h"

#include "db/Database.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace remotetest {

inline const QString kToken = QStringLiteral("host-rig-token");
// The host's access key, as a set-up makes one: 32 bytes as base64url without padding.
inline const QString kAccessKey = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");

// The viewer's end: one request at a time, replies collected as they come.
struct Viewer {
    RemoteTunnelSocket tunnel;
    QList<QByteArray> frames;
    Viewer() { QObject::connect(&tunnel, &RemoteTunnelSocket::frameReceived, [this](const QByteArray& f) { frames << f; }); }
    bool connect(const testsupport::TestRelay& relay, const QString& id = QStringLiteral("primary"))
    {
        tunnel.open(QStringLiteral("127.0.0.1"), relay.port(), id, kToken, kAccessKey, relay.fingerprint());
        return QTest::qWaitFor([this] { return tunnel.isPeerReady(); }, 10000);
    }
    void send(const QByteArray& request) { tunnel.sendFrame(request); }
    void send(const QJsonObject& request) { send(QJsonDocument(request).toJson(QJsonDocument::Compact)); }
    // Waits for n frames in total and returns the control message at position i.
    bool waitFrames(int n, int ms = 15000)
    {
        return QTest::qWaitFor([&] { return frames.size() >= n; }, ms);
    }
    QJsonObject json(int i) const { return QJsonDocument::fromJson(frames.value(i)).object(); }
};

// n studies written straight into the archive's tables in one transaction, one series each; the
// dates run backwards, so that the host's order (oldest first) is not the order of insertion.
// descriptionPad makes each description that much longer.
inline bool insertStudies(db::Database& archive, int n, int descriptionPad = 0)
{
    QSqlDatabase c = QSqlDatabase::database(archive.connectionName(), false);
    if (!c.transaction())
        return false;
    QSqlQuery patient(c), study(c), seriesRow(c);
    patient.prepare(QStringLiteral("INSERT INTO patients (patient_id, patient_name) VALUES (?, ?)"));
    study.prepare(QStringLiteral("INSERT INTO studies (study_instance_uid, patient_id, study_date, study_time, "
                                 "study_description) VALUES (?, ?, ?, ?, ?)"));
    seriesRow.prepare(QStringLiteral("INSERT INTO series (series_instance_uid, study_instance_uid, modality) "
                                     "VALUES (?, ?, ?)"));
    const QDate first(2024, 12, 31);
    for (int i = 0; i < n; ++i) {
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.7777.%1").arg(i);
        const QString pid = QStringLiteral("P%1").arg(i % 9000);
        if (i < 9000) {
            patient.addBindValue(pid);
            patient.addBindValue(QStringLiteral("Петров^Пётр^%1").arg(i));
            if (!patient.exec())
                return false;
        }
        study.addBindValue(uid);
        study.addBindValue(pid);
        study.addBindValue(first.addDays(-(i / 7)).toString(QStringLiteral("yyyyMMdd")));
        study.addBindValue(QStringLiteral("%1").arg(100000 + (i % 7) * 1111));
        study.addBindValue(QStringLiteral("КТ органов грудной клетки %1").arg(i) + QString(descriptionPad, 'x'));
        seriesRow.addBindValue(uid + QStringLiteral(".1"));
        seriesRow.addBindValue(uid);
        seriesRow.addBindValue(i % 2 ? QStringLiteral("CT") : QStringLiteral("MR"));
        if (!study.exec() || !seriesRow.exec())
            return false;
    }
    return c.commit();
}

} // namespace remotetest
