#pragma once
// A small progress window: builds contrast minus native on a thread of its own, then opens the 3D
// window on the difference volume (or says why it could not) and closes itself.

#include "analysis/SubtractionSeriesFinder.h"

#include <QMainWindow>

class QLabel;

class CtaSubtractionWindow : public QMainWindow {
    Q_OBJECT
public:
    CtaSubtractionWindow(const render::SubtractionResult& pair, QWidget* parent);

    QLabel* progressLabel() const { return m_label; }
    // "Субтракция КТ-ангиографии — contrast минус native", flagged when the order was guessed.
    static QString volumeTitle(const render::SubtractionResult& pair);

private:
    QLabel* m_label = nullptr;
};
