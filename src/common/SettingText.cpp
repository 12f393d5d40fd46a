/*
 * Puts a setting's text on one line of a sentence: unprintable characters are swapped one for one,
 * then the length is limited, and the quotes go on last so that a cut cannot lose the closing one.
 */
#include "SettingText.h"

#include "ShownText.h"

QString QuotedSettingText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20)
            shown += QChar(0x2400 + u); // the Control Pictures block: U+2409 for a tab
        else if (u == 0x7f)
            shown += QChar(0x2421);
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                 c.category() == QChar::Separator_Line ||
                 c.category() == QChar::Separator_Paragraph)
            shown += QChar(QChar::ReplacementCharacter);
        else
            shown += c;
    }
    // Nothing is left for ShownText to escape, so it only limits the length.
    return u'"' + ShownText(shown) + u'"';
}

QString HoldsText(const QString& field, const QString& text) {
    return text.isEmpty() ? field + QStringLiteral(" is empty")
                          : field + QStringLiteral(" holds ") + QuotedSettingText(text);
}
