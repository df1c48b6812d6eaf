#include "media/frmmediaplayer.h"

#include "media/id3tag.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/handler.h"
#include "platform/httpsocket.h"
#include "signin/frmlogin.h"
#include "wire/requests.h"
#include "wire/url.h"

#include <QFileInfo>

namespace vexa {

namespace {

Window::Design design()
{
    Window::Design d;
    d.size = {300, 102};
    d.title = QStringLiteral("Media Player");
    return d;
}

} // namespace

frmMediaPlayer::frmMediaPlayer() : Window(design())
{
    cmdOpen = new PushButton(QStringLiteral("Open MP3"), area());
    place(cmdOpen, "cmdOpen", 5, 2, 294, 44);

    // Placed beyond the right edge and never shown.
    EditField1 = new TextField(area());
    place(EditField1, "EditField1", 311, 2, 431, 365);
    setBlackOnWhite(EditField1);
    EditField1->setVisible(false);

    StaticText1 = new Label(QStringLiteral("Currently Playing :"), area());
    place(StaticText1, "StaticText1", 5, 50, 290, 32);
    StaticText1->setTextFormat(Qt::PlainText);
    StaticText1->setStyleSheet(QStringLiteral("color: #FF00C3;"));

    setTabOrder(cmdOpen, EditField1);
    connect(cmdOpen, &QPushButton::clicked, this, &frmMediaPlayer::cmdOpen_Action);
    // A status belongs to the session that set it: the song still shown after
    // the service ended the session goes to the next one too.
    if (frmLogin *login = Window::find<frmLogin>())
        connect(login, &frmLogin::sessionStarted, this, [this] {
            if (!m_song.isNull())
                publishSong();
        });
}

void frmMediaPlayer::cmdOpen_Action()
{
    runHandler("Open MP3", [this] {
        // Signed out after the service ended the session, nothing could publish
        // the song: no file is asked for, and one picked as the session ended
        // changes nothing. The song can be picked again once signed in.
        if (!session()->hasSession())
            return;
        const QString path = GetOpenFolderItem();
        if (path.isNull() || !session()->hasSession())
            return;
        const std::optional<QString> tag = GetID3V2(path);
        if (!tag)
            throw ReplyError(QStringLiteral("the chosen file cannot be read"));
        const QString song = tag->isEmpty() ? QFileInfo(path).fileName() : *tag;
        m_song = song;
        StaticText1->setText(QStringLiteral("Song : ") + song);
        EditField1->setText(encodeurl(song));
        publishSong();
    });
}

void frmMediaPlayer::publishSong()
{
    HttpSocket::fireAndForget(HttpSocket::Method::Get, setStatusUrl(session()->aimsid, m_song));
}

} // namespace vexa
