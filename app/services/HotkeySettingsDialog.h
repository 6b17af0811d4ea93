#pragma once

#include <QDialog>
#include <QList>
#include <QPair>

class QKeySequenceEdit;

// The table of reassignable shortcuts; run modally with exec().
class HotkeySettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit HotkeySettingsDialog(QWidget* parent = nullptr);

private:
    void resetAll();
    void save();

    QList<QPair<QString, QKeySequenceEdit*>> m_editors;
};
