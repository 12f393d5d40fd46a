// What one programme's schedule calls for, tick by tick, through the nights
// the wall clock misbehaves: the clocks going forward and back, the computer
// asleep across a start or an end, a restart in the middle of a window. The
// ticks come once a second of real time (UTC), read as local time as the
// engine reads them; a sleep is a span with no ticks.
#include "EngineConfig.h"
#include "ProgrammeSchedule.h"
#include "TestTime.h"

#include <QTest>

namespace {

const ProgrammeSchedule::Margins kMargins{TimeSpan(0, 0, 10), TimeSpan(0, 0, 10)};

QString HourText(const QDateTime& t) {
    return t.toString(QStringLiteral("HH:mm:ss"));
}

QString DayAndHourText(const QDateTime& t) {
    return t.toString(QStringLiteral("MM-dd HH:mm:ss"));
}

QDateTime Local(const QString& text) {
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, u"yyyy-MM-dd HH:mm:ss");
}

// How the ticks run: a programme's days, and ticks every `stepS` seconds
// (less than a minute, or each would be a sleep), said with their date.
struct TickRun {
    Weekdays days;
    int stepS = 1;
    bool withDate = false;
};

// Runs the ticks from `from` to `until` (local times), leaving out those in
// `asleep` (from, to), and says what the schedule called for at each: "start
// 05:59:51", "late 06:01:30", "slept", "stop 06:02:11", "missed" (a window
// passed unrecorded), as a capture would be begun and ended on them.
QStringList Ticks(const PostTexts& post, const QDateTime& from, const QDateTime& until,
                  const std::pair<QDateTime, QDateTime>& asleep = {}, bool resumed = false,
                  const TickRun& run = {}) {
    const auto when = run.withDate ? DayAndHourText : HourText;
    ProgrammeSchedule schedule;
    schedule.setWeekdays(run.days);
    schedule.monitoringStarts();
    if (resumed)
        schedule.resumeLate();
    QStringList said;
    bool capturing = false;
    for (QDateTime t = from; t <= until; t = t.addSecs(run.stepS)) {
        if (asleep.first.isValid() && t > asleep.first && t < asleep.second)
            continue;
        if (capturing) {
            const ProgrammeSchedule::RecordingTick tick = schedule.recordingTick(post, kMargins, t);
            if (tick.slept)
                said << QStringLiteral("slept");
            if (tick.stop) {
                said << QStringLiteral("stop ") + when(t);
                capturing = false;
            }
            continue;
        }
        const ProgrammeSchedule::WaitingTick tick = schedule.waitingTick(post, kMargins, t);
        // The engine reports the windows that passed in a pause of the
        // ticks (one is also the pause while this programme recorded).
        if (tick.slept &&
            !schedule.windowsBetween(post, kMargins, tick.slept->fromWall, tick.slept->toWall, 10)
                 .isEmpty())
            said << QStringLiteral("missed");
        if (tick.start) {
            said << (tick.start->note.isEmpty() ? QStringLiteral("start ")
                                                : QStringLiteral("late ")) +
                        when(t);
            schedule.captureStarted(t);
            capturing = true;
        }
    }
    return said;
}

} // namespace

class TestProgrammeSchedule : public QObject {
    Q_OBJECT

private slots:
    void callsFor_data() {
        QTest::addColumn<QString>("startTime");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("until");
        QTest::addColumn<QString>("asleepFrom"); // empty: awake throughout
        QTest::addColumn<QString>("asleepTo");
        QTest::addColumn<bool>("resumed");
        QTest::addColumn<QStringList>("said");
        // Two-minute programmes; a recording runs ten seconds each side.
        QTest::newRow("on time") << "0600" << "2027-01-10 05:59:00" << "2027-01-10 06:04:00"
                                 << "" << "" << false
                                 << QStringList{"start 05:59:51", "stop 06:02:11"};
        // 02:30 comes twice; it is recorded once.
        QTest::newRow("clocks go back") << "0230" << "2027-10-31 01:50:00"
                                        << "2027-10-31 02:50:00" << "" << "" << false
                                        << QStringList{"start 02:29:51", "stop 02:32:11"};
        // 02:30 never comes: recorded from the first tick after the jump,
        // for the programme's length.
        QTest::newRow("clocks go forward") << "0230" << "2027-03-28 01:55:00"
                                           << "2027-03-28 03:10:00" << "" << "" << false
                                           << QStringList{"start 03:00:00", "stop 03:02:21"};
        QTest::newRow("asleep across the window")
            << "0600" << "2027-01-10 05:50:00" << "2027-01-10 06:10:00"
            << "2027-01-10 05:55:00" << "2027-01-10 06:05:00" << false << QStringList{"missed"};
        // Woken in the middle: the rest of the window is recorded, and
        // nothing is missed.
        QTest::newRow("woken during the window")
            << "0600" << "2027-01-10 05:50:00" << "2027-01-10 06:10:00"
            << "2027-01-10 05:55:00" << "2027-01-10 06:01:00" << false
            << QStringList{"late 06:01:00", "stop 06:02:11"};
        // Asleep across the end: it stops at the end it began with, on waking.
        QTest::newRow("asleep across the end")
            << "0600" << "2027-01-10 05:59:00" << "2027-01-10 06:10:00"
            << "2027-01-10 06:01:00" << "2027-01-10 06:05:00" << false
            << QStringList{"start 05:59:51", "slept", "stop 06:05:00"};
        // A run that starts 75 s into the programme after a crash.
        QTest::newRow("resumed during the window")
            << "0600" << "2027-01-10 06:01:15" << "2027-01-10 06:04:00" << "" << "" << true
            << QStringList{"late 06:01:15", "stop 06:02:11"};
        QTest::newRow("started during the window, not resumed")
            << "0600" << "2027-01-10 06:01:15" << "2027-01-10 06:04:00" << "" << "" << false
            << QStringList{};
    }

    void callsFor() {
        QFETCH(QString, startTime);
        QFETCH(QString, from);
        QFETCH(QString, until);
        QFETCH(QString, asleepFrom);
        QFETCH(QString, asleepTo);
        QFETCH(bool, resumed);
        QFETCH(QStringList, said);
        const PostTexts post{"20270101", startTime, "0", "02"};
        QCOMPARE(Ticks(post, Local(from), Local(until), {Local(asleepFrom), Local(asleepTo)},
                       resumed),
                 said);
    }

    // A programme on some days of the week, ticked every half minute over
    // days: recorded on its days only, and a window on another day is not
    // missed even when the computer slept through it. A window belongs to the
    // day it starts. (2027-01-01 is a Friday; the clocks go forward on Sunday
    // 2027-03-28 and back on Sunday 2027-10-31.)
    void weekdays_data() {
        QTest::addColumn<QString>("startDate");
        QTest::addColumn<QString>("startTime");
        QTest::addColumn<QString>("length"); // hours, minutes
        QTest::addColumn<QString>("days");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("until");
        QTest::addColumn<QString>("asleepFrom"); // empty: awake throughout
        QTest::addColumn<QString>("asleepTo");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("working days, a week with the clocks going forward")
            << "20270101" << "0230" << "0 02" << "12345" << "2027-03-25 00:00:00"
            << "2027-04-01 00:00:00" << "" << ""
            << QStringList{"start 03-25 02:30:00", "stop 03-25 02:32:30",
                           "start 03-26 02:30:00", "stop 03-26 02:32:30",
                           "start 03-29 02:30:00", "stop 03-29 02:32:30",
                           "start 03-30 02:30:00", "stop 03-30 02:32:30",
                           "start 03-31 02:30:00", "stop 03-31 02:32:30"};
        // The Sunday start that the clocks skip is still recorded.
        QTest::newRow("weekend, a week with the clocks going forward")
            << "20270101" << "0230" << "0 02" << "67" << "2027-03-25 00:00:00"
            << "2027-04-01 00:00:00" << "" << ""
            << QStringList{"start 03-27 02:30:00", "stop 03-27 02:32:30",
                           "start 03-28 03:00:00", "stop 03-28 03:02:30"};
        QTest::newRow("all but Sunday, a week with the clocks going back")
            << "20270101" << "0230" << "0 02" << "123456" << "2027-10-28 00:00:00"
            << "2027-11-04 00:00:00" << "" << ""
            << QStringList{"start 10-28 02:30:00", "stop 10-28 02:32:30",
                           "start 10-29 02:30:00", "stop 10-29 02:32:30",
                           "start 10-30 02:30:00", "stop 10-30 02:32:30",
                           "start 11-01 02:30:00", "stop 11-01 02:32:30",
                           "start 11-02 02:30:00", "stop 11-02 02:32:30",
                           "start 11-03 02:30:00", "stop 11-03 02:32:30"};
        // Sunday's 02:30 comes twice; it is recorded once.
        QTest::newRow("Sunday only, the clocks going back")
            << "20270101" << "0230" << "0 02" << "7" << "2027-10-28 00:00:00"
            << "2027-11-04 00:00:00" << "" << ""
            << QStringList{"start 10-31 02:30:00", "stop 10-31 02:32:30"};
        // Saturday 2027-01-02: the first recording waits for Monday.
        QTest::newRow("start date on an excluded day")
            << "20270102" << "0600" << "0 02" << "12345" << "2027-01-01 00:00:00"
            << "2027-01-05 00:00:00" << "" << ""
            << QStringList{"start 01-04 06:00:00", "stop 01-04 06:02:30"};
        // Friday's programme runs into Saturday and is recorded whole;
        // Thursday's and Saturday's are not.
        QTest::newRow("over midnight into an excluded day")
            << "20270101" << "2330" << "1 00" << "5" << "2027-01-07 20:00:00"
            << "2027-01-10 02:00:00" << "" << ""
            << QStringList{"start 01-08 23:30:00", "stop 01-09 00:30:30"};
        QTest::newRow("asleep across an excluded day's window")
            << "20270101" << "0600" << "0 02" << "12345" << "2027-01-09 05:00:00"
            << "2027-01-09 07:00:00" << "2027-01-09 05:30:00" << "2027-01-09 06:30:00"
            << QStringList{};
        QTest::newRow("asleep across a set day's window")
            << "20270101" << "0600" << "0 02" << "12345" << "2027-01-11 05:00:00"
            << "2027-01-11 07:00:00" << "2027-01-11 05:30:00" << "2027-01-11 06:30:00"
            << QStringList{"missed"};
        QTest::newRow("woken during an excluded day's window")
            << "20270101" << "0600" << "0 02" << "12345" << "2027-01-09 05:00:00"
            << "2027-01-09 07:00:00" << "2027-01-09 05:30:00" << "2027-01-09 06:01:00"
            << QStringList{};
    }

    void weekdays() {
        QFETCH(QString, startDate);
        QFETCH(QString, startTime);
        QFETCH(QString, length);
        QFETCH(QString, days);
        QFETCH(QString, from);
        QFETCH(QString, until);
        QFETCH(QString, asleepFrom);
        QFETCH(QString, asleepTo);
        QFETCH(QStringList, said);
        const QStringList hoursAndMinutes = length.split(u' ');
        const PostTexts post{startDate, startTime, hoursAndMinutes[0], hoursAndMinutes[1]};
        const auto set = Weekdays::fromText(days);
        QVERIFY(set);
        QCOMPARE(Ticks(post, Local(from), Local(until), {Local(asleepFrom), Local(asleepTo)},
                       false, {*set, 30, true}),
                 said);
    }

    // The next start the window shows skips the days the programme is off.
    void nextStartSkipsOtherDays() {
        const PostTexts post{"20270101", "0600", "0", "02"};
        ProgrammeSchedule schedule;
        schedule.setWeekdays(*Weekdays::fromText("1"));
        schedule.monitoringStarts();
        // Friday evening: the next is Monday's.
        const auto tick = schedule.waitingTick(post, kMargins, Local("2027-01-08 20:00:00"));
        QVERIFY(tick.nextStart);
        QCOMPARE(DecodeDateTime(*tick.nextStart).date, QDate(2027, 1, 11));
    }

    // What the post says is worked out again only when it can have changed,
    // yet a change is followed at the very next tick: of the post, of the
    // days, of the wall clock past a start's minute of grace, or back. Each
    // step is a tick (2027-01-10 is a Sunday), after the change it names:
    // "post HHMM H MM", "days D". It calls for "start", or names the next
    // start ("next MM-dd HH:mm:ss").
    void followsChangesAtTheNextTick_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("the start time changes within the minute")
            << QStringList{"05:00:10.000 post 0600 0 02", "05:00:10.100 post 0500 0 02"}
            << QStringList{"next 01-10 05:59:50", "start"};
        QTest::newRow("the length changes within the minute")
            << QStringList{"05:00:20.000 post 0500 0 00", "05:00:20.100 post 0500 0 05"}
            << QStringList{"next 01-10 04:59:50", "start"};
        QTest::newRow("the days change within the minute")
            << QStringList{"05:00:20.000 post 0500 0 05 days 2", "05:00:20.100 days 1",
                           "05:00:20.200 days 7"}
            << QStringList{"next 01-12 04:59:50", "next 01-11 04:59:50", "start"};
        // A window that is over: its start is the next one for a minute,
        // to the millisecond, then the next day's is.
        QTest::newRow("a start's minute of grace ends")
            << QStringList{"05:00:49.900 post 0500 0 00", "05:00:50.000", "05:00:50.100"}
            << QStringList{"next 01-10 04:59:50", "next 01-10 04:59:50", "next 01-11 04:59:50"};
        QTest::newRow("the clock is set back within the minute")
            << QStringList{"05:00:50.100 post 0500 0 00", "05:00:40.000"}
            << QStringList{"next 01-11 04:59:50", "next 01-10 04:59:50"};
        // Once it has been recorded, the line names the next day's.
        QTest::newRow("a start is recorded")
            << QStringList{"05:59:50.100 post 0600 0 02", "05:59:50.200"}
            << QStringList{"start", "next 01-11 05:59:50"};
        QTest::newRow("the wall clock's minute turns")
            << QStringList{"05:59:49.900 post 0600 0 02", "05:59:50.000", "05:59:50.100"}
            << QStringList{"next 01-10 05:59:50", "next 01-10 05:59:50", "start"};
    }
    void followsChangesAtTheNextTick() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, said);
        ProgrammeSchedule schedule;
        schedule.monitoringStarts();
        PostTexts post;
        QStringList got;
        for (const QString& step : steps) {
            const QStringList words = step.split(u' ');
            for (qsizetype i = 1; i < words.size(); ++i) {
                if (words[i] == u"post") {
                    post = {"20270101", words[i + 1], words[i + 2], words[i + 3]};
                    i += 3;
                } else if (words[i] == u"days") {
                    schedule.setWeekdays(*Weekdays::fromText(words[++i]));
                }
            }
            const auto tick = schedule.waitingTick(
                post, kMargins,
                QDateTime::fromString("2027-01-10 " + words[0], u"yyyy-MM-dd HH:mm:ss.zzz"));
            QVERIFY(tick.nextStart);
            got << (tick.start ? QStringLiteral("start")
                               : "next " + QDateTime(DecodeDateTime(*tick.nextStart).date,
                                                     DecodeDateTime(*tick.nextStart).time)
                                               .toString(u"MM-dd HH:mm:ss"));
        }
        QCOMPARE(got, said);
    }

    void weekdaysText_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("written"); // empty: every day, no key
        QTest::addColumn<QString>("shown");
        QTest::newRow("working week") << "12345" << true << "12345" << "Mon–Fri";
        QTest::newRow("out of order, repeated") << "7117" << true << "17" << "Mon Sun";
        QTest::newRow("every day") << "1234567" << true << "" << "every day";
        QTest::newRow("two runs") << "12467" << true << "12467" << "Mon Tue Thu Sat Sun";
        QTest::newRow("empty") << "" << false << "" << "";
        QTest::newRow("a day that is none") << "128" << false << "" << "";
        QTest::newRow("names") << "Mon-Fri" << false << "" << "";
    }
    void weekdaysText() {
        QFETCH(QString, stored);
        QFETCH(bool, valid);
        QFETCH(QString, written);
        QFETCH(QString, shown);
        const auto days = Weekdays::fromText(stored);
        QCOMPARE(days.has_value(), valid);
        // A stored text that names no days is recorded every day, and said.
        ProgramSettings settings;
        settings.first().Weekdays = stored;
        QCOMPARE(WeekdaysNotices(settings).size(), !valid && !stored.isEmpty() ? 1 : 0);
        if (!days) {
            QVERIFY(WeekdaysFromStored(stored).isEveryDay());
            return;
        }
        QCOMPARE(days->text(), written);
        QCOMPARE(days->shortText(), shown);
    }

    // A pause of the ticks is sleep when the computer was suspended for at
    // least half of it; with both readings and less suspension, the program
    // alone was stopped; when less than half of it went by in real time, the
    // wall clock was set; without the readings nobody can tell, and it counts
    // as sleep. Whether waiting or capturing, the rule is the same.
    void tellsAStopFromSleep_data() {
        QTest::addColumn<bool>("capturing");
        QTest::addColumn<qint64>("passed");    // real time across the pause, -1: unknown
        QTest::addColumn<qint64>("suspended"); // of which asleep, -1: unknown
        QTest::addColumn<QString>("said");
        const qint64 pause = 5 * 60 * 1000;
        const QString asleep = "the computer was asleep from a to b";
        const QString stopped = "Tavrel was stopped from a to b";
        const QString set = "the computer's clock was set forward from a to b";
        for (const bool capturing : {false, true}) {
            const char* when = capturing ? "capturing" : "waiting";
            QTest::addRow("%s, asleep throughout", when) << capturing << pause << pause << asleep;
            QTest::addRow("%s, asleep for half", when) << capturing << pause << pause / 2 << asleep;
            QTest::addRow("%s, asleep for less than half", when)
                << capturing << pause << pause / 2 - 1000 << stopped;
            QTest::addRow("%s, stopped", when) << capturing << pause << 0LL << stopped;
            QTest::addRow("%s, clock set forward", when) << capturing << 100LL << 0LL << set;
            QTest::addRow("%s, half of it gone by", when)
                << capturing << pause / 2 << 0LL << stopped;
            QTest::addRow("%s, cannot tell", when) << capturing << -1LL << -1LL << asleep;
        }
    }
    void tellsAStopFromSleep() {
        QFETCH(bool, capturing);
        QFETCH(qint64, passed);
        QFETCH(qint64, suspended);
        QFETCH(QString, said);
        const PostTexts post{"20070101", "0600", "1", "00"};
        // The readings some time after the computer started, before the
        // pause and after it; -1: the system cannot tell.
        const auto readings = [&](bool afterThePause) {
            const auto one = [&](qint64 grown, qint64 atFirst) {
                return grown < 0 ? std::nullopt
                                 : std::optional(atFirst + (afterThePause ? grown : 0));
            };
            return PauseClocks{one(passed, 50000), one(suspended, 7000)};
        };
        const PauseClocks before = readings(false);
        const PauseClocks after = readings(true);
        ProgrammeSchedule schedule;
        schedule.monitoringStarts();
        const QDateTime first =
            capturing ? At("2007-12-23 06:10:00.000") : At("2007-12-23 05:00:00.000");
        const QDateTime next = first.addSecs(5 * 60);
        std::optional<ProgrammeSchedule::Sleep> slept;
        if (capturing) {
            schedule.captureStarted(first, before);
            slept = schedule.recordingTick(post, kMargins, next, after).slept;
        } else {
            QVERIFY(!schedule.waitingTick(post, kMargins, first, before).slept);
            slept = schedule.waitingTick(post, kMargins, next, after).slept;
        }
        QVERIFY(slept);
        QVERIFY2(PauseText(*slept, "a", "b").contains(said),
                 qPrintable(PauseText(*slept, "a", "b")));
    }
};

QTEST_GUILESS_MAIN(TestProgrammeSchedule)
#include "tst_programmeschedule.moc"
