// A desktop session's SIGTERM ends the event loop with code 0 also while a window asks whether it
// may close (its question waits in a loop of its own that nobody will answer).
#include "shell/QuitOnSignal.h"

#include "support/TestMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <csignal>

namespace {

// Asks before it closes, as a window with unsaved work does; keeps open unless told "Да".
class AskingWindow : public QWidget {
public:
    int questions = 0;
    bool signalDuringQuestion = false;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++questions;
        QMessageBox box(QMessageBox::Question, QStringLiteral("Закрыть окно"), QStringLiteral("Закрыть окно?"),
                        QMessageBox::Yes | QMessageBox::No, this);
        if (signalDuringQuestion && questions == 1)
            QTimer::singleShot(0, [] { std::raise(SIGTERM); });
        if (box.exec() == QMessageBox::Yes)
            event->accept();
        else
            event->ignore();
    }
};

} // namespace

class TestQuitOnSignal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { shell::quitEventLoopOnTerminationSignals(qApp); }

    void signalEndsTheLoopWhileAQuestionWaits_data()
    {
        QTest::addColumn<bool>("questionUpFirst");
        QTest::newRow("the signal makes the window ask") << false;
        QTest::newRow("the question is up when the signal comes") << true;
    }
    void signalEndsTheLoopWhileAQuestionWaits()
    {
        QFETCH(bool, questionUpFirst);
        AskingWindow window;
        window.signalDuringQuestion = questionUpFirst;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (questionUpFirst)
            QTimer::singleShot(0, &window, [&window] { window.close(); });
        else
            QTimer::singleShot(0, [] { std::raise(SIGTERM); });
        // Bounds the test: a loop left waiting for an answer ends with another code.
        QTimer bound;
        bound.setSingleShot(true);
        connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(3); });
        bound.start(20000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(window.questions >= 1);
    }
};

QW_TEST_CLASS(TestQuitOnSignal)
#include "tst_quitonsignal.moc"
