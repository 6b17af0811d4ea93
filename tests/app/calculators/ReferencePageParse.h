#pragma once
// Reads a reference page back through Qt's own HTML reader: title, section headings, and per
// table its column heads, the codes of its first column and how its cells are formatted.

#include "calculators/ReferencePageBase.h"

#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

namespace calctest {

struct ParsedTable {
    QStringList heads;
    QStringList codes;          // first cell of every body row that starts there (spans counted once)
    QList<QStringList> rows;    // every body row, cell texts
    bool headDark = true;       // every head cell on #2a2a2a
    bool headLight = true;      // every head cell's text light
    bool codesBold = true;      // every first cell bold
    bool codesPlain = true;     // no first cell bold
};

struct ParsedPage {
    QString title;
    QStringList sections;
    QList<ParsedTable> tables;
    QString plain;
};

inline QString cellText(const QTextTableCell& cell)
{
    QTextCursor c = cell.firstCursorPosition();
    c.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    return c.selectedText().replace(QChar::LineSeparator, QLatin1Char('\n')).trimmed();
}

inline bool cellBold(const QTextTableCell& cell)
{
    for (auto it = cell.begin(); !it.atEnd(); ++it)
        for (auto frag = it.currentBlock().begin(); !frag.atEnd(); ++frag)
            if (!frag.fragment().text().trimmed().isEmpty())
                return frag.fragment().charFormat().fontWeight() >= QFont::Bold;
    return false;
}

inline ParsedPage parse(const QTextDocument* doc)
{
    ParsedPage page;
    page.plain = doc->toPlainText();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const int level = b.blockFormat().headingLevel();
        if (level == 2 && page.title.isEmpty())
            page.title = b.text();
        else if (level == 3)
            page.sections << b.text();
    }
    for (QTextFrame* frame : doc->rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table)
            continue;
        ParsedTable t;
        for (int c = 0; c < table->columns(); ++c) {
            const QTextTableCell cell = table->cellAt(0, c);
            t.heads << cellText(cell);
            t.headDark = t.headDark && cell.format().background().color() == QColor(0x2a, 0x2a, 0x2a);
            const QColor fg = cell.firstCursorPosition().charFormat().foreground().color();
            t.headLight = t.headLight && fg.lightness() > 200;
        }
        for (int r = 1; r < table->rows(); ++r) {
            QStringList cells;
            for (int c = 0; c < table->columns(); ++c) {
                const QTextTableCell cell = table->cellAt(r, c);
                if (cell.row() == r && cell.column() == c)
                    cells << cellText(cell);
            }
            t.rows << cells;
            const QTextTableCell first = table->cellAt(r, 0);
            if (first.row() != r)
                continue;
            t.codes << cellText(first);
            const bool bold = cellBold(first);
            t.codesBold = t.codesBold && bold;
            t.codesPlain = t.codesPlain && !bold;
        }
        page.tables << t;
    }
    return page;
}

inline QTextBrowser* browserOf(QWidget* page)
{
    return page ? page->findChild<QTextBrowser*>() : nullptr;
}

} // namespace calctest
