#pragma once
// A small window for CT angiography subtraction: the user picks the native and the contrast series
// (the pair the finder proposes comes preselected), then it builds contrast minus native on a
// thread of its own, opens the 3D window on the difference volume (or says why it could not) and
// closes itself.

#include "analysis/SubtractionSeriesFinder.h"

#include <QMainWindow>

class QComboBox;
class QLabel;
class QPushButton;

class CtaSubtractionWindow : public QMainWindow {
    Q_OBJECT
public:
    // With two candidates or more the window asks first; a bare pair is built at once.
    CtaSubtractionWindow(const analysis::SubtractionResult& pair, QWidget* parent);

    QLabel* progressLabel() const { return m_label; }
    QComboBox* nativeBox() const { return m_native; }
    QComboBox* contrastBox() const { return m_contrast; }
    QLabel* warningLabel() const { return m_warning; }
    QPushButton* startButton() const { return m_start; }
    // "Субтракция КТ-ангиографии — contrast минус native", flagged when the order was guessed.
    static QString volumeTitle(const analysis::SubtractionResult& pair);

signals:
    // The 3D window on the difference, just made: it now stands for this function in the viewer.
    void volumeWindowOpened(QWidget* window);

private:
    void showChoice();
    void updateChoice();
    void startBuild(const analysis::SubtractionResult& pair);

    analysis::SubtractionResult m_found;
    QComboBox* m_native = nullptr;
    QComboBox* m_contrast = nullptr;
    QLabel* m_warning = nullptr;
    QPushButton* m_start = nullptr;
    QLabel* m_label = nullptr;
};
