/*
 * Exercises the shortcut registry, its storage in QSettings and the dialog that edits it. The
 * registry supplies ids and defaults, the hotkeys functions or the dialog write texts under the
 * "hotkeys" group, and shortcutFor turns whatever is stored back into the sequence in force. Three
 * stored states matter throughout: no key means the default, an empty text means no shortcut, and
 * a valid text means a custom one. The settings are shared by all tests and so are cleared before
 * each. Dialog tests register their modal callback before exec(), which blocks until the dialog
 * closes.
 */
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "services/HotkeySettingsDialog.h"
#include "services/hotkeys.h"

#include <QKeySequenceEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTranslator>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <iterator>

using namespace testsupport;

namespace {

// Key names as a translated desktop shows them; the stored text must not depend on them.
class KeyNameTranslator : public QTranslator {
public:
    // Qt looks up key names in the "QShortcut" context. For other contexts and keys the null
    // string means "no translation", so Qt falls back to the source text.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (qstrcmp(context, "QShortcut") != 0)
            return {};
        if (qstrcmp(source, "Ctrl") == 0)
            return QStringLiteral("Стрл");
        if (qstrcmp(source, "Shift") == 0)
            return QStringLiteral("Шифт");
        return {};
    }
    // A QTranslator that has loaded no file reports itself as empty. This one keeps its words in
    // code, so it must say otherwise to count as a working translator.
    bool isEmpty() const override { return false; }
};

// Matches the complete button text, including any & mnemonic marker, and gives null when nothing
// matches. Callers click the result directly, so the text they pass has to equal the label in the
// dialog.
QPushButton* buttonNamed(QWidget* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Relies on the dialog's layout: table row N shows registry entry N, and column 1 holds its
// editor. Sorting the table or moving that column would break the lookup. An unknown id gives
// null.
QKeySequenceEdit* editorFor(QWidget* dialog, const QString& id)
{
    const QList<hotkeys::Entry>& entries = hotkeys::registry();
    auto* table = dialog->findChild<QTableWidget*>();
    for (int row = 0; row < entries.size(); ++row) {
        if (entries[row].id == id)
            return qobject_cast<QKeySequenceEdit*>(table->cellWidget(row, 1));
    }
    return nullptr;
}

// Returns the ids without the "hotkeys/" prefix. Ids contain dots, not slashes, so each one is a
// direct child of the group and childKeys() finds it.
QStringList storedKeys()
{
    QSettings s;
    s.beginGroup(QStringLiteral("hotkeys"));
    return s.childKeys();
}

} // namespace

class TestHotkeys : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and also before each data row, so a value stored by one row
    // cannot reach the next.
    void init() { clearSettings(); }

    // The actions, their labels and default keys, in the order the settings dialog lists
    // them; the keys are built from key codes, not parsed from text.
    void registryHoldsTheViewerActions()
    {
        const struct {
            const char* id;
            QString label;
            QKeySequence keys;
        } expected[] = {
            {"mainwindow.openFolder", QStringLiteral("Открыть каталог DICOM"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
            {"viewer.export", QStringLiteral("Экспортировать изображения"), QKeySequence(Qt::CTRL | Qt::Key_E)},
            {"viewer.copyOne", QStringLiteral("Копировать в буфер обмена"), QKeySequence(Qt::CTRL | Qt::Key_C)},
            {"viewer.copyAll", QStringLiteral("Копировать всё в буфер обмена"), QKeySequence(Qt::SHIFT | Qt::Key_C)},
            {"viewer.rotateCcw", QStringLiteral("Повернуть на 90° против часовой"), QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)},
            {"viewer.rotateCw", QStringLiteral("Повернуть на 90° по часовой"), QKeySequence(Qt::CTRL | Qt::Key_BracketRight)},
            {"viewer.flipH", QStringLiteral("Отразить горизонтально"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketLeft)},
            {"viewer.flipV", QStringLiteral("Отразить вертикально"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketRight)},
            {"viewer.clearTransform", QStringLiteral("Очистить преобразования"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backslash)},
            {"viewer.mprWindow", QStringLiteral("Открыть MPR"), QKeySequence(Qt::Key_F2)},
            {"viewer.keyImage", QStringLiteral("Отметить как ключевой"), QKeySequence(Qt::CTRL | Qt::Key_K)},
            {"viewer.saveReading", QStringLiteral("Сохранить измерения и отметки"), QKeySequence(Qt::CTRL | Qt::Key_S)},
            {"viewer.nextStage", QStringLiteral("Следующий этап протокола"), QKeySequence(Qt::ALT | Qt::Key_PageDown)},
            {"viewer.previousStage", QStringLiteral("Предыдущий этап протокола"), QKeySequence(Qt::ALT | Qt::Key_PageUp)},
            {"viewer.alignSlices", QStringLiteral("Выровнять срезы"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)},
            {"viewer.resetSliceOffset", QStringLiteral("Сбросить смещение срезов"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        };
        const QList<hotkeys::Entry>& registry = hotkeys::registry();
        // Must come before the loop: a failed QCOMPARE leaves the function, so the index never
        // runs past the expected array.
        QCOMPARE(registry.size(), int(std::size(expected)));
        for (int i = 0; i < registry.size(); ++i) {
            const QString id = QLatin1String(expected[i].id);
            QCOMPARE(registry[i].id, id);
            QCOMPARE(registry[i].label, expected[i].label);
            QCOMPARE(registry[i].defaultSequence, expected[i].keys);
            // With the settings cleared, the lookup has to fall back to the default.
            QCOMPARE(hotkeys::shortcutFor(id), expected[i].keys);
        }
    }

    // Every default survives a trip through the settings file as portable text: the text on
    // disk is the portable form, and it reads back as the same sequence.
    void everyDefaultRoundTripsAsPortableText()
    {
        KeyNameTranslator translator;
        QCoreApplication::installTranslator(&translator);
        // A failed check returns early, so a scope guard rather than a closing statement keeps the
        // translated key names out of later tests.
        auto removeTranslator = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        // Proves that the translator is in effect. If native and portable names were the same, the
        // comparison of stored text below could not tell them apart.
        QCOMPARE(QKeySequence(Qt::CTRL | Qt::Key_C).toString(QKeySequence::NativeText), QStringLiteral("Стрл+C"));
        // Keeps the loops below from passing on an empty or shortened registry.
        QCOMPARE(hotkeys::registry().size(), 16);
        for (const hotkeys::Entry& e : hotkeys::registry()) {
            QVERIFY2(!e.defaultSequence.isEmpty(), qPrintable(e.id));
            // Storing a sequence equal to the default must still write it; the loop below looks
            // for its text in the settings.
            hotkeys::setCustomShortcut(e.id, e.defaultSequence);
        }
        QSettings file(settingsFilePath(), QSettings::IniFormat);
        for (const hotkeys::Entry& e : hotkeys::registry()) {
            // For viewer.copyOne the stored text must be "Ctrl+C", although the desktop now shows
            // "Стрл+C".
            QCOMPARE(file.value(QStringLiteral("hotkeys/") + e.id).toString(),
                     e.defaultSequence.toString(QKeySequence::PortableText));
            QCOMPARE(hotkeys::shortcutFor(e.id), e.defaultSequence);
        }
        // The backslash is the escape character of INI files, so this key depends on correct
        // escaping in both directions. Building the expected value from key codes avoids trusting
        // the registry's own value.
        QCOMPARE(hotkeys::shortcutFor(QStringLiteral("viewer.clearTransform")),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backslash));
        QCOMPARE(hotkeys::shortcutFor(QStringLiteral("viewer.mprWindow")), QKeySequence(Qt::Key_F2));
        QCOMPARE(hotkeys::shortcutFor(QStringLiteral("viewer.rotateCcw")),
                 QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));
    }

    void storedValuesAndFallbacks_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QKeySequence>("expected");
        // An invalid QVariant stands for "write nothing" in the test body.
        QTest::newRow("missing key: default") << QVariant() << QKeySequence(Qt::CTRL | Qt::Key_C);
        QTest::newRow("custom") << QVariant(QStringLiteral("Ctrl+Shift+A")) << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A);
        // Unlike a missing key, an empty text is a deliberate choice and must not bring the
        // default back.
        QTest::newRow("empty text: no shortcut") << QVariant(QString()) << QKeySequence();
        // "Frobnicate" is no key name. Text that cannot be parsed falls back to the default
        // instead of leaving the action without a shortcut.
        QTest::newRow("unparsable: default") << QVariant(QStringLiteral("Ctrl+Frobnicate")) << QKeySequence(Qt::CTRL | Qt::Key_C);
        // A QVariant holding a two-item list converts to an empty string, which would look like
        // "no shortcut" if the type were not considered.
        QTest::newRow("list value: default") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})
                                             << QKeySequence(Qt::CTRL | Qt::Key_C);
    }

    void storedValuesAndFallbacks()
    {
        QFETCH(QVariant, stored);
        QFETCH(QKeySequence, expected);
        if (stored.isValid())
            QSettings().setValue(QStringLiteral("hotkeys/viewer.copyOne"), stored);
        QCOMPARE(hotkeys::shortcutFor(QStringLiteral("viewer.copyOne")), expected);
        // Ids are case-sensitive, and an unknown id gives an empty sequence whatever is stored for
        // the real one.
        QCOMPARE(hotkeys::shortcutFor(QStringLiteral("Viewer.CopyOne")), QKeySequence());
        hotkeys::resetToDefault(QStringLiteral("viewer.copyOne"));
        QCOMPARE(hotkeys::shortcutFor(QStringLiteral("viewer.copyOne")), QKeySequence(Qt::CTRL | Qt::Key_C));
        // Resetting removes the key instead of writing the default's text. In the first row there
        // was nothing to remove, and the reset must cope with that too.
        QVERIFY(storedKeys().isEmpty());
    }

    void saveWithoutChangesStoresEveryDefault()
    {
        HotkeySettingsDialog dialog;
        whenModal([](QWidget* d) {
            // Has to be armed before the click, because the information box opens during the click
            // and blocks it until closed.
            acceptNextModal(); // the "saved" information box
            buttonNamed(d, QStringLiteral("Сохранить"))->click();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        // Saving writes all 16 entries, not just edited ones.
        QCOMPARE(storedKeys().size(), 16);
        for (const hotkeys::Entry& e : hotkeys::registry())
            QCOMPARE(QSettings().value(QStringLiteral("hotkeys/") + e.id).toString(),
                     e.defaultSequence.toString(QKeySequence::PortableText));
    }

    // A cleared editor stores an empty text; "reset all" removes the keys at once, and a later
    // Cancel does not bring them back.
    void clearSaveThenResetAndCancel()
    {
        {
            // The inner scope destroys this dialog before the next is built, so the second one can
            // learn of the cleared shortcut only from the settings.
            HotkeySettingsDialog dialog;
            whenModal([](QWidget* d) {
                editorFor(d, QStringLiteral("viewer.copyOne"))->clear();
                acceptNextModal();
                buttonNamed(d, QStringLiteral("Сохранить"))->click();
            });
            QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        }
        // Together with the next check this separates a stored empty text from a missing key,
        // which would yield Ctrl+C.
        QVERIFY(QSettings().contains(QStringLiteral("hotkeys/viewer.copyOne")));
        QCOMPARE(hotkeys::shortcutFor(QStringLiteral("viewer.copyOne")), QKeySequence());

        HotkeySettingsDialog dialog;
        QCOMPARE(editorFor(&dialog, QStringLiteral("viewer.copyOne"))->keySequence(), QKeySequence());
        whenModal([](QWidget* d) {
            buttonNamed(d, QStringLiteral("Сбросить всё к умолчаниям"))->click();
            // Checked while the dialog is still open, since the reset takes effect before Save or
            // Cancel is chosen.
            QVERIFY(storedKeys().isEmpty());
            QCOMPARE(editorFor(d, QStringLiteral("viewer.copyOne"))->keySequence(), QKeySequence(Qt::CTRL | Qt::Key_C));
            buttonNamed(d, QStringLiteral("Отмена"))->click();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(storedKeys().isEmpty());
        QCOMPARE(hotkeys::shortcutFor(QStringLiteral("viewer.copyOne")), QKeySequence(Qt::CTRL | Qt::Key_C));
    }

    // The editor keeps one key combination: a second one replaces the first.
    void editorHoldsOneCombination()
    {
        HotkeySettingsDialog dialog;
        dialog.show();
        QKeySequenceEdit* editor = editorFor(&dialog, QStringLiteral("viewer.export"));
        editor->setFocus();
        editor->clear();
        // A QKeySequenceEdit by itself would record both presses as one sequence, "Ctrl+Shift+A,
        // Ctrl+B", with a count of 2.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(editor, Qt::Key_B, Qt::ControlModifier);
        // The editor reports the end of editing only after a short pause following the last key,
        // so a spy created after the clicks still catches it. The 5000 ms are an upper limit; the
        // wait returns as soon as the signal arrives.
        QSignalSpy finished(editor, &QKeySequenceEdit::editingFinished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(editor->keySequence().count(), 1);
        QCOMPARE(editor->keySequence(), QKeySequence(Qt::CTRL | Qt::Key_B));
    }
};

QW_TEST_CLASS(TestHotkeys)
#include "tst_hotkeys.moc"
