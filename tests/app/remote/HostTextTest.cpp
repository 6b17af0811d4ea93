// What a host answers is shown as it was sent: error texts with markup are never rendered as
// links or images in the remote browser.
#include "RemoteHostRig.h"
#include "remote/RemoteBrowserDialog.h"
#include "remote/remotesecrets.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>

using namespace remotetest;
using testsupport::TestRelay;

// Plays the host itself: a tunnel socket joined to a test relay answers whatever the dialog asks
// with one error whose text is markup. The dialog is filled in and submitted through its own
// widgets, while a repeating timer records and dismisses the modal message boxes this brings up.
// The recorded texts and formats, and then the PACS status label, are compared with the markup
// exactly as it was sent.
class HostTextTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private slots:
    // Settings and secrets live outside tmp, so entries under these names would outlast the class
    // if they were not removed here.
    void cleanupTestCase()
    {
        QSettings().remove(QStringLiteral("remoteBrowserConnection"));
        remotesecrets::remove(QStringLiteral("remote-browser-token"));
    }

    void hostErrorsShownAsTyped()
    {
        db::Database localArchive;
        QVERIFY(localArchive.open(tmp.filePath(QStringLiteral("local.sqlite3"))));
        TestRelay relay(RemoteTunnelSocket::relayAuth(kToken));
        QVERIFY(relay.start());
        // Qt's default AutoText format would take a string starting with a tag for rich text, so
        // the text stays literal only where the dialog sets PlainText.
        const QString hostile = QStringLiteral("<a href=\"file:///etc/passwd\">Обновите</a><img src=\"file:///tmp/x.png\">");
        // A host of the test's own that answers every request with that error.
        RemoteTunnelSocket host;
        connect(&host, &RemoteTunnelSocket::frameReceived, &host, [&](const QByteArray&) {
            host.sendFrame(QJsonDocument(QJsonObject{{"type", "error"}, {"message", hostile}}).toJson(QJsonDocument::Compact));
        });
        host.open(QStringLiteral("127.0.0.1"), relay.port(), QStringLiteral("hostile"), kToken, kAccessKey, relay.fingerprint());

        // Message boxes are answered as they come, their text and format kept.
        QStringList texts;
        QList<Qt::TextFormat> formats;
        QTimer poll;
        // A modal box runs its own event loop, in which this timer keeps firing. The click on OK
        // lets that loop return; without it the test would hang behind the first box.
        connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                formats << box->textFormat();
                box->button(QMessageBox::Ok)->click();
            }
        });
        poll.start(20);

        RemoteBrowserDialog dialog(&localArchive);
        dialog.show();
        // Finds a field by its exact placeholder and gives null when none matches. The callers use
        // the result unchecked, so these strings must change together with the dialog's.
        const auto edit = [&](const QString& placeholder) {
            for (QLineEdit* e : dialog.findChildren<QLineEdit*>())
                if (e->placeholderText() == placeholder)
                    return e;
            return static_cast<QLineEdit*>(nullptr);
        };
        edit(QStringLiteral("адрес VPS, например 203.0.113.10"))->setText(QStringLiteral("127.0.0.1"));
        dialog.findChild<QSpinBox*>()->setValue(relay.port());
        // Goes before the access key is set: if that field also hides its input, it gets the token
        // here and the key then replaces it.
        for (QLineEdit* e : dialog.findChildren<QLineEdit*>())
            if (e->echoMode() == QLineEdit::Password)
                e->setText(kToken);
        edit(QStringLiteral("43 символа из кода подключения"))->setText(kAccessKey);
        edit(QStringLiteral("AA:BB:CC:..."))->setText(relay.fingerprint());
        edit(QStringLiteral("оставьте пустым, если не указан в коде подключения"))->setText(QStringLiteral("hostile"));
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Подключиться"))
                b->click();

        QTRY_VERIFY_WITH_TIMEOUT(!texts.isEmpty(), 20000);
        QCOMPARE(texts.first(), hostile);
        QCOMPARE(formats.first(), Qt::PlainText);
        // The PACS tab's status line says the same, as typed.
        QLabel* pacsStatus = nullptr;
        // The lambda is called again on every retry, so a label whose text changes later is still
        // found; pacsStatus keeps the match for the checks below.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (QLabel* l : dialog.findChildren<QLabel*>())
                    if (l->text().startsWith(QStringLiteral("Не удалось получить список PACS-серверов")))
                        pacsStatus = l;
                return pacsStatus != nullptr;
            }(),
            20000);
        QVERIFY(pacsStatus->text().endsWith(hostile));
        QCOMPARE(pacsStatus->textFormat(), Qt::PlainText);
        // Covers the boxes that came after the first, including those recorded while the label was
        // awaited.
        for (const Qt::TextFormat f : formats)
            QCOMPARE(f, Qt::PlainText);
    }
};

QW_TEST_CLASS(HostTextTest)
#include "HostTextTest.moc"
