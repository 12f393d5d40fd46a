// The sound server is not there when the first recording of a run starts
// (the desktop's sound service had not come up yet, or had crashed), and is
// there on the next day. The failed day must be reported and must not stop
// the cycle: the next day's recording, through the same window and the same
// sound layer, must capture real audio.
#include "../sound/SoundTestSupport.h"
#include "MainForm.h"
#include "RecordingBoxes.h"
#include "StoppedRecordings.h"
#include "TestTime.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cmath>

namespace {

// A 1000 Hz tone, 44.1 kHz 16-bit stereo, as a WAV file.
void WriteTone(const QString& path, int seconds) {
    const int rate = 44100, frames = rate * seconds;
    QByteArray data(frames * 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<qint16*>(data.data());
    for (int i = 0; i < frames; ++i) {
        const auto v = qint16(16000 * std::sin(2 * M_PI * 1000.0 * i / rate));
        out[2 * i] = out[2 * i + 1] = qToLittleEndian(v);
    }
    QByteArray header("RIFF");
    auto u32 = [&](quint32 v) { header.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](quint16 v) { header.append(reinterpret_cast<const char*>(&v), 2); };
    u32(36 + data.size());
    header.append("WAVEfmt ");
    u32(16), u16(1), u16(2), u32(rate), u32(rate * 4), u16(4), u16(16);
    header.append("data");
    u32(data.size());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(header + data);
}

struct Level {
    double seconds = 0, rms = 0, hertz = 0;
};

// Level and frequency (from zero crossings) of the first channel of a 16-bit
// PCM WAV file, in the format its "fmt " chunk gives, read from its "data"
// chunk to the end of the file.
Level Measure(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    int channels = 0, rate = 0;
    qsizetype at = 12; // after "RIFF", the size and "WAVE": walk the chunks
    while (at + 8 <= all.size() && all.mid(at, 4) != "data") {
        if (all.mid(at, 4) == "fmt " && at + 16 <= all.size()) {
            channels = qFromLittleEndian<quint16>(all.constData() + at + 10);
            rate = int(qFromLittleEndian<quint32>(all.constData() + at + 12));
        }
        at += 8 + qFromLittleEndian<quint32>(all.constData() + at + 4);
    }
    if (at + 8 > all.size() || channels < 1 || rate < 1)
        return {};
    const QByteArray bytes = all.mid(at + 8);
    const auto* s = reinterpret_cast<const qint16*>(bytes.constData());
    const qsizetype frames = bytes.size() / (2 * channels);
    double sum = 0;
    qint64 crossings = 0;
    for (qsizetype i = 0; i < frames; ++i) {
        const double v = qFromLittleEndian(s[channels * i]);
        sum += v * v;
        if (i > 0 && (qFromLittleEndian(s[channels * (i - 1)]) < 0) != (v < 0))
            ++crossings;
    }
    Level level;
    level.seconds = double(frames) / rate;
    if (frames > 0) {
        level.rms = std::sqrt(sum / frames);
        level.hertz = crossings / 2.0 / level.seconds;
    }
    return level;
}

} // namespace

class SoundServerLater : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { AnnounceSoundServer(); }
    void secondDayRecordsAfterServerComesUp();
};

void SoundServerLater::secondDayRecordsAfterServerComesUp() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The tone lives outside the program directory, where Tavrel would take
    // it for a recording of its own and show it in the report rows.
    QTemporaryDir feedDir;
    QVERIFY(feedDir.isValid());
    const QString tone = feedDir.filePath("tone.wav");
    WriteTone(tone, 30);
    QProcess feed;
    feed.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("micfeed"), tone});
    QVERIFY(feed.waitForStarted());
    auto stopFeed = qScopeGuard([&] {
        feed.kill();
        feed.waitForFinished(3000);
    });

    // Where no sound server listens, as when the service is not up yet.
    const QByteArray nowhere = "unix:" + dir.filePath("no-server/native").toLocal8Bit();
    qputenv("PULSE_SERVER", nowhere);
    auto clearServer = qScopeGuard([] { qunsetenv("PULSE_SERVER"); });

    auto clockOwned = std::make_unique<ManualClock>(At("2007-12-23 07:59:00.000"));
    auto boxesOwned = std::make_unique<RecordingBoxes>();
    ManualClock* clock = clockOwned.get();
    RecordingBoxes* boxes = boxesOwned.get();
    MainFormServices services;
    services.clock = std::move(clockOwned);
    services.boxes = std::move(boxesOwned);
    services.executablePath = dir.filePath("tavrel");
    services.mci = MakeSystemMci();
    auto form = std::make_unique<TForm1>(std::move(services));
    form->CreateServerSettingDialog();
    auto tick = [&](const char* now) {
        clock->set(At(now));
        form->engine().tick();
        QVERIFY(LetStoppedRecordingsFinish(form->engine()));
    };

    form->P1StartDateEdit->setText("20071223");
    form->P1StartTimeEdit->setText("0800");
    form->P1LenHourEdit->setText("0");
    form->P1LenMinEdit->setText("01");
    form->SelectQualityHigh(); // 44.1 kHz stereo, as the programme is recorded
    form->MonitorStartButtonClick();
    QCOMPARE(form->engine().state(), Waiting);

    // Day one: the recording cannot open the input.
    tick("2007-12-23 07:59:51.000");
    QCOMPARE(form->engine().state(), Recording);
    QTest::qWait(500);
    tick("2007-12-23 08:01:11.000");
    QCOMPARE(form->File1RecordEdit->text(), QStringLiteral("failed"));
    QCOMPARE(form->engine().state(), Waiting);
    QVERIFY2(!boxes->errors.isEmpty(), "the failed recording was not reported");
    qInfo() << "day one reported:" << boxes->errors;
    QVERIFY(QDir(dir.path()).entryList({"07*.wav"}).isEmpty());

    // Day two: the server is there now.
    clearServer.dismiss();
    qunsetenv("PULSE_SERVER");
    const qsizetype errorsBefore = boxes->errors.size();
    tick("2007-12-24 07:59:51.000");
    QCOMPARE(form->engine().state(), Recording);
    QTest::qWait(2000); // real capture needs real time
    // The ticks go on as the timer gives them; a pause of a minute and more
    // would look like the computer's sleep to the engine.
    tick("2007-12-24 08:00:21.000");
    tick("2007-12-24 08:00:51.000");
    tick("2007-12-24 08:01:11.000");
    QCOMPARE(form->File1RecordEdit->text(), QStringLiteral("done"));
    QCOMPARE(form->engine().state(), RecordDone);
    QCOMPARE(boxes->errors.mid(errorsBefore), QStringList());

    QString wav = form->engine().report().mp3Name;
    wav.replace(QStringLiteral(".mp3"), QStringLiteral(".wav"));
    const Level level = Measure(dir.filePath(wav));
    qInfo() << "day two:" << level.seconds << "s, rms" << level.rms << "," << level.hertz << "Hz";
    QVERIFY2(level.seconds >= 1.5, "less than 1.5 s of the 2 s were captured");
    QVERIFY2(level.rms > 3000, "the recording is (nearly) silent");
    QVERIFY2(std::abs(level.hertz - 1000) < 50, "the recording is not the tone");

    form.reset();
}

QTEST_MAIN(SoundServerLater)
#include "tst_soundserver_later.moc"
