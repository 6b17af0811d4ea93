#include "widgets/StudyListView.h"

#include <QApplication>
#include <QEvent>
#include <QRegularExpression>

StudyListView::StudyListView(QWidget* parent)
    : QTableView(parent)
{
    followTableLook();
}

void StudyListView::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::StyleChange)
        followTableLook();
}

void StudyListView::followTableLook()
{
    static const QRegularExpression rule(QStringLiteral("(?:^|[}\\s])QTableWidget\\s*\\{([^}]*)\\}"));
    const QRegularExpressionMatch m = rule.match(qApp ? qApp->styleSheet() : QString());
    const QString own = m.hasMatch() ? QStringLiteral("StudyListView {%1}").arg(m.captured(1)) : QString();
    // Setting the sheet sends a style change of its own: only a different sheet is set.
    if (own != styleSheet())
        setStyleSheet(own);
}
