#include "conversation/frmim.h"

#include "conversation/markup.h"
#include "conversation/styleflags.h"
#include "platform/controls.h"
#include "platform/listbox.h"
#include "platform/text.h"
#include "platform/timer.h"
#include "signin/frmlogin.h"
#include "wire/requests.h"

#include <QCloseEvent>

namespace vexa {

namespace {

Window::Design design()
{
    Window::Design d;
    d.size = {410, 340};
    d.title = QStringLiteral("Vexa");
    d.minimizeButton = false;
    d.maximizeButton = false;
    d.menuBar = &mnuIM();
    return d;
}

MessageWindow::Places places()
{
    return {{2, 2, 407, 218},   {2, 225, 407, 46},  {2, 274, 407, 51},
            {161, 341, 80, 22}, {267, 334, 80, 22}, {414, 7, 120, 41}};
}

} // namespace

frmIM::frmIM() : MessageWindow(design(), places()) {}

frmIM *frmIM::openUnasked(const QString &buddy)
{
    auto *w = Window::createUnasked<frmIM>();
    w->show();
    w->SetWindowTitle(buddy);
    return w;
}

void frmIM::tellUndeliveredTo(const QString &buddy, const QString &text, Delivery delivery)
{
    QList<frmIM *> open = Window::withTitle<frmIM>(buddy);
    if (open.isEmpty())
        open.append(openUnasked(buddy));
    for (frmIM *w : open)
        w->tellUndelivered(text, delivery);
}

void frmIM::closeEvent(QCloseEvent *event)
{
    // Messages that came since the last render tick have not been shown yet:
    // rather than going with the window, they open the conversation again, as
    // if they had come just after the close. (Quitting deletes the windows
    // without closing them, and drops them.)
    QStringList held;
    for (int i = 0; i < lstMsgQue->listCount(); ++i)
        held.append(lstMsgQue->list(i));
    const QString sender = txtusername->text();
    MessageWindow::closeEvent(event);
    // Another window on the same buddy got the same messages.
    if (held.isEmpty() || !event->isAccepted() || !Window::withTitle<frmIM>(title()).isEmpty())
        return;
    openUnasked(title())->queueIncoming(sender, held);
}

void frmIM::eventOpen()
{
    tmrTyping->setEnabled(false);
    EditField1->setFocus();
    txtcolo = QColor(0, 0, 0);
}

void frmIM::eventResized()
{
    const int w = contentWidth();
    const double h = contentHeight();
    convo->resize(w - 1, int(h / 1.5));
    EditField1->setGeometry(EditField1->x(), convo->height() + 3, w - 1, int(h / 5));
    cmdSend->setGeometry(cmdSend->x(), convo->height() + EditField1->height() + 3, w - 1, cmdSend->height());
}

void frmIM::sendMessage(const QString &text)
{
    const StyleFlags style = StyleFlags::current();
    const QString html = outgoingMessageHtml(text, txtcolo, style.isBold, style.isItalic, style.isUnderline);
    sendMessageRequest(sendImUrl(session()->aimsid, title(), html), text);
}

QString frmIM::recipient() const
{
    // Titles name a buddy whatever their letter case.
    return QStringLiteral("buddy ") + foldKey(title());
}

} // namespace vexa
