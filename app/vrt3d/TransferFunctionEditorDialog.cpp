/*
 * Puts the transfer-function editor in a window with a hint, a name field and three buttons, and
 * passes the editor's draft and final signals on as its own. The editor holds the curve and the
 * dialog holds the name; the two are joined when the user asks to save a preset. Edits reach
 * listeners while the window is still open, so the closing buttons carry no curve data.
 */
#include "vrt3d/TransferFunctionEditorDialog.h"

#include "vrt3d/TransferFunctionEditorWidget.h"
#include "widgets/windowsize.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

TransferFunctionEditorDialog::TransferFunctionEditorDialog(const render::TransferFunctionPreset& preset,
                                                           double huMin, double huMax, const QString& name,
                                                           QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Редактор кривой прозрачности"));
    setModal(false);
    // Closing deletes the dialog, so a pointer kept by the caller dangles after that unless it is
    // a guarded one such as QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    windowsize::resizeWithinScreen(this, 560, 400);
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(QStringLiteral("Перетаскивайте узлы (цвет/непрозрачность). Ctrl+клик по кривой — добавить "
                                           "точку, Ctrl+клик по узлу — удалить, двойной клик по узлу — цвет."),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    m_editor = new TransferFunctionEditorWidget(this);
    // Done before the connections below: placing the handles sends drafts, and these must not
    // leave the dialog as if the user had edited something.
    m_editor->setPreset(preset, huMin, huMax);
    layout->addWidget(m_editor, 1);
    auto* form = new QFormLayout;
    m_nameEdit = new QLineEdit(name, this);
    // "|" separates the name from the stops in the stored list: a name with it would load back
    // cut, with a broken first stop, and never be found again to replace.
    m_nameEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^|]*")), m_nameEdit));
    // The validator limits what is typed, not what setText puts in, so a name handed in loses its
    // bars here: "A|B" becomes "AB".
    m_nameEdit->setText(QString(name).remove(QLatin1Char('|')));
    form->addRow(QStringLiteral("Имя пресета:"), m_nameEdit);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(QStringLiteral("Сохранить как пресет"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    auto* done = new QPushButton(QStringLiteral("Готово"), this);
    done->setDefault(true);
    buttons->addWidget(save);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(done);
    layout->addLayout(buttons);

    connect(m_editor, &TransferFunctionEditorWidget::presetChangedDraft, this,
            &TransferFunctionEditorDialog::presetChangedDraft);
    connect(m_editor, &TransferFunctionEditorWidget::presetChangedFinal, this,
            &TransferFunctionEditorDialog::presetChangedFinal);
    connect(save, &QPushButton::clicked, this, [this] {
        render::TransferFunctionPreset p = m_editor->currentPreset();
        const QString trimmed = m_nameEdit->text().trimmed();
        // The editor's preset comes without a name. A field that is empty or holds only spaces
        // gives the fallback name.
        p.name = trimmed.isEmpty() ? QStringLiteral("Без имени") : trimmed;
        emit saveAsPresetRequested(p);
    });
    // Both buttons just end the dialog with a different result; nothing here takes back the edits
    // already sent.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
}

TransferFunctionEditorDialog::~TransferFunctionEditorDialog() = default;
