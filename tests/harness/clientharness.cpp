/*
 * Drives the real client inside a test process. The harness points every service host at a private
 * development service, starts the client, fills in and submits the sign-in window, and waits for
 * the buddy list. Its destructor closes every window and abandons outgoing messages still queued.
 * A separate watcher checks the active modal widget every 20 ms and answers it: message boxes are
 * recorded and accepted, and a colour dialog is accepted or cancelled depending on whether a valid
 * colour was chosen in advance.
 */
#include "clientharness.h"

#include "app/app.h"
#include "buddies/frmbuddy.h"
#include "devservice.h"
#include "platform/controls.h"
#include "platform/outbox.h"
#include "platform/window.h"
#include "signin/frmlogin.h"
#include "wire/requests.h"

#include <QApplication>
#include <QColorDialog>
#include <QMessageBox>
#include <QTest>
#include <QTextDocumentFragment>

ModalWatcher::ModalWatcher(QObject *parent) : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
    // Polling works while a modal dialog blocks the caller, because the timer keeps firing inside
    // the dialog's own event loop.
    m_timer.start(20);
}

void ModalWatcher::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        messages.append(box->text());
        // Rich or auto-detected markup is turned into plain text through a text document, so
        // `shown` holds what a user would read while `messages` keeps the raw text.
        const bool markup = box->textFormat() == Qt::RichText ||
                            (box->textFormat() == Qt::AutoText && Qt::mightBeRichText(box->text()));
        shown.append(markup ? QTextDocumentFragment::fromHtml(box->text()).toPlainText() : box->text());
        box->accept();
    } else if (auto *dialog = qobject_cast<QColorDialog *>(modal)) {
        ++colourDialogs;
        if (colourToPick.isValid()) {
            dialog->setCurrentColor(colourToPick);
            dialog->accept();
        } else {
            dialog->reject();
        }
    }
}

ClientHarness::ClientHarness() : m_service(std::make_unique<DevService>())
{
    // All three hosts get the same base URL, so every request the client makes reaches this
    // harness's service.
    vexa::setServiceHostsForTesting({m_service->baseUrl(), m_service->baseUrl(), m_service->baseUrl()});
}

ClientHarness::~ClientHarness()
{
    vexa::Window::closeAll();
    // Messages still on their way belong to this row's service; left alone
    // they would fail, or hold up their recipient's line, in the next row.
    vexa::Outbox::instance()->abandonAll();
}

void ClientHarness::start()
{
    vexa::startClient();
}

vexa::frmLogin *ClientHarness::login()
{
    return vexa::Window::instance<vexa::frmLogin>();
}

void ClientHarness::typeSignIn(const QString &name, const QString &password)
{
    vexa::frmLogin *w = login();
    w->txtUsername->setText(name);
    w->txtPassword->setText(password);
    // Return in the password field submits the form, as a user's key press would.
    QTest::keyClick(w->txtPassword, Qt::Key_Return);
}

vexa::frmBuddy *ClientHarness::signIn(const QString &name, const QString &password)
{
    typeSignIn(name, password);
    // Waits at most 100 times 50 ms, five seconds, for the buddy-list window; the final find
    // returns null if it never appeared.
    for (int i = 0; i < 100 && !vexa::Window::find<vexa::frmBuddy>(); ++i)
        QTest::qWait(50);
    return vexa::Window::find<vexa::frmBuddy>();
}
