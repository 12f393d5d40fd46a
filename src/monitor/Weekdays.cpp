/*
 * Converts a set of weekdays, held as one bit per day, from and to digit text, and words it for
 * people.
 */
#include "Weekdays.h"

#include <QStringList>

std::optional<Weekdays> Weekdays::fromText(const QString& text) {
    quint8 bits = 0;
    for (const QChar c : text) {
        if (c < u'1' || c > u'7')
            return std::nullopt;
        // Order and repeats don't matter, since each digit only sets its bit: "3" sets bit 2
        // (value 4), and "5331" gives the same set as "135".
        bits |= quint8(1u << (c.unicode() - u'1'));
    }
    if (bits == 0)
        return std::nullopt;
    return Weekdays(bits);
}

QString Weekdays::text() const {
    if (isEveryDay())
        return {};
    QString digits;
    for (int day = 1; day <= 7; ++day)
        if (has(day))
            digits += QChar(u'0' + day);
    return digits;
}

QString Weekdays::shortText() const {
    static const char* const kNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    if (isEveryDay())
        return QStringLiteral("every day");
    if (isEmpty())
        return QStringLiteral("no day");
    // A run of three days or more reads as a range: "Mon–Fri".
    QStringList parts;
    for (int day = 1; day <= 7;) {
        if (!has(day)) {
            ++day;
            continue;
        }
        int last = day;
        // The run stops at Sunday and never wraps into the next week, so Saturday to Monday reads
        // "Mon Sat Sun".
        while (last < 7 && has(last + 1))
            ++last;
        if (last - day >= 2)
            parts << QStringLiteral("%1–%2").arg(QLatin1String(kNames[day - 1]),
                                                 QLatin1String(kNames[last - 1]));
        else
            for (int d = day; d <= last; ++d)
                parts << QLatin1String(kNames[d - 1]);
        day = last + 1;
    }
    return parts.join(u' ');
}
