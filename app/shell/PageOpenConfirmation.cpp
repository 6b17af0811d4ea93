/*
 * Puts a question to the user for an incoming open request and emits confirmed only if the open
 * button was pressed. ask() does not wait; the handler on the box's finished signal keeps copies
 * of the request and the origin and does the rest later. m_box is the only state: ask() sets it,
 * the handler clears it and isPending() reports it, which limits the questions to one at a time.
 */
#include "shell/PageOpenConfirmation.h"

#include "widgets/plaintext.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

Q_DECLARE_LOGGING_CATEGORY(lcBridge)

namespace shell {

PageOpenConfirmation::PageOpenConfirmation(QObject* parent)
    : QObject(parent)
{
}

PageOpenConfirmation::~PageOpenConfirmation()
{
    // An unanswered question goes away with this object. If the box is already gone the QPointer
    // is null, and deleting null does nothing.
    delete m_box.data();
}

QString PageOpenConfirmation::questionText(const QString& origin, const pacs::OpenStudyRequest& request)
{
    // Both values go in with one arg() call, so a %2 inside the origin would stay plain text and
    // not be replaced by the UID.
    QString text = QStringLiteral("Открыть исследование по запросу с %1?\n\nИсследование: %2")
                       .arg(origin, request.studyInstanceUid);
    if (!request.host.isEmpty())
        text += QStringLiteral("\nPACS-сервер: %1:%2 (AE: %3)").arg(request.host).arg(request.port).arg(request.aeTitle);
    if (!request.nodeName.isEmpty())
        text += QStringLiteral("\nPACS-узел из настроек: %1").arg(request.nodeName);
    return text;
}

void PageOpenConfirmation::ask(const QString& origin, const pacs::OpenStudyRequest& request)
{
    if (m_box) {
        qCInfo(lcBridge).noquote() << "open request from" << origin << "dropped: a confirmation is waiting";
        return;
    }
    // Plain text: the study UID and server come from whoever sent the request.
    const QString programName = QGuiApplication::applicationDisplayName();
    QMessageBox* box = plaintext::messageBox(QMessageBox::Question,
                                             programName.isEmpty() ? QStringLiteral("Quarnelwick") : programName,
                                             questionText(origin, request));
    QPushButton* open = box->addButton(QStringLiteral("Открыть"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    // A stray Enter must not open what someone else asked for.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_box = box;
    connect(box, &QMessageBox::finished, this, [this, box, open, request, origin] {
        const bool yes = box->clickedButton() == open;
        // Cleared before the signal, as the box itself is deleted only later: a slot of confirmed
        // already sees isPending() false.
        m_box = nullptr;
        qCInfo(lcBridge).noquote() << "open request from" << origin << (yes ? "confirmed" : "declined") << "by the user";
        if (yes)
            emit confirmed(request.studyInstanceUid, request.host, request.port, request.aeTitle, request.nodeName);
    });
    // Not waited for here: the bridge and the program go on while the question is open.
    box->open();
}

} // namespace shell
