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

    // Shown when the service answers the session start but starts no session.
    static QString noSessionText();

    QProgressBar *ProgressBar1;
    Canvas *cnvLogo;
    Label *StaticText1;
    HttpSocket *sock;

signals:
    // The session values are stored; what follows is start-up's to open, so
    // that signing in needs nothing of the windows after it.
    void sessionStarted();

protected:
    void eventOpen() override;

private:
    void sock_PageReceived(const QByteArray &content, int status);
    void sock_Error();
};

} // namespace vexa
