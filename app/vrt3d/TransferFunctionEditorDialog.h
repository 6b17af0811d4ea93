/*
 * Relays the editor's signals and adds a request to save, so a listener needs to connect to the
 * dialog alone.
 */
#pragma once
// The non-modal dialog around the transfer-function editor: the preset's name and the buttons.

#include "render/TransferFunctionPreset.h"

#include <QDialog>

class QLineEdit;
class TransferFunctionEditorWidget;

class TransferFunctionEditorDialog : public QDialog
{
    Q_OBJECT
public:
    TransferFunctionEditorDialog(const render::TransferFunctionPreset& preset, double huMin, double huMax,
                                 const QString& name, QWidget* parent = nullptr);
    ~TransferFunctionEditorDialog() override;

    TransferFunctionEditorWidget* editor() const { return m_editor; }
    QLineEdit* nameEdit() const { return m_nameEdit; }

signals:
    // Sent repeatedly while a node is dragged; the final signal follows on release.
    void presetChangedDraft(render::TransferFunctionPreset preset);
    void presetChangedFinal(render::TransferFunctionPreset preset);
    // Carries the curve together with the name from the field, and leaves the dialog open.
    void saveAsPresetRequested(render::TransferFunctionPreset preset);

private:
    TransferFunctionEditorWidget* m_editor = nullptr;
    QLineEdit* m_nameEdit = nullptr;
};
