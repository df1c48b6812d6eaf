#pragma once

#include "platform/window.h"
#include "wire/delivery.h"

#include <QColor>
#include <QRect>
#include <QUrl>

namespace vexa {

class Listbox;
class PushButton;
class TextArea;
class TextField;
class Timer;
class MenuBar;

// The message-window menu bar, shared by every conversation and chat-room window.
const MenuBar &mnuIM();

// What the conversation window and the chat-room window have in common: the
// history pane, the input with its typing notices, the send button, and the
// receive queue drained at each tick.
class MessageWindow : public Window {
    Q_OBJECT
public:
    TextArea *convo;
    TextArea *EditField1;
    PushButton *cmdSend;
    TextField *txtsendmsg;
    TextField *txtusername;
    Timer *Timer1;
    Listbox *lstMsgQue;
    Timer *tmrTyping;

    // The colour of the user's own text in this window.
    QColor txtcolo = QColor(0, 0, 0);

    static constexpr int kRenderPeriodMs = 700;
    static constexpr int kTypingPeriodMs = 1000;

    void parsehtml(const QString &row);
    // Rows that came from sender, waiting for the next render tick.
    void queueIncoming(const QString &sender, const QStringList &rows);

    struct Places {
        QRect convo, input, send, sendMsg, userName, queue;
    };

    // The line that tells the user the message typed as text did not get
    // through, or may not have; room names where it was meant to go when the
    // window shows another room by then.
    static QString undeliveredText(Delivery delivery, const QString &text, const QString &room = QString());
    static QColor notSentColor() { return QColor(0xC0, 0x50, 0); }

    // Tells, at the end of the history, what became of a message typed as text
    // for meantFor (a buddy or a room; empty: this window's own). Shown from
    // the event loop, so that it follows the echo of a message just sent.
    void tellUndelivered(const QString &text, Delivery delivery, const QString &meantFor = QString());

protected:
    MessageWindow(const Design &design, const Places &places);

    // Sends the user's message; the window's own request.
    virtual void sendMessage(const QString &text) = 0;
    // Who the window's messages go to, as the outbox names their line.
    virtual QString recipient() const = 0;
    // Tells that a message typed as text for `to` (the window's title when it
    // was sent) did not get through, in the window that shows `to` by then.
    using Teller = void (*)(const QString &to, const QString &text, Delivery delivery);
    virtual Teller undeliveredTeller() const = 0;
    // Message requests go out through the application's outbox, after every
    // message sent to the same recipient before, each to its end, and still
    // once the window has closed. One that does not get through is told by
    // the window's teller, wherever its recipient is shown by then.
    void sendMessageRequest(const QUrl &url, const QString &text);

    void cmdSend_Action();
    bool EditField1_KeyDown(const QString &key);
    void tmrTyping_Action();
    void Timer1_Action();
    void SetTyping();
    bool _FormatTextColor_Action();
    void convo_TextChange();
    // The user's own line in the history: name in blue, text in the user's colour.
    void echo(const QString &text);

    void closeEvent(QCloseEvent *event) override;

private:
    void showWaiting();
};

} // namespace vexa
