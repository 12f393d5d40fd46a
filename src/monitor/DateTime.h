#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

// The program's date-time value: days since 1899-12-30 00:00 local time in a
// double, the whole part the date and the fraction the time of day. Before
// 1899-12-30 the value is the negative day count minus the time of day.
using TDateTime = double;

inline constexpr double MsPerDay = 86400000.0;

// The value rounded to whole milliseconds. Comparisons go through this so that
// two instants built from the same clock reading compare equal, as the
// schedule's "equal counts" rules need, whatever the floating-point path.
qint64 DateTimeToMs(TDateTime value);

// Whole part (toward zero) and fractional part (with the value's sign).
double WholePart(TDateTime value);
double FractionalPart(TDateTime value);

std::optional<TDateTime> EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                                        int second = 0, int msec = 0);
TDateTime DateTimeFromLocal(const QDateTime& local);
// The same from the wall clock's face as milliseconds since 1970-01-01 00:00
// (ClockReading::wallMs()), without a look at the time zone.
TDateTime DateTimeFromWallMs(qint64 wallMs);
// The calendar date and the time of day that a value stands for.
struct DecodedDateTime {
    QDate date;
    QTime time;
};
DecodedDateTime DecodeDateTime(TDateTime value);
// Span of a time of day, as the margins are built.
TDateTime TimeSpan(int hours, int minutes, int seconds, int msec = 0);

// Reads "date time" with "/" between year, month and day (or month and day
// alone, in `currentYear`) and ":" between hour, minute and second, whatever
// the regional settings say. Two-digit years fall in the hundred years that
// begin fifty years before `currentYear`.
std::optional<TDateTime> ParseDateTimeText(const QString& text, int currentYear);

// Lengths and positions count the bytes of the text's UTF-8 form.
// "20070101" -> "2007/01/01"; any other length -> "01/01".
QString DateTextToSlashed(const QString& text);
// "2330" -> "23:30:00"; any other length -> "00:00:00".
QString TimeTextToColons(const QString& text);
// The text as ParseInt32 reads it; 0 when it is no integer.
qint32 TextToIntOrZero(const QString& text);

// `x` itself while it lies no more than a minute in the past of `now`;
// otherwise its next daily occurrence not before now less a minute.
TDateTime NextOccurrence(TDateTime x, TDateTime now);

// The date in the locale's short format and, unless the time of day is
// 00:00:00, a blank and the time in its long format without a time zone.
QString DefaultDateTimeText(TDateTime value, const QLocale& locale = QLocale());
