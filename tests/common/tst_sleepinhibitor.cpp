// The sleep lock against a stand-in for systemd-logind on a private bus
// (tests/helpers/with-logind): the call's arguments, the descriptor held and
// then closed, and the one notice when logind refuses or is not there.
#include "SleepInhibitor.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Steers and asks the stand-in through its /control object.
class FakeLogind {
public:
    FakeLogind()
        : bus_(QDBusConnection::connectToBus(qEnvironmentVariable("TAVREL_LOGIND_BUS"),
                                             QStringLiteral("control"))) {}
    ~FakeLogind() { QDBusConnection::disconnectFromBus(QStringLiteral("control")); }

    QList<QVariant> call(const QString& method, const QVariantList& args = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            qEnvironmentVariable("TAVREL_LOGIND_CONTROL"), QStringLiteral("/control"),
            QStringLiteral("org.tavrel.test.FakeLogind"), method);
        message.setArguments(args);
        const QDBusMessage reply = bus_.call(message, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            qWarning("control %s: %s", qPrintable(method), qPrintable(reply.errorMessage()));
        return reply.arguments();
    }
    int held() { return call(QStringLiteral("Held")).value(0).toInt(); }
    int calls() { return callTexts().size(); }
    // Each call as "what|who|why|mode".
    QStringList callTexts() {
        QStringList texts;
        const QVariant value = call(QStringLiteral("Calls")).value(0);
        const QDBusArgument array = value.value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            QString what, who, why, mode;
            array.beginStructure();
            array >> what >> who >> why >> mode;
            array.endStructure();
            texts << QStringList{what, who, why, mode}.join(u'|');
        }
        array.endArray();
        return texts;
    }

private:
    QDBusConnection bus_;
};

bool IsOpenPipe(int fd) {
    struct stat st {};
    return fd >= 0 && fcntl(fd, F_GETFD) != -1 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

const QString kBus = qEnvironmentVariable("TAVREL_LOGIND_BUS");

} // namespace

class TestSleepInhibitor : public QObject {
    Q_OBJECT

private slots:
    void heldWhileRecordingThenClosed() {
        FakeLogind logind;
        SleepInhibitor lock(kBus);
        QSignalSpy held(&lock, &SleepInhibitor::held);
        QSignalSpy unavailable(&lock, &SleepInhibitor::unavailable);
        lock.acquire(QStringLiteral("Recording News"));
        lock.acquire(QStringLiteral("Recording News")); // asked already: no second call
        QVERIFY(held.wait(10000));
        QCOMPARE(logind.callTexts(), QStringList{"sleep|Tavrel|Recording News|block"});
        QVERIFY(lock.isHeld());
        QVERIFY(IsOpenPipe(lock.descriptor()));
        QCOMPARE(logind.held(), 1);
        lock.acquire(QStringLiteral("Recording News")); // held: nothing
        QCOMPARE(logind.calls(), 1);

        const int fd = lock.descriptor();
        lock.release();
        QVERIFY(!lock.isHeld());
        QCOMPARE(lock.descriptor(), -1);
        QCOMPARE(fcntl(fd, F_GETFD), -1); // closed at once
        // logind sees the lock closed: no copy of it is left anywhere.
        QTRY_COMPARE_WITH_TIMEOUT(logind.held(), 0, 10000);
        QCOMPARE(unavailable.size(), 0);

        // The next recording takes it again.
        lock.acquire(QStringLiteral("Recording News"));
        QVERIFY(held.wait(10000));
        QCOMPARE(logind.held(), 1);
    } // the object's end closes it too

    void endOfTheObjectClosesIt() {
        FakeLogind logind;
        QTRY_COMPARE_WITH_TIMEOUT(logind.held(), 0, 10000); // the one from above
    }

    void releasedBeforeTheAnswer() {
        FakeLogind logind;
        SleepInhibitor lock(kBus);
        QSignalSpy held(&lock, &SleepInhibitor::held);
        const int before = logind.calls();
        lock.acquire(QStringLiteral("Recording News"));
        lock.release();
        // The answer comes and is let go at once.
        QTRY_COMPARE_WITH_TIMEOUT(logind.calls(), before + 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(logind.held(), 0, 10000);
        QVERIFY(!lock.isHeld());
        QCOMPARE(held.size(), 0);
    }

    // Refused, not there, no bus at all: the recording goes on, and the user
    // is told why once, however often it is asked again.
    void saysOnceWhyItCannot_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << "refused"
                                 << "the login manager refused (Permission denied)";
        QTest::newRow("no bus") << "no bus"
                                << "there is no system bus";
        // Last: the stand-in gives up its name for good.
        QTest::newRow("no logind") << "no logind"
                                   << "the login manager (systemd-logind) is not running";
    }
    void saysOnceWhyItCannot() {
        QFETCH(QString, situation);
        QFETCH(QString, reason);
        FakeLogind logind;
        if (situation == u"refused")
            logind.call(QStringLiteral("Refuse"), {QStringLiteral("Permission denied")});
        if (situation == u"no logind")
            logind.call(QStringLiteral("Leave"));
        SleepInhibitor lock(situation == u"no bus" ? QStringLiteral("unix:path=/nonexistent/bus")
                                                   : kBus);
        QSignalSpy unavailable(&lock, &SleepInhibitor::unavailable);
        for (int day = 0; day < 3; ++day) {
            lock.acquire(QStringLiteral("Recording News"));
            QTRY_VERIFY_WITH_TIMEOUT(!lock.isAsking(), 10000); // answered
            QVERIFY(!lock.isHeld());
        }
        QCOMPARE(unavailable.size(), 1);
        const QString text = unavailable.front().front().toString();
        QVERIFY2(
            text.startsWith(u"Tavrel cannot keep the computer from sleeping while it records: "),
            qPrintable(text));
        QVERIFY2(text.contains(reason), qPrintable(text));
        logind.call(QStringLiteral("Refuse"), {QString()});
    }
};

QTEST_GUILESS_MAIN(TestSleepInhibitor)
#include "tst_sleepinhibitor.moc"
