#pragma once

#include "platform/stylerun.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <functional>

namespace vexa {

// A key handler gets the key as text (Return is "\r") and returns true to eat it.
using KeyDownHandler = std::function<bool(const QString &key)>;

// Names the control, puts it at its design place and gives it the design font.
void place(QWidget *control, const char *name, int left, int top, int width, int height);
QColor rgb(unsigned value);
// Black text on a white ground, whatever the window around it shows.
void setBlackOnWhite(QWidget *control);

class TextField : public QLineEdit {
    Q_OBJECT
public:
    explicit TextField(QWidget *parent);
    void onKeyDown(KeyDownHandler handler) { m_keyDown = std::move(handler); }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    KeyDownHandler m_keyDown;
};

// A multi-line text area; styled ones take their text as runs. Its document is
// laid out a line at a time, so appending to a long transcript costs what
// appending to a short one does.
class TextArea : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextArea(QWidget *parent);
    void onKeyDown(KeyDownHandler handler) { m_keyDown = std::move(handler); }

    QString text() const { return toPlainText(); }
    void setText(const QString &text) { setPlainText(text); }
    // Appends a copy of the run at the end of the text.
    void appendStyleRun(const StyleRun &run);
    // Appends the runs in one edit: the text is laid out, and its change
    // announced, once for all of them.
    void appendStyleRuns(const QList<StyleRun> &runs);
    // Makes text typed next take the run's style.
    void setTypingStyle(const StyleRun &run);
    // Puts the insertion point after the last character.
    void moveToEnd();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    KeyDownHandler m_keyDown;
};

// A text label that reports mouse presses.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(const QString &text, QWidget *parent);

signals:
    void mouseDown();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

class PushButton : public QPushButton {
    Q_OBJECT
public:
    PushButton(const QString &caption, QWidget *parent);
    // Raises the button's action as a click would.
    void push() { click(); }
};

// A drawing area showing a picture as its backdrop.
class Canvas : public QLabel {
    Q_OBJECT
public:
    explicit Canvas(QWidget *parent);
    void setBackdrop(const QPixmap &picture);
};

// A filled rectangle with a two-colour border (top-left and bottom-right).
class RectangleShape : public QWidget {
    Q_OBJECT
public:
    RectangleShape(QColor fill, QColor topLeft, QColor bottomRight, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill, m_topLeft, m_bottomRight;
};

class PopupMenu : public QComboBox {
    Q_OBJECT
public:
    explicit PopupMenu(QWidget *parent) : QComboBox(parent) {}
    void addRow(const QString &text) { addItem(text); }
    QString text() const { return currentText(); }
};

} // namespace vexa
