#include "calculators/CalculatorResultPanel.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

CalculatorResultPanel::CalculatorResultPanel(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Результат:"), this);
    QFont bold = title->font();
    bold.setWeight(QFont::Bold);
    title->setFont(bold);
    top->addWidget(title);
    top->addStretch();
    copyButton = new QPushButton(QStringLiteral("Копировать"), this);
    copyButton->setEnabled(false);
    top->addWidget(copyButton);
    layout->addLayout(top);

    view = new QPlainTextEdit(this);
    view->setReadOnly(true);
    view->setMinimumHeight(160);
    view->setStyleSheet(QStringLiteral("QPlainTextEdit { font-size: 13px; }"));
    layout->addWidget(view, 1);

    connect(copyButton, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(view->toPlainText(), QClipboard::Clipboard); });
}

void CalculatorResultPanel::setResultText(const QString& text)
{
    view->setPlainText(text);
    copyButton->setEnabled(!text.isEmpty());
}

void CalculatorResultPanel::clearResult() { setResultText(QString()); }

QString CalculatorResultPanel::resultText() const { return view->toPlainText(); }
