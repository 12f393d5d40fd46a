// The windows a restart or a wake must know about: the one under way, and
// the ones that passed while nothing ran.
#include "DateTime.h"
#include "Schedule.h"

#include <QTest>

namespace {

TDateTime At(const char* text) // "yyyy-MM-dd HH:mm:ss"
{
    const QDateTime dt = QDateTime::fromString(QString::fromLatin1(text), u"yyyy-MM-dd HH:mm:ss");
    Q_ASSERT(dt.isValid());
    return DateTimeFromLocal(dt);
}

// Has no case for zero, unlike a schedule answer: it is given only the ends of windows that were
// found.
QString Show(TDateTime value) {
    const DecodedDateTime dt = DecodeDateTime(value);
    return dt.date.toString(u"yyyy-MM-dd") + u' ' + dt.time.toString(u"HH:mm:ss");
}

// Joins both ends into one text, so a single comparison covers the whole window.
QString Show(const RecordingWindow& window) {
    return Show(window.start) + QStringLiteral(" .. ") + Show(window.end);
}

const TDateTime TenSeconds = TimeSpan(0, 0, 10);

} // namespace

// Lets a PostTexts travel through a test column. It must stand outside any namespace and before
// the first use as a column type.
Q_DECLARE_METATYPE(PostTexts)

class TestWindows : public QObject {
    Q_OBJECT

private slots:
    void underWay_data() {
        QTest::addColumn<PostTexts>("post");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("window"); // empty: none under way
        const PostTexts twoMinutes{"20070101", "0930", "0", "02"};
        QTest::newRow("before the start") << twoMinutes << "2007-12-23 09:29:00" << "";
        // Within the minute of grace the start itself still starts it.
        QTest::newRow("in the grace") << twoMinutes << "2007-12-23 09:30:30" << "";
        // 75 s after 09:29:50, so past the minute of grace but before the end at 09:32:10, which
        // is 09:30 plus two minutes plus the margin.
        QTest::newRow("75 s in") << twoMinutes << "2007-12-23 09:31:05"
                                 << "2007-12-23 09:29:50 .. 2007-12-23 09:32:10";
        // One second past the end is enough; the end has no grace here.
        QTest::newRow("after the end") << twoMinutes << "2007-12-23 09:32:11" << "";
        const PostTexts overMidnight{"20070101", "2330", "1", "00"};
        // The window found began the day before, so looking only at today's start would miss it.
        QTest::newRow("past midnight") << overMidnight << "2007-12-24 00:10:00"
                                       << "2007-12-23 23:29:50 .. 2007-12-24 00:30:10";
        const PostTexts firstDayTomorrow{"20071224", "0930", "1", "00"};
        // 09:45 lies inside the daily hours, but the first day is the 24th, so no window may be
        // reported for the 23rd.
        QTest::newRow("before the first day") << firstDayTomorrow << "2007-12-23 09:45:00" << "";
        // Separators make the date ten characters and the time five, so neither has the expected
        // length.
        const PostTexts unreadable{"2007-12-24", "09:30", "1", "00"};
        QTest::newRow("unreadable post") << unreadable << "2007-12-23 09:45:00" << "";
    }
    void underWay() {
        QFETCH(PostTexts, post);
        QFETCH(QString, now);
        QFETCH(QString, window);
        const auto found = WindowUnderWay(post, TenSeconds, TenSeconds, At(qPrintable(now)));
        // A null QString compares equal to the empty text in the rows, so "none found" matches "".
        QCOMPARE(found ? Show(*found) : QString(), window);
    }

    // A window counts when it starts at or after `from` and has ended by `to`; the rows test each
    // side of both limits.
    void between_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("windows");
        // Lies between the end on the 23rd and the start on the 24th, so a span of nearly a day
        // can hold no window.
        QTest::newRow("none") << "2007-12-23 10:00:00" << "2007-12-24 09:00:00" << 10
                              << QStringList();
        QTest::newRow("one night") << "2007-12-23 09:00:00" << "2007-12-23 12:00:00" << 10
                                   << QStringList{"2007-12-23 09:29:50 .. 2007-12-23 09:32:10"};
        // A window under way at `to` is not missed: the rest is recorded.
        QTest::newRow("under way at the end") << "2007-12-23 09:00:00" << "2007-12-23 09:31:00"
                                              << 10 << QStringList();
        // One that had begun at `from` was seen by the run that ended then.
        QTest::newRow("begun before") << "2007-12-23 09:30:00" << "2007-12-23 12:00:00" << 10
                                      << QStringList();
        // A start exactly at `from` still counts; the row above, ten seconds later, does not.
        QTest::newRow("asleep from the very start")
            << "2007-12-23 09:29:50" << "2007-12-23 12:00:00" << 10
            << QStringList{"2007-12-23 09:29:50 .. 2007-12-23 09:32:10"};
        QTest::newRow("three days") << "2007-12-23 12:00:00" << "2007-12-26 12:00:00" << 10
                                    << QStringList{"2007-12-24 09:29:50 .. 2007-12-24 09:32:10",
                                                   "2007-12-25 09:29:50 .. 2007-12-25 09:32:10",
                                                   "2007-12-26 09:29:50 .. 2007-12-26 09:32:10"};
        // More than a year holds hundreds of windows; the limit keeps the earliest two, not the
        // latest.
        QTest::newRow("a limit") << "2007-12-23 12:00:00" << "2008-12-26 12:00:00" << 2
                                 << QStringList{"2007-12-24 09:29:50 .. 2007-12-24 09:32:10",
                                                "2007-12-25 09:29:50 .. 2007-12-25 09:32:10"};
    }
    void between() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, limit);
        QFETCH(QStringList, windows);
        // The same two-minute post serves every row, so each window runs from 09:29:50 to
        // 09:32:10.
        const PostTexts post{"20070101", "0930", "0", "02"};
        QStringList found;
        for (const RecordingWindow& w :
             WindowsBetween(post, TenSeconds, TenSeconds, At(qPrintable(from)), At(qPrintable(to)),
                            limit))
            found << Show(w);
        // Comparing lists also fixes the order, oldest first.
        QCOMPARE(found, windows);
    }
};

QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
