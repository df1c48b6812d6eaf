#pragma once

#include "platform/window.h"

namespace vexa {

class Label;
class PushButton;
class TextField;

// Publishes the song the user picks as the status message. It plays nothing.
class frmMediaPlayer : public Window {
    Q_OBJECT
public:
    frmMediaPlayer();

    PushButton *cmdOpen;
    TextField *EditField1; // the encoded song text; hidden, nothing reads it
    Label *StaticText1;

private:
    void cmdOpen_Action();
    void publishSong();

    QString m_song; // the last song published; null until one is picked
};

} // namespace vexa
