// The system clock as the tick reads it: the wall clock's face and its
// offset from UTC, with the time zone looked up once a second instead of on
// each reading. The readings are made at given instants (readAt), so no test
// waits for the wall clock; the zones are the system's zone files.
#include "Clock.h"

#include <QTest>
#include <ctime>

namespace {

// The process's zone, as a user who moves to another zone would change it.
void UseZone(const char* zone) {
    qputenv("TZ", zone);
    ::tzset();
}

qint64 Utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

QString Wall(const ClockReading& reading) {
    return QDateTime::fromMSecsSinceEpoch(reading.wallMs(), Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

class TestClock : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        if (hadZone_)
            UseZone(zone_.constData());
        else {
            qunsetenv("TZ");
            ::tzset();
        }
    }

    // Each reading is the one QDateTime gives for that instant: the first of
    // a second, and the first after a change of the clocks.
    void readsTheWallClock_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QStringList>("instants"); // UTC, read one after the other
        QTest::addColumn<QStringList>("walls");
        QTest::newRow("winter") << QByteArray("Europe/Berlin")
                                << QStringList{"2027-01-10T05:59:59.900Z",
                                               "2027-01-10T06:00:00.000Z"}
                                << QStringList{"2027-01-10 06:59:59.900",
                                               "2027-01-10 07:00:00.000"};
        // The first reading after the change says so, though the one before
        // it fell in the same minute.
        QTest::newRow("clocks go forward")
            << QByteArray("Europe/Berlin")
            << QStringList{"2027-03-28T00:59:59.950Z", "2027-03-28T01:00:00.000Z",
                           "2027-03-28T01:00:00.100Z"}
            << QStringList{"2027-03-28 01:59:59.950", "2027-03-28 03:00:00.000",
                           "2027-03-28 03:00:00.100"};
        QTest::newRow("clocks go back")
            << QByteArray("Europe/Berlin")
            << QStringList{"2027-10-31T00:59:59.999Z", "2027-10-31T01:00:00.001Z"}
            << QStringList{"2027-10-31 02:59:59.999", "2027-10-31 02:00:00.001"};
        QTest::newRow("half an hour ahead")
            << QByteArray("Asia/Kolkata") << QStringList{"2027-06-01T12:00:00.500Z"}
            << QStringList{"2027-06-01 17:30:00.500"};
        QTest::newRow("behind UTC, before 1970")
            << QByteArray("America/New_York") << QStringList{"1969-12-31T23:59:59.500Z"}
            << QStringList{"1969-12-31 18:59:59.500"};
    }
    void readsTheWallClock() {
        QFETCH(QByteArray, zone);
        QFETCH(QStringList, instants);
        QFETCH(QStringList, walls);
        UseZone(zone.constData());
        const SystemClock clock;
        for (qsizetype i = 0; i < instants.size(); ++i) {
            const qint64 utc = Utc(instants[i].toLatin1().constData());
            const ClockReading reading = clock.readAt(utc);
            QCOMPARE(reading.utcMs, utc);
            QCOMPARE(Wall(reading), walls[i]);
            const QDateTime local = reading.localTime();
            QCOMPARE(local.timeSpec(), Qt::LocalTime);
            QCOMPARE(local.toMSecsSinceEpoch(), utc);
            QCOMPARE(reading.utcOffset, local.offsetFromUtc());
        }
    }

    // A user who moves the computer to another zone sees the clock line and
    // the schedule follow within a second.
    void followsANewZoneWithinASecond() {
        UseZone("UTC");
        const SystemClock clock;
        const qint64 t = Utc("2027-06-01T12:00:00.200Z");
        QCOMPARE(clock.readAt(t).utcOffset, 0);
        UseZone("Asia/Tokyo");
        const ClockReading later = clock.readAt(t + 1000);
        QCOMPARE(later.utcOffset, 9 * 3600);
        QCOMPARE(Wall(later), QStringLiteral("2027-06-01 21:00:01.200"));
    }

    // What a clock that has no cheaper way says: now() and its offset.
    void anyClockGivesItsOwnTime() {
        UseZone("Europe/Berlin");
        struct Fixed final : Clock {
            QDateTime now() const override {
                return QDateTime(QDate(2027, 7, 1), QTime(8, 30, 15, 250));
            }
        } fixed;
        const ClockReading reading = fixed.read();
        QCOMPARE(Wall(reading), QStringLiteral("2027-07-01 08:30:15.250"));
        QCOMPARE(reading.utcOffset, 7200);
        QCOMPARE(reading.localTime(), fixed.now());
    }

private:
    const bool hadZone_ = qEnvironmentVariableIsSet("TZ");
    const QByteArray zone_ = qgetenv("TZ");
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
