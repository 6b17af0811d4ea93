#pragma once

#include <QStringList>
#include <QToolButton>

class QListWidget;
class QListWidgetItem;

// A compact modality filter: a drop-down check list headed by "any modality".
class ModalityFilterButton : public QToolButton {
    Q_OBJECT
public:
    explicit ModalityFilterButton(QWidget* parent = nullptr);
    ~ModalityFilterButton() override;

    // Checked codes in list order; empty means any modality.
    QStringList selectedModalities() const;
    void setSelectedModalities(const QStringList& modalities);

signals:
    void selectionChanged();

private:
    void onItemChanged(QListWidgetItem* item);
    void updateButtonText();

    QListWidget* m_list = nullptr;
    bool m_updating = false;
};
