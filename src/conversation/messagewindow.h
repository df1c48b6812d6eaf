#pragma once

#include "platform/window.h"

#include <QColor>
#include <QRect>
#include <QUrl>

namespace vexa {

class HttpSocket;
class Listbox;
class PushButton;
class RequestQueue;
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
    ~MessageWindow() override;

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

protected:
    // socketName: the design name of the socket that carries the messages.
    MessageWindow(const Design &design, const Places &places, const char *socketName);

    // Sends the user's message; the window's own request.
    virtual void sendMessage(const QString &text) = 0;
    // Message requests go out on the message socket, each in turn and each to
    // its end: a quick second message must not cut off the first. What was
    // sent still goes out once the window has closed.
    void sendMessageRequest(const QUrl &url);
    HttpSocket *messageSocket() const { return m_messageSocket; }

    void cmdSend_Action();
    bool EditField1_KeyDown(const QString &key);
    void tmrTyping_Action();
    void Timer1_Action();
    void SetTyping();
    bool _FormatTextColor_Action();
    void convo_TextChange();
    // The user's own line in the history: name in blue, text in the user's colour.
    void echo(const QString &text);

private:
    void showWaiting();

    HttpSocket *m_messageSocket;
    RequestQueue *m_messages;
    // Both typing notices: only the latest says how things stand, so a new one
    // abandons the one still open rather than piling up behind a stuck one.
    HttpSocket *m_typingSocket;
};

} // namespace vexa
