// Recording through the interpreter from a real sound server (started by
// tests/helpers/with-pulse or with-pipewire) whose default input is fed a
// known tone.

#include "MciInterpreter.h"
#include "PulseCapture.h"
#include "QtPlayback.h"
#include "SoundTestSupport.h"
#include "WaveRecording.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {
const QString kOpen = QStringLiteral("OPEN NEW TYPE WAVEAUDIO ALIAS WAVEFILE");

QString formatCommand(int channels, int rate) {
    return QStringLiteral("SET WAVEFILE FORMAT TAG PCM TIME FORMAT milliseconds ALIGNMENT %1 "
                          "BITSPERSAMPLE 16 CHANNELS %2 SAMPLESPERSEC %3 BYTESPERSEC %4 ")
        .arg(channels * 2)
        .arg(channels)
        .arg(rate)
        .arg(rate * channels * 2);
}

// Frequency of the first channel from its zero crossings, over the stretch
// that is not silent; 0 when there is no tone.
double toneFrequency(const QString& path) {
    const WavHeader h = ReadWavHeader(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(h.dataOffset) || h.channels == 0)
        return 0;
    const QByteArray data = f.read(h.dataSize);
    const auto* samples = reinterpret_cast<const qint16*>(data.constData());
    const qint64 frames = data.size() / h.blockAlign;
    qint64 crossings = 0, first = -1, last = -1;
    int previousSign = 0;
    for (qint64 i = 0; i < frames; ++i) {
        const qint16 s = qFromLittleEndian(samples[i * h.channels]);
        const int sign = s > 200 ? 1 : s < -200 ? -1 : 0; // ignore noise around zero
        if (sign == 0)
            continue;
        if (previousSign != 0 && sign != previousSign) {
            ++crossings;
            if (first < 0)
                first = i;
            last = i;
        }
        previousSign = sign;
    }
    if (crossings < 10)
        return 0;
    return (crossings - 1) / 2.0 / (double(last - first) / h.samplesPerSec);
}
} // namespace

class TestPulseCapture : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString toneFile;
    std::unique_ptr<MciInterpreter> mci;
    QStringList failures;
    QProcess feed;

    void startFeed() {
        feed.start("paplay", {"-d", "micfeed", toneFile});
        QVERIFY(feed.waitForStarted());
        QThread::msleep(400); // let the tone reach the input before recording
    }
    void stopFeed() {
        feed.kill();
        feed.waitForFinished();
    }

private slots:
    void initTestCase() {
        AnnounceSoundServer();
        toneFile = dir.filePath("tone.wav");
        QVERIFY(!RunTool("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", toneFile, "synth", "8",
                                 "sine", "1000", "vol", "0.5"})
                     .isNull());
    }
    void init() {
        mci = MakeSystemMci();
        mci->setCaptureDirForTesting(dir.path() + u'/');
        failures.clear();
        connect(mci.get(), &MciInterpreter::captureFailed, this,
                [this](const QString& text) { failures.append(text); });
    }
    void cleanup() {
        mci.reset();
        stopFeed();
    }

    void recordsTheInput_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::newRow("High") << 2 << 44100;
        QTest::newRow("Middle") << 2 << 22050;
        QTest::newRow("Low") << 1 << 11025;
    }
    void recordsTheInput() {
        QFETCH(int, channels);
        QFETCH(int, rate);
        const QString target = dir.filePath("saved here/_record.wav");
        QDir().mkpath(QFileInfo(target).path());
        startFeed();

        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(formatCommand(channels, rate), this), 0u);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        QThread::msleep(2000);
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        const qint64 elapsedMs = timer.elapsed();
        QCOMPARE(mci->send(QStringLiteral("SAVE WAVEFILE \"%1\" ").arg(target), this), 0u);
        QCOMPARE(mci->send("CLOSE WAVEFILE", this), 0u);

        const WavHeader h = ReadWavHeader(target);
        QCOMPARE(h.formatTag, 1);
        QCOMPARE(h.channels, channels);
        QCOMPARE(h.samplesPerSec, rate);
        QCOMPARE(h.bitsPerSample, 16);
        const double seconds = double(h.dataSize) / h.bytesPerSec;
        QVERIFY2(std::abs(seconds * 1000 - elapsedMs) <= elapsedMs * 0.05,
                 qPrintable(QStringLiteral("%1 s recorded in %2 ms").arg(seconds).arg(elapsedMs)));
        const double hz = toneFrequency(target);
        QVERIFY2(std::abs(hz - 1000) < 10, qPrintable(QString::number(hz)));
        QCOMPARE(FramesFfmpegDecodes(target), qint64(h.dataSize / h.blockAlign));
        QVERIFY(failures.isEmpty());
    }

    void captureFileReadableWhileRecording() {
        startFeed();
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(formatCommand(2, 44100), this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        QThread::msleep(2300);
        // No save: what a crash would leave behind.
        const QString capture = dir.filePath(WaveRecording::kCaptureFileName);
        const qint64 frames = FramesFfmpegDecodes(capture);
        QVERIFY2(frames >= 44100, qPrintable(QString::number(frames)));
        const QByteArray duration =
            RunTool("ffprobe",
                    {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", capture});
        QVERIFY2(duration.toDouble() >= 1.0, duration.constData());
    }

    void lostInputIsSignalledAndCaptureResumes_data() {
        QTest::addColumn<bool>("restartServer");
        QTest::newRow("stream dropped") << false;  // the server ends our stream
        QTest::newRow("server restarted") << true; // as after an update or a crash
    }
    void lostInputIsSignalledAndCaptureResumes() {
        QFETCH(bool, restartServer);
        startFeed();
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(formatCommand(1, 11025), this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        QThread::msleep(700);
        if (restartServer) {
            QVERIFY(RestartSoundServer());
            stopFeed(); // the player went with the old server
            startFeed();
        } else {
            QVERIFY(EndOwnCaptureStreams());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!failures.isEmpty(), 5000);
        QVERIFY2(failures.front().contains("lost"), qPrintable(failures.front()));
        const qint64 atLoss = mci->recording("WAVEFILE")->capturedBytes();
        // Connected again by itself within about a second.
        QTRY_VERIFY_WITH_TIMEOUT(mci->recording("WAVEFILE")->capturedBytes() > atLoss + 11025,
                                 5000);
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        const QString target = dir.filePath("lost.wav");
        QCOMPARE(mci->send(QStringLiteral("SAVE WAVEFILE \"%1\" ").arg(target), this), 0u);
        QVERIFY(ReadWavHeader(target).dataSize > quint32(atLoss));
        QCOMPARE(mci->send("CLOSE WAVEFILE", this), 0u);
    }

    void noSoundServerIsAnError() {
        const QByteArray saved = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:" + dir.filePath("no-server").toUtf8());
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(formatCommand(2, 44100), this), 0u);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(mci->send("RECORD WAVEFILE", this), quint32(MciInterpreter::SoundInputFailed));
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        QCOMPARE(
            mci->send(QStringLiteral("SAVE WAVEFILE \"%1\" ").arg(dir.filePath("x.wav")), this),
            quint32(MciInterpreter::NothingRecorded));
        QCOMPARE(failures.size(), 1); // one failure, one signal
        QVERIFY(!QFileInfo::exists(dir.filePath("x.wav")));
        if (saved.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", saved);
    }
};

QTEST_GUILESS_MAIN(TestPulseCapture)
#include "tst_pulsecapture.moc"
