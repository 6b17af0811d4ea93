#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

// A read-only reference card: one fixed HTML text in a text browser that follows no links.
class ReferencePageBase : public QWidget {
    Q_OBJECT

public:
    ReferencePageBase(const QString& html, QWidget* parent);

    QTextBrowser* browser() const { return textBrowser; }

private:
    QTextBrowser* textBrowser = nullptr;
};
