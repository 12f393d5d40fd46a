/*
 * Writes outside text with its hidden characters as escapes and limits its length. Both public
 * functions build their result through AppendVisible, which adds one whole character or escape per
 * call, so a cut between calls splits neither.
 */
#include "ShownText.h"

#include <algorithm>

namespace {

bool IsHidden(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029 ||
           (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}

// Appends the visible form of the character of `text` at `at` (a surrogate
// pair goes whole) and moves `at` past it.
void AppendVisible(QString& out, QStringView text, qsizetype& at) {
    // `at` must be inside the text: it is read without a check.
    const QChar c = text[at++];
    if (!IsHidden(c)) {
        out += c;
        if (c.isHighSurrogate() && at < text.size() && text[at].isLowSurrogate())
            out += text[at++];
        return;
    }
    switch (c.unicode()) {
    case u'\t':
        out += QStringLiteral("\\t");
        break;
    case u'\n':
        out += QStringLiteral("\\n");
        break;
    case u'\r':
        out += QStringLiteral("\\r");
        break;
    default:
        const bool small = c.unicode() < 0x100;
        out += (small ? QStringLiteral("\\x") : QStringLiteral("\\u")) +
               QString::number(c.unicode(), 16).rightJustified(small ? 2 : 4, u'0');
    }
}

} // namespace

QString VisibleText(QString text) {
    const auto first = std::find_if(text.cbegin(), text.cend(), IsHidden);
    if (first == text.cend())
        return text;
    // Up to the first hidden character the text is copied as is, so the size of `shown` is also
    // where to go on in `text`.
    QString shown = text.first(first - text.cbegin());
    for (qsizetype at = shown.size(); at < text.size();)
        AppendVisible(shown, text, at);
    return shown;
}

QString ShownText(QString text) {
    QString shown = VisibleText(text);
    if (shown.size() <= MaxShownTextChars)
        return shown;
    shown.clear();
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype before = shown.size();
        AppendVisible(shown, text, at);
        // One place is kept for the "…". With 299 letters and a tab, the escape would make 301, so
        // it is taken back and the result is 299 letters and "…".
        if (shown.size() > MaxShownTextChars - 1) {
            shown.truncate(before);
            break;
        }
    }
    return shown + QChar(0x2026);
}
