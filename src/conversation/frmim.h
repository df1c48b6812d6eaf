#pragma once

#include "conversation/messagewindow.h"

namespace vexa {

// One conversation with one buddy; its title is the buddy's screen name.
class frmIM : public MessageWindow {
    Q_OBJECT
public:
    frmIM();

    HttpSocket *sock1;

    void SetWindowTitle(const QString &title) { setTitle(title); }

protected:
    void eventOpen() override;
    void eventResized() override;
    void sendMessage(const QString &text) override;
};

} // namespace vexa
