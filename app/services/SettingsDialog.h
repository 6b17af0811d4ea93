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
    QCheckBox* byAge_ = nullptr;
    QSpinBox* maxAgeDays_ = nullptr;
    QCheckBox* bySize_ = nullptr;
    QDoubleSpinBox* maxSize_ = nullptr;
    QComboBox* sizeUnit_ = nullptr;
};
