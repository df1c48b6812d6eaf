#pragma once

#include "conversation/messagewindow.h"

namespace vexa {

// One conversation with one buddy; its title is the buddy's screen name.
class frmIM : public MessageWindow {
    Q_OBJECT
public:
    frmIM();

    void SetWindowTitle(const QString &title) { setTitle(title); }

protected:
    void eventOpen() override;
    void eventResized() override;
    void sendMessage(const QString &text) override;
    QString recipient() const override;
};

} // namespace vexa
