#pragma once

#include "ShownText.h"

#include <QString>
#include <QTextDocument>

// A tooltip is read as markup when its text looks like markup; one that holds
// a server's, a sound server's or a file's words is handed over as a paragraph
// of plain text (VisibleText), so that a "<b>" or a link in them shows as
// written. Empty stays empty: no tooltip at all.
inline QString PlainToolTip(const QString& text) {
    return text.isEmpty() ? QString()
                          : Qt::convertFromPlainText(VisibleText(text), Qt::WhiteSpaceNormal);
}
