#include "calculators/ReferencePageBase.h"

#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

ReferencePageBase::ReferencePageBase(const QString& html, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    textBrowser = new QTextBrowser(this);
    textBrowser->setOpenExternalLinks(false);
    // Header rows keep their dark grey background in every theme; the palette's text colour
    // would be black on it in a light theme, so header cells get a light colour of their own.
    textBrowser->document()->setDefaultStyleSheet(QStringLiteral("th { color: #f2f2f2; }"));
    textBrowser->setHtml(html);
    layout->addWidget(textBrowser);
}
