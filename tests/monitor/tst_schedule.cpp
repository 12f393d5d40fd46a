/*
 * Feeds texts as a user might type them, plus a fixed clock, to the schedule functions and
 * compares the resulting window start and end as text. The clock is always a literal passed in, so
 * results do not depend on the day the tests run. Each data slot fills a table whose columns the
 * slot of the same name fetches by name, one run per row. The remaining slots check the layers
 * beneath: number reading, slicing of date and time texts, parsing, and the day-count form of
 * TDateTime.
 */
#include "DateTime.h"
#include "Schedule.h"

#include <QTest>

namespace {

// Text that does not match the pattern exactly, milliseconds included, gives an invalid QDateTime.
TDateTime At(const char* text) // "yyyy-MM-dd HH:mm:ss.zzz"
{
    const QDateTime dt =
        QDateTime::fromString(QString::fromLatin1(text), u"yyyy-MM-dd HH:mm:ss.zzz");
    // A mistyped literal stops a debug build here instead of turning up later as a puzzling
    // schedule mismatch.
    Q_ASSERT(dt.isValid());
    return DateTimeFromLocal(dt);
}

// Comparing text to the millisecond keeps floating-point noise in the day count out of the
// comparisons and makes a failure readable.
QString Show(TDateTime value) {
    // Zero means "no schedule". As a day count it is also midnight of 1899-12-30, so without this
    // case it would be printed as that date.
    if (value == 0)
        return QStringLiteral("0");
    const DecodedDateTime dt = DecodeDateTime(value);
    return dt.date.toString(u"yyyy-MM-dd") + u' ' + dt.time.toString(u"HH:mm:ss.zzz");
}

// Margin applied on both sides of a window: 09:30 for one hour becomes 09:29:50 to 10:30:10.
const TDateTime TenSeconds = TimeSpan(0, 0, 10);

} // namespace

class TestSchedule : public QObject {
    Q_OBJECT

private slots:
    // Start and end are expected separately because each moves to the next day on its own. While a
    // window is running, the end belongs to that window and the start already to the next one.
    void schedule_data() {
        QTest::addColumn<QString>("startDate");
        QTest::addColumn<QString>("startTime");
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<QString>("clock");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        // The values must be streamed in the order the columns were added. Qt Test turns each
        // const char* into a QString from UTF-8, which the rows with full-width digits rely on.
        auto row = [](const char* name, const char* date, const char* time, const char* h,
                      const char* m, const char* clock, const char* start, const char* end) {
            QTest::newRow(name) << date << time << h << m << clock << start << end;
        };
        // Earlier than every clock below, so in the rows using it only the time of day decides
        // which day comes next.
        const char* d = "20070101";
        row("future start date", "20080105", "0930", "1", "00", "2007-12-23 12:00:00.000",
            "2008-01-05 09:29:50.000", "2008-01-05 10:30:10.000");
        row("time past today", d, "0930", "1", "00", "2007-12-23 12:00:00.000",
            "2007-12-24 09:29:50.000", "2007-12-24 10:30:10.000");
        // A start date of today gets no special treatment: at noon 09:30 has passed, so the window
        // moves to tomorrow.
        row("start date today", "20071223", "0930", "1", "00", "2007-12-23 12:00:00.000",
            "2007-12-24 09:29:50.000", "2007-12-24 10:30:10.000");
        row("time ahead today", d, "0930", "1", "00", "2007-12-23 08:00:00.000",
            "2007-12-23 09:29:50.000", "2007-12-23 10:30:10.000");
        // 40 s after the start of 09:29:50, which still counts as today's start.
        row("within grace", d, "0930", "1", "00", "2007-12-23 09:30:30.000",
            "2007-12-23 09:29:50.000", "2007-12-23 10:30:10.000");
        // Exactly 60 s after 09:29:50, so the minute of grace includes its last instant.
        row("grace edge kept", d, "0930", "1", "00", "2007-12-23 09:30:50.000",
            "2007-12-23 09:29:50.000", "2007-12-23 10:30:10.000");
        // 61 s after the start, so the start moves to the 24th. The end at 10:30:10 is still ahead
        // and stays on the 23rd.
        row("grace passed", d, "0930", "1", "00", "2007-12-23 09:30:51.000",
            "2007-12-24 09:29:50.000", "2007-12-23 10:30:10.000");
        row("inside window past grace", d, "0930", "1", "00", "2007-12-23 10:00:00.000",
            "2007-12-24 09:29:50.000", "2007-12-23 10:30:10.000");
        row("over midnight before", d, "2330", "1", "00", "2007-12-23 23:00:00.000",
            "2007-12-23 23:29:50.000", "2007-12-24 00:30:10.000");
        // The end comes from the window that began on the 23rd, so the search for an end has to
        // look at the previous day too.
        row("over midnight during", d, "2330", "1", "00", "2007-12-24 00:10:00.000",
            "2007-12-24 23:29:50.000", "2007-12-24 00:30:10.000");
        // The end has a minute of grace as well: 0.1 s after 00:30:10 it is still reported, and
        // the next row, 61 s after, moves to the 25th.
        row("over midnight end passed", d, "2330", "1", "00", "2007-12-24 00:30:10.100",
            "2007-12-24 23:29:50.000", "2007-12-24 00:30:10.000");
        row("over midnight end rolled", d, "2330", "1", "00", "2007-12-24 00:31:11.000",
            "2007-12-24 23:29:50.000", "2007-12-25 00:30:10.000");
        // Only the margins remain, giving a window of 20 s.
        row("length zero", d, "0930", "0", "00", "2007-12-23 08:00:00.000",
            "2007-12-23 09:29:50.000", "2007-12-23 09:30:10.000");
        // 09:30 plus 23:59 plus 10 s is 09:29:10 a day later. At 09:29:51 yesterday's window ended
        // 41 s ago, within the grace, so the end returned lies before the start.
        row("23h59 end in grace", d, "0930", "23", "59", "2007-12-23 09:29:51.000",
            "2007-12-23 09:29:50.000", "2007-12-23 09:29:10.000");
        // One millisecond beyond the grace for the end at 09:29:10, while the start at 09:29:50 is
        // only 20.001 s old and stays.
        row("23h59 end rolls", d, "0930", "23", "59", "2007-12-23 09:30:10.001",
            "2007-12-23 09:29:50.000", "2007-12-24 09:29:10.000");
        // One minute shorter, the previous end is 09:28:10, already 101 s ago, so the end moves to
        // the 24th.
        row("23h58", d, "0930", "23", "58", "2007-12-23 09:29:51.000", "2007-12-23 09:29:50.000",
            "2007-12-24 09:28:10.000");
        row("seven-char date is 1 Jan", "2007010", "0930", "1", "00", "2007-12-23 08:00:00.000",
            "2007-12-23 09:29:50.000", "2007-12-23 10:30:10.000");
        // Lengths count UTF-8 bytes: three for each full-width digit, two for an "é".
        row("full-width digits date is 1 Jan", "\uFF12\uFF10\uFF10\uFF17\uFF10\uFF11\uFF10\uFF11",
            "0930", "1", "00", "2007-12-23 08:00:00.000", "2007-12-23 09:29:50.000",
            "2007-12-23 10:30:10.000");
        // Six digits and a two-byte letter make eight bytes, so the text is cut up as a full date
        // and then fails to parse, unlike the seven-character row above.
        row("seven chars, eight bytes date", "200701\u00E9", "0930", "1", "00",
            "2007-12-23 08:00:00.000", "0", "0");
        // Twelve bytes instead of four, so the time falls back to midnight. The next midnight is
        // that of the 24th, and the margin pulls the start back to 23:59:50 on the 23rd.
        row("full-width digits time is 0000", d, "\uFF10\uFF19\uFF13\uFF10", "1", "00",
            "2007-12-23 08:00:00.000", "2007-12-23 23:59:50.000", "2007-12-24 01:00:10.000");
        row("three chars, four bytes time", d, "93\u00E9", "1", "00", "2007-12-23 08:00:00.000",
            "0", "0");
        row("letters in month", "2007AB01", "0930", "1", "00", "2007-12-23 08:00:00.000", "0", "0");
        row("30 February", "20070230", "0930", "1", "00", "2007-12-23 08:00:00.000", "0", "0");
        // Four characters, so it passes for a time and is cut after the second one into
        // "9::30:00", which cannot be read.
        row("time 9:30", d, "9:30", "1", "00", "2007-12-23 08:00:00.000", "0", "0");
        row("time abc", d, "abcd", "1", "00", "2007-12-23 08:00:00.000", "0", "0");
        row("hour 24 in time", d, "2400", "1", "00", "2007-12-23 08:00:00.000", "0", "0");
        row("minute 60 in time", d, "0960", "1", "00", "2007-12-23 08:00:00.000", "0", "0");
        // A length that is out of range removes only the end; the start stays valid.
        row("length hours 24", d, "0930", "24", "00", "2007-12-23 08:00:00.000",
            "2007-12-23 09:29:50.000", "0");
        row("length minutes 60", d, "0930", "1", "60", "2007-12-23 08:00:00.000",
            "2007-12-23 09:29:50.000", "0");
        // A length that is not a number counts as 0 rather than as an error, unlike the
        // out-of-range lengths above.
        row("length hours abc", d, "0930", "abc", "00", "2007-12-23 08:00:00.000",
            "2007-12-23 09:29:50.000", "2007-12-23 09:30:10.000");
        row("length hours empty", d, "0930", "", "30", "2007-12-23 08:00:00.000",
            "2007-12-23 09:29:50.000", "2007-12-23 10:00:10.000");
        row("negative length", d, "0930", "-1", "00", "2007-12-23 08:00:00.000",
            "2007-12-23 09:29:50.000", "0");
        // The blank is accepted as padding, so the month reads as 1.
        row("blank-padded date", "2007 101", "0930", "1", "00", "2007-12-23 08:00:00.000",
            "2007-12-23 09:29:50.000", "2007-12-23 10:30:10.000");
    }

    void schedule() {
        QFETCH(QString, startDate);
        QFETCH(QString, startTime);
        QFETCH(QString, hours);
        QFETCH(QString, minutes);
        QFETCH(QString, clock);
        QFETCH(QString, start);
        QFETCH(QString, end);
        const PostTexts post{startDate, startTime, hours, minutes};
        const TDateTime now = At(clock.toLatin1().constData());
        // Both calls get the same clock. A failed comparison leaves the function, so a wrong start
        // hides the result for the end.
        QCOMPARE(Show(NextWindowStart(post, TenSeconds, now)), start);
        QCOMPARE(Show(NextWindowEnd(post, TenSeconds, now)), end);
    }

    void textToIntOrZero_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "42" << 42;
        QTest::newRow("leading blanks and sign") << "  -17" << -17;
        QTest::newRow("plus") << "+5" << 5;
        QTest::newRow("dollar hex") << "$1F" << 31;
        QTest::newRow("0x hex") << "0x10" << 16;
        // Blanks are skipped only before the number; one after it makes the whole text unreadable.
        QTest::newRow("trailing blank") << "12 " << 0;
        QTest::newRow("trailing letter") << "12a" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("sign only") << "-" << 0;
        QTest::newRow("int max") << "2147483647" << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int, so a plain negated
        // literal would have a wider type than the column.
        QTest::newRow("int min") << "-2147483648" << int(-2147483647 - 1);
        // One above the largest int gives 0 instead of wrapping to a negative number.
        QTest::newRow("above range") << "2147483648" << 0;
        QTest::newRow("far above range") << "99999999999999999999999" << 0;
        QTest::newRow("letters") << "abc" << 0;
        QTest::newRow("full-width digits") << QString::fromUtf8("\uff11\uff12") << 0;
    }
    void textToIntOrZero() {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(TextToIntOrZero(text), value);
    }

    // These helpers cut text by byte count and check no digits, so nonsense passes through for the
    // parser to refuse.
    void textShapes() {
        QCOMPARE(DateTextToSlashed("20070101"), QStringLiteral("2007/01/01"));
        // Anything but eight bytes becomes 1 January without a year, which the parser then has to
        // supply.
        QCOMPARE(DateTextToSlashed("2007010"), QStringLiteral("01/01"));
        QCOMPARE(TimeTextToColons("2330"), QStringLiteral("23:30:00"));
        QCOMPARE(TimeTextToColons("9:30"), QStringLiteral("9::30:00"));
        QCOMPARE(TimeTextToColons("930"), QStringLiteral("00:00:00"));
        QCOMPARE(DateTextToSlashed("200701\u00E9"), QStringLiteral("2007/01/\u00E9"));
        QCOMPARE(TimeTextToColons("\uFF10\uFF19\uFF13\uFF10"), QStringLiteral("00:00:00"));
    }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        QTest::newRow("full") << "2007/12/23 09:30:05"
                              << "2007-12-23 09:30:05.000";
        QTest::newRow("two-digit year in window") << "07/12/23"
                                                  << "2007-12-23 00:00:00.000";
        // Two-digit years cover 1957 to 2056: 56 is the last one read as 20xx and 57 the first
        // read as 19xx.
        QTest::newRow("window top") << "56/01/01"
                                    << "2056-01-01 00:00:00.000";
        QTest::newRow("window bottom") << "57/01/01"
                                       << "1957-01-01 00:00:00.000";
        // The missing year is taken from the 2007 that parse() passes in.
        QTest::newRow("month and day only") << "01/01 00:00:00"
                                            << "2007-01-01 00:00:00.000";
        QTest::newRow("hour only") << "2007/01/01 7"
                                   << "2007-01-01 07:00:00.000";
        QTest::newRow("year zero") << "0000/01/01"
                                   << "0";
        QTest::newRow("trailing junk") << "2007/01/01 10:00:00x"
                                       << "0";
        QTest::newRow("second 60") << "2007/01/01 10:00:60"
                                   << "0";
        QTest::newRow("leap day") << "2008/02/29"
                                  << "2008-02-29 00:00:00.000";
        QTest::newRow("no leap day") << "2007/02/29"
                                     << "0";
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(QString, value);
        // An empty result is shown as "0", the same text Show gives for the value zero.
        const auto parsed = ParseDateTimeText(text, 2007);
        QCOMPARE(parsed ? Show(*parsed) : QStringLiteral("0"), value);
    }

    // The whole part counts days from 1899-12-30 and the fraction is the time, added in magnitude
    // even before that day. Noon on the 29th is therefore -1.5, not -0.5.
    void negativeDatesSubtractTheTime() {
        const auto value = EncodeDateTime(1899, 12, 29, 12, 0, 0);
        QVERIFY(value);
        QCOMPARE(*value, -1.5);
        QCOMPARE(Show(*value), QStringLiteral("1899-12-29 12:00:00.000"));
        QCOMPARE(*EncodeDateTime(1899, 12, 30, 6, 0, 0), 0.25);
    }

    void defaultTextDropsMidnightAndZone() {
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        // Half a second past midnight still counts as midnight, so only the date is shown; one
        // full second brings the time back.
        const TDateTime midnight = At("2007-12-23 00:00:00.500");
        QCOMPARE(DefaultDateTimeText(midnight, english),
                 english.toString(QDate(2007, 12, 23), QLocale::ShortFormat));
        const QString withTime = DefaultDateTimeText(At("2007-12-23 00:00:01.000"), english);
        // Only the ending is checked: seconds are present and no time zone follows.
        QVERIFY2(withTime.endsWith(u"12:00:01 AM"), qPrintable(withTime));
    }

    // Whatever is typed into the post, the schedule answers: no schedule (0)
    // for a date or time that cannot be read, and no end for a length beyond
    // what a day can hold, while the start still stands.
    void oddTexts_data() {
        QTest::addColumn<PostTexts>("post");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        // Puts one text into every field. The time is cut to four characters so that ASCII text
        // gets past the length check and reaches the parser.
        const auto odd = [](const QString& text) {
            return PostTexts{text, text.left(4), text, text};
        };
        QTest::newRow("100000 nines") << odd(QString(100000, u'9')) << "0"
                                      << "0";
        QTest::newRow("slashes") << odd(QStringLiteral("////////")) << "0"
                                 << "0";
        QTest::newRow("NULs") << odd(QString(8, QChar(0))) << "0"
                              << "0";
        // Each emoji is four bytes in UTF-8 and two QChars, so two of them have the eight bytes of
        // a date, and left(4) keeps both.
        QTest::newRow("emoji") << odd(QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80")) << "0"
                               << "0";
        QTest::newRow("month 99") << odd(QStringLiteral("99999999")) << "0"
                                  << "0";
        // At 08:00 on the 23rd, 06:00 has passed, so the start is the next day's, less ten
        // seconds.
        const QString start = QStringLiteral("2007-12-24 05:59:50.000");
        QTest::newRow("hours beyond any day")
            << PostTexts{"20070101", "0600", "99999999", "0"} << start << "0";
        QTest::newRow("minutes beyond any day")
            << PostTexts{"20070101", "0600", "0", "99999999"} << start << "0";
        QTest::newRow("negative hours") << PostTexts{"20070101", "0600", "-5", "0"} << start << "0";
        // $7FFFFFFF reads as the largest int, so turning these hours into minutes would not fit 32
        // bits; the answer must still be "no end".
        QTest::newRow("largest 32-bit lengths")
            << PostTexts{"20070101", "0600", "$7FFFFFFF", "$7FFFFFFF"} << start << "0";
    }
    void oddTexts() {
        QFETCH(PostTexts, post);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QCOMPARE(Show(NextWindowStart(post, TenSeconds, At("2007-12-23 08:00:00.000"))), start);
        QCOMPARE(Show(NextWindowEnd(post, TenSeconds, At("2007-12-23 08:00:00.000"))), end);
    }
};

// No application object is created, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
