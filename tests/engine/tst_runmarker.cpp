// The "_monitoring" file: there while monitoring, found by the next start
// after a run that ended without the user's say, with the time that run was
// last seen alive, from which the next start tells the user what passed.
#include "Failure.h"
#include "ProgramDir.h"
#include "ReadOnlyFolder.h"
#include "RunMarker.h"
#include "TestTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <ctime>
#include <memory>

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// A moment given in UTC, as the local clock shows it.
QDateTime Utc(const char* text) {
    QDateTime t = At(text);
    t.setTimeZone(QTimeZone::utc());
    return t.toLocalTime();
}

// Runs the rest of a test in another zone, as after a move or a trip.
class Zone {
public:
    explicit Zone(const char* zone)
        : before_(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~Zone() {
        qputenv("TZ", before_);
        tzset();
    }

private:
    QByteArray before_;
};

} // namespace

class TestRunMarker : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    QString marker_;

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        UseExecutablePath(dir_->filePath("tavrel"));
        marker_ = dir_->filePath("_monitoring");
    }
    void cleanup() {
        UseExecutablePath({});
        dir_.reset();
    }

    void aFreshFolderHasNone() {
        RunMarker marker;
        QVERIFY(!marker.wasLeftByTheLastRun());
        QVERIFY(!marker.lastAlive().isValid());
        marker.remove(); // nothing to remove is no failure
        QVERIFY(!QFileInfo::exists(marker_));
    }

    // The file is written at most once a minute of the wall clock's face (in
    // whole seconds), and at once when that face goes back (a clock set back,
    // summer time's end), so that it never holds a time later than the run's.
    void beatsAtMostOnceAMinute_data() {
        QTest::addColumn<QDateTime>("first");
        QTest::addColumn<QDateTime>("second");
        QTest::addColumn<bool>("written"); // the second beat reached the file
        const QDateTime t = At("2007-12-23 09:31:00.250");
        QTest::newRow("half a minute later") << t << t.addSecs(30) << false;
        QTest::newRow("59 s later") << t << t.addSecs(59) << false;
        QTest::newRow("a minute later") << t << t.addSecs(60) << true;
        QTest::newRow("a day later") << t << t.addDays(1) << true;
        QTest::newRow("the clock set back a second") << t << t.addSecs(-1) << true;
        // 40 s apart; the face goes an hour back, or an hour on.
        QTest::newRow("summer time ends")
            << Utc("2027-10-31 00:59:30.000") << Utc("2027-10-31 01:00:10.000") << true;
        QTest::newRow("summer time begins")
            << Utc("2027-03-28 00:59:30.000") << Utc("2027-03-28 01:00:10.000") << true;
    }
    void beatsAtMostOnceAMinute() {
        QFETCH(QDateTime, first);
        QFETCH(QDateTime, second);
        QFETCH(bool, written);
        RunMarker marker;
        marker.beat(ReadingOf(first));
        QVERIFY(QFileInfo(marker_).isFile());
        QCOMPARE(RunMarker().lastAlive(), first);
        marker.beat(ReadingOf(second));
        // The next run reads it.
        const RunMarker next;
        QVERIFY(next.wasLeftByTheLastRun());
        QCOMPARE(next.lastAlive(), written ? second : first);
        // The user stops monitoring: gone, and the next monitoring beats at once.
        marker.remove();
        QVERIFY(!RunMarker().wasLeftByTheLastRun());
        marker.beat(ReadingOf(first.addSecs(1)));
        QCOMPARE(RunMarker().lastAlive(), first.addSecs(1));
    }

    // What a run that ended without the user's say left behind: its last
    // beat, or less when the end came in the middle of a write.
    void aMarkerLeftByACrash_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QDateTime>("lastAlive"); // invalid: it says nothing
        const QDateTime t = At("2007-12-23 09:31:00.250");
        QTest::newRow("its last beat") << QByteArray("2007-12-23T09:31:00.250") << t;
        QTest::newRow("with the zone's offset") << QByteArray("2007-12-23T09:31:00.250+01:00") << t;
        QTest::newRow("in UTC") << QByteArray("2007-12-23T08:31:00.250Z") << t;
        QTest::newRow("emptied by a power cut") << QByteArray() << QDateTime();
        QTest::newRow("cut short") << QByteArray("2007-12-23T09:3") << QDateTime();
        QTest::newRow("no time") << QByteArray("monitoring\n") << QDateTime();
        QTest::newRow("a time and more, longer than a beat")
            << QByteArray("2007-12-23T09:31:00.250 and a line that goes on and on") << QDateTime();
    }
    void aMarkerLeftByACrash() {
        QFETCH(QByteArray, content);
        QFETCH(QDateTime, lastAlive);
        QVERIFY(WriteAll(marker_, content));
        RunMarker marker;
        QVERIFY(marker.wasLeftByTheLastRun());
        QCOMPARE(marker.lastAlive(), lastAlive);
        // The new run's first beat replaces all of it.
        const QDateTime now = At("2007-12-24 06:00:00.000");
        marker.beat(ReadingOf(now));
        QCOMPARE(RunMarker().lastAlive(), now);
    }

    // The time is the moment the run was last alive, also when it is read in
    // another zone than it was written in (a move, a trip, a zone set right
    // after the fact) or in the hour that the clocks go back repeats: a time
    // read an hour late would keep a programme that passed meanwhile from
    // being reported missed.
    void itsMomentSurvivesAZoneChange_data() {
        QTest::addColumn<QDateTime>("beat"); // in Berlin
        QTest::addColumn<QByteArray>("readIn");
        QTest::addColumn<QString>("shown"); // the time as the next start shows it
        QTest::newRow("moved west")
            << At("2027-01-08 10:00:00.000") << QByteArray("Europe/London") << "2027-01-08 09:00";
        QTest::newRow("moved east")
            << At("2027-01-08 10:00:00.000") << QByteArray("Asia/Tokyo") << "2027-01-08 18:00";
        QTest::newRow("the repeated hour, the first time round")
            << Utc("2027-10-31 00:30:00.000") << QByteArray("Europe/Berlin") << "2027-10-31 02:30";
        QTest::newRow("the repeated hour, the second time round")
            << Utc("2027-10-31 01:30:00.000") << QByteArray("Europe/Berlin") << "2027-10-31 02:30";
    }
    void itsMomentSurvivesAZoneChange() {
        QFETCH(QDateTime, beat);
        QFETCH(QByteArray, readIn);
        QFETCH(QString, shown);
        const qint64 moment = beat.toMSecsSinceEpoch();
        RunMarker().beat(ReadingOf(beat));
        const Zone zone(readIn.constData());
        const QDateTime read = RunMarker().lastAlive();
        QCOMPARE(read.toMSecsSinceEpoch(), moment);
        QCOMPARE(read.toString("yyyy-MM-dd HH:mm"), shown);
    }

    // A link in the marker's place (a synced folder, a careless script) is
    // moved aside, never written through nor removed through.
    void aLinkInItsPlace() {
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath("notes.txt");
        QVERIFY(WriteAll(target, "the user's own words"));
        QVERIFY(QFile::link(target, marker_));
        RunMarker marker;
        const QDateTime now = At("2007-12-23 09:31:00.250");
        marker.beat(ReadingOf(now));
        QCOMPARE(ReadAll(target), QByteArray("the user's own words"));
        QVERIFY(!QFileInfo(marker_).isSymLink());
        QCOMPARE(RunMarker().lastAlive(), now);
        QCOMPARE(QFileInfo(marker_ + ".link").symLinkTarget(), target);

        QVERIFY(QFile::remove(marker_));
        QVERIFY(QFile::link(target, marker_));
        marker.remove();
        QVERIFY(!QFileInfo::exists(marker_) && !QFileInfo(marker_).isSymLink());
        QCOMPARE(ReadAll(target), QByteArray("the user's own words"));
    }

    // A marker that cannot go: the next start would take this run for one
    // that crashed and monitor again, so the user is told what to remove.
    // Beats into a folder that takes no file fail quietly: the recording
    // says so itself.
    void aMarkerThatCannotGo_data() {
        QTest::addColumn<bool>("readOnly"); // else a folder in its place
        QTest::newRow("a read-only folder") << true;
        QTest::newRow("a folder in its place") << false;
    }
    void aMarkerThatCannotGo() {
        QFETCH(bool, readOnly);
        const QDateTime crashed = At("2007-12-23 09:31:00.250");
        std::unique_ptr<ReadOnlyFolder> locked;
        if (readOnly) {
            RunMarker().beat(ReadingOf(crashed));
            locked = std::make_unique<ReadOnlyFolder>(dir_->path());
            if (!locked->ok())
                QSKIP("this system allows no read-only folder here");
        } else {
            QVERIFY(QDir().mkdir(marker_));
        }
        RunMarker marker;
        QVERIFY(marker.wasLeftByTheLastRun());
        QCOMPARE(marker.lastAlive(), readOnly ? crashed : QDateTime());
        marker.beat(ReadingOf(crashed.addSecs(3600)));
        QCOMPARE(marker.lastAlive(), readOnly ? crashed : QDateTime());
        try {
            marker.remove();
            QFAIL("the marker could not go, and nobody was told");
        } catch (const Failure& failure) {
            QVERIFY2(failure.text().contains(QDir::toNativeSeparators(marker_)) &&
                         failure.text().contains(u"remove the file by hand"),
                     qPrintable(failure.text()));
        }
        QVERIFY(RunMarker().wasLeftByTheLastRun());
        locked.reset();
        if (!readOnly)
            QVERIFY(QDir().rmdir(marker_));
        marker.remove(); // writable again: the old marker goes
        QVERIFY(!RunMarker().wasLeftByTheLastRun());
    }
};

QTEST_GUILESS_MAIN(TestRunMarker)
#include "tst_runmarker.moc"
