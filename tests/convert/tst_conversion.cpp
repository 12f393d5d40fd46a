#include "Conversion.h"
#include "ConverterStandIn.h"
#include "Failure.h"
#include "ProcessRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>

#include <csignal>
#include <sys/resource.h>

namespace {
// The scratch files of a job with the default key.
QString Scratch() {
    return ConversionJob().outputFileName();
}

// Converts WaveDir()+wavName to Mp3Dir()+mp3Name with a job of its own and
// lets events be handled until the job reports its end: the failure it
// reported, empty on success. A Failure thrown by start() goes to the caller.
QString convert(const QString& wavName, const QString& mp3Name,
                std::optional<Mp3Tags> tags = std::nullopt) {
    ConversionJob job;
    QSignalSpy finished(&job, &ConversionJob::finished);
    job.start(wavName, mp3Name, std::move(tags));
    if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, 60000))
        return QStringLiteral("the job did not end");
    if (job.isRunning())
        return QStringLiteral("the job still runs after its end");
    return finished.first().first().toString();
}

// Runs a helper program (ffmpeg, ffprobe) and returns its standard output.
QByteArray runTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        qWarning() << program << arguments << tool.readAllStandardError();
        return {};
    }
    return tool.readAllStandardOutput();
}

// The tone's frequency in Hz, from the rising zero crossings of the first
// channel of signed 16-bit samples.
double toneFrequency(const QByteArray& mono16, int sampleRate) {
    const auto* samples = reinterpret_cast<const qint16*>(mono16.constData());
    const qsizetype count = mono16.size() / 2;
    qsizetype rising = 0;
    for (qsizetype i = 1; i < count; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0)
            ++rising;
    }
    return count == 0 ? 0.0 : rising * double(sampleRate) / double(count);
}
} // namespace

class TestConversion : public QObject {
    Q_OBJECT

private slots:
    void writesTheCommandFile_data();
    void writesTheCommandFile();
    void passesNamesAsSingleArguments_data();
    void passesNamesAsSingleArguments();
    void deletesTheCommandFileWhenTheConverterIsMissing();
    void foldersHoldingQuotes_data();
    void foldersHoldingQuotes();
    void recordingsWhoseNameHoldsQuotes_data();
    void recordingsWhoseNameHoldsQuotes();
    void reportsAnUnwritableCommandFile_data();
    void reportsAnUnwritableCommandFile();
    void convertsARealRecording_data();
    void convertsARealRecording();
    void twoJobsNeverShareAFile();
    void aConverterThatHangsIsEnded_data();
    void aConverterThatHangsIsEnded();
    void aSlowConverterIsEndedOnlyWhenStopped_data();
    void aSlowConverterIsEndedOnlyWhenStopped();
    void endsOnlyALeftoverConverterOfItsOwn();
};

void TestConversion::writesTheCommandFile_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("leftover");

    QTest::newRow("plain") << "rec" << false;
    QTest::newRow("blanks in the path") << "my radio/rec dir" << false;
    QTest::newRow("leftover of an interrupted run") << "rec" << true;
}

void TestConversion::writesTheCommandFile() {
    QFETCH(QString, folder);
    QFETCH(bool, leftover);

    TestProgramDir dir(folder);
    dir.installScriptConverter(R"(cp "$here/_convert-job.bat" "$here/seen.bat" && printf mp3 > "$3")");
    if (leftover)
        TestProgramDir::writeFile(dir.file("_convert-job.bat"), QByteArray(500, 'x') + "\r\nEXIT\r\n");

    const QByteArray d = dir.path().toUtf8();
    const QByteArray classic = '"' + d + "ffmpeg.exe\" -i \"" + d + "_record.wav\" \"" + d +
                               "071223-0600-news.mp3\"\r\nEXIT\r\n";
    QCOMPARE(ConvertCommandFileText("_record.wav", "071223-0600-news.mp3"), classic);
    // The byte count of the classic example (81 for a 7-character directory)
    // grows by three bytes per character of the directory.
    QCOMPARE(classic.size(), 81 + 3 * (d.size() - 7));

    QCOMPARE(convert("_record.wav", "071223-0600-news.mp3"), QString());

    // The converter writes under the working name; the MP3 takes its own
    // name once whole.
    QCOMPARE(TestProgramDir::readFile(dir.file("seen.bat")),
             ConvertCommandFileText("_record.wav", Scratch()));
    QCOMPARE(TestProgramDir::readFile(dir.file("seen.bat")),
             '"' + d + "ffmpeg.exe\" -i \"" + d + "_record.wav\" \"" + d +
                 Scratch().toUtf8() + "\"\r\nEXIT\r\n");
    QCOMPARE(TestProgramDir::readFile(dir.file("071223-0600-news.mp3")), QByteArray("mp3"));
    QVERIFY(!QFile::exists(dir.file("_convert-job.bat")));
    QVERIFY(!QFile::exists(dir.file(Scratch())));
}

void TestConversion::passesNamesAsSingleArguments_data() {
    QTest::addColumn<QString>("wavName");
    QTest::addColumn<QString>("mp3Name");

    const QString wav = QStringLiteral("_record.wav");
    for (const char* special : {"\"", " ", "$", "`", ";", "&", "|", "<", ">", "*", "'"}) {
        const QString mp3 = QStringLiteral("071223-0600-a%1b.mp3").arg(QLatin1String(special));
        QTest::addRow("mp3 name with %s", special) << wav << mp3;
    }
    QTest::newRow("quotes closing the argument")
        << wav << R"(x" "y"; touch pwned; echo ".mp3)";
    QTest::newRow("command substitution") << wav << "$(touch pwned) `touch pwned`.mp3";
    QTest::newRow("wav name with specials") << "rec $HOME `id`;&|<>*'.wav"
                                            << "news.mp3";
    QTest::newRow("non-ASCII") << wav << QStringLiteral("Morgenmagazin \u00e4\u00df \u2013.mp3");
}

void TestConversion::passesNamesAsSingleArguments() {
    QFETCH(QString, wavName);
    QFETCH(QString, mp3Name);

    TestProgramDir dir;
    dir.installScriptConverter(R"(printf '%s\0' "$@" > "$here/argv" && printf mp3 > "$3")");

    QCOMPARE(convert(wavName, mp3Name), QString());

    const QByteArray expected = QByteArray("-i\0", 3) + dir.file(wavName).toUtf8() + '\0' +
                                dir.file(Scratch()).toUtf8() + '\0';
    QCOMPARE(TestProgramDir::readFile(dir.file("argv")), expected);
    // The MP3's name reaches the file system as it is.
    QCOMPARE(TestProgramDir::readFile(dir.file(mp3Name)), QByteArray("mp3"));
    QVERIFY(!QFile::exists(dir.file("pwned")));
    QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));
}

// Any folder a user can make either works or is refused with a reason: the
// converter line cannot carry a double quote before a blank.
void TestConversion::foldersHoldingQuotes_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("works");
    QTest::newRow("a quote") << R"(my "radio")" << true;
    QTest::newRow("quote, blank, quote") << R"(a" "b)" << false;
    QTest::newRow("the -i separator") << R"(a" -i "b)" << false;
}

void TestConversion::foldersHoldingQuotes() {
    QFETCH(QString, folder);
    QFETCH(bool, works);
    TestProgramDir dir(folder);
    dir.installScriptConverter(R"(printf '%s\0' "$@" > "$here/argv" && printf mp3 > "$3")");
    if (!works) {
        try {
            convert("_record.wav", "news.mp3");
            QFAIL("no failure");
        } catch (const Failure& failure) {
            QVERIFY2(failure.text().contains(u"double quote before a blank"),
                     qPrintable(failure.text()));
        }
        QVERIFY(!QFile::exists(dir.file("argv")));
        QVERIFY(!QFile::exists(dir.file("_convert-job.bat")));
        return;
    }
    QCOMPARE(convert("_record.wav", "news.mp3"), QString());
    QCOMPARE(TestProgramDir::readFile(dir.file("argv")),
             QByteArray("-i\0", 3) + dir.file("_record.wav").toUtf8() + '\0' +
                 dir.file(Scratch()).toUtf8() + '\0');
    QVERIFY(QFile::exists(dir.file("news.mp3")));
}

// A recording named before quotes in programme names were replaced: the
// converter reads it through a second name, and it keeps its own. When no
// second name can be made, the failure names the recording, not the folder.
void TestConversion::recordingsWhoseNameHoldsQuotes_data() {
    QTest::addColumn<QString>("wavName");
    QTest::addColumn<bool>("present");
    QTest::newRow("quote, blank, quote") << R"(071223-0600-Talk "A" "B".wav)" << true;
    QTest::newRow("twice") << R"(x" "y" "z.wav)" << true;
    QTest::newRow("the WAV is gone") << R"(071223-0600-Talk "A" "B".wav)" << false;
}

void TestConversion::recordingsWhoseNameHoldsQuotes() {
    QFETCH(QString, wavName);
    QFETCH(bool, present);
    TestProgramDir dir;
    dir.installScriptConverter(
        R"(cat "$2" > "$here/input" && printf '%s\0' "$@" > "$here/argv" && printf mp3 > "$3")");
    if (!present) {
        try {
            convert(wavName, "news.mp3");
            QFAIL("no failure");
        } catch (const Failure& failure) {
            QVERIFY2(failure.text().contains(dir.file(wavName)) &&
                         !failure.text().contains(u"program folder"),
                     qPrintable(failure.text()));
        }
        QVERIFY(!QFile::exists(dir.file("argv")));
        QVERIFY(!QFile::exists(dir.file("_convert-job.wav")));
        return;
    }
    TestProgramDir::writeFile(dir.file(wavName), "the audio");
    QCOMPARE(convert(wavName, "news.mp3"), QString());
    QCOMPARE(TestProgramDir::readFile(dir.file("argv")),
             QByteArray("-i\0", 3) + dir.file("_convert-job.wav").toUtf8() + '\0' +
                 dir.file(Scratch()).toUtf8() + '\0');
    QCOMPARE(TestProgramDir::readFile(dir.file("input")), QByteArray("the audio"));
    QCOMPARE(TestProgramDir::readFile(dir.file(wavName)), QByteArray("the audio"));
    QCOMPARE(TestProgramDir::readFile(dir.file("news.mp3")), QByteArray("mp3"));
    QVERIFY(!QFile::exists(dir.file("_convert-job.wav")));
    QVERIFY(!QFile::exists(dir.file("_convert-job.bat")));
}

void TestConversion::deletesTheCommandFileWhenTheConverterIsMissing() {
    TestProgramDir dir;
    const QString failure = convert("_record.wav", "news.mp3");
    QVERIFY2(failure.contains(u"could not be started"), qPrintable(failure));
    QVERIFY(!QFile::exists(dir.file("_convert-job.bat")));
    QVERIFY(!QFile::exists(dir.file("news.mp3")));
    QVERIFY(!QFile::exists(dir.file(Scratch())));
}

void TestConversion::reportsAnUnwritableCommandFile_data() {
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("reason");

    QTest::newRow("directory gone") << "gone"
                                    << "No such file or directory";
    QTest::newRow("a folder in its place") << "folder"
                                           << "Is a directory";
    // The disk refuses the bytes: a file size limit of one byte stands in
    // for a full disk (a link to /dev/full would be set aside, as any link
    // in a command file's place is).
    QTest::newRow("disk refuses the write") << "full"
                                            << "File too large";
}

void TestConversion::reportsAnUnwritableCommandFile() {
    QFETCH(QString, obstacle);
    QFETCH(QString, reason);

    TestProgramDir dir;
    dir.installScriptConverter(R"(touch "$here/ran")");
    const QString commandFile = dir.file("_convert-job.bat");
    if (obstacle == "gone")
        UseExecutablePath(dir.file("gone/tavrel"));
    else if (obstacle == "folder")
        QVERIFY(QDir().mkdir(commandFile));
    rlimit fileSize{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &fileSize) == 0);
    const auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        std::signal(SIGXFSZ, SIG_DFL);
    });
    if (obstacle == "full") {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit oneByte{1, fileSize.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &oneByte) == 0);
    }

    ConversionJob job;
    QSignalSpy finished(&job, &ConversionJob::finished);
    try {
        job.start("_record.wav", "news.mp3");
        QFAIL("no failure reported");
    } catch (const Failure& failure) {
        QVERIFY2(failure.text().contains(obstacle == "gone" ? dir.file("gone/_convert-job.bat")
                                                            : commandFile),
                 qPrintable(failure.text()));
        QVERIFY2(failure.text().contains(reason, Qt::CaseInsensitive), qPrintable(failure.text()));
    }
    QVERIFY(!job.isRunning());
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 0);
    QVERIFY(!QFile::exists(dir.file("ran")));
    if (obstacle == "folder")
        QVERIFY(QFileInfo(commandFile).isDir());
}

void TestConversion::convertsARealRecording_data() {
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("tagged");
    // An MP3 of that name, and a working file a cut-short run left: the
    // converter, which never overwrites a file, still gets its way.
    QTest::addColumn<bool>("earlierFiles");

    QTest::newRow("High: 44100 Hz stereo") << 44100 << 2 << true << false;
    QTest::newRow("Middle: 22050 Hz stereo, no tags") << 22050 << 2 << false << false;
    QTest::newRow("Low: 11025 Hz mono, over earlier files") << 11025 << 1 << true << true;
}

void TestConversion::convertsARealRecording() {
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QFETCH(bool, tagged);
    QFETCH(bool, earlierFiles);
    const QString ffmpeg = QStringLiteral(TAVREL_FFMPEG);
    const QString ffprobe = QStandardPaths::findExecutable("ffprobe");
    QVERIFY2(!ffmpeg.isEmpty() && !ffprobe.isEmpty(), "ffmpeg and ffprobe are needed");
    constexpr double seconds = 10.0;
    constexpr double toneHz = 1000.0;

    TestProgramDir dir(QStringLiteral("radio rec"));
    QVERIFY(QFile::link(ffmpeg, dir.file("ffmpeg.exe")));
    const QString wav = dir.file("_record.wav");
    runTool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i",
                     QStringLiteral("sine=frequency=%1:duration=%2").arg(toneHz).arg(seconds),
                     "-ar", QString::number(sampleRate), "-ac", QString::number(channels), "-c:a",
                     "pcm_s16le", wav});
    QVERIFY(QFile::exists(wav));
    // The converter's time limit grows with the audio, read from its chunks.
    QVERIFY2(qAbs(WavAudioLength(wav).count() - 10000) <= 50,
             qPrintable(QString::number(WavAudioLength(wav).count())));

    const QString programme = QStringLiteral("Morning \"news\" & more");
    const QString mp3Name = QStringLiteral("071223-0600-") + programme + QStringLiteral(".mp3");
    const QString mp3 = dir.file(mp3Name);
    if (earlierFiles) {
        TestProgramDir::writeFile(mp3, "an earlier MP3");
        TestProgramDir::writeFile(dir.file(Scratch()), "cut short");
    }
    std::optional<Mp3Tags> tags;
    if (tagged)
        tags = Mp3Tags{programme, QDateTime(QDate(2007, 12, 23), QTime(6, 0))};
    QCOMPARE(convert("_record.wav", mp3Name, tags), QString());

    const QByteArray title = runTool(ffprobe, {"-v", "error", "-show_entries", "format_tags=title",
                                               "-of", "default=nw=1:nk=1", mp3});
    QCOMPARE(QString::fromUtf8(title).trimmed(),
             tagged ? programme + QStringLiteral(" 2007-12-23") : QString());
    const double duration = runTool(ffprobe, {"-v", "error", "-show_entries", "format=duration",
                                              "-of", "default=nw=1:nk=1", mp3})
                                .trimmed()
                                .toDouble();
    QVERIFY2(qAbs(duration - seconds) <= seconds * 0.02, qPrintable(QString::number(duration)));
    const QByteArray decoded =
        runTool(ffmpeg, {"-v", "error", "-i", mp3, "-ac", "1", "-f", "s16le", "-"});
    const double frequency = toneFrequency(decoded, sampleRate);
    qInfo("%d Hz, %d channel(s): %.3f s, tone %.1f Hz", sampleRate, channels, duration, frequency);
    QVERIFY2(qAbs(frequency - toneHz) <= toneHz * 0.02, qPrintable(QString::number(frequency)));
    QVERIFY(QFile::exists(wav)); // the upload deletes it, not the conversion
    QVERIFY(!QFile::exists(dir.file("_convert-job.bat")));
    QVERIFY(!QFile::exists(dir.file(Scratch())));
}

// Two conversions under way at once (one programme's while the other's still
// runs) each write a file of their own, and each MP3 holds its own audio.
void TestConversion::twoJobsNeverShareAFile() {
    TestProgramDir dir;
    // A slow converter: it writes its input's content in two halves, a
    // moment apart, so that the second job starts while the first writes.
    dir.installScriptConverter(R"(head -c 3 "$2" > "$3"; sleep 0.5; tail -c +4 "$2" >> "$3")");
    TestProgramDir::writeFile(dir.file("one.wav"), "first programme");
    TestProgramDir::writeFile(dir.file("two.wav"), "second programme");
    ConversionJob first(nullptr, QStringLiteral("20071223-060000-p1"));
    ConversionJob second(nullptr, QStringLiteral("20071223-060000-p2"));
    QCOMPARE_NE(first.outputFileName(), second.outputFileName());
    QCOMPARE_NE(first.commandFileName(), second.commandFileName());
    QSignalSpy firstDone(&first, &ConversionJob::finished);
    QSignalSpy secondDone(&second, &ConversionJob::finished);
    first.start("one.wav", "one.mp3");
    QTest::qWait(200);
    second.start("two.wav", "two.mp3");
    QVERIFY(QTest::qWaitFor([&] { return !firstDone.isEmpty() && !secondDone.isEmpty(); }, 10000));
    QCOMPARE(firstDone.first().first().toString(), QString());
    QCOMPARE(secondDone.first().first().toString(), QString());
    QCOMPARE(TestProgramDir::readFile(dir.file("one.mp3")), QByteArray("first programme"));
    QCOMPARE(TestProgramDir::readFile(dir.file("two.mp3")), QByteArray("second programme"));
    QCOMPARE(QDir(dir.path()).entryList({"_convert*"}), QStringList());
}

// A converter that stops making progress, or runs far longer than the
// recording needs, is ended; the job fails with why, leaving nothing behind.
void TestConversion::aConverterThatHangsIsEnded_data() {
    QTest::addColumn<QByteArray>("converter");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("said"); // the words the failure quotes; empty: none
    // Stopped as by SIGSTOP: only SIGKILL ends it. What it said before
    // stays with the failure.
    QTest::newRow("stopped")
        << QByteArray(R"(echo "Waiting for the input" >&2; printf x > "$3"; kill -STOP $$)")
        << "made no progress"
        << "; the converter said: \"Waiting for the input\"";
    QTest::newRow("silent") << QByteArray(R"(exec sleep 60)") << "made no progress" << QString();
    // Writes on and on, never done: the time limit ends it.
    QTest::newRow("endless") << QByteArray(R"(while :; do printf x >> "$3"; sleep 0.05; done)")
                             << "longer than the recording can need" << QString();
    // The script's child writes on: it ends with the converter, and leaves
    // no scratch file behind.
    QTest::newRow("a child writes on")
        << QByteArray(R"((while :; do printf x >> "$3"; sleep 0.05; done) & wait)")
        << "longer than the recording can need" << QString();
}

void TestConversion::aConverterThatHangsIsEnded() {
    QFETCH(QByteArray, converter);
    QFETCH(QString, why);
    QFETCH(QString, said);
    TestProgramDir dir;
    dir.installScriptConverter(converter);
    TestProgramDir::writeFile(dir.file("_record.wav"), "audio");
    ConversionJob job;
    job.setDeadlines({std::chrono::milliseconds(600), std::chrono::milliseconds(1500),
                      std::chrono::milliseconds(100)});
    QSignalSpy finished(&job, &ConversionJob::finished);
    QSignalSpy started(&job, &ConversionJob::converterStarted);
    job.start("_record.wav", "news.mp3");
    QCOMPARE(started.size(), 1);
    const qint64 pid = started.first().first().toLongLong();
    QVERIFY(pid > 0);
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 10000));
    const QString failure = finished.first().first().toString();
    QVERIFY2(failure.contains(why), qPrintable(failure));
    QVERIFY2(said.isEmpty() ? !failure.contains(u"said") : failure.endsWith(said),
             qPrintable(failure));
    QVERIFY(!job.isRunning());
    QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }, 5000));
    QVERIFY(!QFile::exists(dir.file("news.mp3")));
    QTest::qWait(300); // long enough for a writer left behind to write again
    QCOMPARE(QDir(dir.path()).entryList({"_convert*"}), QStringList());
}

// FFmpeg reading at a quarter of real time, as on a slow computer, writes
// its MP3 in large pieces: its size stands still far longer than the stall
// time, and the whole run takes longer than the run limit. It reads on and
// computes, so it is left to finish; stopped (SIGSTOP), it is ended.
void TestConversion::aSlowConverterIsEndedOnlyWhenStopped_data() {
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QString>("why"); // empty: converted
    QTest::newRow("slow: converted") << false << QString();
    QTest::newRow("slow, then stopped: ended") << true << "made no progress";
}

void TestConversion::aSlowConverterIsEndedOnlyWhenStopped() {
    QFETCH(bool, stop);
    QFETCH(QString, why);
    const QString ffmpeg = QStringLiteral(TAVREL_FFMPEG);
    QVERIFY2(!ffmpeg.isEmpty(), "ffmpeg is needed");
    constexpr int seconds = 6;
    TestProgramDir dir;
    // exec: the process the runner started is FFmpeg itself, as in use.
    dir.installScriptConverter("exec '" + ffmpeg.toUtf8() + "' -readrate 0.25 \"$@\"");
    const QString wav = dir.file("_record.wav");
    runTool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i",
                     QStringLiteral("sine=frequency=1000:duration=%1").arg(seconds), "-ar", "44100",
                     "-ac", "2", "-c:a", "pcm_s16le", wav});
    QVERIFY(QFile::exists(wav));
    const ConversionDeadlines deadlines{std::chrono::seconds(3), std::chrono::seconds(1),
                                        std::chrono::milliseconds(100)};
    ConversionJob job;
    job.setDeadlines(deadlines);
    QSignalSpy finished(&job, &ConversionJob::finished);
    QElapsedTimer ran;
    ran.start();
    job.start("_record.wav", "news.mp3");
    const qint64 pid = job.converterPid();
    QVERIFY(pid > 0);
    if (stop) {
        // Under way first: it has opened the recording and read into it.
        QVERIFY(QTest::qWaitFor(
            [&] { return ReadConverterActivity(pid, wav, {}).inputPosition > 0; }, 20000));
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    }
    // How long the MP3's size stood still at most, as the job saw it before.
    qint64 lastSize = -1;
    QElapsedTimer sizeSince;
    sizeSince.start();
    qint64 longestStill = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const qint64 size = QFileInfo(dir.file(Scratch())).size();
            if (size != lastSize) {
                lastSize = size;
                sizeSince.start();
            }
            longestStill = std::max(longestStill, sizeSince.elapsed());
            return !finished.isEmpty();
        },
        60000));
    const QString failure = finished.first().first().toString();
    if (!why.isEmpty()) {
        QVERIFY2(failure.contains(why), qPrintable(failure));
        QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(pid)); },
                                5000));
        QVERIFY(!QFile::exists(dir.file("news.mp3")));
        QCOMPARE(QDir(dir.path()).entryList({"_convert*"}), QStringList());
        return;
    }
    QCOMPARE(failure, QString());
    // Judged by its output alone, or by its time, it would have been ended.
    QVERIFY2(longestStill > deadlines.stall.count(), qPrintable(QString::number(longestStill)));
    QVERIFY2(ran.elapsed() > (deadlines.base + std::chrono::seconds(seconds)).count(),
             qPrintable(QString::number(ran.elapsed())));
    const double duration = runTool(QStandardPaths::findExecutable("ffprobe"),
                                    {"-v", "error", "-show_entries", "format=duration", "-of",
                                     "default=nw=1:nk=1", dir.file("news.mp3")})
                                .trimmed()
                                .toDouble();
    QVERIFY2(qAbs(duration - seconds) <= seconds * 0.02, qPrintable(QString::number(duration)));
}

// After a crash the record names the converter the last run started. Only a
// process that really writes that scratch file is ended: the id may belong
// to another program by now.
void TestConversion::endsOnlyALeftoverConverterOfItsOwn() {
    TestProgramDir dir;
    const QString output = dir.file("_converting-20071223-060000-p1-99.mp3");
    QProcess ours;
    ours.start("/bin/sh", {"-c", "sleep 60", "ffmpeg.exe", "-i", dir.file("x.wav"), output});
    QProcess stranger;
    stranger.start("/bin/sleep", {"60"});
    QVERIFY(ours.waitForStarted() && stranger.waitForStarted());

    QVERIFY(!EndLeftoverConverter(stranger.processId(), output));
    QVERIFY(!EndLeftoverConverter(ours.processId(), dir.file("_converting-other.mp3")));
    QVERIFY(!EndLeftoverConverter(0, output));
    QCOMPARE(stranger.state(), QProcess::Running);
    QCOMPARE(ours.state(), QProcess::Running);

    QVERIFY(EndLeftoverConverter(ours.processId(), output));
    QVERIFY(ours.waitForFinished(5000));
    QCOMPARE(ours.exitStatus(), QProcess::CrashExit);
    QCOMPARE(stranger.state(), QProcess::Running);
    stranger.kill();
    stranger.waitForFinished();
}

QTEST_GUILESS_MAIN(TestConversion)
#include "tst_conversion.moc"
