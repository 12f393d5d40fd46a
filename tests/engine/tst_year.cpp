// A year of unattended daily cycles through the real engine: the clock is
// injected and moved tick by tick, the converter is a real process, the
// upload goes to a real FTP server on 127.0.0.1. Failures are injected on a
// few days; none of them may cost anything on the days after it.
#include "ChangeAccount.h"
#include "EngineFixture.h"
#include "RecordsOnDisk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

namespace {

enum class Fault { None, NoConverter, BadUploadDir, NoInput };

const QString kName = QStringLiteral("Daybreak");
const QString kMissingDir = QStringLiteral("/no-such-folder");

QDateTime Local(QDate day, int h, int m, int s = 0, int ms = 0) {
    return QDateTime(day, QTime(h, m, s, ms));
}

// For wall-clock times that occur twice on the night summer time ends.
QDateTime FromUtc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toLocalTime();
}

QString Mp3NameFor(QDate day) {
    return day.toString(u"yyMMdd") + QStringLiteral("-0600-") + kName + QStringLiteral(".mp3");
}

int OpenFdCount() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

qint64 RssKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

class TestYear : public QObject {
    Q_OBJECT

    std::unique_ptr<EngineFixture> f_;
    QDateTime t_; // the time of the latest tick
    int startsToday_ = 0;

    CycleEngine& w() { return *f_->engine; }

    // Calls `changed` with each new text of the report's Record column.
    void OnRecordColumn(std::function<void(const QString&)> changed) {
        auto shown = std::make_shared<QString>(w().report().record);
        QObject::connect(&w(), &CycleEngine::reportChanged, &w(), [this, shown, changed] {
            if (w().report().record != *shown)
                changed(*shown = w().report().record);
        });
    }

    // One tick of the engine at `at`, as the timer would deliver it. A retry
    // of a pending upload that the tick started is let run to its end.
    void tick(const QDateTime& at) {
        t_ = at;
        f_->clock->set(at);
        w().tick();
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return !w().isBusyInBackground() && !w().hasOpenBackgroundConnection() &&
                                !w().isFinishingARecording();
                     },
                     10000),
                 qPrintable(at.toString(Qt::ISODateWithMs)));
    }

    // Ticks while nothing is due: every 5 minutes while uploads are pending
    // (their waits are 5 min, 15 min, an hour), else hourly; then at `until`.
    void idleUntil(const QDateTime& until, const std::function<void()>& beforeTick = {}) {
        for (;;) {
            const QDateTime next = t_.addSecs(PendingOnDisk().isEmpty() ? 3600 : 300);
            const QDateTime at = next < until ? next : until;
            if (beforeTick)
                beforeTick();
            tick(at);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(w().state(), Waiting);
            if (at == until)
                return;
        }
    }

    // 100 ms ticks from `from` until the state leaves `state`; the time of
    // the tick that left it.
    QDateTime stepOut(const QDateTime& from, TAppState state, qint64 boundMs) {
        for (QDateTime at = from; at <= from.addMSecs(boundMs); at = at.addMSecs(100)) {
            tick(at);
            if (w().state() != state)
                return at;
        }
        return {};
    }

    // Lets the stages after the recording run: a tick whenever the engine's
    // timer runs (it stands still while an FTP operation is under way), with
    // the clock moving 100 ms per tick, until the cycle waits again.
    bool driveToWaiting() {
        QElapsedTimer real;
        real.start();
        while (w().state() != Waiting && real.elapsed() < 30000) {
            if (w().isTicking()) {
                t_ = t_.addMSecs(100);
                f_->clock->set(t_);
                w().tick();
            }
            QTest::qWait(1);
        }
        return w().state() == Waiting;
    }

    // A monitoring engine in a program directory of its own, with the
    // converter's stand-in, the test FTP server and a one-minute programme.
    void makeWindow(const char* now, const char* startTime) {
        // A row that failed left its engine: it goes first, so that its end
        // does not take the program directory from the new one.
        f_.reset();
        f_ =
            std::make_unique<EngineFixture>(now, quint16(qEnvironmentVariableIntValue("FTP_PORT")));
        // Stands in for the converter: a real process that makes the "MP3" as
        // a copy of the recording (it is called as: -i wav mp3). Like FFmpeg
        // with nobody to answer its question, it keeps an existing output.
        const QString converter = f_->dir.filePath(QStringLiteral("ffmpeg.exe"));
        {
            QFile script(converter);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\n[ -e \"$3\" ] && exit 1\nexec cp \"$2\" \"$3\"\n");
        }
        QVERIFY(QFile::setPermissions(converter,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ChangeAccount(w(), 1, [&](TFtpSession& a) {
            a.Name = kName;
            a.Server = QStringLiteral("127.0.0.1");
            a.UserName = qEnvironmentVariable("FTP_USER");
            a.Password = qEnvironmentVariable("FTP_PASSWORD");
            a.UploadPath = QStringLiteral("/");
        });
        f_->setPost("20261215", startTime, "0", "01");
    }

private slots:
    void initTestCase() {
        // The run must cross both changes of summer time.
        QCOMPARE(Local({2027, 1, 15}, 12, 0).offsetFromUtc(), 3600);
        QCOMPARE(Local({2027, 7, 15}, 12, 0).offsetFromUtc(), 7200);
        QVERIFY(!qEnvironmentVariableIsEmpty("FTP_PORT"));
        QVERIFY(QFileInfo(qEnvironmentVariable("FTP_ROOT")).isDir());
    }

    void yearOfDailyCycles() {
        QElapsedTimer real;
        real.start();
        const QString ftpRoot = qEnvironmentVariable("FTP_ROOT");
        makeWindow("2026-12-31 22:00:00.000", "0600"); // 05:59:50 .. 06:01:10 every day
        if (QTest::currentTestFailed())
            return;
        const QString dir = f_->dir.path() + u'/';
        const QString converter = dir + QStringLiteral("ffmpeg.exe");
        OnRecordColumn([this](const QString& text) {
            if (text == u"yet") // set by every start of a recording
                ++startsToday_;
        });
        w().StartMonitoring();
        t_ = f_->clock->now();

        const QDate first(2027, 1, 1);
        const QDate springForward(2027, 3, 28), fallBack(2027, 10, 31);
        struct Injected {
            Fault fault;
            QDateTime pathBackAt; // for a refused upload folder
        };
        const QMap<QDate, Injected> faults{
            {{2027, 1, 20}, {Fault::BadUploadDir, Local({2027, 1, 20}, 12, 0)}},
            {{2027, 2, 10}, {Fault::NoConverter, {}}},
            {springForward, {Fault::BadUploadDir, Local(springForward, 12, 0)}},
            {{2027, 5, 5}, {Fault::NoInput, {}}},
            {{2027, 4, 14}, {Fault::NoConverter, {}}},
            {{2027, 6, 15}, {Fault::NoConverter, {}}},
            {{2027, 8, 18}, {Fault::NoConverter, {}}},
            {{2027, 9, 9}, {Fault::NoInput, {}}},
            // Refused through the night in which summer time ends.
            {{2027, 10, 30}, {Fault::BadUploadDir, Local(fallBack, 5, 0)}},
            {{2027, 11, 20}, {Fault::NoConverter, {}}},
            // The last day: delivered after the run, by the retries alone.
            {{2027, 12, 31}, {Fault::BadUploadDir, Local({2028, 1, 1}, 3, 0)}},
        };
        QDateTime pathBackAt;
        auto restorePath = [&] {
            if (pathBackAt.isValid() && t_ >= pathBackAt) {
                ChangeAccount(w(), 1, [](TFtpSession& a) { a.UploadPath = QStringLiteral("/"); });
                pathBackAt = {};
            }
        };

        QStringList made; // every MP3 the year produced
        int fdsAfterMonth = 0;
        qint64 rssAfterMonth = 0;
        int expectedErrors = 0;
        QStringList problems;

        for (QDate day = first; day.year() == 2027; day = day.addDays(1)) {
            const Injected injected = faults.value(day, {Fault::None, {}});
            const int errorsBefore = int(f_->boxes->errors.size());
            const int messagesBefore = int(f_->boxes->messages.size());
            startsToday_ = 0;
            const QString why = day.toString(Qt::ISODate);

            // Midnight: the clock shows the date alone, the next start is today's.
            idleUntil(Local(day.addDays(-1), 23, 59, 59, 900), restorePath);
            tick(Local(day, 0, 0));
            QVERIFY(!QTest::currentTestFailed());
            QCOMPARE(f_->clockLine,
                     QStringLiteral("Clock: ") + QLocale().toString(day, QLocale::ShortFormat));
            const QString startLine = QStringLiteral("Start: ") +
                                      DefaultDateTimeText(DateTimeFromLocal(Local(day, 5, 59, 50)));
            QCOMPARE(f_->nextAction, startLine);

            // The changes of summer time, to the tenth of a second.
            if (day == springForward) {
                idleUntil(Local(day, 1, 59, 59, 900), restorePath);
                tick(Local(day, 3, 0));
                QCOMPARE(w().state(), Waiting);
                QCOMPARE(f_->nextAction, startLine);
            } else if (day == fallBack) {
                idleUntil(FromUtc("2027-10-31T00:59:59.900Z"), restorePath); // 02:59:59.9 CEST
                tick(FromUtc("2027-10-31T01:00:00.000Z"));                   // 02:00:00.0 CET
                QCOMPARE(t_.time(), QTime(2, 0));
                QCOMPARE(w().state(), Waiting);
                QCOMPARE(f_->nextAction, startLine);
                idleUntil(FromUtc("2027-10-31T01:59:59.900Z"), restorePath);
                tick(Local(day, 3, 0));
                QCOMPARE(w().state(), Waiting);
            }

            // The day's failure, set up before the recording.
            idleUntil(Local(day, 5, 55), restorePath);
            QVERIFY(!QTest::currentTestFailed());
            switch (injected.fault) {
            case Fault::NoConverter:
                QVERIFY(QFile::rename(converter, converter + QStringLiteral(".away")));
                break;
            case Fault::BadUploadDir:
                ChangeAccount(w(), 1, [&](TFtpSession& a) { a.UploadPath = kMissingDir; });
                pathBackAt = injected.pathBackAt;
                break;
            case Fault::NoInput:
                f_->sound->setInputAvailable(false);
                break;
            case Fault::None:
                break;
            }
            expectedErrors += injected.fault == Fault::None ? 0 : 1;
            idleUntil(Local(day, 5, 58), restorePath);
            QVERIFY(!QTest::currentTestFailed());

            // The start: strictly after 05:59:50, on the first tick after it.
            QCOMPARE(stepOut(Local(day, 5, 59, 49), Waiting, 3000), Local(day, 5, 59, 50, 100));
            QCOMPARE(w().state(), Recording);
            tick(Local(day, 6, 0, 30));
            QCOMPARE(f_->nextAction,
                     QStringLiteral("End: ") +
                         DefaultDateTimeText(DateTimeFromLocal(Local(day, 6, 1, 10))));
            // The end: strictly after 06:01:10.
            QCOMPARE(stepOut(Local(day, 6, 1, 9), Recording, 3000), Local(day, 6, 1, 10, 100));
            QVERIFY2(driveToWaiting(), qPrintable(why + u' ' + AppStateText(w().state())));
            QVERIFY(w().isTicking());

            // What the day left behind.
            const QString mp3 = Mp3NameFor(day);
            QCOMPARE(startsToday_, 1);
            QCOMPARE(w().report().date, day.toString(u"yyyyMMdd"));
            QCOMPARE(w().report().mp3Name, mp3);
            // One box per failure and none on the other days; collected so
            // that one wrong day does not hide the rest of the year.
            const int newErrors = int(f_->boxes->errors.size()) - errorsBefore;
            if (newErrors != (injected.fault == Fault::None ? 0 : 1))
                problems << why + QStringLiteral(": ") +
                                f_->boxes->errors.mid(errorsBefore).join(QStringLiteral(" | "));
            switch (injected.fault) {
            case Fault::None:
                QCOMPARE(w().report().record, QStringLiteral("done"));
                QCOMPARE(w().report().upload, QStringLiteral("done"));
                QVERIFY2(QFile::exists(ftpRoot + u'/' + mp3), qPrintable(why));
                QTRY_VERIFY(!IsPendingOnDisk(mp3));
                QVERIFY(!QFile::exists(dir + QStringLiteral("_record.wav")));
                break;
            case Fault::NoConverter: {
                QVERIFY2(f_->boxes->errors.last().contains(u"could not be started"),
                         qPrintable(f_->boxes->errors.last()));
                QCOMPARE(w().report().upload, QStringLiteral("failed"));
                QString kept = mp3;
                kept.replace(QStringLiteral(".mp3"), QStringLiteral(".wav"));
                QVERIFY(QFile::exists(dir + kept));
                QVERIFY(!QFile::exists(dir + mp3));
                QCOMPARE(f_->boxes->messages.size(), messagesBefore + 1); // where it is kept
                QVERIFY(QFile::rename(converter + QStringLiteral(".away"), converter));
                break;
            }
            case Fault::BadUploadDir:
                QCOMPARE(w().report().upload, QStringLiteral("failed"));
                QTRY_VERIFY(IsPendingOnDisk(mp3));
                QVERIFY(!QFile::exists(ftpRoot + u'/' + mp3));
                break;
            case Fault::NoInput:
                QCOMPARE(w().report().record, QStringLiteral("failed"));
                QVERIFY(!QFile::exists(dir + mp3));
                f_->sound->setInputAvailable(true);
                break;
            }
            if (QFile::exists(dir + mp3))
                made << mp3;

            if (day == first.addDays(29)) {
                fdsAfterMonth = OpenFdCount();
                rssAfterMonth = RssKb();
            }
        }

        // Hours of ticks after the run, so that the retries can finish.
        idleUntil(Local({2028, 1, 1}, 5, 0), restorePath);
        QVERIFY(!QTest::currentTestFailed());
        const int fdsAtEnd = OpenFdCount();
        const qint64 rssAtEnd = RssKb();

        qInfo("open descriptors: %d after day 30, %d after day 365", fdsAfterMonth, fdsAtEnd);
        qInfo("VmRSS: %lld kB after day 30, %lld kB after day 365", rssAfterMonth, rssAtEnd);
        qInfo("a simulated year took %.1f s of real time", real.elapsed() / 1000.0);

        QTRY_VERIFY2(PendingOnDisk().isEmpty(),
                     qPrintable(PendingOnDisk().value(0).mp3Name + QStringLiteral(": ") +
                                PendingOnDisk().value(0).lastError));
        QCOMPARE(made.size(), 365 - 5 - 2); // no MP3 without a converter or an input
        for (const QString& mp3 : made)
            QVERIFY2(QFileInfo(ftpRoot + u'/' + mp3).size() == QFileInfo(dir + mp3).size(),
                     qPrintable(mp3));
        QCOMPARE(expectedErrors, int(faults.size()));
        if (fdsAtEnd > fdsAfterMonth + 3)
            problems << QStringLiteral("open descriptors grew from %1 to %2")
                            .arg(fdsAfterMonth)
                            .arg(fdsAtEnd);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        QCOMPARE(int(f_->boxes->errors.size()), expectedErrors);
        QVERIFY2(rssAtEnd - rssAfterMonth < 20 * 1024, "memory grows");
        f_.reset();
    }

    // A programme inside the hour that the clock skips or repeats. The
    // schedule is wall-clock time with a minute of grace, which decides what
    // happens; each row says what, in UTC.
    void nightOfTheClockChange_data() {
        QTest::addColumn<QString>("startTime");
        QTest::addColumn<QString>("from"); // local wall time
        QTest::addColumn<QStringList>("starts");
        QTest::addColumn<QStringList>("stops");
        QTest::addColumn<int>("errors");
        // 02:29:50 does not exist on the 28th. The recording starts at 03:00,
        // the first tick after the jump, and runs for the programme's length,
        // since its end was skipped too.
        QTest::newRow("spring, start in the skipped hour")
            << "0230"
            << "2027-03-26 23:00:00.000"
            << QStringList{"2027-03-27T01:29:51Z", "2027-03-28T01:00:00Z", "2027-03-29T00:29:51Z"}
            << QStringList{"2027-03-27T01:31:11Z", "2027-03-28T01:01:21Z", "2027-03-29T00:31:11Z"}
            << 0;
        // The end 02:00:10 does not exist on the 28th. The recording stops at
        // 03:00, the first tick past the end it began with, and the 29th
        // records its own programme.
        QTest::newRow("spring, recording across the skipped hour")
            << "0159"
            << "2027-03-26 23:00:00.000"
            << QStringList{"2027-03-27T00:58:51Z", "2027-03-28T00:58:51Z", "2027-03-28T23:58:51Z"}
            << QStringList{"2027-03-27T01:00:11Z", "2027-03-28T01:00:00Z", "2027-03-29T00:00:11Z"}
            << 0;
        // 02:29:50 comes twice on the 31st; the programme is recorded once,
        // the first time round.
        QTest::newRow("autumn, start in the repeated hour")
            << "0230"
            << "2027-10-29 23:00:00.000"
            << QStringList{"2027-10-30T00:29:51Z", "2027-10-31T00:29:51Z", "2027-11-01T01:29:51Z"}
            << QStringList{"2027-10-30T00:31:11Z", "2027-10-31T00:31:11Z", "2027-11-01T01:31:11Z"}
            << 0;
        // The clock goes back before the end 03:00:10 is reached: the
        // recording runs until it comes round again, an hour longer.
        QTest::newRow("autumn, recording across the repeated hour")
            << "0259"
            << "2027-10-29 23:00:00.000"
            << QStringList{"2027-10-30T00:58:51Z", "2027-10-31T00:58:51Z", "2027-11-01T01:58:51Z"}
            << QStringList{"2027-10-30T01:00:11Z", "2027-10-31T02:00:11Z", "2027-11-01T02:00:11Z"}
            << 0;
    }
    void nightOfTheClockChange() {
        QFETCH(QString, startTime);
        QFETCH(QString, from);
        QFETCH(QStringList, starts);
        QFETCH(QStringList, stops);
        QFETCH(int, errors);
        makeWindow(qPrintable(from), qPrintable(startTime));
        if (QTest::currentTestFailed())
            return;
        QStringList started, stopped;
        OnRecordColumn([&](const QString& text) {
            const QString at = f_->clock->now().toUTC().toString(Qt::ISODate);
            (text == u"yet" ? started : stopped) << at;
        });
        const int errorsBefore = int(f_->boxes->errors.size());
        w().StartMonitoring();
        t_ = f_->clock->now();
        // Every whole second through the nights (23:30 to 03:00 UTC), every
        // five minutes by day, through the second night.
        const QDateTime end = t_.addDays(2).addSecs(5 * 3600);
        while (t_ < end) {
            const QTime utc = t_.toUTC().time();
            const bool night = utc >= QTime(23, 30) || utc < QTime(3, 0);
            tick(t_.addMSecs(-t_.time().msec()).addSecs(night ? 1 : 300));
            if (w().state() != Waiting && w().state() != Recording)
                QVERIFY2(driveToWaiting(), qPrintable(AppStateText(w().state())));
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(started.join(' '), starts.join(' '));
        QCOMPARE(stopped.join(' '), stops.join(' '));
        QVERIFY2(int(f_->boxes->errors.size()) - errorsBefore == errors,
                 qPrintable(f_->boxes->errors.join(u'\n')));
        QTRY_VERIFY(PendingOnDisk().isEmpty());
        QVERIFY(w().isTicking());
        f_.reset();
    }
};

QTEST_MAIN(TestYear)
#include "tst_year.moc"
