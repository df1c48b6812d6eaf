#pragma once

#include "platform/window.h"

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

protected:
    void eventOpen() override;

private:
    void sock_PageReceived(const QByteArray &content);
    void sock_Error();
};

} // namespace vexa
