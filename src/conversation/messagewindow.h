#pragma once

#include "platform/window.h"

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

    struct Places {
        QRect convo, input, send, sendMsg, userName, queue;
    };

    // The line that tells the user a message did not get through.
    static QString notSentText(const QString &text);
    static QColor notSentColor() { return QColor(0xC0, 0x50, 0); }

protected:
    MessageWindow(const Design &design, const Places &places);

    // Sends the user's message; the window's own request.
    virtual void sendMessage(const QString &text) = 0;
    // Who the window's messages go to, as the outbox names their line.
    virtual QString recipient() const = 0;
    // Message requests go out through the application's outbox, after every
    // message sent to the same recipient before, each to its end, and still
    // once the window has closed. One that does not get through is told under
    // its echo (text), while the window is open.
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
    // Tells, under its echo, that the message typed as text did not get through.
    void notSent(const QString &text);

    void closeEvent(QCloseEvent *event) override;

private:
    void showWaiting();
};

} // namespace vexa
