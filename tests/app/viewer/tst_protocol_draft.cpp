#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "output/ReportDraftDialog.h"
#include "output/protocoldraft.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <QAction>
#include <QDialog>
#include <QApplication>
#include <QGraphicsView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>

using viewertest::Archive;
using viewertest::drag;

namespace {

using viewertest::actionByText;


} // namespace

class TestViewerProtocolDraft : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // The whole draft of a study with measurements on two panels and one analysis section of
    // the study (a section of another study stays out).
    void draftOfTwoPanels()
    {
        Archive archive;
        const QString study = fixtures::newUid();
        fixtures::SeriesPlan a = viewertest::axialPlan(study, 4, QStringLiteral("Axial"));
        fixtures::SeriesPlan s = viewertest::sagittalPlan(study, 4);
        for (fixtures::SeriesPlan* p : {&a, &s}) {
            p->patientName = QStringLiteral("IVANOV^IVAN");
            p->birthDate = QStringLiteral("19800229");
            p->sex = QStringLiteral("F");
            p->studyDescription = QStringLiteral("CT chest");
            p->studyDate = QStringLiteral("20260301");
        }
        s.seriesNumber = 2;
        const QString axial = archive.add(a);
        const QString sagittal = archive.add(s);
        ViewerWindow w(&archive.database, study, axial);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.resize(1200, 700);
        w.show();
        QVERIFY(viewertest::opened(w));
        w.setGridLayout(1, 2);
        w.setActiveViewport(1);
        w.loadSeriesByUid(sagittal);
        QApplication::processEvents();
        for (int i : {0, 1})
            w.panel(i)->viewTransform()->fit();

        ImageViewportWidget* left = w.panel(0);
        ImageViewportWidget* right = w.panel(1);
        left->showSlice(2);
        drag(left, QPointF(2, 8), QPointF(12, 8)); // 10 columns: 10 column spacings long
        w.toolAction(10)->trigger();
        left->showSlice(0);
        testsupport::whenModal([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
        drag(left, QPointF(3, 3), QPointF(9, 9)); // an arrow whose comment is declined
        // The comment is asked once the gesture has ended: answered before the next step.
        QTRY_VERIFY(!QApplication::activeModalWidget());
        w.toolAction(13)->trigger();
        drag(right, QPointF(3, 3), QPointF(6, 6)); // an ellipse: its label is its own figures
        w.toolAction(9)->trigger();
        right->showSlice(3);
        testsupport::whenModal([](QWidget* dialog) {
            dialog->findChild<QLineEdit*>()->setText(QStringLiteral("  киста \n  печени "));
            qobject_cast<QDialog*>(dialog)->accept();
        });
        drag(right, QPointF(5, 5), QPointF(5, 5));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(left->measurementController()->count(), 2);
        QCOMPARE(right->measurementController()->count(), 2);
        const QString ellipse = right->measurementController()->exportable(0)->labelText.simplified();
        QVERIFY(!ellipse.isEmpty());

        QWidget analysis(&w, Qt::Window);
        protocoldraft::registerSection(&analysis, study, [] {
            return protocoldraft::Section{QStringLiteral("Кардио-МРТ"), QStringLiteral("ФВ ЛЖ 55 %")};
        });
        QWidget otherStudy;
        protocoldraft::registerSection(&otherStudy, QStringLiteral("1.2.3.999"), [] {
            return protocoldraft::Section{QStringLiteral("Чужое"), QStringLiteral("x")};
        });

        QAction* draft = actionByText(&w, QStringLiteral("Черновик протокола…"));
        QVERIFY(draft && draft->isEnabled());
        draft->trigger();
        auto* dialog = w.findChild<ReportDraftDialog*>();
        QVERIFY(dialog);
        const QString text = dialog->editor()->toPlainText();
        const QString expected = QStringLiteral("ПРОТОКОЛ ИССЛЕДОВАНИЯ (черновик)\n"
                                                "Пациент: IVANOV IVAN\n"
                                                "ID пациента: P0001\n"
                                                "Дата рождения: 29.02.1980\n"
                                                "Пол: жен.\n"
                                                "Исследование: CT chest\n"
                                                "Модальность: CT, MR\n"
                                                "Дата исследования: 01.03.2026\n"
                                                "\n"
                                                "ИЗМЕРЕНИЯ\n"
                                                "Серия Axial:\n"
                                                "— Длина, срез 3: %2 мм\n"
                                                "— Стрелка, срез 1: —\n"
                                                "Серия Sagittal T2:\n"
                                                "— Эллипс, срез 1: %1\n"
                                                "— Метка, срез 4: киста печени\n"
                                                "\n"
                                                "КАРДИО-МРТ\n"
                                                "ФВ ЛЖ 55 %\n"
                                                "\n"
                                                "ОПИСАНИЕ\n"
                                                "…\n"
                                                "\n"
                                                "ЗАКЛЮЧЕНИЕ\n"
                                                "\n"
                                                "\n"
                                                "---\n")
                                     .arg(ellipse, QString::number(10 * a.columnSpacing, 'f', 1));
        QCOMPARE(text.left(expected.size()), expected);
        dialog->close();
    }
};

QW_TEST_CLASS(TestViewerProtocolDraft)
#include "tst_protocol_draft.moc"
