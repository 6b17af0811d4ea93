#pragma once
// The settings window: the automatic clean-up policy of the local archive.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* parent = nullptr);

public slots:
    void onSaveClicked();

private:
    void setupUi();
    QCheckBox* m_byAge = nullptr;
    QSpinBox* m_maxAgeDays = nullptr;
    QCheckBox* m_bySize = nullptr;
    QDoubleSpinBox* m_maxSize = nullptr;
    QComboBox* m_sizeUnit = nullptr;
};
