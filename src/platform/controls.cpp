#include "platform/controls.h"

#include <QTextBlock>

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextCursor>

namespace vexa {

void place(QWidget *control, const char *name, int left, int top, int width, int height)
{
    control->setObjectName(QString::fromUtf8(name));
    control->setGeometry(left, top, width, height);
    QFont font = control->font();
    font.setPixelSize(12);
    control->setFont(font);
}

QColor rgb(unsigned value)
{
    return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

void setBlackOnWhite(QWidget *control)
{
    QPalette palette = control->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    control->setPalette(palette);
}

namespace {

bool dispatchKey(const KeyDownHandler &handler, QKeyEvent *event)
{
    if (!handler)
        return false;
    QString key = event->text();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        key = QStringLiteral("\r");
    if (key.isEmpty())
        return false;
    return handler(key);
}

QTextCharFormat formatOf(const StyleRun &run)
{
    QTextCharFormat format;
    format.setForeground(run.textColor);
    format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(run.italic);
    format.setFontUnderline(run.underline);
    // Sizes are in pixels, as the design's fonts are; 0 keeps the area's own size.
    if (run.size > 0)
        format.setProperty(QTextFormat::FontPixelSize, run.size);
    return format;
}

} // namespace

TextField::TextField(QWidget *parent) : QLineEdit(parent) {}

void TextField::keyPressEvent(QKeyEvent *event)
{
    if (dispatchKey(m_keyDown, event))
        return;
    QLineEdit::keyPressEvent(event);
}

TextArea::TextArea(QWidget *parent) : QPlainTextEdit(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TextArea::appendStyleRun(const StyleRun &run)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(run.text, formatOf(run));
}

namespace {

// The characters at which text inserted into a text area starts a new line.
bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

// Calls piece(text) for each stretch of text between line breaks and lineBreak()
// for each break ("\r\n" is one), in order.
template <class Piece, class Break> void splitLines(QStringView text, Piece &&piece, Break &&lineBreak)
{
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i]))
            continue;
        piece(text.sliced(from, i - from));
        lineBreak();
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        from = i + 1;
    }
    piece(text.sliced(from));
}

} // namespace

void TextArea::appendStyleRuns(const QList<StyleRun> &runs)
{
    // Each line is given the reading direction of its own first strong
    // character up front, as the text area would find it. Left to find it, the
    // layout looks the line's text up again, at a cost that grows with the text.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QList<QString> lines{cursor.block().text()};
    for (const StyleRun &run : runs)
        splitLines(
            run.text, [&](QStringView piece) { lines.last() += piece; }, [&] { lines.append(QString()); });
    auto lineFormat = [&](qsizetype line) {
        QTextBlockFormat format = cursor.blockFormat();
        format.setLayoutDirection(lines[line].isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        return format;
    };

    cursor.beginEditBlock();
    qsizetype line = 0;
    cursor.setBlockFormat(lineFormat(line));
    for (const StyleRun &run : runs) {
        const QTextCharFormat format = formatOf(run);
        splitLines(
            run.text, [&](QStringView piece) { cursor.insertText(piece.toString(), format); },
            [&] { cursor.insertBlock(lineFormat(++line), format); });
    }
    cursor.endEditBlock();
}

void TextArea::setTypingStyle(const StyleRun &run)
{
    setCurrentCharFormat(formatOf(run));
}

void TextArea::moveToEnd()
{
    QTextCursor cursor = textCursor();
    // Text added at the end carries an insertion point that was there along:
    // only the view has to follow. Setting the cursor anew would redo the
    // cursor's and the selection's geometry for every row shown.
    if (!cursor.hasSelection() && cursor.atEnd()) {
        ensureCursorVisible();
        return;
    }
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
}

void TextArea::keyPressEvent(QKeyEvent *event)
{
    if (dispatchKey(m_keyDown, event))
        return;
    QPlainTextEdit::keyPressEvent(event);
}

Label::Label(const QString &text, QWidget *parent) : QLabel(text, parent) {}

void Label::mousePressEvent(QMouseEvent *event)
{
    emit mouseDown();
    QLabel::mousePressEvent(event);
}

PushButton::PushButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
    setAutoDefault(false);
}

Canvas::Canvas(QWidget *parent) : QLabel(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAlignment(Qt::AlignCenter);
}

void Canvas::setBackdrop(const QPixmap &picture)
{
    setPixmap(picture);
}

RectangleShape::RectangleShape(QColor fill, QColor topLeft, QColor bottomRight, QWidget *parent)
    : QWidget(parent), m_fill(fill), m_topLeft(topLeft), m_bottomRight(bottomRight)
{
}

void RectangleShape::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.fillRect(r, m_fill);
    p.setPen(m_topLeft);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(m_bottomRight);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

} // namespace vexa
