#pragma once

#include <QString>

// A setting's text as it can safely stand in a sentence, in quotes: control
// characters (a pasted tab or line break) as their visible pictures,
// characters that would break or reorder the line as U+FFFD, and a long
// paste cut short.
QString QuotedSettingText(const QString& text);
// "From holds "06:00"", or "From is empty".
QString HoldsText(const QString& field, const QString& text);
