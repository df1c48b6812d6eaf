#pragma once

#include "platform/window.h"

#include <functional>

class QProgressBar;

namespace vexa {

class Canvas;
class HttpSocket;
class Label;

// Stands between signing in and the buddy list while the session starts.
class frmAuth : public Window {
    Q_OBJECT
public:
    frmAuth();

    QProgressBar *ProgressBar1;
    Canvas *cnvLogo;
    Label *StaticText1;
    HttpSocket *sock;

    // What a started session opens: start-up names the buddy-list window here,
    // so that signing in needs nothing of the windows that follow it.
    static void setSessionOpener(std::function<void()> open);

protected:
    void eventOpen() override;

private:
    void sock_PageReceived(const QByteArray &content);
    void sock_Error();
};

} // namespace vexa
