#pragma once

#include <QColor>
#include <QString>

namespace vexa {

// One stretch of styled text as appended to a text area. A size of 0 means
// the text area's own font size.
struct StyleRun {
    QString text;
    QColor textColor = QColor(0, 0, 0);
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int size = 0;

    friend bool operator==(const StyleRun &, const StyleRun &) = default;
};

} // namespace vexa
