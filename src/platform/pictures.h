#pragma once

#include <QPixmap>
#include <QString>

namespace vexa {

// The presence pictures and the logo, each read from its file at first use and
// kept for the rest of the run. A file that is not found is looked up again at
// the next call.
class Pictures {
public:
    static QPixmap _x_away();
    static QPixmap _x_idle();
    static QPixmap _x_mobile();
    static QPixmap _x_offline();
    static QPixmap _x_online();
    static QPixmap _x_vexasmpng3();

    // The picture for a presence state, or a null picture for any other text.
    static QPixmap forState(const QString &state);

    // Where the files are looked up; found next to the program when not set.
    static QString directory();
    static void setDirectory(const QString &dir);
    // Where a program in programDir finds the files.
    static QString directoryFor(const QString &programDir);
    // How many times a picture file has been read (and found).
    static int loads();
    // Forgets every held picture.
    static void reset();
};

} // namespace vexa
