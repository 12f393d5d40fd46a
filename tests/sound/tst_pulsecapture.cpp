// Recording through the interpreter from a real sound server (started by
// tests/helpers/with-pulse or with-pipewire) whose default input is fed a
// known tone.

#include "MciInterpreter.h"
#include "PulseCapture.h"
#include "QtPlayback.h"
#include "SoundTestSupport.h"
#include "WaveRecording.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <csignal>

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
// Where a tone sounds in a WAV file: the first and the last 10 ms block of the
// first channel that peaks above -20 dBFS, and how many blocks between them
// do not (a drop-out), in the file's own samples.
struct ToneSpan {
    double startMs = -1, endMs = -1;
    int quietBlocksInside = 0;
    double lengthMs() const { return endMs - startMs; }
};

ToneSpan toneSpanOf(const QString& path) {
    const WavHeader h = ReadWavHeader(path);
    QFile f(path);
    ToneSpan span;
    if (!f.open(QIODevice::ReadOnly) || !f.seek(h.dataOffset) || h.channels == 0)
        return span;
    const QByteArray data = f.read(h.dataSize);
    const auto* samples = reinterpret_cast<const qint16*>(data.constData());
    const qint64 frames = data.size() / h.blockAlign;
    const qint64 block = h.samplesPerSec / 100;
    QList<bool> loud;
    for (qint64 at = 0; at + block <= frames; at += block) {
        int peak = 0;
        for (qint64 i = at; i < at + block; ++i)
            peak = std::max(peak, std::abs(int(qFromLittleEndian(samples[i * h.channels]))));
        loud.append(peak > 3277);
    }
    const qsizetype first = loud.indexOf(true), last = loud.lastIndexOf(true);
    if (first < 0)
        return span;
    span.startMs = 1000.0 * first * block / h.samplesPerSec;
    span.endMs = 1000.0 * (last + 1) * block / h.samplesPerSec;
    span.quietBlocksInside = int(std::count(loud.begin() + first, loud.begin() + last, false));
    return span;
}

struct FilePeak {
    int peak = 0;         // largest sample magnitude
    qint64 fullScale = 0; // samples at full scale: clipped
    qint64 samples = 0;
};

FilePeak peakOf(const QString& path) {
    const WavHeader h = ReadWavHeader(path);
    QFile f(path);
    FilePeak result;
    if (!f.open(QIODevice::ReadOnly) || !f.seek(h.dataOffset))
        return result;
    const QByteArray data = f.read(h.dataSize);
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        const int s = std::abs(int(qFromLittleEndian<qint16>(data.constData() + i)));
        result.peak = std::max(result.peak, s);
        result.fullScale += s >= 32767;
        ++result.samples;
    }
    return result;
}

// The sound server's process as it runs now: pipewire-pulse under
// with-pipewire (sound-server.pid), the private daemon under with-pulse.
pid_t soundServerPid() {
    for (const char* name : {"/sound-server.pid", "/pulse/pid"}) {
        QFile file(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1String(name));
        if (file.open(QIODevice::ReadOnly))
            return pid_t(file.readAll().trimmed().toLong());
    }
    return 0;
}
// Audio that an earlier test played may still be on its way to the input
// (PipeWire delivers a stalled player's backlog after its end): waits until a
// quarter of a second of the input is silent.
bool WaitForQuietInput() {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 15000) {
        QProcess probe;
        probe.start("parec", {"--raw", "--format=s16le", "--rate=44100", "--channels=2",
                              "--latency-msec=20"});
        if (!probe.waitForStarted())
            return false;
        QByteArray data;
        QElapsedTimer reading;
        reading.start();
        while (data.size() < 44100 && reading.elapsed() < 2000) {
            probe.waitForReadyRead(100);
            data += probe.readAll();
        }
        probe.kill();
        probe.waitForFinished();
        int peak = 0;
        for (qsizetype i = 0; i + 1 < data.size(); i += 2)
            peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(data.constData() + i))));
        if (data.size() >= 44100 && peak < 100) // below -50 dBFS
            return true;
    }
    return false;
}
} // namespace

class TestPulseCapture : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString toneFile;
    QString burstFile;
    std::unique_ptr<MciInterpreter> mci;
    QStringList failures;
    QProcess feed;

    void startFeed(const QString& file = {}) {
        feed.start("paplay", {"-d", "micfeed", file.isEmpty() ? toneFile : file});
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
        burstFile = dir.filePath("burst.wav");
        // 0.3 s of silence, exactly 1 s of tone, 0.3 s of silence.
        QVERIFY(!RunTool("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", burstFile, "synth",
                                 "1", "sine", "1000", "vol", "0.5", "pad", "0.3", "0.3"})
                     .isNull());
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
    // What the input played between the record and the stop is in the file,
    // sample for sample: a burst of exactly 1 s of tone, fed while the
    // recording runs, is 1 s long in the file and has no drop-out. Measured
    // on the sound's own clock, so a slow machine does not change it.
    void recordsTheInput() {
        QFETCH(int, channels);
        QFETCH(int, rate);
        const QString target = dir.filePath("saved here/_record.wav");
        QDir().mkpath(QFileInfo(target).path());
        QVERIFY2(WaitForQuietInput(), "the input did not fall silent");

        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(formatCommand(channels, rate), this), 0u);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        // The input delivers before the burst is played into it.
        QTRY_VERIFY_WITH_TIMEOUT(mci->recording("WAVEFILE")->capturedBytes() > 0, 10000);
        startFeed(burstFile);
        QVERIFY(feed.waitForFinished(20000)); // the whole burst went into the input
        QCOMPARE(feed.exitCode(), 0);
        // Another 0.5 s of input, counted in audio: the input's latency passes,
        // and the silence after the burst is in the file.
        const qint64 afterBurst = mci->recording("WAVEFILE")->capturedBytes();
        QTRY_VERIFY_WITH_TIMEOUT(mci->recording("WAVEFILE")->capturedBytes() >=
                                     afterBurst + rate * channels * 2 / 2,
                                 10000);
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        const qint64 elapsedMs = timer.elapsed();
        QCOMPARE(mci->send(QStringLiteral("SAVE WAVEFILE \"%1\" ").arg(target), this), 0u);
        QCOMPARE(mci->send("CLOSE WAVEFILE", this), 0u);

        const WavHeader h = ReadWavHeader(target);
        QCOMPARE(h.formatTag, 1);
        QCOMPARE(h.channels, channels);
        QCOMPARE(h.samplesPerSec, rate);
        QCOMPARE(h.bitsPerSample, 16);
        const ToneSpan burst = toneSpanOf(target);
        const QString found = QStringLiteral("tone from %1 ms to %2 ms, %3 quiet blocks inside")
                                  .arg(burst.startMs)
                                  .arg(burst.endMs)
                                  .arg(burst.quietBlocksInside);
        QVERIFY2(burst.startMs > 0, qPrintable(found)); // recorded from before it
        QVERIFY2(std::abs(burst.lengthMs() - 1000) <= 20, qPrintable(found));
        QVERIFY2(burst.quietBlocksInside == 0, qPrintable(found));
        const double seconds = double(h.dataSize) / h.bytesPerSec;
        QVERIFY2(burst.endMs < seconds * 1000, qPrintable(found)); // and until after it
        // No more audio than time went by, but for one period of the server's
        // graph, which it hands over whole when the period begins (PipeWire's
        // last up to 2048 frames, 43 ms at 48 kHz). More is audio the server
        // or the capture made up: a block written twice, or PipeWire's periods
        // changed under a running stream.
        QVERIFY2(seconds * 1000 <= elapsedMs + 50,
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

    // However the server mixes down, a one-channel recording is the average
    // of the channels: a loud stereo input is as loud at Low as at High.
    void lowIsAsLoudAsHigh() {
        const QString loud = dir.filePath("loud.wav");
        QVERIFY(!RunTool("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", loud, "synth", "8",
                                 "sine", "1000", "vol", "0.9"})
                     .isNull());
        startFeed(loud);
        QList<FilePeak> peaks;
        for (const auto& [channels, rate] : {std::pair{2, 44100}, std::pair{1, 11025}}) {
            const QString target = dir.filePath(QStringLiteral("loud-%1.wav").arg(channels));
            QCOMPARE(mci->send(kOpen, this), 0u);
            QCOMPARE(mci->send(formatCommand(channels, rate), this), 0u);
            QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
            QThread::msleep(1500);
            QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
            QCOMPARE(mci->send(QStringLiteral("SAVE WAVEFILE %1 ").arg(MciQuoted(target)), this),
                     0u);
            QCOMPARE(mci->send("CLOSE WAVEFILE", this), 0u);
            QCOMPARE(ReadWavHeader(target).channels, channels);
            peaks.append(peakOf(target));
        }
        const double highDb = RecordingSummary::peakToDbfs(peaks[0].peak);
        const double lowDb = RecordingSummary::peakToDbfs(peaks[1].peak);
        QVERIFY2(highDb > -1.5, qPrintable(QString::number(highDb))); // the tone did arrive
        QVERIFY2(std::abs(lowDb - highDb) < 1.0,
                 qPrintable(QStringLiteral("High %1 dBFS, Low %2 dBFS").arg(highDb).arg(lowDb)));
        // Summed channels clip a large share of a loud tone's samples (four in
        // ten at 0.9 on pipewire-pulse); a resampler's overshoot may touch
        // full scale once or twice.
        QVERIFY2(peaks[1].fullScale <= peaks[1].samples / 1000,
                 qPrintable(QStringLiteral("%1 of %2 samples at full scale")
                                .arg(peaks[1].fullScale)
                                .arg(peaks[1].samples)));
    }

    // A server stopped (as by SIGSTOP) at the record command: the caller's
    // thread goes on handling events, the failure is told once, and the audio
    // after the server wakes up is recorded.
    void serverThatDoesNotAnswerIsRetried() {
        const pid_t server = soundServerPid();
        if (server <= 0)
            QSKIP("The sound server's process id is not known here.");
        const QString longTone = dir.filePath("long.wav");
        QVERIFY(!RunTool("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", longTone, "synth",
                                 "30", "sine", "1000", "vol", "0.5"})
                     .isNull());
        startFeed(longTone);

        QElapsedTimer sinceTick;
        qint64 longestGapMs = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this,
                [&] { longestGapMs = std::max(longestGapMs, sinceTick.restart()); });
        const auto sendTimed = [&](const QString& command) {
            QElapsedTimer t;
            t.start();
            const quint32 rc = mci->send(command, this);
            longestGapMs = std::max(longestGapMs, t.elapsed());
            return rc;
        };

        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(formatCommand(2, 44100), this), 0u);
        QCOMPARE(::kill(server, SIGSTOP), 0);
        auto resume = qScopeGuard([server] { ::kill(server, SIGCONT); });
        sinceTick.start();
        ticker.start();
        QCOMPARE(sendTimed("RECORD WAVEFILE"), 0u);
        QTest::qWait(PulseCapture::kOpenDeadlineMs + 2000);
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.front().contains("does not answer"), qPrintable(failures.front()));
        QCOMPARE(mci->recording("WAVEFILE")->capturedBytes(), 0);
        resume.dismiss();
        QCOMPARE(::kill(server, SIGCONT), 0);

        // Open again within about a second, then three seconds of audio.
        QTRY_VERIFY_WITH_TIMEOUT(mci->recording("WAVEFILE")->capturedBytes() >= 44100 * 4 * 3,
                                 10000);
        QCOMPARE(sendTimed("STOP WAVEFILE"), 0u);
        ticker.stop();
        const QString target = dir.filePath("late.wav");
        QCOMPARE(mci->send(QStringLiteral("SAVE WAVEFILE \"%1\" ").arg(target), this), 0u);
        QCOMPARE(mci->send("CLOSE WAVEFILE", this), 0u);

        QVERIFY2(longestGapMs < 250, qPrintable(QString::number(longestGapMs)));
        const RecordingSummary summary = mci->lastRecordingSummary();
        QCOMPARE(summary.lost.size(), 1);
        QCOMPARE(summary.lost.front().audioMs, 0);
        QVERIFY(summary.lost.front().lengthMs >= PulseCapture::kOpenDeadlineMs + 1000);
        // Nothing was captured before the server woke up: the tone in the
        // file came after it. Its first moments may stutter while the player
        // catches up, and on PipeWire the player's backlog can overlap the
        // live tone for a moment, so it is looked for, not measured.
        const float loudest =
            *std::max_element(summary.secondPeaksDbfs.begin(), summary.secondPeaksDbfs.end());
        QVERIFY2(loudest > -7.0f && loudest <= 0.0f, qPrintable(QString::number(loudest)));
        QCOMPARE(failures.size(), 1);
    }

    void secondPeaksOfAToneWithASilentMiddle() {
        QVERIFY2(WaitForQuietInput(), "the input did not fall silent");
        const QString tone = dir.filePath("three.wav"), quiet = dir.filePath("four.wav"),
                      played = dir.filePath("middle.wav");
        QVERIFY(!RunTool("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "3",
                                 "sine", "1000", "vol", "0.5"})
                     .isNull());
        QVERIFY(
            !RunTool("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", quiet, "trim", "0", "4"})
                 .isNull());
        QVERIFY(!RunTool("sox", {tone, quiet, tone, played}).isNull());

        // The stream reaches the server a moment after RECORD; on a busy
        // machine that moment can be longer than a second. The tone begins
        // once a second of silence has surely been captured.
        QSignalSpy levels(mci.get(), &MciInterpreter::inputLevel);
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(formatCommand(2, 44100), this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        QVERIFY2(QTest::qWaitFor([&] { return !levels.isEmpty(); }, 10000), "no audio came");
        QThread::msleep(1000);
        startFeed(played);
        QVERIFY(feed.waitForFinished(20000));
        QThread::msleep(700);
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        QCOMPARE(
            mci->send(QStringLiteral("SAVE WAVEFILE \"%1\" ").arg(dir.filePath("m.wav")), this),
            0u);
        const RecordingSummary summary = mci->lastRecordingSummary();

        // L: a second with the tone (-6 dBFS), S: silence (a server that
        // resamples may leave a trace of noise in it), x: anything else.
        QString shape;
        for (float dbfs : summary.secondPeaksDbfs)
            shape += std::abs(dbfs + 6.02) < 0.5         ? u'L'
                     : dbfs < kSilenceThresholdDbfs - 20 ? u'S'
                                                         : u'x';
        QString seen = shape + u':';
        for (float dbfs : summary.secondPeaksDbfs)
            seen += u' ' + QString::number(dbfs, 'f', 1);
        QVERIFY2(QRegularExpression("^S+L{3,4}S{3,4}L{3,4}S*$").match(shape).hasMatch(),
                 qPrintable(seen));
        QVERIFY(summary.lost.isEmpty());
        QVERIFY(JudgeRecording(summary).isFine());
    }

    // Speech at a low level over an idle input's hiss: every second of it
    // stays above the silence threshold, so however long a quiet programme
    // goes on like this, it is not called silent.
    void quietSpeechIsNotSilence() {
        if (RunTool("espeak-ng", {"--version"}).isNull())
            QSKIP("espeak-ng is not installed");
        const QString raw = dir.filePath("speech-raw.wav"), speech = dir.filePath("speech.wav"),
                      hiss = dir.filePath("hiss.wav"), played = dir.filePath("quiet.wav");
        QVERIFY(!RunTool("espeak-ng",
                         {"-w", raw,
                          "Good evening. This is the late news, read quietly. The council met "
                          "this afternoon to discuss the new bridge over the river. After a long "
                          "debate, members agreed to ask for more reports before a decision."})
                     .isNull());
        QVERIFY(!RunTool("sox",
                         {raw, "-r", "44100", "-c", "2", "-b", "16", speech, "gain", "-n", "-40"})
                     .isNull());
        const QByteArray length = RunTool("soxi", {"-D", speech}).trimmed();
        QVERIFY(length.toDouble() > 8);
        QVERIFY(!RunTool("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", hiss, "synth",
                                 QString::fromLatin1(length), "whitenoise", "vol", "0.0003"})
                     .isNull());
        // -v 1 each: a plain mix would halve both.
        QVERIFY(!RunTool("sox", {"-m", "-v", "1", speech, "-v", "1", hiss, played}).isNull());

        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(formatCommand(2, 44100), this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        startFeed(played);
        QVERIFY(feed.waitForFinished(30000));
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        QCOMPARE(
            mci->send(QStringLiteral("SAVE WAVEFILE \"%1\" ").arg(dir.filePath("q.wav")), this),
            0u);

        // The seconds while the speech played: from the first audible to the last.
        QList<float> peaks = mci->lastRecordingSummary().secondPeaksDbfs;
        while (!peaks.isEmpty() && peaks.front() < kSilenceThresholdDbfs)
            peaks.removeFirst();
        while (!peaks.isEmpty() && peaks.back() < kSilenceThresholdDbfs)
            peaks.removeLast();
        QString seen;
        for (float dbfs : peaks)
            seen += QString::number(dbfs, 'f', 1) + u' ';
        QVERIFY2(peaks.size() >= 8, qPrintable(seen));
        RecordingSummary programme; // the same material for longer than the silence limit
        while (programme.secondPeaksDbfs.size() * 1000 <= 2 * kLongSilenceMs)
            programme.secondPeaksDbfs += peaks;
        QVERIFY(JudgeRecording(programme).isFine());
        QVERIFY2(*std::min_element(peaks.begin(), peaks.end()) > kSilenceThresholdDbfs + 3,
                 qPrintable(seen));
    }

    // The inputs by name for a person to choose from: real inputs first,
    // monitors of outputs after them and marked.
    void offersTheInputsMonitorsLast() {
        const auto inputs = PulseCapture().inputs();
        QVERIFY(inputs);
        QStringList seen;
        bool monitorsBegan = false;
        for (const SoundInput& input : *inputs) {
            seen << input.name + (input.monitor ? "(monitor)" : "");
            QVERIFY2(input.monitor || !monitorsBegan, qPrintable(seen.join(' ')));
            monitorsBegan = monitorsBegan || input.monitor;
            QVERIFY(!input.description.isEmpty());
        }
        QVERIFY2(seen.contains("vmic") && seen.contains("micfeed.monitor(monitor)"),
                 qPrintable(seen.join(' ')));
    }

    // A named input records that input, and one that goes mid-recording is
    // lost, never replaced by the default input that still has a tone.
    void namedInputIsThatInputOrNone() {
        const QString module = QString::fromUtf8(
            RunTool("pactl", {"load-module", "module-remap-source", "source_name=tuner",
                              "master=micfeed.monitor"})
                .trimmed());
        QVERIFY(!module.isEmpty());
        auto unload = qScopeGuard([&] { RunTool("pactl", {"unload-module", module}); });
        startFeed();
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(formatCommand(2, 44100), this), 0u);
        QCOMPARE(mci->send("SET WAVEFILE INPUT \"tuner\"", this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        QTRY_VERIFY_WITH_TIMEOUT(mci->recording("WAVEFILE")->capturedBytes() > 44100 * 4, 10000);
        RunTool("pactl", {"unload-module", module});
        unload.dismiss();
        QTRY_VERIFY_WITH_TIMEOUT(!failures.isEmpty(), 10000);
        QVERIFY2(failures.front().contains("lost"), qPrintable(failures.front()));
        QThread::msleep(300); // the last of what was under way
        const qint64 afterLoss = mci->recording("WAVEFILE")->capturedBytes();
        QThread::msleep(1500); // a reconnect a second: the input is still not there
        QCOMPARE(mci->recording("WAVEFILE")->capturedBytes(), afterLoss);
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        const QString target = dir.filePath("named.wav");
        QCOMPARE(mci->send(QStringLiteral("SAVE WAVEFILE \"%1\" ").arg(target), this), 0u);
        QVERIFY(std::abs(toneFrequency(target) - 1000) < 10);
    }

    // An input that is not there is named with the inputs that are; the
    // capture goes on trying, and records it once it comes.
    void absentInputIsNamedAndRecordedWhenItComes() {
        startFeed();
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(formatCommand(2, 44100), this), 0u);
        QCOMPARE(mci->send("SET WAVEFILE INPUT \"later\"", this), 0u);
        const quint32 answer = mci->send("RECORD WAVEFILE", this);
        QTRY_VERIFY_WITH_TIMEOUT(!failures.isEmpty(), 10000);
        QVERIFY(answer == 0 || answer == MciInterpreter::SoundInputFailed);
        QVERIFY2(failures.front().contains(QStringLiteral("The sound input \"later\" is not there. "
                                                          "The inputs there are: ")) &&
                     failures.front().contains("\"vmic\""),
                 qPrintable(failures.front()));
        QThread::msleep(1200);
        QCOMPARE(mci->recording("WAVEFILE")->capturedBytes(), 0); // nothing else in its place
        const QString module = QString::fromUtf8(
            RunTool("pactl", {"load-module", "module-remap-source", "source_name=later",
                              "master=micfeed.monitor"})
                .trimmed());
        auto unload = qScopeGuard([&] { RunTool("pactl", {"unload-module", module}); });
        QTRY_VERIFY_WITH_TIMEOUT(mci->recording("WAVEFILE")->capturedBytes() > 44100 * 4, 10000);
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        QCOMPARE(mci->send(QStringLiteral("SAVE WAVEFILE \"%1\" ").arg(dir.filePath("later.wav")),
                           this),
                 0u);
        QCOMPARE(failures.size(), 1); // said once, not at every try
        // The time before it came is a lost span, as for an input that went.
        const RecordingSummary summary = mci->lastRecordingSummary();
        QCOMPARE(summary.lost.size(), 1);
        QVERIFY(summary.lost.front().audioMs == 0 && summary.lost.front().lengthMs > 1000);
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
