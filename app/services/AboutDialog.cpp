/*
 * Shows the program's name, version and site link, and checks the site's version.json for a newer
 * release. checkForUpdates starts the download and returns; when the reply finishes,
 * handleUpdateReply has updatecheck judge the feed and shows the matching box. With silent set,
 * failures and the news that nothing is newer stay unshown, but a newer version is still
 * announced. Both methods emit updateCheckFinished when the check ends with them, so a listener
 * hears of it in silent mode too.
 */
#include "AboutDialog.h"

#include "crashreport.h"
#include "updatecheck.h"
#include "vendorsite.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Name of a property set on the reply, through which the progress handler tells handleUpdateReply
// that the abort was deliberate and not a network failure.
const char* kTooLarge = "qwFeedTooLarge";
const QString kCheckTitle = QStringLiteral("Проверка обновлений");
} // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("О программе"));
    windowsize::resizeWithinScreen(this, 440, 320);
    auto* layout = new QVBoxLayout(this);

    auto* name = new QLabel(QStringLiteral("Kavrilon-dcm"), this);
    QFont big = name->font();
    big.setPointSize(18);
    big.setWeight(QFont::Bold);
    name->setFont(big);
    layout->addWidget(name);

    auto* version = new QLabel(QStringLiteral("Версия %1").arg(QLatin1String(crashreport::kAppVersion)), this);
    version->setStyleSheet(QStringLiteral("color: #999;"));
    layout->addWidget(version);

    auto* about = new QLabel(
        QStringLiteral("Просмотрщик медицинских изображений формата DICOM — импорт из папки, "
                       "ZIP-архива, CD/DVD и с PACS-серверов; 2D/MPR/3D-визуализация, измерения, "
                       "экспорт. Все данные хранятся локально."),
        this);
    about->setWordWrap(true);
    layout->addWidget(about);
    layout->addSpacing(12);

    auto* site = new QLabel(this);
    site->setObjectName(QStringLiteral("siteLink"));
    const QUrl siteUrl = vendorsite::siteUrl();
    if (siteUrl.isEmpty()) {
        site->setText(QStringLiteral("Сайт: не настроен"));
    } else {
        site->setTextFormat(Qt::RichText);
        // Both values go into a single arg call, so they are filled in one pass. With chained
        // calls an encoded address containing %2F would have its %2 taken for the second
        // placeholder. Escaping keeps characters such as & or quotes from breaking the markup.
        site->setText(QStringLiteral("Сайт: <a href=\"%1\">%2</a>")
                          .arg(siteUrl.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                               siteUrl.host().toHtmlEscaped()));
        site->setOpenExternalLinks(true);
        site->setTextInteractionFlags(Qt::TextBrowserInteraction);
    }
    layout->addWidget(site);

    auto* check = new QPushButton(QStringLiteral("Проверить обновления…"), this);
    connect(check, &QPushButton::clicked, this, [this] { checkForUpdates(false); });
    layout->addWidget(check, 0, Qt::AlignLeft);
    layout->addStretch();

    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(close);
    layout->addLayout(row);
}

// Must be called on a living dialog, which owns the request: if it is destroyed before the answer
// arrives, the manager and its reply go with it and no handler runs.
void AboutDialog::checkForUpdates(bool silent)
{
    QString error;
    const QUrl feed = vendorsite::fileUrl(QStringLiteral("version.json"), &error);
    if (feed.isEmpty()) {
        if (!silent)
            plaintext::information(this, kCheckTitle,
                                   QStringLiteral("Не удалось проверить обновления: %1").arg(error));
        emit updateCheckFinished();
        return;
    }
    auto* manager = new QNetworkAccessManager(this);
    QNetworkRequest request(feed);
    // Milliseconds: a transfer that makes no progress for 20 seconds is aborted and arrives in the
    // finished handler as an error.
    request.setTransferTimeout(20000);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager->get(request);
    // A feed is tiny: a huge answer is cut off instead of being held in memory.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // The total is -1 when the server announces no length, so the bytes received are checked
        // too. An announced length above the limit stops the download early, before that much has
        // arrived.
        if (received > updatecheck::kMaxFeedBytes || total > updatecheck::kMaxFeedBytes) {
            // Set before abort(), because aborting brings on finished(), whose handler reads this
            // property.
            reply->setProperty(kTooLarge, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, manager, silent] {
        handleUpdateReply(this, reply, silent);
        // Each check has its own manager, released here so that repeated checks do not pile up
        // until the dialog closes.
        manager->deleteLater();
    });
}

void AboutDialog::handleUpdateReply(QWidget* parent, QNetworkReply* reply, bool silent)
{
    // Deletion waits for the event loop, so the reply can still be read throughout this method.
    reply->deleteLater();
    const bool tooLarge = reply->property(kTooLarge).toBool();
    // A reply cut off for its size carries an error as well, from the abort; it is let through
    // here so that the user is not told of a missing connection.
    if (reply->error() != QNetworkReply::NoError && !tooLarge) {
        // Boxes here are opened, not waited for: this is a network reply's handler.
        if (!silent)
            plaintext::notify(
                QMessageBox::Information, parent, kCheckTitle,
                QStringLiteral("Не удалось проверить обновления (нет соединения с сайтом или файл "
                               "version.json там пока не опубликован).\n\nОшибка: %1")
                    .arg(reply->errorString()));
        emit updateCheckFinished();
        return;
    }
    const QUrl mainPage = vendorsite::siteUrl();
    // An oversized reply is judged by a default Verdict, without reading its body. Otherwise at
    // most one byte more than the limit is read: a body of exactly kMaxFeedBytes arrives whole,
    // while a longer one shows itself by that extra byte.
    const updatecheck::Verdict verdict =
        tooLarge ? updatecheck::Verdict{}
                 : updatecheck::evaluateFeed(reply->read(updatecheck::kMaxFeedBytes + 1),
                                             QLatin1String(crashreport::kAppVersion), mainPage);
    const QString current = QLatin1String(crashreport::kAppVersion);
    if (verdict.outcome == updatecheck::Outcome::Unusable) {
        if (!silent)
            plaintext::notify(QMessageBox::Information, parent, kCheckTitle,
                              QStringLiteral("Сайт ответил, но не в ожидаемом формате."));
    } else if (verdict.outcome == updatecheck::Outcome::NotNewer) {
        if (!silent)
            plaintext::notify(QMessageBox::Information, parent, kCheckTitle,
                              QStringLiteral("У вас установлена последняя версия (%1).").arg(current));
    } else {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Доступно обновление"),
                                    QStringLiteral("Доступна новая версия %1 (у вас установлена %2).")
                                        .arg(verdict.version, current),
                                    QMessageBox::NoButton, parent);
        // The box is opened without waiting and outlives this method, so it deletes itself when
        // closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        plaintext::makePlain(box); // the version comes from the site's feed
        if (!verdict.notes.isEmpty())
            plaintext::setInformativeText(box, QStringLiteral("Что нового: %1").arg(verdict.notes));
        QPushButton* open = box->addButton(QStringLiteral("Открыть страницу загрузки"),
                                           QMessageBox::ActionRole);
        box->addButton(QStringLiteral("Позже"), QMessageBox::RejectRole);
        box->setDefaultButton(open);
        // Only an https page of the feed or the configured site itself is opened.
        QObject::connect(box, &QMessageBox::buttonClicked, box, [open, page = verdict.downloadPage](QAbstractButton* clicked) {
            // page is a copy held by the handler, because verdict is a local that is gone by the
            // time a button is clicked. If the feed gave no usable page, the button just closes
            // the box.
            if (clicked == open && !page.isEmpty())
                QDesktopServices::openUrl(page);
        });
        box->open();
    }
    // Emitted right after the box has been opened, not once it is answered: a listener learns that
    // the check is over while the box may still be on screen.
    emit updateCheckFinished();
}
