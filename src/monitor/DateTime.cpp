#include "DateTime.h"

#include "IntegerText.h"

#include <cmath>

namespace {

const QDate DayZero(1899, 12, 30);

TDateTime Combine(qint64 days, qint64 msOfDay) {
    const double fraction = double(msOfDay) / MsPerDay;
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

// A small reader over the text to parse; blanks before any number or
// separator are skipped.
class Scanner {
public:
    explicit Scanner(const QString& text)
        : text_(text) {}

    void skipBlanks() {
        while (pos_ < text_.size() && text_[pos_] == u' ')
            ++pos_;
    }
    bool atEnd() {
        skipBlanks();
        return pos_ >= text_.size();
    }
    bool take(QChar separator) {
        skipBlanks();
        if (pos_ < text_.size() && text_[pos_] == separator) {
            ++pos_;
            return true;
        }
        return false;
    }
    // A run of decimal digits; `digits` tells how many were written.
    std::optional<int> number(int* digits = nullptr) {
        skipBlanks();
        const qsizetype start = pos_;
        qint64 value = 0;
        while (pos_ < text_.size() && text_[pos_] >= u'0' && text_[pos_] <= u'9') {
            value = value * 10 + (text_[pos_].unicode() - u'0');
            if (value > 99999)
                return std::nullopt; // longer than any field of a date or time
            ++pos_;
        }
        if (pos_ == start)
            return std::nullopt;
        if (digits)
            *digits = int(pos_ - start);
        return int(value);
    }

private:
    const QString& text_;
    qsizetype pos_ = 0;
};

} // namespace

qint64 DateTimeToMs(TDateTime value) {
    return std::llround(value * MsPerDay);
}

double WholePart(TDateTime value) {
    return std::trunc(value);
}

double FractionalPart(TDateTime value) {
    return value - std::trunc(value);
}

std::optional<TDateTime> EncodeDateTime(int year, int month, int day, int hour, int minute,
                                        int second, int msec) {
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day))
        return std::nullopt;
    if (!QTime::isValid(hour, minute, second, msec))
        return std::nullopt;
    const qint64 days = DayZero.daysTo(QDate(year, month, day));
    const qint64 ms = ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
    return Combine(days, ms);
}

TDateTime DateTimeFromLocal(const QDateTime& local) {
    return Combine(DayZero.daysTo(local.date()), local.time().msecsSinceStartOfDay());
}

TDateTime DateTimeFromWallMs(qint64 wallMs) {
    constexpr qint64 kMsPerDay = 86400000;
    constexpr qint64 kDaysTo1970 = 25569; // from 1899-12-30
    const qint64 days = (wallMs >= 0 ? wallMs / kMsPerDay : (wallMs - kMsPerDay + 1) / kMsPerDay);
    return Combine(days + kDaysTo1970, wallMs - days * kMsPerDay);
}

DecodedDateTime DecodeDateTime(TDateTime value) {
    qint64 days = qint64(WholePart(value));
    qint64 ms = std::llround(std::fabs(FractionalPart(value)) * MsPerDay);
    if (ms >= qint64(MsPerDay)) { // rounding carried into the next day
        ms -= qint64(MsPerDay);
        days += value >= 0 ? 1 : -1;
    }
    return {DayZero.addDays(days), QTime::fromMSecsSinceStartOfDay(int(ms))};
}

TDateTime TimeSpan(int hours, int minutes, int seconds, int msec) {
    return (((hours * 60.0 + minutes) * 60.0 + seconds) * 1000.0 + msec) / MsPerDay;
}

std::optional<TDateTime> ParseDateTimeText(const QString& text, int currentYear) {
    Scanner in(text);
    int firstDigits = 0;
    const auto first = in.number(&firstDigits);
    if (!first || !in.take(u'/'))
        return std::nullopt;
    const auto second = in.number();
    if (!second)
        return std::nullopt;

    int year = currentYear;
    int month = *first;
    int day = *second;
    if (in.take(u'/')) {
        if (const auto third = in.number()) {
            year = *first;
            month = *second;
            day = *third;
            if (firstDigits <= 2) {
                // The hundred-year window that begins fifty years back.
                const int windowStart = currentYear - 50;
                year += windowStart - windowStart % 100;
                if (year < windowStart)
                    year += 100;
            }
            in.take(u'/'); // one more separator behind the date is allowed
        }
    }
    if (in.atEnd())
        return EncodeDateTime(year, month, day);

    const auto hour = in.number();
    if (!hour)
        return std::nullopt;
    int minute = 0;
    int sec = 0;
    if (in.take(u':')) {
        const auto m = in.number();
        if (!m)
            return std::nullopt;
        minute = *m;
        if (in.take(u':')) {
            const auto s = in.number();
            if (!s)
                return std::nullopt;
            sec = *s;
        }
    }
    if (!in.atEnd() || *hour > 23 || minute > 59 || sec > 59)
        return std::nullopt;
    return EncodeDateTime(year, month, day, *hour, minute, sec);
}

// The post's texts are measured and cut in bytes of their UTF-8 form, not in
// UTF-16 units: a date typed in full-width digits is no eight-digit date, and
// one holding an accented letter is not a character short of one. A character
// cut in two is no digit, so such a text never reads as a date or a time.
QString DateTextToSlashed(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() != 8)
        return QStringLiteral("01/01");
    return QString::fromUtf8(bytes.left(4) + '/' + bytes.mid(4, 2) + '/' + bytes.mid(6, 2));
}

QString TimeTextToColons(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() != 4)
        return QStringLiteral("00:00:00");
    return QString::fromUtf8(bytes.left(2) + ':' + bytes.mid(2, 2) + ":00");
}

qint32 TextToIntOrZero(const QString& text) {
    return ParseInt32(text).value_or(0);
}

TDateTime NextOccurrence(TDateTime x, TDateTime now) {
    const TDateTime ref = now - TimeSpan(0, 1, 0);
    if (DateTimeToMs(x) >= DateTimeToMs(ref))
        return x;
    // Fractions compared to the millisecond, each keeping its value's sign.
    const qint64 tx = std::llround(FractionalPart(x) * MsPerDay);
    const qint64 tr = std::llround(FractionalPart(ref) * MsPerDay);
    const double day = WholePart(ref) + (tx >= tr ? 0 : 1);
    return day + double(tx) / MsPerDay;
}

QString DefaultDateTimeText(TDateTime value, const QLocale& locale) {
    const DecodedDateTime dt = DecodeDateTime(value);
    QString text = locale.toString(dt.date, QLocale::ShortFormat);
    const QTime t = dt.time;
    if (t.hour() == 0 && t.minute() == 0 && t.second() == 0)
        return text;
    // The long time format may name the time zone ("t"); the lines show local
    // wall time only, so that token and the blanks around it go.
    QString format = locale.timeFormat(QLocale::LongFormat);
    QString cleaned;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        cleaned += c;
    }
    return text + u' ' + locale.toString(t, cleaned.simplified());
}
