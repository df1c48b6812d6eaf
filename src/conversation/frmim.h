#pragma once

#include "conversation/messagewindow.h"

namespace vexa {

// One conversation with one buddy; its title is the buddy's screen name.
class frmIM : public MessageWindow {
    Q_OBJECT
public:
    frmIM();

    void SetWindowTitle(const QString &title) { setTitle(title); }

    // Opens the conversation with buddy as something that came in opens it:
    // in front, without taking the keyboard from the window the user types in.
    static frmIM *openUnasked(const QString &buddy);
    // Tells that a message typed for buddy did not get through, or may not
    // have, in the conversation with buddy, opened for it when none is open.
    static void tellUndeliveredTo(const QString &buddy, const QString &text, Delivery delivery);

protected:
    void eventOpen() override;
    void eventResized() override;
    void closeEvent(QCloseEvent *event) override;
    void sendMessage(const QString &text) override;
    QString recipient() const override;
    Teller undeliveredTeller() const override { return &frmIM::tellUndeliveredTo; }
};

} // namespace vexa
