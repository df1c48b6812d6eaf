#include "conversation/messagewindow.h"

#include "conversation/markup.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/httpsocket.h"
#include "platform/listbox.h"
#include "platform/menubar.h"
#include "platform/outbox.h"
#include "platform/timer.h"
#include "signin/frmlogin.h"
#include "wire/requests.h"

namespace vexa {

namespace {

using K = MenuItemSpec;

constexpr MenuItemSpec kMnuIM[] = {
    {1, K::Menu, "FileMenu", "&File", "", true},
    {1, K::Quit, "FileQuit", "Quit", "Ctrl+Q", true},
    {1, K::Item, "UntitledMenu4", "", "", true},
    {2, K::Menu, "EditMenu", "&Edit", "", true},
    {2, K::Item, "EditUndo", "&Undo", "Ctrl+Z", true},
    {2, K::Item, "UntitledMenu3", "-", "", true},
    {2, K::Item, "EditCut", "Cu&t", "Ctrl+X", true},
    {2, K::Item, "EditCopy", "&Copy", "Ctrl+C", true},
    {2, K::Item, "EditPaste", "&Paste", "Ctrl+V", true},
    {2, K::Item, "EditClear", "Clear", "", true},
    {2, K::Item, "UntitledMenu2", "", "", true},
    {3, K::Menu, "mnuFormat", "&Format", "", true},
    {3, K::Item, "FormatTextColor", "Text Color", "", true},
    {3, K::Item, "FormatBold", "Bold", "", true},
    {3, K::Item, "FormatItalic", "Italic", "", true},
    {3, K::Item, "FormatUnderline", "Underline", "", true},
    {3, K::Item, "UntitledMenu1", "", "", true},
    {4, K::Menu, "UntitledMenu0", "", "", true},
    {4, K::Apple, "UntitledMenu6", "", "", true},
};

void placeRect(QWidget *w, const char *name, const QRect &r)
{
    place(w, name, r.x(), r.y(), r.width(), r.height());
}

} // namespace

const MenuBar &mnuIM()
{
    static const MenuBar bar(kMnuIM);
    return bar;
}

MessageWindow::MessageWindow(const Design &design, const Places &places) : Window(design)
{
    convo = new TextArea(area());
    placeRect(convo, "convo", places.convo);
    convo->setReadOnly(true);
    // Nothing here can be undone: a history of every row shown would only grow.
    convo->document()->setUndoRedoEnabled(false);

    EditField1 = new TextArea(area());
    placeRect(EditField1, "EditField1", places.input);

    cmdSend = new PushButton(QStringLiteral("Send"), area());
    placeRect(cmdSend, "cmdSend", places.send);

    txtsendmsg = new TextField(area());
    placeRect(txtsendmsg, "txtsendmsg", places.sendMsg);
    txtsendmsg->hide();
    txtusername = new TextField(area());
    placeRect(txtusername, "txtusername", places.userName);
    txtusername->hide();

    Timer1 = new Timer(this, Timer::Multiple, kRenderPeriodMs);
    Timer1->setObjectName(QStringLiteral("Timer1"));

    lstMsgQue = new Listbox(area(), false);
    placeRect(lstMsgQue, "lstMsgQue", places.queue);
    lstMsgQue->hide();

    tmrTyping = new Timer(this, Timer::Off, kTypingPeriodMs);
    tmrTyping->setObjectName(QStringLiteral("tmrTyping"));

    setBlackOnWhite(convo);
    setBlackOnWhite(EditField1);
    setTabOrder(convo, EditField1);
    setTabOrder(EditField1, cmdSend);

    connect(convo, &QPlainTextEdit::textChanged, this, &MessageWindow::convo_TextChange);
    EditField1->onKeyDown([this](const QString &key) { return EditField1_KeyDown(key); });
    connect(cmdSend, &QPushButton::clicked, this, &MessageWindow::cmdSend_Action);
    connect(Timer1, &Timer::action, this, &MessageWindow::Timer1_Action);
    connect(tmrTyping, &Timer::action, this, &MessageWindow::tmrTyping_Action);
    addMenuHandler(QStringLiteral("FormatTextColor"), [this] { return _FormatTextColor_Action(); });
}

void MessageWindow::convo_TextChange()
{
    convo->moveToEnd();
}

bool MessageWindow::EditField1_KeyDown(const QString &key)
{
    if (!tmrTyping->enabled()) {
        SetTyping();
        tmrTyping->setEnabled(true);
        tmrTyping->setMode(Timer::Single);
    } else {
        tmrTyping->setEnabled(false);
        tmrTyping->setEnabled(true);
    }
    if (key.at(0).unicode() == 13) {
        cmdSend->push();
        return true;
    }
    return false;
}

void MessageWindow::SetTyping()
{
    // Signed out after the service ended the session: there is no one to tell.
    if (!session()->hasSession())
        return;
    // Only the latest notice says how things stand: a new one abandons the
    // window's notice still open rather than piling up behind a stuck one.
    HttpSocket::fireAndForget(HttpSocket::Method::Get, setTypingUrl(session()->aimsid, title()), this);
}

void MessageWindow::tmrTyping_Action()
{
    if (!session()->hasSession())
        return;
    HttpSocket::fireAndForget(HttpSocket::Method::Post, typingStoppedUrl(session()->aimsid, title()), this);
}

void MessageWindow::closeEvent(QCloseEvent *event)
{
    // The countdown ends with the window: the buddy would be shown typing long
    // after the user has gone. Quitting deletes the windows without closing
    // them, and so sends nothing.
    if (tmrTyping->enabled()) {
        tmrTyping->setEnabled(false);
        tmrTyping_Action();
    }
    Window::closeEvent(event);
}

void MessageWindow::sendMessageRequest(const QUrl &url, const QString &text)
{
    // The window may be gone when the reply comes: what is told goes by the
    // recipient, not by this window.
    Outbox::instance()->send(recipient(), url, [tell = undeliveredTeller(), to = title(), text](const RequestEnd &end) {
        if (const Delivery delivery = messageDelivery(end); delivery != Delivery::Sent)
            tell(to, text, delivery);
    });
}

QString MessageWindow::undeliveredText(Delivery delivery, const QString &text, const QString &room)
{
    const bool certain = delivery == Delivery::NotSent;
    if (room.isEmpty())
        return (certain ? QStringLiteral("Not sent: ") : QStringLiteral("May not have arrived: ")) + text;
    return (certain ? QStringLiteral("Not sent to %1: ") : QStringLiteral("May not have arrived in %1: ")).arg(room) +
           text;
}

void MessageWindow::tellUndelivered(const QString &text, Delivery delivery, const QString &meantFor)
{
    QMetaObject::invokeMethod(
        this,
        [this, text, delivery, meantFor] {
            // Named only when the window has moved on to another room meanwhile.
            const QString elsewhere = meantFor.isEmpty() || hasTitle(meantFor) ? QString() : meantFor;
            StyleRun run;
            run.textColor = notSentColor();
            run.text = undeliveredText(delivery, text, elsewhere) + QLatin1Char('\n');
            convo->appendStyleRun(run);
        },
        Qt::QueuedConnection);
}

void MessageWindow::cmdSend_Action()
{
    // Signed out after the service ended the session, nothing could carry the
    // message: it stays in the input, unsent and not shown as said, until the
    // user has signed in again.
    if (!session()->hasSession())
        return;
    const QString text = EditField1->text();
    sendMessage(text);
    // What came before the user's line is shown before it.
    showWaiting();
    echo(text);
    EditField1->setText(QString());
}

void MessageWindow::echo(const QString &text)
{
    StyleRun run;
    run.textColor = QColor(0, 0, 0xFF);
    run.text = QLatin1Char(' ') + session()->myusername;
    convo->appendStyleRun(run);
    run.textColor = txtcolo;
    run.text = QStringLiteral(" : ") + text;
    convo->appendStyleRun(run);
    run.text = QStringLiteral("\n");
    convo->appendStyleRun(run);
}

void MessageWindow::queueIncoming(const QString &sender, const QStringList &rows)
{
    lstMsgQue->addRows(rows);
    txtusername->setText(sender);
}

void MessageWindow::Timer1_Action()
{
    // All that waits, so a room that talks faster than the tick never falls behind.
    showWaiting();
}

void MessageWindow::showWaiting()
{
    while (lstMsgQue->listCount() > 0)
        parsehtml(lstMsgQue->list(0));
}

void MessageWindow::parsehtml(const QString &row)
{
    // The row leaves the queue before it is shown: a row that fails is not tried again.
    if (lstMsgQue->listCount() > 0)
        lstMsgQue->removeRow(lstMsgQue->row(0));
    convo->appendStyleRuns(vexa::parsehtml(row));
}

bool MessageWindow::_FormatTextColor_Action()
{
    if (SelectColor(txtcolo, QStringLiteral("Select your text color"))) {
        StyleRun run;
        run.textColor = txtcolo;
        EditField1->setTypingStyle(run);
    }
    return false;
}

} // namespace vexa
