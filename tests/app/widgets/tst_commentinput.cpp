/*
 * Plays a user's steps on the comment dialog and checks which text, if any, is handed on. A table
 * row gives a starting text and a script; run() opens the dialog with it, carries out the script
 * and returns what the callback received, with no value standing for no answer. Faults of the
 * dialog itself come back from run() as marker texts, so they fail the same comparison. Two
 * further tests look at the quick-pick buttons and at a receiver that is destroyed before the
 * answer.
 */
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "widgets/CommentInputDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace testsupport;

namespace {

// The label must match a button's text exactly; otherwise the result is null, and outcomes()
// clicks it without a check, so scripts may name existing labels only.
QPushButton* pick(QWidget* dialog, const QString& label)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == label)
            return b;
    }
    return nullptr;
}

// Finds the button by its role, so the test does not depend on the wording or language of its
// label.
void press(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    dialog->findChild<QDialogButtonBox*>()->button(which)->click();
}

using Step = std::function<void(QWidget* dialog, QLineEdit* edit)>;

// Opens the dialog (it returns at once, open) and plays the steps on it; the text handed on,
// or no value when none was.
std::optional<QString> run(const QString& initial, Step step)
{
    // The receiver of the answer. It lives until run() returns, so the callback, which writes to
    // locals by reference, stays connected while the steps are played.
    QObject context;
    std::optional<QString> result;
    int answers = 0;
    CommentInputDialog* dialog = CommentInputDialog::ask(nullptr, QStringLiteral("Текстовая метка"), initial, &context,
                                                         [&](const QString& text) {
                                                             result = text;
                                                             ++answers;
                                                         });
    // The markers in angle brackets are values that no row expects, so they also fail the rows
    // that expect no answer.
    if (!dialog || !dialog->isVisible() || dialog->windowModality() == Qt::NonModal)
        return QStringLiteral("<not open, or not modal>");
    step(dialog, dialog->findChild<QLineEdit*>());
    if (dialog->isVisible())
        return QStringLiteral("<still open>");
    // Assigning the result twice would hide a repeated call, hence the separate counter.
    if (answers > 1)
        return QStringLiteral("<answered twice>");
    return result;
}

} // namespace

class TestCommentInput : public QObject {
    Q_OBJECT

private slots:
    void quickPicksStandInThreeRows()
    {
        CommentInputDialog dialog(nullptr, QStringLiteral("Комментарий к стрелке"), QString());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Комментарий к стрелке"));
        QVERIFY(dialog.minimumWidth() >= 360);
        auto* grid = dialog.findChild<QGridLayout*>();
        const QStringList rows[3] = {{"Очаг", "Стеноз", "Кальцинат", "Киста"},
                                     {"Лимфоузел", "Патология", "ЗНО?", "Перелом"},
                                     {"Грыжа", "Норма"}};
        // The loop proves that the ten expected buttons stand in their places, 4 + 4 + 2; the
        // grid's own count then proves that there is no eleventh.
        int count = 0;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < rows[r].size(); ++c) {
                auto* b = qobject_cast<QPushButton*>(grid->itemAtPosition(r, c)->widget());
                QCOMPARE(b->text(), rows[r][c]);
                ++count;
            }
        }
        QCOMPARE(count, 10);
        QCOMPARE(grid->count(), 10);
        QCOMPARE(dialog.findChild<QLineEdit*>()->placeholderText(), QStringLiteral("Комментарий"));
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QStringList>("script"); // "type:<text>", "pick:<label>", "ok", "cancel", "enter", "escape"
        // An invalid QVariant differs from an empty string, so "no answer" and "an empty answer"
        // cannot be confused.
        QTest::addColumn<QVariant>("expected");  // a string, or invalid for no value
        QTest::newRow("cancel after typing") << QString() << QStringList{"type:Киста", "cancel"} << QVariant();
        QTest::newRow("escape") << QString() << QStringList{"type:Киста", "escape"} << QVariant();
        // Trimming leaves nothing, and accepting then counts as giving no answer instead of
        // handing on an empty text.
        QTest::newRow("blanks only") << QString() << QStringList{"type:   ", "ok"} << QVariant();
        QTest::newRow("trimmed") << QString() << QStringList{"type:  Киста  ", "ok"} << QVariant(QStringLiteral("Киста"));
        QTest::newRow("enter accepts") << QString() << QStringList{"type:Отёк", "enter"} << QVariant(QStringLiteral("Отёк"));
        QTest::newRow("pick") << QString() << QStringList{"pick:ЗНО?", "ok"} << QVariant(QStringLiteral("ЗНО?"));
        QTest::newRow("picks replace") << QString() << QStringList{"pick:Очаг", "pick:Норма", "ok"} << QVariant(QStringLiteral("Норма"));
        QTest::newRow("typing replaces a pick") << QString() << QStringList{"pick:Очаг", "type:Киста", "ok"}
                                                << QVariant(QStringLiteral("Киста"));
        // Trimming applies to the starting text as well, even when the user just confirms it.
        QTest::newRow("initial kept, trimmed") << QStringLiteral(" Старый ") << QStringList{"ok"} << QVariant(QStringLiteral("Старый"));
        QTest::newRow("typing replaces initial") << QStringLiteral("Старый") << QStringList{"type:Новый", "ok"}
                                                 << QVariant(QStringLiteral("Новый"));
    }

    void outcomes()
    {
        QFETCH(QString, initial);
        QFETCH(QStringList, script);
        QFETCH(QVariant, expected);
        const auto result = run(initial, [script](QWidget* d, QLineEdit* edit) {
            for (const QString& step : script) {
                // Both prefixes are five characters long, so mid(5) is the argument with its
                // blanks intact: "type:  Киста  " types the outer blanks too.
                if (step.startsWith(QLatin1String("type:")))
                    typeText(edit, step.mid(5));
                else if (step.startsWith(QLatin1String("pick:")))
                    pick(d, step.mid(5))->click();
                else if (step == QLatin1String("ok"))
                    press(d, QDialogButtonBox::Ok);
                else if (step == QLatin1String("cancel"))
                    press(d, QDialogButtonBox::Cancel);
                else if (step == QLatin1String("enter"))
                    QTest::keyClick(edit, Qt::Key_Return);
                else if (step == QLatin1String("escape"))
                    QTest::keyClick(d, Qt::Key_Escape);
            }
        });
        // Whether there is an answer is settled first; its text is compared only when there is
        // one.
        QCOMPARE(result.has_value(), expected.isValid());
        if (result)
            QCOMPARE(*result, expected.toString());
    }

    // The answer goes only to a receiver that still exists.
    void noAnswerOnceTheReceiverIsGone()
    {
        bool answered = false;
        auto context = std::make_unique<QObject>();
        // The starting text is not blank, so accepting would give an answer if the receiver still
        // existed; silence can then come only from its absence.
        CommentInputDialog* dialog = CommentInputDialog::ask(nullptr, QStringLiteral("Текстовая метка"),
                                                             QStringLiteral("Киста"), context.get(),
                                                             [&answered](const QString&) { answered = true; });
        // Destroys the receiver while the dialog is still open, the order this test is about.
        context.reset();
        dialog->accept();
        QVERIFY(!answered);
    }
};

QW_TEST_CLASS(TestCommentInput)
#include "tst_commentinput.moc"
