// The computer is kept awake from a recording's first second until its work
// is done, through a stand-in for the login manager on a bus of its own.
#include "EngineFixture.h"

#include <QTest>

class TestSleepLock : public QObject {
    Q_OBJECT

private slots:
    void heldFromTheRecordingToTheEndOfItsWork() {
        QVERIFY(qEnvironmentVariableIsSet("TAVREL_LOGIND_BUS"));
        EngineFixture f("2007-12-23 09:00:00.000");
        CycleEngine& w = *f.engine;
        f.setPost("20070101", "0930", "0", "00");
        w.StartMonitoring();
        f.tickAt("2007-12-23 09:29:00.000");
        QTest::qWait(200);
        QVERIFY(!w.keepsTheComputerAwake());
        f.tickAt("2007-12-23 09:29:50.001");
        QCOMPARE(w.state(), Recording);
        QTRY_VERIFY(w.keepsTheComputerAwake());
        f.tickAt("2007-12-23 09:30:10.001");
        f.tick(); // the conversion fails: there is no converter here
        QTRY_COMPARE(w.state(), Waiting);
        f.tick();
        QTRY_VERIFY(!w.keepsTheComputerAwake());
    }
};

QTEST_MAIN(TestSleepLock)
#include "tst_sleeplock.moc"
