#include "conversation/markup.h"

#include "platform/text.h"

#include <QByteArray>
#include <QStringView>

#include <optional>

namespace vexa {

namespace {

constexpr char16_t upperHex[] = u"0123456789ABCDEF";

// One colour channel: as many leading hex digits of the pair as there are.
int channel(QStringView s, qsizetype at)
{
    int value = 0;
    for (qsizetype i = at; i < at + 2 && i < s.size(); ++i) {
        const int d = hexDigitValue(s[i].unicode());
        if (d < 0)
            break;
        value = value * 16 + d;
    }
    return value;
}

struct Reference {
    char32_t codePoint;
    qsizetype length;
};

// Reads the character reference that starts at the "&" in front of s.
std::optional<Reference> readReference(QStringView s)
{
    static constexpr struct {
        QStringView name;
        char32_t codePoint;
    } named[] = {
        {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}, {u"&nbsp;", 0xA0},
    };
    for (const auto &n : named) {
        if (s.startsWith(n.name))
            return Reference{n.codePoint, n.name.size()};
    }

    if (s.size() < 3 || s[1] != u'#')
        return std::nullopt;
    qsizetype i = 2;
    int base = 10;
    if (s[i] == u'x' || s[i] == u'X') {
        base = 16;
        ++i;
    }
    const qsizetype firstDigit = i;
    char32_t value = 0;
    bool tooLarge = false;
    for (; i < s.size(); ++i) {
        int d = hexDigitValue(s[i].unicode());
        if (d >= base)
            d = -1;
        if (d < 0)
            break;
        // Keep consuming digits so a huge number is left as typed in one piece,
        // but stop the value before it can wrap.
        if (!tooLarge) {
            value = value * base + d;
            tooLarge = value > 0x10FFFF;
        }
    }
    if (i == firstDigit || i >= s.size() || s[i] != u';')
        return std::nullopt;
    if (tooLarge || value == 0 || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return Reference{value, i + 1};
}

// Font sizes are read leniently: blanks, tabs and line feeds are skipped and
// reading stops at the first other non-digit.
int leadingNumber(QStringView s)
{
    int value = 0;
    for (QChar c : s) {
        if (c == u' ' || c == u'\t' || c == u'\n')
            continue;
        if (c < u'0' || c > u'9')
            break;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

void removeFirst(QString &s, QChar c)
{
    const qsizetype at = s.indexOf(c);
    if (at >= 0)
        s.remove(at, 1);
}

// t is the whole tag, lower-cased.
void applyTag(StyleRun &run, const QString &t)
{
    run.textColor = QColor(0, 0, 0);
    if (t == u"<b>")
        run.bold = true;
    else if (t == u"<i>")
        run.italic = true;
    else if (t == u"<u>")
        run.underline = true;
    else if (t == u"</b>")
        run.bold = false;
    else if (t == u"</i>")
        run.italic = false;
    else if (t == u"</u>")
        run.underline = false;

    // Both forms look at the first "color=" in the tag, whichever form it has;
    // other clients' rows depend on exactly this reading.
    if (t.contains(u"color=\"#"))
        run.textColor = tocolor(t.mid(t.indexOf(u"color=") + 8, 6));
    if (t.contains(u"color=#"))
        run.textColor = tocolor(t.mid(t.indexOf(u"color=") + 7, 6));

    const qsizetype ptsize = t.indexOf(u"ptsize=");
    if (ptsize >= 0) {
        QString size = t.mid(ptsize + 7, 3);
        removeFirst(size, u' ');
        removeFirst(size, u'>');
        // Rows ask for 10 points; the pane shows those at 12.
        if (leadingNumber(size) == 10)
            run.size = 12;
    }
}

} // namespace

QString colortohex(const QColor &c)
{
    QString out(7, u'#');
    const int channels[] = {c.red(), c.green(), c.blue()};
    for (int i = 0; i < 3; ++i) {
        out[1 + 2 * i] = upperHex[channels[i] >> 4];
        out[2 + 2 * i] = upperHex[channels[i] & 0xF];
    }
    return out;
}

QColor tocolor(const QString &s)
{
    return QColor(channel(s, 0), channel(s, 2), channel(s, 4));
}

QString escapeHtml(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out.append(u"&amp;");
            break;
        case u'<':
            out.append(u"&lt;");
            break;
        case u'>':
            out.append(u"&gt;");
            break;
        case u'"':
            out.append(u"&quot;");
            break;
        default:
            out.append(c);
        }
    }
    return out;
}

QString decodeEntities(const QString &text)
{
    const QStringView in(text);
    qsizetype amp = in.indexOf(u'&');
    if (amp < 0)
        return text;
    QString out;
    out.reserve(in.size());
    qsizetype from = 0;
    while (amp >= 0) {
        out.append(in.sliced(from, amp - from));
        if (const auto ref = readReference(in.sliced(amp))) {
            out.append(QStringView(QChar::fromUcs4(ref->codePoint)));
            from = amp + ref->length;
        } else {
            out.append(u'&');
            from = amp + 1;
        }
        amp = in.indexOf(u'&', from);
    }
    out.append(in.sliced(from));
    return out;
}

QString outgoingMessageHtml(const QString &text, const QColor &color, bool bold, bool italic, bool underline)
{
    QString wrapped = escapeHtml(text);
    if (bold)
        wrapped = QStringLiteral("<b>") + wrapped + QStringLiteral("</b>");
    if (italic)
        wrapped = QStringLiteral("<i>") + wrapped + QStringLiteral("</i>");
    if (underline)
        wrapped = QStringLiteral("<u>") + wrapped + QStringLiteral("</u>");
    return QStringLiteral("<html><body><font color=\"") + colortohex(color) + QStringLiteral("\">") + wrapped +
           QStringLiteral("</body></html>");
}

QString queuedMessageRow(const QString &sender, const QString &message)
{
    // The name is text, whatever it holds; only the message is markup.
    return QStringLiteral("<html><BODY><FONT  COLOR=\"#FF0000\" SIZE=3 PTSIZE=10>") + escapeHtml(sender) +
           QStringLiteral(" : </body></html>") + message + u'\n';
}

QList<StyleRun> parsehtml(const QString &row)
{
    QList<StyleRun> runs;
    StyleRun run;
    const QStringView r(row);
    const qsizetype n = r.size();

    const auto appendPiece = [&](QStringView piece) {
        StyleRun shown = run;
        shown.text = u' ' + decodeEntities(piece.toString());
        runs.append(std::move(shown));
    };

    qsizetype pos = 0;
    while (pos < n) {
        if (r[pos] == u'<') {
            const qsizetype close = r.indexOf(u'>', pos);
            if (close < 0) {
                // Not a tag after all ("<3"): show what is left as typed.
                appendPiece(r.sliced(pos));
                break;
            }
            applyTag(run, r.sliced(pos, close + 1 - pos).toString().toLower());
            pos = close + 1;
        } else {
            qsizetype next = r.indexOf(u'<', pos);
            if (next < 0)
                next = n;
            appendPiece(r.sliced(pos, next - pos));
            pos = next;
        }
    }

    run.text = QStringLiteral("\n");
    runs.append(std::move(run));
    return runs;
}

} // namespace vexa
