// Playing an MP3 through Qt Multimedia to a real sound server's default
// output (PulseAudio or PipeWire), and the notifications the window relies on.

#include "MciInterpreter.h"
#include "SinkListener.h"
#include "SoundTestSupport.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

class TestQtPlayback : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString mp3;
    std::unique_ptr<MciInterpreter> mci;

    QString openCommand(const QString& path) const {
        return QStringLiteral("open \"%1\" type Mpegvideo alias mp3").arg(path);
    }

private slots:
    void initTestCase() {
        AnnounceSoundServer();
        mp3 = dir.filePath("071223-0600-the news.mp3");
        QVERIFY(
            !RunTool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                "sine=frequency=800:duration=1.5", "-ac", "2", "-b:a", "64k", mp3})
                 .isNull());
    }
    void init() { mci = MakeSystemMci(); }
    void cleanup() { mci.reset(); }

    // Plays the file under "mp3" to its end and waits for that end's
    // notification: the file's full length has passed once it is there, so a
    // notification owed by anything before it has arrived too.
    void playToTheEnd(NotifyReceiver& window) {
        const qsizetype before = window.received.size();
        QCOMPARE(mci->send(openCommand(mp3), &window), 0u);
        QCOMPARE(mci->send("play mp3 notify", &window), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(window.received.size(), before + 1, 10000);
        QCOMPARE(window.received.back(), MciNotifyEvent::Successful);
        QCOMPARE(mci->send("stop mp3", &window), 0u);
        QCOMPARE(mci->send("close mp3", &window), 0u);
    }

    void naturalEndNotifiesOnce() {
        NotifyReceiver window;
        QCOMPARE(mci->send(openCommand(mp3), &window), 0u);
        QCOMPARE(mci->send("play mp3 notify", &window), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(window.received.size(), 1, 10000);
        QCOMPARE(window.received.front(), MciNotifyEvent::Successful);
        QCOMPARE(mci->send("stop mp3", &window), 0u);
        QCOMPARE(mci->send("close mp3", &window), 0u);
        QCoreApplication::processEvents(); // what the stop and close posted
        QCOMPARE(window.received.size(), 1);
        playToTheEnd(window);
        QCOMPARE(window.received, (QList<MciNotifyEvent::Status>{MciNotifyEvent::Successful,
                                                                 MciNotifyEvent::Successful}));
    }

    void stopNotifiesAfterTheStop() {
        NotifyReceiver window;
        SinkListener heard;
        QVERIFY(heard.start());
        const qint64 from = heard.position();
        QCOMPARE(mci->send(openCommand(mp3), &window), 0u);
        QCOMPARE(mci->send("play mp3 notify", &window), 0u);
        // Under way: the output plays the tone, and no notification came yet.
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return heard.blocksWithTone(from, heard.position(), 800, 0.02) > 0; }, 10000),
            "the file is not heard");
        QVERIFY(window.received.isEmpty());
        QCOMPARE(mci->send("stop mp3", &window), 0u);
        QCOMPARE(mci->send("close mp3", &window), 0u);
        QCoreApplication::processEvents();
        QCOMPARE(window.received, QList<MciNotifyEvent::Status>{MciNotifyEvent::Aborted});
        // Past the stopped file's natural end: nothing more for it.
        playToTheEnd(window);
        QCOMPARE(window.received, (QList<MciNotifyEvent::Status>{MciNotifyEvent::Aborted,
                                                                 MciNotifyEvent::Successful}));
    }

    void missingFileNotifiesFailure() {
        NotifyReceiver window;
        QVERIFY(mci->send(openCommand(dir.filePath("missing.mp3")), &window) != 0);
        QVERIFY(mci->send("play mp3 notify", &window) != 0);
        QCoreApplication::processEvents();
        QCOMPARE(window.received, QList<MciNotifyEvent::Status>{MciNotifyEvent::Failure});
    }

    void undecodableFileNotifiesFailure() {
        const QString bad = dir.filePath("not really.mp3");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(5000, 'x')) == 5000);
        f.close();
        NotifyReceiver window;
        QCOMPARE(mci->send(openCommand(bad), &window), 0u);
        mci->send("play mp3 notify", &window);
        QTRY_COMPARE_WITH_TIMEOUT(window.received.size(), 1, 10000);
        QCOMPARE(window.received.front(), MciNotifyEvent::Failure);
    }

    void soundReachesTheOutput() {
        NotifyReceiver window;
        const QString heard = dir.filePath("heard.wav");
        QProcess monitor;
        // Without a latency pipewire-pulse hands over audio in 2 s lumps: a
        // short tone would not reach the file before the end.
        monitor.start("parecord",
                      {"-d", "vsink.monitor", "--latency-msec=20", "--file-format=wav", heard});
        QVERIFY(monitor.waitForStarted());
        QCOMPARE(mci->send(openCommand(mp3), &window), 0u);
        QCOMPARE(mci->send("play mp3 notify", &window), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(window.received.size(), 1, 10000);
        monitor.terminate();
        QVERIFY(monitor.waitForFinished(5000));
        const QByteArray stats = [&] {
            QProcess sox;
            sox.start("sox", {heard, "-n", "remix", "1", "stat"});
            sox.waitForFinished(10000);
            return sox.readAllStandardError();
        }();
        // Silence has no peak and no frequency; the file is a 800 Hz tone at 1/8 scale.
        const auto field = [&](const QByteArray& name) {
            const qsizetype at = stats.indexOf(name);
            return at < 0 ? -1.0
                          : stats.mid(at + name.size()).split('\n').front().trimmed().toDouble();
        };
        QVERIFY2(field("Maximum amplitude:") > 0.05, stats.constData());
        QVERIFY2(std::abs(field("Rough   frequency:") - 800) < 20, stats.constData());
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv); // Qt Multimedia wants a GUI application
    TestQtPlayback test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_qtplayback.moc"
