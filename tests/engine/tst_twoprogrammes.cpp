// Two programmes in one post, driven with the injected clock through whole
// days: each is recorded in full from its own input, converted and uploaded
// with its own profile to its own FTP server, whether they lie apart, overlap, start
// together, cross midnight or meet the nights the clocks change. The
// converter is a real process standing in for FFmpeg; the servers are real.
#include "ChangeAccount.h"
#include "EngineFixture.h"
#include "FtpTestSupport.h"
#include "RecordsOnDisk.h"
#include "Worker.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

struct Slot {
    const char* from; // HHMM
    const char* hours;
    const char* minutes;
};

QStringList Mp3Files(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name);
}

} // namespace

class TestTwoProgrammes : public QObject {
    Q_OBJECT

    std::unique_ptr<EngineFixture> f_;
    CycleEngine& w() { return *f_->engine; }

    // The engine in a folder of its own, the converter's stand-in beside it
    // (a real process that copies the recording), programme 1 uploading to
    // `one` and programme 2 to `two`.
    void makeEngine(const QDateTime& now, FtpTestServer& one, FtpTestServer& two) {
        f_.reset(); // a row that failed left its engine; its folder must go first
        f_ = std::make_unique<EngineFixture>("2007-12-23 08:00:00.000", one.port());
        f_->clock->set(now);
        const QString converter = f_->dir.filePath(QStringLiteral("ffmpeg.exe"));
        {
            QFile script(converter);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\n[ -e \"$3\" ] && exit 1\nexec cp \"$2\" \"$3\"\n");
        }
        QVERIFY(QFile::setPermissions(converter,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        for (int n : {1, 2}) {
            TFtpSession s = w().account(n);
            s.Name = n == 1 ? QStringLiteral("Morning") : QStringLiteral("Evening");
            s.Server = n == 1 ? QStringLiteral("127.0.0.1")
                              : QStringLiteral("127.0.0.1:%1").arg(two.port());
            s.UserName = FtpTestServer::user;
            s.Password = FtpTestServer::password;
            s.UploadPath = QStringLiteral("/");
            w().setAccount(n, s);
        }
    }

    // One tick at `at`, then the stages' operations (a store, a login) are
    // let run to their end, as they would between real ticks.
    void tick(const QDateTime& at) {
        f_->clock->set(at);
        if (w().isTicking())
            w().tick();
        QCoreApplication::processEvents();
        QVERIFY(LetStoppedRecordingsFinish(w()));
        QVERIFY(QTest::qWaitFor([&] { return w().isTicking() && !w().isWorking(); }, 20000));
    }

    // Whether work the records keep is due by `t`.
    static bool anyDue(const QDateTime& t) {
        const QList<RecordingRecord> pending = PendingOnDisk();
        return std::any_of(pending.begin(), pending.end(), [&](const RecordingRecord& r) {
            return r.nextTry.isValid() && r.nextTry <= t;
        });
    }

    // Ticks every second from `from` to `until`, then lets the stages and the
    // background finish on a clock that moves a second a tick.
    void run(QDateTime from, const QDateTime& until) {
        for (QDateTime t = from; t < until; t = t.addSecs(1)) {
            tick(t);
            if (QTest::currentTestFailed())
                return;
        }
        QDateTime t = until;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         tick(t = t.addSecs(1));
                         return (w().state() == Waiting || w().state() == Idle) &&
                                !w().isBusyInBackground() && !anyDue(t);
                     },
                     60000),
                 qPrintable(AppStateText(w().state())));
    }

private slots:
    void initTestCase() { QVERIFY(!qEnvironmentVariableIsEmpty("FTP_SERVER_SCRIPT")); }

    void eachProgrammeOnItsOwnServer_data() {
        QTest::addColumn<QString>("startDate");
        QTest::addColumn<QString>("from");  // the clock's start, local time
        QTest::addColumn<int>("hours");     // how long the clock runs
        QTest::addColumn<QStringList>("one"); // programme 1: From, Len h, Len m
        QTest::addColumn<QStringList>("two"); // programme 2, or empty: row 2 not ticked
        QTest::addColumn<bool>("twoRefused"); // programme 2's server refuses its folder
        QTest::newRow("apart") << "20270110" << "2027-01-10 05:55:00" << 13
                               << QStringList{"0600", "0", "01"} << QStringList{"1800", "0", "01"}
                               << false;
        QTest::newRow("overlapping") << "20270110" << "2027-01-10 05:55:00" << 1
                                     << QStringList{"0600", "0", "02"}
                                     << QStringList{"0601", "0", "02"} << false;
        QTest::newRow("same window") << "20270110" << "2027-01-10 05:55:00" << 1
                                     << QStringList{"0600", "0", "01"}
                                     << QStringList{"0600", "0", "01"} << false;
        QTest::newRow("one across midnight") << "20270110" << "2027-01-10 23:50:00" << 1
                                             << QStringList{"2359", "0", "02"}
                                             << QStringList{"0000", "0", "01"} << false;
        // Europe/Berlin: 02:00 to 03:00 is skipped on 2027-03-28 and comes
        // twice on 2027-10-31.
        QTest::newRow("clocks go forward") << "20270327" << "2027-03-28 01:50:00" << 2
                                           << QStringList{"0230", "0", "01"}
                                           << QStringList{"0159", "0", "02"} << false;
        QTest::newRow("clocks go back") << "20270327" << "2027-10-31 01:50:00" << 3
                                        << QStringList{"0230", "0", "01"}
                                        << QStringList{"0259", "0", "02"} << false;
        QTest::newRow("row 2 not ticked") << "20270110" << "2027-01-10 05:55:00" << 1
                                          << QStringList{"0600", "0", "01"} << QStringList{}
                                          << false;
        QTest::newRow("one upload refused") << "20270110" << "2027-01-10 05:55:00" << 1
                                            << QStringList{"0600", "0", "01"}
                                            << QStringList{"0600", "0", "02"} << true;
    }
    void eachProgrammeOnItsOwnServer() {
        QFETCH(QString, startDate);
        QFETCH(QString, from);
        QFETCH(int, hours);
        QFETCH(QStringList, one);
        QFETCH(QStringList, two);
        QFETCH(bool, twoRefused);
        FtpTestServer serverOne, serverTwo;
        QVERIFY(serverOne.port() && serverTwo.port());
        const QDateTime start = QDateTime::fromString(from, Qt::ISODate);
        makeEngine(start, serverOne, serverTwo);
        if (QTest::currentTestFailed())
            return;
        w().setPost({startDate, one[0], one[1], one[2]}, 1);
        if (!two.isEmpty()) {
            w().setPost({startDate, two[0], two[1], two[2]}, 2);
            w().setProgrammeActive(2, true);
            w().setInput(2, QStringLiteral("tuner-2")); // programme 1 keeps the default
        } else {
            // Filled in but not ticked: it records nothing.
            w().setPost({startDate, one[0], one[1], one[2]}, 2);
        }
        if (twoRefused)
            ChangeAccount(w(), 2,
                          [&](TFtpSession& a) { a.UploadPath = QStringLiteral("/nowhere/"); });
        QStringList states;
        QObject::connect(&w(), &CycleEngine::stateChanged,
                         [&](TAppState state) { states << AppStateText(state); });
        w().StartMonitoring();
        run(start, start.addSecs(hours * 3600));
        if (QTest::currentTestFailed())
            return;
        // A recording that waited for the stages goes on to them as soon as
        // they are free: the state line never says Waiting meanwhile.
        QVERIFY2(!states.join(u'|').contains(AppStateText(Waiting) + u'|' + AppStateText(RecordDone)),
                 qPrintable(states.join(u'|')));

        // Programme 1: one MP3, on its own server only.
        const QStringList onOne = Mp3Files(serverOne.root());
        QCOMPARE(onOne.size(), 1);
        QVERIFY2(onOne[0].endsWith(QStringLiteral("-Morning.mp3")), qPrintable(onOne[0]));
        // Programme 2: one MP3 on its own server; refused, it waits with the
        // failure said once; not ticked, nothing at all.
        const QStringList onTwo = Mp3Files(serverTwo.root());
        const int records = int(w().historySize());
        if (two.isEmpty()) {
            QCOMPARE(onTwo, QStringList());
            QCOMPARE(records, 1);
            QVERIFY2(f_->boxes->errors.isEmpty(), qPrintable(f_->boxes->errors.join(" | ")));
        } else if (twoRefused) {
            QCOMPARE(onTwo, QStringList());
            QCOMPARE(f_->boxes->errors.size(), 1);
            QTRY_COMPARE(PendingOnDisk().size(), 1);
            const QList<RecordingRecord> pending = PendingOnDisk();
            QVERIFY2(pending[0].mp3Name.endsWith(QStringLiteral("-Evening.mp3")),
                     qPrintable(pending[0].mp3Name));
        } else {
            QCOMPARE(onTwo.size(), 1);
            QVERIFY2(onTwo[0].endsWith(QStringLiteral("-Evening.mp3")), qPrintable(onTwo[0]));
            QCOMPARE(records, 2);
            QVERIFY2(f_->boxes->errors.isEmpty(), qPrintable(f_->boxes->errors.join(" | ")));
            QTRY_VERIFY(PendingOnDisk().isEmpty());
        }
        // Each programme asked for its own input, and only for it.
        QStringList asked = f_->sound->sourcesAskedFor();
        asked.removeDuplicates();
        asked.sort();
        QCOMPARE(asked, (two.isEmpty() ? QStringList{""} : QStringList{"", "tuner-2"}));
        // Each server holds the MP3 the folder holds, byte for byte.
        for (const auto& [root, name] :
             {std::pair{serverOne.root(), onOne.value(0)}, std::pair{serverTwo.root(), onTwo.value(0)}}) {
            if (name.isEmpty())
                continue;
            QFile local(f_->dir.filePath(name)), remote(root + u'/' + name);
            QVERIFY(local.open(QIODevice::ReadOnly) && remote.open(QIODevice::ReadOnly));
            QCOMPARE(remote.readAll(), local.readAll());
        }
        // The history lists them newest first, each under its programme.
        const QList<CycleEngine::HistoryRow> history = w().history();
        QCOMPARE(history.size(), records);
        for (int i = 1; i < history.size(); ++i)
            QVERIFY(history[i - 1].id > history[i].id);
        for (const CycleEngine::HistoryRow& row : history)
            QVERIFY2(row.report.mp3Name.endsWith(row.programme == 1 ? QStringLiteral("-Morning.mp3")
                                                                    : QStringLiteral("-Evening.mp3")),
                     qPrintable(row.report.mp3Name));
        f_.reset();
    }

    // While programme 1's store hangs on a server that never answers it,
    // programme 2's start comes: it starts on time all the same.
    void aStartDuringTheOthersUpload() {
        FtpTestServer serverOne({QStringLiteral("--silent"), QStringLiteral("STOR")}), serverTwo;
        QVERIFY(serverOne.port() && serverTwo.port());
        const QDateTime start = At("2027-01-10 05:59:30.000");
        makeEngine(start, serverOne, serverTwo);
        if (QTest::currentTestFailed())
            return;
        w().setPost({"20270110", "0600", "0", "00"}, 1);
        w().setPost({"20270110", "0602", "0", "00"}, 2);
        w().setProgrammeActive(2, true);
        w().StartMonitoring();
        const QDateTime twoStarts = At("2027-01-10 06:01:51.000");
        for (QDateTime t = start; t <= twoStarts; t = t.addSecs(1)) {
            f_->clock->set(t);
            if (w().isTicking())
                w().tick();
            QCoreApplication::processEvents();
            QVERIFY(LetStoppedRecordingsFinish(w()));
            // Programme 1's recording goes on to the stages, with the clock
            // held, until its store is under way (and hangs).
            if (w().state() != Waiting && w().state() != Recording)
                QVERIFY2(QTest::qWaitFor(
                             [&] {
                                 if (w().isTicking())
                                     w().tick();
                                 return w().state() == FTPPrepared && w().isWorking();
                             },
                             10000),
                         qPrintable(AppStateText(w().state())));
        }
        QVERIFY2(w().isWorking(), qPrintable(AppStateText(w().state())));
        QCOMPARE(w().state(), Recording);
        const QList<CycleEngine::HistoryRow> history = w().history();
        QCOMPARE(history.size(), 2);
        QCOMPARE(history[0].programme, 2);
        QCOMPARE(history[0].report.record, QStringLiteral("yet"));
        QCOMPARE(history[1].report.upload, QStringLiteral("doing"));
        f_.reset();
    }

    // Monitor Stop while one recording is on the stages and the other waits
    // for them: neither is lost; both go on in the background and reach
    // their servers, and the rows say "stopped" meanwhile. Neither server
    // answers QUIT: one background upload's goodbye must not hold up or fail
    // the next.
    void stopWhileOneWaitsForTheStages() {
        FtpTestServer serverOne({"--silent", "QUIT"}), serverTwo({"--silent", "QUIT"});
        QVERIFY(serverOne.port() && serverTwo.port());
        const QDateTime start = At("2027-01-10 05:59:45.000");
        makeEngine(start, serverOne, serverTwo);
        if (QTest::currentTestFailed())
            return;
        w().setPost({"20270110", "0600", "0", "00"}, 1);
        w().setPost({"20270110", "0600", "0", "00"}, 2);
        w().setProgrammeActive(2, true);
        w().StartMonitoring();
        QDateTime t = start;
        while (w().state() != RecordDone) {
            QVERIFY2(t < start.addSecs(60), qPrintable(AppStateText(w().state())));
            f_->clock->set(t = t.addSecs(1));
            w().tick();
            QVERIFY(LetStoppedRecordingsFinish(w()));
        }
        w().StopMonitoring();
        QCOMPARE(w().state(), Idle);
        const QList<CycleEngine::HistoryRow> stopped = w().history();
        QCOMPARE(stopped.size(), 2);
        for (const CycleEngine::HistoryRow& row : stopped)
            QCOMPARE(row.report.upload, QStringLiteral("stopped"));
        run(t, t.addSecs(5));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(Mp3Files(serverOne.root()).size(), 1);
        QCOMPARE(Mp3Files(serverTwo.root()).size(), 1);
        QTRY_VERIFY(PendingOnDisk().isEmpty());
        f_.reset();
    }

    // Months of both programmes: programme 1 at 06:00 every day; programme 2
    // at 18:00, moved onto 06:01 (overlapping programme 1) every third day.
    // Every day both MP3 files reach their servers. The suite runs the first
    // quarter of 2027 (the spring clock change included), about a minute;
    // TWO_PROGRAMMES_DAYS=365 runs the whole year (about four minutes).
    void aYearOfBoth() {
        const int days = qEnvironmentVariableIsSet("TWO_PROGRAMMES_DAYS")
                             ? qEnvironmentVariableIntValue("TWO_PROGRAMMES_DAYS")
                             : 91;
        FtpTestServer serverOne, serverTwo;
        QVERIFY(serverOne.port() && serverTwo.port());
        const QDate first(2027, 1, 1);
        makeEngine(QDateTime(first, QTime(0, 0)), serverOne, serverTwo);
        if (QTest::currentTestFailed())
            return;
        w().setPost({"20270101", "0600", "0", "01"}, 1);
        w().setProgrammeActive(2, true);
        w().StartMonitoring();
        int overlapping = 0;
        const QDate last = first.addDays(days - 1);
        for (QDate day = first; day <= last; day = day.addDays(1)) {
            const bool overlap = day.dayOfYear() % 3 == 0;
            overlapping += overlap;
            w().setPost({"20270101", overlap ? "0601" : "1800", "0", "01"}, 2);
            // Hourly through the day, by the second around each programme.
            QDateTime t(day, QTime(0, 30));
            while (t.date() == day) {
                const QTime at = t.time();
                const bool near = (at >= QTime(5, 59, 40) && at < QTime(6, 2, 30)) ||
                                  (at >= QTime(17, 59, 40) && at < QTime(18, 1, 30));
                tick(t);
                if (QTest::currentTestFailed())
                    return;
                // Before the clock jumps ahead, the stages finish what they
                // do, as they would in the seconds of real ticks.
                if (!near)
                    QVERIFY2(QTest::qWaitFor(
                                 [&] {
                                     tick(t);
                                     return w().state() == Waiting && !w().isBusyInBackground();
                                 },
                                 20000),
                             qPrintable(AppStateText(w().state())));
                t = near ? t.addSecs(1)
                  : at < QTime(5, 59, 40) ? QDateTime(day, QTime(5, 59, 40))
                  : at < QTime(17, 59, 40) ? QDateTime(day, QTime(17, 59, 40))
                                      : QDateTime(day.addDays(1), QTime(0, 30));
            }
        }
        const QDateTime after(last.addDays(1), QTime(0, 30));
        run(after, after.addSecs(60));
        QVERIFY2(f_->boxes->errors.isEmpty(), qPrintable(f_->boxes->errors.join(" | ")));
        {
            QStringList missing;
            const QStringList names = Mp3Files(serverTwo.root());
            for (QDate day = first; day <= last; day = day.addDays(1))
                if (names.filter(day.toString(QStringLiteral("yyMMdd-"))).isEmpty())
                    missing << day.toString(Qt::ISODate);
            QVERIFY2(missing.isEmpty(), qPrintable(missing.join(' ') + u' ' + f_->boxes->messages.join(" | ")));
        }
        QCOMPARE(Mp3Files(serverOne.root()).size(), days);
        QCOMPARE(Mp3Files(serverTwo.root()).size(), days);
        QCOMPARE(Mp3Files(serverOne.root()).filter(QStringLiteral("-Morning.mp3")).size(), days);
        QCOMPARE(Mp3Files(serverTwo.root()).filter(QStringLiteral("-Evening.mp3")).size(), days);
        QCOMPARE(Mp3Files(serverTwo.root()).filter(QStringLiteral("-0601-")).size(), overlapping);
        QTRY_VERIFY(PendingOnDisk().isEmpty());
        f_.reset();
    }
};

QTEST_MAIN(TestTwoProgrammes)
#include "tst_twoprogrammes.moc"
