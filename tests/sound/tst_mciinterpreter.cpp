// The MCI interpreter on the test backend: command texts, formats, errors,
// notifications and what becomes of recordings that fail or are never saved.

#include "MciInterpreter.h"
#include "SoundTestSupport.h"
#include "TestSoundBackend.h"
#include "WaveRecording.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

namespace {
// Drives an MCI-style command interpreter with text commands and checks its numeric answers, the
// files it leaves, the signals it emits and the notify events it posts. A test runs on the shared
// fixture: a temporary folder, a fake sound backend and an interpreter made anew each time. Audio
// enters when a test feeds the backend a number of milliseconds; it is captured on another thread,
// so byte counts and signals are often waited for, not read at once. A recording goes through
// open, optional format, record, stop, save and close, and several tests leave out or break one of
// these steps to see what is kept or reported.
const QString kOpen = QStringLiteral("OPEN NEW TYPE WAVEAUDIO ALIAS WAVEFILE");
// The numbers must agree with each other: 2 channels of 16 bits make an alignment of 4 bytes, and
// 44100 x 4 gives 176400 bytes per second. The error rows below show that a mismatch is refused.
const QString kHigh = QStringLiteral("SET WAVEFILE FORMAT TAG PCM TIME FORMAT milliseconds "
                                     "ALIGNMENT 4 BITSPERSAMPLE 16 CHANNELS 2 SAMPLESPERSEC 44100 "
                                     "BYTESPERSEC 176400 ");
// One channel of 16 bits is 2 bytes a frame, so a second of audio is 11025 x 2 = 22050 bytes. The
// byte counts expected in most tests here rest on that figure.
const QString kLow = QStringLiteral("SET WAVEFILE FORMAT TAG PCM TIME FORMAT milliseconds "
                                    "ALIGNMENT 2 BITSPERSAMPLE 16 CHANNELS 1 SAMPLESPERSEC 11025 "
                                    "BYTESPERSEC 22050 ");

// The blank after the path is needed: some tests append "notify" directly to this text, and it
// must stay a word of its own. The quoting lets a path hold blanks and double quotes.
QString saveCommand(const QString& path) {
    return QStringLiteral("SAVE WAVEFILE %1 ").arg(MciQuoted(path));
}

// A sync of the recording file that the test holds, as a busy disk does. It
// lets go by itself after a while, so that a stop that waits for it fails
// the test instead of hanging it.
struct HeldSync {
    // Guards both flags, which the test thread and the thread that syncs the file share.
    static inline std::mutex mutex;
    // Wakes a held sync as soon as the test lets go, so it need not sit out its time limit.
    static inline std::condition_variable changed;
    // Set by the test: a sync that begins while this is true waits.
    static inline bool held = false;
    // Set by the syncing thread, so that the test can tell that the thread has really got stuck
    // here before it sends its next commands.
    static inline bool inSync = false;

    // Has the signature of the sync hook in WavWriter and ends with the real fdatasync, so the
    // file is still synced, only later. With nothing held, the predicate is true at once and the
    // wait returns immediately.
    static int sync(int fd) {
        std::unique_lock lock(mutex);
        inSync = true;
        changed.notify_all();
        // The wait gives up the mutex while it sleeps; otherwise hold() and isInSync() would block
        // on the test thread. After 20 seconds it goes on even if still held.
        changed.wait_for(lock, std::chrono::seconds(20), [] { return !held; });
        inSync = false;
        return ::fdatasync(fd);
    }
    // Letting go must also notify, since a waiting sync looks at the flag again only when it is
    // woken or its time is up.
    static void hold(bool on) {
        std::lock_guard lock(mutex);
        held = on;
        changed.notify_all();
    }
    static bool isInSync() {
        std::lock_guard lock(mutex);
        return inSync;
    }
};
} // namespace

// Qt Test calls init() and cleanup() around each test function, and around each data row, so no
// alias, file or failure text passes from one case to the next.
class TestMciInterpreter : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Shared with the interpreter, which records from it and plays through it, while the test
    // feeds audio and sets faults from outside.
    std::shared_ptr<TestSoundBackend> backend;
    // Destroyed before the backend and while the temporary folder still exists, as the folder is
    // replaced only by the next init().
    std::unique_ptr<MciInterpreter> mci;
    // The text of each captureFailed signal in order. Tests check its size to see that one fault
    // is reported once.
    QStringList failures;

    // A name ending in a slash gives a folder path in the form setCaptureDirForTesting() is given.
    QString path(const QString& name) const { return dir->path() + u'/' + name; }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        backend = std::make_shared<TestSoundBackend>();
        // The one backend fills both places, so a test can control recording and playback through
        // the same object.
        mci = std::make_unique<MciInterpreter>(backend, backend);
        // Puts the capture file into the temporary folder, where path() finds it and where it
        // cannot meet a real recording.
        mci->setCaptureDirForTesting(dir->path() + u'/');
        failures.clear();
        connect(mci.get(), &MciInterpreter::captureFailed, this,
                [this](const QString& text) { failures.append(text); });
    }
    void cleanup() {
        mci.reset();
        backend.reset();
    }

    // Alignment and byte rate are left out of the rows because the test derives them: High gives 4
    // and 176400, Middle 4 and 88200, Low 2 and 22050.
    void recordsEachPreset_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::newRow("High") << 2 << 44100;
        QTest::newRow("Middle") << 2 << 22050;
        QTest::newRow("Low") << 1 << 11025;
    }
    // Runs the whole cycle and then reads the saved file's header back, so the format is checked
    // in the file and not only in the interpreter's answers.
    void recordsEachPreset() {
        QFETCH(int, channels);
        QFETCH(int, rate);
        const QString format =
            QStringLiteral("SET WAVEFILE FORMAT TAG PCM TIME FORMAT milliseconds ALIGNMENT %1 "
                           "BITSPERSAMPLE 16 CHANNELS %2 SAMPLESPERSEC %3 BYTESPERSEC %4 ")
                .arg(channels * 2)
                .arg(channels)
                .arg(rate)
                .arg(rate * channels * 2);
        // Any folder a user can make: blanks, and a double quote before one.
        const QString target = path("a \"folder\" with blanks/_record.wav");
        // The folder has to exist before the old file can be created in it.
        QDir().mkpath(QFileInfo(target).path());
        QFile old(target); // a file left by an earlier cycle is replaced
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();

        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(format, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        backend->feedMs(1500);
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        QCOMPARE(mci->send(saveCommand(target), this), 0u);
        QCOMPARE(mci->send("CLOSE WAVEFILE", this), 0u);

        const WavHeader h = ReadWavHeader(target);
        QCOMPARE(h.riff, QByteArray("RIFF"));
        QCOMPARE(h.formatTag, 1);
        QCOMPARE(h.channels, channels);
        QCOMPARE(h.samplesPerSec, rate);
        QCOMPARE(h.blockAlign, channels * 2);
        QCOMPARE(h.bytesPerSec, rate * channels * 2);
        QCOMPARE(h.bitsPerSample, 16);
        // The frames are rounded down before they are turned into bytes, because a file holds
        // whole frames. For Low, 11025 x 3 / 2 is 16537 frames, or 33074 bytes; multiplying by the
        // frame size first would expect 33075, half a sample too many.
        QCOMPARE(qint64(h.dataSize), qint64(rate) * 3 / 2 * channels * 2);
        // The audio is the last thing in the file: nothing follows it, and the header claims no
        // more than is there.
        QCOMPARE(QFileInfo(target).size(), h.dataOffset + h.dataSize);
        // After the save the capture file must be gone, or the next recording would find it as a
        // leftover.
        QVERIFY(!QFileInfo::exists(path(WaveRecording::kCaptureFileName)));
        QVERIFY(failures.isEmpty());
    }

    // Each row gives commands that must succeed first, then the one that must fail. The codes are
    // cast to quint32 because Qt Test requires a row's value to have exactly the type of its
    // column.
    void answersErrors_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("command");
        QTest::addColumn<quint32>("error");
        const QStringList none;
        const QStringList opened{kOpen};
        // Texts without a usable verb, among them empty and blank ones, count as unknown commands,
        // not as bad syntax.
        QTest::newRow("unknown verb")
            << none << "FROB WAVEFILE" << quint32(MciInterpreter::UnknownCommand);
        QTest::newRow("empty") << none << "" << quint32(MciInterpreter::UnknownCommand);
        QTest::newRow("blanks") << none << "   " << quint32(MciInterpreter::UnknownCommand);
        QTest::newRow("open quote")
            << none << "open \"x type mpegvideo alias mp3" << quint32(MciInterpreter::BadSyntax);
        QTest::newRow("record unopened")
            << none << "RECORD WAVEFILE" << quint32(MciInterpreter::UnknownAlias);
        QTest::newRow("close unopened")
            << none << "close mp3" << quint32(MciInterpreter::UnknownAlias);
        // The test's own executable stands in for the media file below: it surely exists, so the
        // answer cannot be FileNotFound and must come from the alias.
        QTest::newRow("alias in use") << opened << kOpen << quint32(MciInterpreter::AliasInUse);
        // Only a media file gives way to a new open; a recording is never dropped so.
        QTest::newRow("media file over a recording")
            << opened
            << "open \"" + QCoreApplication::applicationFilePath() +
                   "\" type Mpegvideo alias WAVEFILE"
            << quint32(MciInterpreter::AliasInUse);
        QTest::newRow("no alias") << none << "OPEN NEW TYPE WAVEAUDIO"
                                  << quint32(MciInterpreter::BadSyntax);
        QTest::newRow("odd type") << none << "OPEN NEW TYPE CDAUDIO ALIAS X"
                                  << quint32(MciInterpreter::UnsupportedDevice);
        // Two channels of 16 bits need an alignment of 4, so the 2 given here contradicts the rest
        // of the command.
        QTest::newRow("alignment off") << opened
                                       << "SET WAVEFILE FORMAT TAG PCM ALIGNMENT 2 BITSPERSAMPLE "
                                          "16 CHANNELS 2 SAMPLESPERSEC 44100 BYTESPERSEC 176400 "
                                       << quint32(MciInterpreter::BadFormat);
        // An alignment of 4 at 44100 frames a second makes 176400 bytes, twice what is given here.
        QTest::newRow("byte rate off")
            << opened << "SET WAVEFILE ALIGNMENT 4 CHANNELS 2 SAMPLESPERSEC 44100 BYTESPERSEC 88200"
            << quint32(MciInterpreter::BadFormat);
        QTest::newRow("8 bits") << opened << "SET WAVEFILE BITSPERSAMPLE 8"
                                << quint32(MciInterpreter::BadFormat);
        QTest::newRow("6 channels")
            << opened << "SET WAVEFILE CHANNELS 6" << quint32(MciInterpreter::BadFormat);
        QTest::newRow("not pcm") << opened << "SET WAVEFILE FORMAT TAG ADPCM"
                                 << quint32(MciInterpreter::BadFormat);
        // A value that cannot be read as a plain number is a syntax error. A readable number that
        // is not supported, such as 8 bits or 6 channels, is a format error.
        QTest::newRow("rate not a number")
            << opened << "SET WAVEFILE SAMPLESPERSEC fast" << quint32(MciInterpreter::BadSyntax);
        QTest::newRow("negative rate")
            << opened << "SET WAVEFILE SAMPLESPERSEC -44100" << quint32(MciInterpreter::BadSyntax);
        QTest::newRow("save without path")
            << opened << "SAVE WAVEFILE" << quint32(MciInterpreter::BadSyntax);
        // The folder does not exist either, but the missing recording decides the answer, not the
        // path.
        QTest::newRow("save nothing recorded") << opened << saveCommand("/nonexistent/none.wav")
                                               << quint32(MciInterpreter::NothingRecorded);
        QTest::newRow("play a recording")
            << opened << "PLAY WAVEFILE" << quint32(MciInterpreter::UnsupportedDevice);
        QTest::newRow("missing mp3")
            << none << "open \"/nonexistent/a b.mp3\" type Mpegvideo alias mp3"
            << quint32(MciInterpreter::FileNotFound);
        // Words left over after a complete command are refused, not ignored.
        QTest::newRow("extra word")
            << opened << "STOP WAVEFILE NOW" << quint32(MciInterpreter::BadSyntax);
    }
    // Checks the code and also both sources of text: the last error of this interpreter and the
    // general text for the code. Each must have something to show.
    void answersErrors() {
        QFETCH(QStringList, before);
        QFETCH(QString, command);
        QFETCH(quint32, error);
        for (const QString& c : before)
            QCOMPARE(mci->send(c, this), 0u);
        QCOMPARE(mci->send(command, this), error);
        QVERIFY(!mci->lastErrorText().isEmpty());
        QVERIFY(!MciInterpreter::errorText(error).isEmpty());
    }

    void survivesOddTexts() {
        // Random words from the command vocabulary and random characters:
        // every text gets an answer the interpreter knows, with a reason when
        // it is an error, and the interpreter still works afterwards. The seed
        // is printed; TAVREL_SEED=<seed> replays a run.
        const QStringList vocabulary = {"open",
                                        "new",
                                        "type",
                                        "waveaudio",
                                        "mpegvideo",
                                        "alias",
                                        "WAVEFILE",
                                        "mp3",
                                        "set",
                                        "record",
                                        "stop",
                                        "save",
                                        "close",
                                        "play",
                                        "notify",
                                        "wait",
                                        "format",
                                        "tag",
                                        "pcm",
                                        "channels",
                                        "2",
                                        "0",
                                        "-1",
                                        "99999999999",
                                        "\"",
                                        '"' + path("x y.wav") + '"',
                                        "samplespersec",
                                        "alignment",
                                        "\t",
                                        "time"};
        // Any set value of the variable is taken as the seed, so a failing run can be repeated
        // with the same texts and the same amounts of audio.
        const quint32 seed = qEnvironmentVariableIsSet("TAVREL_SEED")
                                 ? qEnvironmentVariable("TAVREL_SEED").toUInt()
                                 : QRandomGenerator::system()->generate();
        qInfo("seed %u (TAVREL_SEED=%u replays this run)", seed, seed);
        QRandomGenerator random(seed);
        for (int i = 0; i < 3000; ++i) {
            QString text;
            // Gives 0 to 7 words, so empty texts occur as well.
            const int words = random.bounded(8);
            for (int w = 0; w < words; ++w) {
                // About one word in ten is a single random character. The upper bound is exclusive
                // and lies below the surrogate range, so each one is a valid character by itself.
                if (random.bounded(10) == 0)
                    text += QChar(char16_t(random.bounded(1, 0xD7FF)));
                else
                    text += vocabulary[random.bounded(vocabulary.size())];
                text += u' ';
            }
            const quint32 answer = mci->send(text, this);
            // NothingRecorded is used as the highest known code; a code added above it would fail
            // here until this bound is raised.
            QVERIFY2(answer <= MciInterpreter::NothingRecorded,
                     qPrintable(QStringLiteral("%1 for \"%2\"").arg(answer).arg(text)));
            QVERIFY2(answer == 0 || !mci->lastErrorText().isEmpty(), qPrintable(text));
            // From 0 to 49 ms of audio between commands, so that a recording the random words
            // happen to start has input to work on.
            backend->feedMs(random.bounded(50));
        }
        // Whatever it was left with, a recording from the start still works.
        for (const char* alias : {"WAVEFILE", "mp3", "x"})
            mci->send(QStringLiteral("close %1").arg(alias), this);
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(kLow, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        backend->feedMs(200);
        // 200 ms at 22050 bytes a second is 4410 bytes. The recording is then saved without a
        // STOP, which must work too.
        QTRY_VERIFY(mci->recording("WAVEFILE")->capturedBytes() >= 200 * 22050 / 1000);
        QCOMPARE(mci->send(saveCommand(path("after.wav")), this), 0u);
        QCOMPARE(mci->send("CLOSE WAVEFILE", this), 0u);
        QCOMPARE(ReadWavHeader(path("after.wav")).samplesPerSec, 11025);
    }

    // Once audio has been captured, a different format would no longer describe the bytes already
    // written, so it is refused with WrongState.
    void formatIsFixedOnceRecorded() {
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(kHigh, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        backend->feedMs(100);
        QCOMPARE(mci->send(kLow, this), quint32(MciInterpreter::WrongState));
        QCOMPARE(mci->send(kHigh, this), 0u); // the same format again is fine
    }

    // The expected statuses are a list so that a missing or doubled notification fails as clearly
    // as a wrong one.
    void playbackNotifies_data() {
        QTest::addColumn<QString>("howItEnds");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("end of file") << "finish" << QList<int>{MciNotifyEvent::Successful};
        QTest::newRow("stop") << "stop" << QList<int>{MciNotifyEvent::Aborted};
        QTest::newRow("close") << "close" << QList<int>{MciNotifyEvent::Aborted};
        QTest::newRow("cannot decode") << "fail" << QList<int>{MciNotifyEvent::Failure};
    }
    // Plays with notify and ends the playback in four ways. Each must bring exactly one event to
    // the window that sent the play command.
    void playbackNotifies() {
        QFETCH(QString, howItEnds);
        QFETCH(QList<int>, expected);
        const QString mp3 = path("071223-0600-news and more.mp3");
        QFile f(mp3);
        // An empty file is enough: it has to exist for the open, and the backend decides how the
        // playback ends.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        NotifyReceiver window;
        QCOMPARE(
            mci->send(QStringLiteral("open \"%1\" type Mpegvideo alias mp3").arg(mp3), &window),
            0u);
        QCOMPARE(mci->send("play mp3 notify", &window), 0u);
        QCOMPARE(backend->openedFile(), mp3);
        QVERIFY(backend->isPlaying());
        if (howItEnds == u"finish")
            backend->finishPlayback();
        else if (howItEnds == u"fail")
            backend->failPlayback();
        else
            QCOMPARE(mci->send(howItEnds + " mp3", &window), 0u);
        // Posted, not delivered, during the call: it arrives before the next user action.
        QVERIFY(window.received.isEmpty());
        QCoreApplication::processEvents();
        QList<int> got;
        for (auto s : window.received)
            got.append(s);
        QCOMPARE(got, expected);
        // Nothing more follows, whatever comes next.
        mci->send("stop mp3", &window);
        mci->send("close mp3", &window);
        backend->finishPlayback();
        QCoreApplication::processEvents();
        QCOMPARE(window.received.size(), 1);
    }

    // The window went monitoring while a file played, so the file stayed open
    // under "mp3"; a later Play opens the newer file under the same alias.
    // The play that follows must be the new file, never the old one again.
    void openOverAnOpenFilePlaysTheNewOne_data() {
        // When the old file is still playing, the open that replaces it ends it without an event.
        // Only the new file's end is reported, so the window cannot take the old file's end for
        // the new one's.
        QTest::addColumn<bool>("oldStillPlays");
        QTest::addColumn<bool>("newExists");
        QTest::addColumn<QList<int>>("expected"); // every notification, in order
        QTest::newRow("old ended")
            << false << true << QList<int>{MciNotifyEvent::Successful, MciNotifyEvent::Successful};
        QTest::newRow("old still plays") << true << true << QList<int>{MciNotifyEvent::Successful};
        QTest::newRow("new one missing") << true << false << QList<int>{MciNotifyEvent::Failure};
    }
    void openOverAnOpenFilePlaysTheNewOne() {
        QFETCH(bool, oldStillPlays);
        QFETCH(bool, newExists);
        QFETCH(QList<int>, expected);
        const QString oldMp3 = path("071222-0600-News.mp3");
        const QString newMp3 = path("071223-0600-News.mp3");
        for (const QString& file : {oldMp3, newMp3}) {
            // Leaves the new file out, so that its open fails while the old file is still playing.
            if (file == newMp3 && !newExists)
                continue;
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const auto openCommand = [](const QString& file) {
            return QStringLiteral("open %1 type Mpegvideo alias mp3").arg(MciQuoted(file));
        };
        NotifyReceiver window;
        QCOMPARE(mci->send(openCommand(oldMp3), &window), 0u);
        QCOMPARE(mci->send("play mp3 notify", &window), 0u);
        if (!oldStillPlays)
            backend->finishPlayback();
        // Delivers the old file's end, if it has ended, before the alias is reused; this puts the
        // two events of the first row in order.
        QCoreApplication::processEvents();

        QCOMPARE(mci->send(openCommand(newMp3), &window),
                 newExists ? 0u : quint32(MciInterpreter::FileNotFound));
        QVERIFY(!backend->isPlaying()); // the old file is stopped either way
        // A failed open does not bring the old file back: the alias is free, so play finds
        // nothing. With notify, that refusal still sends a Failure event, the single one expected
        // in the last row.
        QCOMPARE(mci->send("play mp3 notify", &window),
                 newExists ? 0u : quint32(MciInterpreter::UnknownAlias));
        if (newExists) {
            QCOMPARE(backend->openedFile(), newMp3);
            QVERIFY(backend->isPlaying());
            backend->finishPlayback();
        }
        QCoreApplication::processEvents();
        QList<int> got;
        for (auto status : window.received)
            got.append(status);
        QCOMPARE(got, expected);
        QCOMPARE(mci->send("close mp3", &window),
                 newExists ? 0u : quint32(MciInterpreter::UnknownAlias));
    }

    // A window that waits for its notification would wait for ever if a refused play sent none.
    // Both commands answer an error, and the play adds the event, the open without notify does
    // not.
    void failedPlayOfMissingFileNotifies() {
        NotifyReceiver window;
        QVERIFY(mci->send("open \"/nonexistent.mp3\" type Mpegvideo alias mp3", &window) != 0);
        QVERIFY(mci->send("play mp3 notify", &window) != 0);
        QCoreApplication::processEvents();
        QCOMPARE(window.received, QList<MciNotifyEvent::Status>{MciNotifyEvent::Failure});
    }

    // RECORD fails, yet the alias stays open: STOP and CLOSE still succeed, and only SAVE reports
    // that there is nothing.
    void noInputIsAnErrorAndSignalled() {
        backend->setInputAvailable(false);
        const QString target = path("_record.wav");
        QFile stale(target); // yesterday's recording must not pass for today's
        QVERIFY(stale.open(QIODevice::WriteOnly) && stale.write("old") == 3);
        stale.close();
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(kHigh, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), quint32(MciInterpreter::SoundInputFailed));
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        QCOMPARE(mci->send(saveCommand(target), this), quint32(MciInterpreter::NothingRecorded));
        // The save's error text carries the cause from the failed record, not just the fact that
        // nothing was recorded.
        QVERIFY(mci->lastErrorText().contains("cannot be opened"));
        QCOMPARE(mci->send("CLOSE WAVEFILE", this), 0u);
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(failures.size(), 1); // the record; the save that finds nothing adds no second box
    }

    // An error from RECORD does not end the recording. It keeps trying to open the input, and the
    // later STOP and SAVE work as usual.
    void inputThatComesLateIsStillRecorded() {
        backend->setInputAvailable(false);
        const QString target = path("_record.wav");
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(kLow, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), quint32(MciInterpreter::SoundInputFailed));
        backend->setInputAvailable(true); // e.g. the sound server started after the window opened
        // The longer timeout leaves room for the pause between two attempts; the count goes up
        // when an open succeeds.
        QTRY_COMPARE_WITH_TIMEOUT(backend->openCount(), 1, 5000);
        backend->feedMs(1000);
        QTRY_COMPARE(mci->recording("WAVEFILE")->capturedBytes(), qint64(22050));
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        QCOMPARE(mci->send(saveCommand(target), this), 0u);
        QCOMPARE(mci->send("CLOSE WAVEFILE", this), 0u);
        QVERIFY(QFileInfo(target).size() > 22050); // the second of tone, with its header
        QCOMPARE(failures.size(), 1);              // the record only
    }

    // Waiting for the first second before the input is cut makes the total exact: 2 x 22050 =
    // 44100 bytes, with nothing missing from before the break and nothing added for the gap.
    void lostInputIsSignalledAndRecordingResumes() {
        const QString target = path("_record.wav");
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(kLow, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        backend->feedMs(1000);
        QTRY_COMPARE(mci->recording("WAVEFILE")->capturedBytes(), qint64(22050));
        backend->loseInput();
        QTRY_COMPARE(failures.size(), 1);
        QVERIFY(failures.front().contains("lost"));
        QTRY_COMPARE(backend->openCount(), 2); // connected again by itself
        backend->feedMs(1000);
        QTRY_COMPARE(mci->recording("WAVEFILE")->capturedBytes(), qint64(22050 * 2));
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        QCOMPARE(mci->send(saveCommand(target), this), 0u);
        QCOMPARE(ReadWavHeader(target).dataSize, quint32(22050 * 2));
    }

    // Ten seconds need 220500 bytes, more than twice the limit, so writing must fail partway. The
    // failure is signalled once, although audio goes on arriving.
    void diskFullIsSignalled() {
        const QString target = path("_record.wav");
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(kLow, this), 0u);
        {
            // The limit ends with this block, before STOP and SAVE, so the file can be finished
            // and moved without it.
            const FileSizeLimit full(100000); // room for about 4.5 s of audio
            QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
            backend->feedMs(10000);
            QTRY_COMPARE(failures.size(), 1);
        }
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        // What fitted on the disk is saved; the failure was signalled.
        QCOMPARE(mci->send(saveCommand(target), this), 0u);
        // Frames are counted by decoding the file, which shows that it is readable and not only
        // that its header looks right. The limit allows just under 50000 frames; from 33075 to
        // 55124 are accepted.
        const qint64 frames = FramesFfmpegDecodes(target);
        QVERIFY2(frames >= 3 * 11025 && frames < 5 * 11025, qPrintable(QString::number(frames)));
    }

    void unwritableCaptureFileIsAnError_data() {
        QTest::addColumn<bool>("folderInTheWay");
        QTest::newRow("no such folder") << false;
        QTest::newRow("a folder in the way") << true;
    }
    // Unlike a missing input, a capture file that cannot be made is known at once, so RECORD
    // answers FileFailed. A folder under that name is not moved aside as a leftover file is.
    void unwritableCaptureFileIsAnError() {
        QFETCH(bool, folderInTheWay);
        if (folderInTheWay)
            QVERIFY(QDir().mkpath(path(WaveRecording::kCaptureFileName)));
        else
            mci->setCaptureDirForTesting(path("missing/"));
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), quint32(MciInterpreter::FileFailed));
        QCOMPARE(failures.size(), 1);
        QVERIFY(failures.front().contains(WaveRecording::kCaptureFileName));
    }

    // Closing without a save must not lose audio: the capture file is renamed with the unsaved
    // prefix and its path is signalled.
    void unsavedRecordingIsKept() {
        QStringList kept;
        connect(mci.get(), &MciInterpreter::unsavedRecordingKept, this,
                [&](const QString& p) { kept.append(p); });
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(kLow, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        backend->feedMs(400);
        QCOMPARE(mci->send("CLOSE WAVEFILE", this), 0u);
        QVERIFY(kept.isEmpty()); // said once the file is finished, off this thread
        // The alias is free again; a new recording under it waits for the old
        // file to be out of the way.
        QCOMPARE(mci->send(kOpen, this), 0u);
        // No event loop ran in between, so the open itself waited for the old file and delivered
        // the signal.
        QCOMPARE(kept.size(), 1);
        QVERIFY(QFileInfo(kept.front()).fileName().startsWith(WaveRecording::kUnsavedPrefix));
        // 400 ms at 22050 bytes a second is 8820 bytes, all of what was fed although no STOP was
        // sent.
        QCOMPARE(ReadWavHeader(kept.front()).dataSize, quint32(22050 * 4 / 10));
        QVERIFY(!QFileInfo::exists(path(WaveRecording::kCaptureFileName)));
    }

    // A capture thread that is busy when the capture stops (a sync on a slow
    // disk) holds neither the stop nor the save nor the close: they answer
    // at once, and the file is finished once the thread has written the
    // last of the input, all of it.
    void theFileIsFinishedOffThisThread_data() {
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("inASync"); // else in a read of the input
        QTest::newRow("save with notify, during a read") << true << false;
        QTest::newRow("save with notify, during a sync") << true << true;
        QTest::newRow("close without a save, during a read") << false << false;
        QTest::newRow("close without a save, during a sync") << false << true;
    }
    // Gets the capture thread stuck at a known point, sends STOP and then SAVE or CLOSE, and
    // checks that both answered while it was still stuck. Only then is the thread let go and the
    // finished file compared with all the audio fed.
    void theFileIsFinishedOffThisThread() {
        QFETCH(bool, save);
        QFETCH(bool, inASync);
        NotifyReceiver window;
        QStringList kept;
        connect(mci.get(), &MciInterpreter::unsavedRecordingKept, this,
                [&](const QString& p) { kept.append(p); });
        WavWriter::SetSyncForTesting(&HeldSync::sync);
        // A failed check returns from the function at once, so the guard is what frees a held sync
        // and removes the hook, which is global and would otherwise reach later tests.
        const auto release = qScopeGuard([] {
            HeldSync::hold(false);
            WavWriter::SetSyncForTesting(nullptr);
        });
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(kLow, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        // The file is synced every WavWriter::kSyncSeconds of audio or so;
        // 8 s reach the first sync, with audio left for after it.
        const int totalMs = inASync ? 8000 : 2500;
        if (inASync) {
            // Must come before the audio is fed, or the sync could be over before it is held.
            HeldSync::hold(true);
            backend->feedMs(totalMs);
            QTRY_VERIFY(HeldSync::isInSync());
        } else {
            backend->feedMs(1000);
            // Makes sure that the first second is captured before reads are held, so that the held
            // read belongs to the remaining 1.5 seconds.
            QTRY_COMPARE(mci->recording("WAVEFILE")->capturedBytes(), qint64(22050));
            backend->holdReads(true);
            backend->feedMs(totalMs - 1000);
            QTRY_VERIFY(backend->isAReadHeld());
        }
        QCOMPARE(mci->send("STOP WAVEFILE", &window), 0u);
        const QString target = path("_record.wav");
        if (save)
            QCOMPARE(mci->send(saveCommand(target) + "notify", &window), 0u);
        else
            QCOMPARE(mci->send("CLOSE WAVEFILE", &window), 0u);
        // This is the proof that the commands did not wait: had they waited, the thread would have
        // left the sync or the read by now.
        QVERIFY(inASync ? HeldSync::isInSync() : backend->isAReadHeld());
        // Anything posted too early would arrive here. Neither the event nor the signal may come
        // before the file is finished.
        QCoreApplication::processEvents();
        QVERIFY(window.received.isEmpty());
        QVERIFY(kept.isEmpty());
        HeldSync::hold(false);
        backend->holdReads(false);
        if (save) {
            QTRY_COMPARE(window.received,
                         QList<MciNotifyEvent::Status>{MciNotifyEvent::Successful});
            // A second that has only begun counts as well: 2500 ms gives 3 peaks, and 8000 ms
            // gives 8.
            QCOMPARE(mci->lastRecordingSummary().secondPeaksDbfs.size(), (totalMs + 999) / 1000);
        } else {
            QTRY_COMPARE(kept.size(), 1);
            QVERIFY(window.received.isEmpty());
        }
        const WavHeader h = ReadWavHeader(save ? target : kept.front());
        // For 2500 ms, 11025 x 2500 / 1000 is cut to 27562 frames, which is 55124 bytes; 8000 ms
        // gives 176400 bytes.
        QCOMPARE(h.dataSize, quint32(11025 * totalMs / 1000 * 2)); // whole frames
        QCOMPARE(QFileInfo(save ? target : kept.front()).size(), h.dataOffset + h.dataSize);
        QVERIFY(!QFileInfo::exists(path(WaveRecording::kCaptureFileName)));
        QVERIFY(failures.isEmpty());
    }

    // With notify, the save answers 0 because its result comes later, and the empty recording
    // turns into a Failure event. The same save without notify answers NothingRecorded directly.
    void notifiedSaveThatFindsNothing() {
        NotifyReceiver window;
        backend->setInputAvailable(false);
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), quint32(MciInterpreter::SoundInputFailed));
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        QCOMPARE(mci->send(saveCommand(path("_record.wav")) + "notify", &window), 0u);
        QTRY_COMPARE(window.received, QList<MciNotifyEvent::Status>{MciNotifyEvent::Failure});
        QVERIFY(mci->lastErrorText().startsWith("Nothing was recorded."));
        QCOMPARE(failures.size(), 1); // the record's; the save adds no second box
        QVERIFY(!QFileInfo::exists(path("_record.wav")));
    }

    // The end of a run cannot wait for the event loop: the file is waited
    // for, and its notification delivered, there and then.
    void waitingForTheFileDeliversItsNotification() {
        NotifyReceiver window;
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(kLow, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        backend->feedMs(300);
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        QCOMPARE(mci->send(saveCommand(path("_record.wav")) + "notify", &window), 0u);
        // The alias is given in lower case though it was opened in capitals; case makes no
        // difference. The window is named so that its event is delivered to it during this call.
        mci->waitForFiles("wavefile", &window);
        QCOMPARE(window.received, QList<MciNotifyEvent::Status>{MciNotifyEvent::Successful});
        // 300 ms is 3307 whole frames, or 6614 bytes.
        QCOMPARE(ReadWavHeader(path("_record.wav")).dataSize, quint32(11025 * 3 / 10 * 2));
        QCoreApplication::processEvents();
        // Running the event loop afterwards shows that the event delivered early was not left in
        // the queue to arrive a second time.
        QCOMPARE(window.received.size(), 1); // once
    }

    void leftoverCaptureFileIsKept() {
        // As after a crash: a capture file already there when a recording starts.
        QFile leftover(path(WaveRecording::kCaptureFileName));
        // Four bytes are no complete header, yet the file is kept: it is not thrown away for being
        // unreadable. RECORD also works here without a SET, on the default format.
        QVERIFY(leftover.open(QIODevice::WriteOnly) && leftover.write("RIFF") == 4);
        leftover.close();
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        const QStringList unsaved =
            QDir(dir->path()).entryList({WaveRecording::kUnsavedPrefix + "*.wav"});
        QCOMPARE(unsaved.size(), 1);
    }

    // A capture file that a killed run left, its header a second behind its
    // audio: kept aside whole, every frame readable.
    void leftoverCaptureFileIsKeptWhole() {
        const WaveFormat format{2, 44100};
        {
            WavWriter writer(path(WaveRecording::kCaptureFileName), format);
            const QByteArray second(format.bytesPerSec(), '\x11');
            writer.write(second.constData(), second.size());
            writer.finish(false);
        }
        QFile leftover(path(WaveRecording::kCaptureFileName));
        QVERIFY(leftover.open(QIODevice::Append));
        // Adds half a second, 88200 bytes, behind the header's back, so the header no longer
        // matches the audio.
        QCOMPARE(leftover.write(QByteArray(format.bytesPerSec() / 2, '\x22')),
                 qint64(format.bytesPerSec() / 2));
        leftover.close();
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        const QStringList unsaved =
            QDir(dir->path()).entryList({WaveRecording::kUnsavedPrefix + "*.wav"});
        QCOMPARE(unsaved.size(), 1);
        // The kept file's header must count the appended audio too: 176400 + 88200 = 264600 bytes,
        // which is 66150 frames for the decoder.
        QCOMPARE(qint64(ReadWavHeader(path(unsaved.front())).dataSize),
                 qint64(format.bytesPerSec() * 3 / 2));
        QCOMPARE(FramesFfmpegDecodes(path(unsaved.front())), qint64(44100 * 3 / 2));
    }

    // No answer yet is not a failure: RECORD returns 0 within half a second and signals nothing,
    // whereas an input that is refused gives SoundInputFailed. The recording begins once the
    // server answers.
    void recordDoesNotWaitForAServerThatDoesNotAnswer() {
        backend->setInputAnswers(false);
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(kLow, this), 0u);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
        backend->setInputAnswers(true); // the server wakes up
        QTRY_COMPARE(backend->openCount(), 1);
        backend->feedMs(1000);
        QTRY_COMPARE(mci->recording("WAVEFILE")->capturedBytes(), qint64(22050));
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        QCOMPARE(mci->send(saveCommand(path("_record.wav")), this), 0u);
        QVERIFY(failures.isEmpty());
    }

    // The open is still pending when STOP comes. STOP must give it up without waiting, and no
    // input may have been opened by the end.
    void stopDoesNotWaitForAServerThatDoesNotAnswer() {
        backend->setInputAnswers(false);
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(mci->send(saveCommand(path("_record.wav")), this),
                 quint32(MciInterpreter::NothingRecorded));
        QCOMPARE(backend->openCount(), 0);
    }

    // A level is sent for each full 100 ms of audio, so 1050 ms gives 10 and the last 50 ms give
    // none. Amplitude 16384 is half of full scale 32768, and 20 x log10(0.5) is -6.02 dBFS.
    void inputLevelTenTimesASecond() {
        QList<double> levels;
        connect(mci.get(), &MciInterpreter::inputLevel, this,
                [&](const QString& alias, double dbfs) {
                    QCOMPARE(alias, QStringLiteral("WAVEFILE"));
                    levels.append(dbfs);
                });
        backend->setToneAmplitude(16384);
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(kHigh, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        backend->feedMs(1050);
        QTRY_COMPARE(levels.size(), 10);
        for (double dbfs : levels)
            QVERIFY2(std::abs(dbfs + 6.02) < 0.1, qPrintable(QString::number(dbfs)));
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
    }

    // Three amplitudes of two seconds each must give six peaks in the right order: 16384 is -6.02
    // dBFS, 3000 is -20.77, and silence, which has no logarithm, is given the floor value.
    void summaryHasEverySecondsPeak() {
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(kLow, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), 0u);
        const auto feed = [&](int amplitude, int ms) {
            const qint64 before = mci->recording("WAVEFILE")->capturedBytes();
            backend->setToneAmplitude(amplitude);
            backend->feedMs(ms);
            // Waits until this stretch is captured before the caller changes the amplitude, so the
            // stretches cannot mix within a second. Two seconds add 44100 bytes.
            QTRY_COMPARE(mci->recording("WAVEFILE")->capturedBytes(), before + ms * 22050 / 1000);
        };
        feed(16384, 2000);
        feed(0, 2000);
        feed(3000, 2000);
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        QVERIFY(mci->lastRecordingSummary().isEmpty()); // until the save
        QCOMPARE(mci->send(saveCommand(path("_record.wav")), this), 0u);
        const RecordingSummary summary = mci->lastRecordingSummary();
        const QList<double> expected = {
            -6.02,  -6.02, RecordingSummary::kFloorDbfs, RecordingSummary::kFloorDbfs,
            -20.77, -20.77};
        QCOMPARE(summary.secondPeaksDbfs.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(
                std::abs(summary.secondPeaksDbfs[i] - expected[i]) < 0.1,
                qPrintable(QStringLiteral("second %1: %2").arg(i).arg(summary.secondPeaksDbfs[i])));
        QVERIFY(summary.lost.isEmpty());
    }

    // Breaks the input at the start and again after a second. A lost span is placed by the audio
    // recorded before it, which is why the first lies at 0 and the second at 1000 ms, however long
    // the breaks lasted.
    void lostSpansAreInTheSummary() {
        backend->setInputAvailable(false);
        QCOMPARE(mci->send(kOpen, this), 0u);
        QCOMPARE(mci->send(kLow, this), 0u);
        QCOMPARE(mci->send("RECORD WAVEFILE", this), quint32(MciInterpreter::SoundInputFailed));
        backend->setInputAvailable(true);
        QTRY_COMPARE_WITH_TIMEOUT(backend->openCount(), 1, 5000);
        backend->feedMs(1000);
        QTRY_COMPARE(mci->recording("WAVEFILE")->capturedBytes(), qint64(22050));
        backend->loseInput();
        QTRY_COMPARE_WITH_TIMEOUT(backend->openCount(), 2, 5000);
        backend->feedMs(1000);
        QTRY_COMPARE(mci->recording("WAVEFILE")->capturedBytes(), qint64(2 * 22050));
        QCOMPARE(mci->send("STOP WAVEFILE", this), 0u);
        QCOMPARE(mci->send(saveCommand(path("_record.wav")), this), 0u);
        const RecordingSummary summary = mci->lastRecordingSummary();
        QCOMPARE(summary.lost.size(), 2);
        QCOMPARE(summary.lost[0].audioMs, 0);    // no input at the record command
        QCOMPARE(summary.lost[1].audioMs, 1000); // lost after a second
        for (const auto& span : summary.lost)    // each a reconnect pause or more
            QVERIFY2(span.lengthMs >= 900, qPrintable(QString::number(span.lengthMs)));
    }

    // Notify is not tied to play and save: an open that succeeds at once also posts its event.
    void notifyOnOtherCommands() {
        NotifyReceiver window;
        QCOMPARE(mci->send(kOpen + " notify", &window), 0u);
        QCoreApplication::processEvents();
        QCOMPARE(window.received, QList<MciNotifyEvent::Status>{MciNotifyEvent::Successful});
    }
};

// Runs the tests with a QCoreApplication, so posted events and queued signals work without a
// display.
QTEST_GUILESS_MAIN(TestMciInterpreter)
#include "tst_mciinterpreter.moc"
