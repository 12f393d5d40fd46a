/*
 * Shortens long text for display: 301 characters become 299 and the ellipsis, or 298 if a
 * surrogate pair would be split.
 */
#include "ShownText.h"

QString ShownText(QString text) {
    if (text.size() <= MaxShownTextChars)
        return text;
    qsizetype cut = MaxShownTextChars - 1;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    text.truncate(cut);
    return text + QChar(0x2026);
}
