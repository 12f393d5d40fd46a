#pragma once

#include <QString>

// Text from outside (a server's reply, a list read from disk) ends up in a
// message box, a status line and the pending list; a few hundred characters
// say all a user can act on.
inline constexpr qsizetype MaxShownTextChars = 300;

// text itself when it fits MaxShownTextChars; else cut at a whole character
// (never inside a surrogate pair) with "…" at the end, MaxShownTextChars in all.
QString ShownText(QString text);
