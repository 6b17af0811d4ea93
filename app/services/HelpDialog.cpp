/*
 * Shows the guide from userguide::html() in a text browser with a close button. The document is
 * set once, in the constructor, and the layout gives the browser all spare height.
 */
#include "HelpDialog.h"
#include "widgets/windowsize.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Помощь"));
    // Done before the dialog is shown, because changing window flags hides a visible widget.
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    windowsize::resizeWithinScreen(this, 900, 780);
    auto* layout = new QVBoxLayout(this);
    auto* browser = new QTextBrowser(this);
    browser->setOpenLinks(true);          // anchors inside the guide
    browser->setOpenExternalLinks(false); // nothing leaves the program from here
    browser->setHtml(userguide::html());
    layout->addWidget(browser, 1);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(close);
    layout->addLayout(row);
}
