/*
 * Closes error texts with a full stop: "Lost" gains one, "Lost!" does not.
 */
#include "MessageBoxes.h"

QString ErrorBoxText(const QString& text) {
    if (!text.isEmpty() && text.back() > QChar(u'.'))
        return text + u'.';
    return text;
}
