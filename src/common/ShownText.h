#pragma once

#include <QString>

// Text from outside (a server's reply, a list read from disk) ends up in a
// message box, a status line and the pending list; a few hundred characters
// say all a user can act on.
inline constexpr qsizetype MaxShownTextChars = 300;

// text with every character that could start a line, move a terminal or turn
// the text around written as a visible escape: the C0 controls (tab, line feed
// and CR as \t, \n, \r, the others as \x1b and the like), DEL and the C1
// controls (\x7f, \x9b), the line and paragraph separators and the bidi
// embeddings, overrides and isolates (\u2028, \u202e). Everything else, a
// backslash too, stays as it is, so that applying it twice changes nothing.
QString VisibleText(QString text);

// VisibleText(text) when it fits MaxShownTextChars; else cut at a whole
// character (never inside a surrogate pair or an escape) with "…" at the end,
// MaxShownTextChars in all.
QString ShownText(QString text);
