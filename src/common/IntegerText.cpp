/*
 * Reads a whole text as one signed 32-bit integer in a single pass from left to right: blanks,
 * sign, prefix, then digits up to the end. The first character that is no digit of the base
 * rejects the text.
 */
#include "IntegerText.h"

namespace {

int DigitValue(QChar c, int base) {
    int value = -1;
    if (c >= u'0' && c <= u'9')
        value = c.unicode() - u'0';
    else if (c >= u'a' && c <= u'f')
        value = c.unicode() - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        value = c.unicode() - u'A' + 10;
    // "a" is worth 10 here, which base 16 accepts and base 10 turns into -1.
    return value < base ? value : -1;
}

} // namespace

std::optional<qint32> ParseInt32(const QString& text) {
    qsizetype i = 0;
    const qsizetype size = text.size();
    while (i < size && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < size && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < size && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < size && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == size)
        return std::nullopt;
    constexpr qint64 limit = qint64(1) << 31; // the magnitude of the lowest value
    qint64 magnitude = 0;
    for (; i < size; ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        // Checked after each digit, so the 64-bit magnitude cannot overflow however long the text
        // is.
        if (magnitude > limit)
            return std::nullopt;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    // 2147483648 passes the loop because "-2147483648" needs it; without the minus it is refused
    // here.
    if (value >= limit)
        return std::nullopt;
    return qint32(value);
}
