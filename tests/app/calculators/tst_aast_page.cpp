/*
 * Tests the AAST injury grading page through real widgets: organ choice and finding ticks go in,
 * and the text of the result panel comes out. Each test builds its own Rig, which owns a shown
 * page and looks up its controls, so no ticks carry over between cases. Findings are addressed by
 * organ index and by row, counted through all grade groups of that organ. The tests press no
 * calculate button, so the panel must update on the ticks and organ changes themselves.
 */
#include "CalculatorPageRig.h"
#include "support/TestMain.h"

#include "calculators/AastInteractivePage.h"

#include <QCheckBox>
#include <QApplication>
#include <QScrollBar>
#include <QScrollArea>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QStackedWidget>

using namespace calctest;

namespace {

const QString prompt = QStringLiteral("Отметьте признаки повреждения — степень рассчитается автоматически.");
// Starts with a newline because the graded text has a blank line before the note. Cutting here
// leaves the newline that ends the last bullet, which the expected strings also carry.
const QString note = QStringLiteral("\nℹ️ ");
const QString closing = QStringLiteral("Сосудистые повреждения включены в шкалу начиная с этой редакции.");

// A click on the box's indicator, where a user clicks.
void tick(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

// Members initialise in declaration order, so page must stay above organ and stack, whose
// initialisers search it. The pointers belong to the page and die with it.
struct Rig {
    Rig()
    {
        page.resize(700, 900);
        page.show();
    }
    AastInteractivePage page{nullptr};
    QComboBox* organ = page.findChild<QComboBox*>();
    QStackedWidget* stack = page.findChild<QStackedWidget*>();

    // Rows run on across the grade boxes: with liver groups of 2, 3, 4, 2 and 2 findings, row 5 is
    // the first of grade III and row 9 the first of grade IV.
    QList<QCheckBox*> findings(int organIndex) { return stack->widget(organIndex)->findChildren<QCheckBox*>(); }
    QCheckBox* finding(int organIndex, int row) { return findings(organIndex).at(row); }
    QCheckBox* multiple()
    {
        // This checkbox applies to whichever organ is chosen, so it is recognised by sitting
        // outside the stack rather than by its text.
        for (QCheckBox* box : page.findChildren<QCheckBox*>())
            if (!stack->isAncestorOf(box))
                return box;
        return nullptr;
    }
    // The result without the closing source note, which every graded text ends with.
    QString body()
    {
        const QString text = panelText(&page);
        const int at = text.indexOf(note);
        // The prompt has no note, so it comes back whole and can be compared in the same way as a
        // graded text.
        return at < 0 ? text : text.left(at);
    }
};

} // namespace

class AastPageTest : public QObject {
    Q_OBJECT

private slots:
    void layout()
    {
        Rig rig;
        QCOMPARE(rig.organ->count(), 3);
        QCOMPARE(rig.organ->itemText(0), QStringLiteral("Печень"));
        QCOMPARE(rig.organ->itemText(2), QStringLiteral("Почка"));
        // Three organs with 13 findings each make 39, plus the one shared checkbox for multiple
        // injuries.
        QCOMPARE(rig.page.findChildren<QCheckBox*>().size(), 40);
        QCOMPARE(rig.stack->count(), 3);
        QCOMPARE(rig.multiple()->text(), QStringLiteral("Множественные повреждения органа (для почки — двусторонние): "
                                                        "+1 степень, но не выше III"));
        // Groups per organ: grade titles and the number of findings in each.
        QStringList groups;
        for (int organ = 0; organ < 3; ++organ)
            for (QGroupBox* g : rig.stack->widget(organ)->findChildren<QGroupBox*>())
                groups << g->title() + QLatin1Char(':') + QString::number(g->findChildren<QCheckBox*>().size());
        QCOMPARE(groups.join(QLatin1Char(' ')),
                 QStringLiteral("Степень I:2 Степень II:3 Степень III:4 Степень IV:2 Степень V:2 "
                                "Степень I:3 Степень II:3 Степень III:3 Степень IV:2 Степень V:2 "
                                "Степень I:1 Степень II:2 Степень III:2 Степень IV:5 Степень V:3"));
        QCOMPARE(rig.finding(1, 2)->text(), QStringLiteral("Разрыв капсулы"));
        // At the hub's size (its stack about 620 px wide) the longest findings fit without sideways scrolling.
        rig.page.resize(620, 560);
        for (int organ = 0; organ < 3; ++organ) {
            // A stacked page has to be the current one to be laid out at the new size, so each
            // organ is selected and events are processed before its scroll bar is read.
            rig.organ->setCurrentIndex(organ);
            QApplication::processEvents();
            const auto* scroll = qobject_cast<QScrollArea*>(rig.stack->widget(organ));
            QVERIFY(scroll);
            // A maximum of 0 means the content is no wider than the viewport.
            QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
        }
        rig.organ->setCurrentIndex(0);
        QCOMPARE(AastInteractivePage::gradeRoman(4), QStringLiteral("IV"));
        // The prompt from the start, with copying already possible.
        QCOMPARE(panelText(&rig.page), prompt);
        QVERIFY(buttonByText(&rig.page, QStringLiteral("Копировать"))->isEnabled());
    }

    void grading_data()
    {
        QTest::addColumn<int>("organ");
        QTest::addColumn<QList<int>>("ticks"); // rows of the organ's table, in the order ticked
        QTest::addColumn<bool>("multiple");
        QTest::addColumn<QString>("expected"); // the text before the closing note

        const QString light = QStringLiteral("• 👉 Лёгкое повреждение.\n");
        const QString middle = QStringLiteral("• 👉 Повреждение средней тяжести.\n");
        const QString severe = QStringLiteral("• 👉 Тяжёлое повреждение — тактика определяется гемодинамикой "
                                              "пациента; при сосудистом повреждении — обсуждение эндоваскулярного "
                                              "гемостаза.\n");
        QTest::newRow("nothing ticked") << 0 << QList<int>{} << false << prompt;
        // With no finding there is no grade to raise, so the extra tick alone must leave the
        // prompt.
        QTest::newRow("multiple alone") << 0 << QList<int>{} << true << prompt;
        QTest::newRow("spleen capsule tear")
            << 1 << QList<int>{2} << false
            << QStringLiteral("🩹 Селезёнка — AAST 2018: степень I\n• Признаки:\n  – Разрыв капсулы (ст. I)\n") + light;
        QTest::newRow("liver I raised to II")
            << 0 << QList<int>{1} << true
            << QStringLiteral("🩹 Печень — AAST 2018: степень II\n• По наиболее тяжёлому признаку — I, +1 за "
                              "множественные повреждения\n• Признаки:\n  – Разрыв паренхимы глубиной < 1 см (ст. I)\n") +
                   light;
        // Here the raise does change the advice, since III falls in the middle band.
        QTest::newRow("liver II raised to III")
            << 0 << QList<int>{2} << true
            << QStringLiteral("🩹 Печень — AAST 2018: степень III\n• По наиболее тяжёлому признаку — II, +1 за "
                              "множественные повреждения\n• Признаки:\n  – Подкапсульная гематома 10–50% "
                              "поверхности (ст. II)\n") +
                   middle;
        // Row 7 is already grade III, the cap for the raise, so the line explaining +1 must be
        // absent as well.
        QTest::newRow("III stays III")
            << 0 << QList<int>{7} << true
            << QStringLiteral("🩹 Печень — AAST 2018: степень III\n• Признаки:\n  – Разрыв глубиной > 3 см (ст. III)\n") +
                   middle;
        QTest::newRow("I and IV listed in table order")
            << 0 << QList<int>{9, 0} << false
            << QStringLiteral("🩹 Печень — AAST 2018: степень IV\n• Признаки:\n  – Подкапсульная гематома < 10% "
                              "поверхности (ст. I)\n  – Разрушение паренхимы 25–75% доли (ст. IV)\n") +
                   severe;
        // The cap at III limits the raise only; it must not pull a grade V down.
        QTest::newRow("kidney V with multiple stays V")
            << 2 << QList<int>{12} << true
            << QStringLiteral("🩹 Почка — AAST 2018: степень V\n• Признаки:\n  – Размозжённая почка с утратой "
                              "распознаваемой анатомии паренхимы (ст. V)\n") +
                   severe;
    }

    void grading()
    {
        QFETCH(int, organ);
        QFETCH(QList<int>, ticks);
        QFETCH(bool, multiple);
        QFETCH(QString, expected);
        Rig rig;
        // The organ comes first because its findings must be on the visible stack page to receive
        // mouse clicks.
        rig.organ->setCurrentIndex(organ);
        for (int row : ticks)
            tick(rig.finding(organ, row));
        if (multiple)
            tick(rig.multiple());
        QCOMPARE(rig.body(), expected);
        const QString text = panelText(&rig.page);
        // Prompt rows skip these checks, as the source note belongs to graded results only.
        if (expected != prompt) {
            QVERIFY(text.contains(QStringLiteral("J Trauma Acute Care Surg 2018")));
            QVERIFY(text.endsWith(closing));
        }
    }

    void organSwitchKeepsTicks()
    {
        Rig rig;
        QStackedWidget* stack = rig.stack;
        tick(rig.finding(0, 5));
        const QString liver = panelText(&rig.page);
        QVERIFY(liver.startsWith(QStringLiteral("🩹 Печень — AAST 2018: степень III")));
        rig.organ->setCurrentIndex(2);
        QCOMPARE(stack->currentIndex(), 2);
        QCOMPARE(panelText(&rig.page), prompt);
        // The prompt shown for the kidney must come from that organ having no ticks, not from the
        // liver's being cleared.
        QVERIFY(rig.finding(0, 5)->isChecked());
        rig.organ->setCurrentIndex(0);
        // Compares the full panel text, note included, so returning must rebuild the same result
        // without another click.
        QCOMPARE(panelText(&rig.page), liver);
    }
};

QW_TEST_CLASS(AastPageTest)
#include "tst_aast_page.moc"
