#include "viewer/SrDocumentDialog.h"

#include "services/jobs.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString titleText(const QString& name)
{
    return QStringLiteral("Структурированный отчёт — %1").arg(name);
}

// The reader's list can be long (one line per skipped item): the first few say enough.
constexpr int kProblemsShown = 10;

// The reader's texts start in lower case, to follow a colon; alone on a line they are sentences.
QString sentence(const QString& text)
{
    return text.isEmpty() ? text : text.at(0).toUpper() + text.mid(1);
}

void appendTreeText(const QTreeWidgetItem* item, int depth, QString* out)
{
    QString line = QString(depth * 2, QLatin1Char(' ')) + item->text(0);
    if (!item->text(1).isEmpty())
        line += (item->text(0).isEmpty() ? QString() : QStringLiteral(": ")) + item->text(1);
    if (!item->text(2).isEmpty())
        line += QStringLiteral(" (%1)").arg(item->text(2));
    *out += line + QLatin1Char('\n');
    for (int i = 0; i < item->childCount(); ++i)
        appendTreeText(item->child(i), depth + 1, out);
}

} // namespace

SrDocumentDialog::SrDocumentDialog(const QString& path, const QString& name, QWidget* parent)
    : QDialog(parent)
    , m_name(name.isEmpty() ? QFileInfo(path).fileName() : name)
{
    setModal(false);
    setWindowTitle(titleText(m_name));
    auto* layout = new QVBoxLayout(this);
    m_header = new QLabel(QStringLiteral("Чтение отчёта…"), this);
    m_header->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_header->setWordWrap(true);
    layout->addWidget(m_header);

    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(3);
    m_tree->setHeaderLabels({QStringLiteral("Понятие"), QStringLiteral("Значение"), QStringLiteral("Тип")});
    m_tree->setUniformRowHeights(true);
    // The value takes what the concept and the type leave.
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(QHeaderView::Interactive);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_tree->setColumnWidth(0, 320);
    m_tree->setColumnWidth(2, 110);
    layout->addWidget(m_tree, 1);

    m_notes = new QLabel(this);
    m_notes->setObjectName(QStringLiteral("notes"));
    m_notes->setWordWrap(true);
    m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette muted = m_notes->palette();
    muted.setColor(QPalette::WindowText, muted.color(QPalette::Disabled, QPalette::WindowText));
    m_notes->setPalette(muted);
    m_notes->hide();
    layout->addWidget(m_notes);

    auto* buttons = new QDialogButtonBox(this);
    m_copy = buttons->addButton(QStringLiteral("Копировать"), QDialogButtonBox::ActionRole);
    buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    m_copy->setEnabled(false);
    connect(m_copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(treeText()); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(760, 560);

    // A report of thousands of items (or a file on a slow share) must not hold the window.
    jobs::run(
        this,
        [path] {
            Reading r;
            r.ok = dicom::reading::readSrDocument(path, &r.document, &r.error);
            return r;
        },
        [this](const Reading& r) { showReading(r); });
}

bool SrDocumentDialog::openForSeries(QWidget* parent, const QString& kind, const QList<db::InstanceRow>& rows,
                                     const QString& description)
{
    if ((kind != QLatin1String("SR") && kind != QLatin1String("KOS")) || rows.isEmpty())
        return false;
    auto* dialog = new SrDocumentDialog(rows.first().filePath, description, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return true;
}

void SrDocumentDialog::showReading(const Reading& r)
{
    m_loaded = true;
    if (!r.ok) {
        m_header->setText(QStringLiteral("Не удалось прочитать отчёт."));
        m_notes->setText(sentence(r.error));
        m_notes->show();
        emit loaded();
        return;
    }
    const dicom::reading::SrDocument& doc = r.document;
    if (!doc.title.isEmpty())
        setWindowTitle(titleText(doc.title));
    QStringList lines;
    if (!doc.header.author.isEmpty())
        lines << QStringLiteral("Автор: %1").arg(doc.header.author);
    if (doc.header.contentDateTime.isValid())
        lines << QStringLiteral("Дата и время: %1")
                     .arg(doc.header.contentDateTime.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    if (!doc.header.description.isEmpty())
        lines << QStringLiteral("Описание: %1").arg(doc.header.description);
    m_header->setText(lines.join(QLatin1Char('\n')));
    m_header->setVisible(!lines.isEmpty());

    m_tree->clear();
    m_tree->addTopLevelItem(addNode(nullptr, doc.root));
    // Report, sections and their groups open: the values of a usual report are in sight.
    m_tree->expandToDepth(2);
    m_copy->setEnabled(true);

    QStringList notes;
    if (doc.truncated)
        notes << QStringLiteral("Показана только часть отчёта: прочитано элементов — %1.")
                     .arg(QLocale().toString(doc.itemCount));
    for (int i = 0; i < doc.problems.size() && i < kProblemsShown; ++i)
        notes << sentence(doc.problems.at(i));
    if (doc.problems.size() > kProblemsShown)
        notes << QStringLiteral("…и ещё замечаний: %1").arg(doc.problems.size() - kProblemsShown);
    m_notes->setText(notes.join(QLatin1Char('\n')));
    m_notes->setVisible(!notes.isEmpty());
    emit loaded();
}

QTreeWidgetItem* SrDocumentDialog::addNode(QTreeWidgetItem* parent, const dicom::reading::SrNode& node)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem();
    item->setText(0, node.concept);
    item->setText(1, node.value);
    item->setText(2, node.valueType);
    if (!node.relationship.isEmpty())
        for (int c = 0; c < 3; ++c)
            item->setToolTip(c, node.relationship);
    for (const dicom::reading::SrNode& child : node.children)
        addNode(item, child);
    return item;
}

QString SrDocumentDialog::treeText() const
{
    QString out;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        appendTreeText(m_tree->topLevelItem(i), 0, &out);
    return out;
}
