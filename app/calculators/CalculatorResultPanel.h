#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

// The result area of a calculator page: "Результат:", a "Копировать" button that puts the whole
// text on the clipboard, and a read-only text view.
class CalculatorResultPanel : public QWidget {
    Q_OBJECT

public:
    explicit CalculatorResultPanel(QWidget* parent = nullptr);

    void setResultText(const QString& text);
    void clearResult();

    QString resultText() const;

private:
    QPlainTextEdit* view = nullptr;
    QPushButton* copyButton = nullptr;
};
