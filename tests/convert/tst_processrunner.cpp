/*
 * Runs small converter programs through ConverterRun and checks how they are started, how their
 * end is reported and what is kept of their standard error. The tests that start a run write a
 * program and a command file naming it into a fresh TestProgramDir, start the run from that file
 * and handle events until it is over or cut short. They then compare the reported exit code with
 * the traces the program left as files beside itself. ParseConverterLine and ReadConverterActivity
 * are called directly, without a run, the second on the test's own process and on processes that
 * do not exist.
 */
#include "ConverterStandIn.h"
#include "ProcessRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {
// Builds a two-line command file with CRLF line ends: the converter line, then EXIT. Paths are put
// between quotes as they are, with no escaping, and the output path comes last on its line.
QByteArray commandFileFor(const TestProgramDir& dir) {
    return "\"" + dir.file("ffmpeg.exe").toUtf8() + "\" -i \"" + dir.file("in.wav").toUtf8() +
           "\" \"" + dir.file("out.mp3").toUtf8() + "\"\r\nEXIT\r\n";
}

QString commandFilePath(const TestProgramDir& dir) {
    return dir.file("_convert.bat");
}

// How a run of a command file's converter ended, as its owner sees it.
struct RunEnd {
    bool started = false;  // what start() returned
    QList<int> exitCodes;  // what finished() reported, once for a run that ends
};

// Starts the converter of the command file at `path` and lets events be
// handled until the run is over.
RunEnd runToEnd(const QString& path) {
    ConverterRun run;
    // Attached before start(), so that even a report made during start() is counted.
    QSignalSpy finished(&run, &ConverterRun::finished);
    RunEnd end;
    end.started = run.start(path);
    // The condition is checked first, then again as events are handled, for at most 60 seconds. A
    // timeout only warns: exitCodes then stays empty, and the caller's comparison with the
    // expected code fails.
    if (!QTest::qWaitFor([&] { return !run.isRunning(); }, 60000))
        qWarning("the converter still runs after a minute");
    QCoreApplication::processEvents(); // a report that would come late
    for (const QList<QVariant>& arguments : finished)
        end.exitCodes << arguments.at(0).toInt();
    return end;
}
} // namespace

class TestProcessRunner : public QObject {
    Q_OBJECT

private slots:
    void parsesTheConverterLine_data();
    void parsesTheConverterLine();
    void startsTheConverterDetached();
    void reportsHowTheConverterEnded_data();
    void reportsHowTheConverterEnded();
    void endsARunCutShort_data();
    void endsARunCutShort();
    void keepsTheConvertersLastWords_data();
    void keepsTheConvertersLastWords();
    void readsWhatAConverterDoes();
    void knowsTheOutputOnlyWithoutTheProcess();
};

void TestProcessRunner::parsesTheConverterLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");

    QTest::newRow("plain") << R"("/r/ffmpeg.exe" -i "/r/_record.wav" "/r/a.mp3")" << true
                           << "/r/ffmpeg.exe"
                           << "/r/_record.wav"
                           << "/r/a.mp3";
    QTest::newRow("blanks") << R"("/my r/ffmpeg.exe" -i "/my r/a b.wav" "/my r/c d.mp3")" << true
                            << "/my r/ffmpeg.exe"
                            << "/my r/a b.wav"
                            << "/my r/c d.mp3";
    // The output runs from the quote that opens the third path to the last quote of the line. The
    // inner quotes, even the pair with a blank between that looks like a border between two paths,
    // belong to the name.
    QTest::newRow("quotes in output")
        << R"("/r/ffmpeg.exe" -i "/r/in.wav" "/r/say "hi" " "there".mp3")" << true
        << "/r/ffmpeg.exe"
        << "/r/in.wav"
        << R"(/r/say "hi" " "there".mp3)";
    QTest::newRow("shell syntax stays text")
        << R"("/r/ffmpeg.exe" -i "/r/in.wav" "/r/$(reboot); rm -rf / &`x`.mp3")" << true
        << "/r/ffmpeg.exe"
        << "/r/in.wav"
        << "/r/$(reboot); rm -rf / &`x`.mp3";
    // An empty output path still parses, unlike the empty program further down, which makes the
    // whole line invalid.
    QTest::newRow("empty output") << R"("/r/ffmpeg.exe" -i "/r/in.wav" "")" << true
                                  << "/r/ffmpeg.exe"
                                  << "/r/in.wav"
                                  << "";
    // From here on the lines are invalid. Their three empty columns are not compared, because the
    // test returns once it has seen that there is no command.
    QTest::newRow("no closing quote")
        << R"("/r/ffmpeg.exe" -i "/r/in.wav" "/r/a.mp3)" << false << ""
        << ""
        << "";
    QTest::newRow("no -i") << R"("/r/ffmpeg.exe" "/r/in.wav" "/r/a.mp3")" << false << ""
                           << ""
                           << "";
    QTest::newRow("one path") << R"("/r/ffmpeg.exe" -i "/r/in.wav")" << false << ""
                              << ""
                              << "";
    QTest::newRow("unquoted program") << R"(/r/ffmpeg.exe -i "/r/in.wav" "/r/a.mp3")" << false << ""
                                      << ""
                                      << "";
    QTest::newRow("empty program") << R"("" -i "/r/in.wav" "/r/a.mp3")" << false << ""
                                   << ""
                                   << "";
    QTest::newRow("a shell command") << "rm -rf /" << false << ""
                                     << ""
                                     << "";
    QTest::newRow("EXIT") << "EXIT" << false << ""
                          << ""
                          << "";
    QTest::newRow("empty") << "" << false << ""
                           << ""
                           << "";
}

void TestProcessRunner::parsesTheConverterLine() {
    QFETCH(QString, line);
    QFETCH(bool, valid);

    const std::optional<ConverterCommand> command = ParseConverterLine(line);
    QCOMPARE(command.has_value(), valid);
    // An empty optional must not be dereferenced, so the invalid rows end here.
    if (!valid)
        return;
    QTEST(command->program, "program");
    // Checked before the indexing below; a failed QCOMPARE leaves the function, so a shorter list
    // is never read past its end.
    QCOMPARE(command->arguments.size(), 3);
    QCOMPARE(command->arguments[0], QStringLiteral("-i"));
    QTEST(command->arguments[1], "input");
    QTEST(command->arguments[2], "output");
}

// The converter itself writes down what it was given: arguments, environment, working directory,
// process and session id, and open descriptors. The test reads these notes once the run is over.
void TestProcessRunner::startsTheConverterDetached() {
    TestProgramDir dir;
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    const QString previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir.path()));
    // Declared after workDir, so it runs before workDir is destroyed: the process has left the
    // directory by the time that is removed.
    auto restoreDir = qScopeGuard([&] { QDir::setCurrent(previousDir); });
    qputenv("TAVREL_PROBE", "a value with blanks");
    // A descriptor that a careless part of the program left inheritable.
    const int leaky = ::open("/dev/null", O_RDONLY);
    // Opened without O_CLOEXEC, this descriptor would survive into the converter unless the run
    // sees to it. The listing checked at the end of the test would then show it as one more
    // /dev/null.
    QVERIFY(leaky >= 0);
    auto closeLeaky = qScopeGuard([&] { ::close(leaky); });

    // Arguments are ended by null bytes, so blanks in a path cannot blur their borders. The
    // standard descriptors are looked up under $$, the script's shell, because inside $(...) the
    // standard output is a pipe of the substitution. The final exec puts ls in the shell's place,
    // so it lists what that very process has open, and its exit code becomes the converter's.
    dir.installScriptConverter(R"sh(
printf '%s\0' "$@" > "$here/argv"
printf '%s' "$TAVREL_PROBE" > "$here/env"
pwd -P > "$here/cwd"
echo $$ > "$here/pid"
cut -d' ' -f6 /proc/$$/stat > "$here/sid"
std="$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)"
printf '%s' "$std" > "$here/std"
exec ls -l /proc/self/fd/ > "$here/fds")sh");
    TestProgramDir::writeFile(commandFilePath(dir), commandFileFor(dir));

    const RunEnd end = runToEnd(commandFilePath(dir));
    QVERIFY(end.started);
    QCOMPARE(end.exitCodes, QList<int>{0});

    // The length 3 is given because a literal taken without it would end at the null byte, leaving
    // "-i" alone.
    QCOMPARE(TestProgramDir::readFile(dir.file("argv")), QByteArray("-i\0", 3) +
                                                             dir.file("in.wav").toUtf8() + '\0' +
                                                             dir.file("out.mp3").toUtf8() + '\0');
    QCOMPARE(TestProgramDir::readFile(dir.file("env")), QByteArray("a value with blanks"));
    // pwd -P prints the path with symbolic links resolved, hence the canonical path on the other
    // side.
    QCOMPARE(TestProgramDir::readFile(dir.file("cwd")).trimmed(),
             QDir(workDir.path()).canonicalPath().toUtf8());
    // Field 6 of the stat file is the session id. Equal to the process id, it shows that the
    // converter leads a session of its own. Both files end in a line feed, so neither is trimmed.
    QCOMPARE(TestProgramDir::readFile(dir.file("sid")), TestProgramDir::readFile(dir.file("pid")));
    // Standard error goes to the run, for the converter's words.
    const QByteArray std = TestProgramDir::readFile(dir.file("std"));
    QVERIFY2(std.startsWith("/dev/null /dev/null pipe:"), std.constData());

    // Beyond stdin, stdout and stderr only ls's own handle on the listing.
    const QByteArray listing = TestProgramDir::readFile(dir.file("fds"));
    QVERIFY(!listing.isEmpty());
    // An entry ending in "3 -> /proc/123/fd" gives the descriptor "3", the last word before the
    // arrow, and the target "/proc/123/fd", which starts 4 characters after the arrow was found.
    // The "total" line and the empty piece after the last line feed have no arrow and are passed
    // over.
    for (const QByteArray& entry : listing.split('\n')) {
        const qsizetype arrow = entry.indexOf(" -> ");
        if (arrow < 0)
            continue;
        const QByteArray fd = entry.left(arrow).split(' ').last();
        const QByteArray target = entry.mid(arrow + 4);
        if (fd == "0" || fd == "1" || fd == "2")
            continue;
        QVERIFY2(target.startsWith("/proc/") && target.endsWith("/fd"),
                 "inherited descriptor: " + entry);
    }
}

void TestProcessRunner::reportsHowTheConverterEnded_data() {
    QTest::addColumn<QByteArray>("converter"); // the file's bytes; empty: no ffmpeg.exe
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QString>("commandFile"); // "converter line", "malformed" or "none"
    QTest::addColumn<bool>("started");        // what start() says
    QTest::addColumn<int>("expected");        // what finished() then reports

    // The file "ran" beside the script proves that the script was really executed, whatever its
    // exit code.
    const auto script = [](const QByteArray& body) {
        return "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n" + body + '\n';
    };
    const QString line = QStringLiteral("converter line");
    QTest::newRow("succeeds") << script("exit 0") << true << line << true << 0;
    QTest::newRow("fails") << script("exit 3") << true << line << true << 3;
    QTest::newRow("crashes: 128 + SIGSEGV") << script("kill -SEGV $$") << true << line << true
                                            << 139;
    QTest::newRow("killed: 128 + SIGKILL") << script("kill -KILL $$") << true << line << true
                                           << 137;
    // Executable, but nothing the system can run: known only once started.
    QTest::newRow("not a program") << QByteArray("\x01\x02 no program at all\n") << true << line
                                   << true << -1;
    // From here on start() itself refuses. No finished() may follow, so the expected code of these
    // rows is not compared.
    QTest::newRow("missing") << QByteArray() << true << line << false << 0;
    QTest::newRow("not executable") << script("exit 0") << false << line << false << 0;
    QTest::newRow("malformed line") << script("exit 0") << true << "malformed" << false << 0;
    QTest::newRow("no command file") << script("exit 0") << true << "none" << false << 0;
}

void TestProcessRunner::reportsHowTheConverterEnded() {
    QFETCH(QByteArray, converter);
    QFETCH(bool, executable);
    QFETCH(QString, commandFile);
    QFETCH(bool, started);
    QFETCH(int, expected);

    TestProgramDir dir;
    if (!converter.isEmpty()) {
        TestProgramDir::writeFile(dir.file("ffmpeg.exe"), converter);
        QFile::setPermissions(dir.file("ffmpeg.exe"),
                              QFile::ReadOwner | QFile::WriteOwner |
                                  (executable ? QFile::ExeOwner : QFile::Permissions()));
    }
    QByteArray text = commandFileFor(dir);
    // Without "-i" the line is one that ParseConverterLine rejects, although the program it names
    // exists.
    if (commandFile == "malformed")
        text.replace(" -i ", " ");
    if (commandFile != "none")
        TestProgramDir::writeFile(commandFilePath(dir), text);

    const RunEnd end = runToEnd(commandFilePath(dir));
    QCOMPARE(end.started, started);
    // Comparing whole lists also catches a second report, or one after a refused start.
    QCOMPARE(end.exitCodes, started ? QList<int>{expected} : QList<int>{});
    // A converter killed by a signal has run too: 139 and 137 count as zero or more. Only -1, for
    // a file the system could not execute, means that no script left its mark.
    QCOMPARE(QFile::exists(dir.file("ran")), started && expected >= 0);
}

// A run ended early, by kill() or with its owner, takes its converter with
// it and reports nothing.
void TestProcessRunner::endsARunCutShort_data() {
    QTest::addColumn<bool>("destroy");
    QTest::newRow("killed") << false;
    QTest::newRow("destroyed") << true;
}

void TestProcessRunner::endsARunCutShort() {
    QFETCH(bool, destroy);

    TestProgramDir dir;
    // exec: the process that writes its id is the one that then waits.
    dir.installScriptConverter(R"sh(echo $$ > "$here/pid.part" && mv "$here/pid.part" "$here/pid"
exec sleep 600)sh");
    TestProgramDir::writeFile(commandFilePath(dir), commandFileFor(dir));

    // Held by pointer so that the run can be destroyed in the middle of the test while the spy
    // lives on to be counted.
    auto run = std::make_unique<ConverterRun>();
    QSignalSpy finished(run.get(), &ConverterRun::finished);
    QVERIFY(run->start(commandFilePath(dir)));
    // The script writes pid.part and then renames it, so once "pid" exists it holds the complete
    // number. Waiting for a file written in place could end while it is still empty.
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(dir.file("pid")); }, 60000));
    const pid_t pid = TestProgramDir::readFile(dir.file("pid")).trimmed().toInt();
    // toInt() gives 0 for unreadable text, and kill() with 0 or a negative number addresses
    // process groups, the test's own among them.
    QVERIFY(pid > 0);
    // Should a check fail, the converter it left still goes.
    auto leftBehind = qScopeGuard([pid] {
        // Only after a failure: once the converter is reaped, the system may give its id to
        // another process.
        if (QTest::currentTestFailed())
            ::kill(pid, SIGKILL);
    });

    if (destroy) {
        run.reset();
    } else {
        run->kill();
        // Checked without handling events in between, so kill() must have finished its work by the
        // time it returns.
        QVERIFY(!run->isRunning());
    }

    // Gone, and reaped: not even a zombie is left with that id.
    QCOMPARE(::kill(pid, 0), -1);
    // ESRCH means no such process. EPERM would also make kill() return -1, but for a process that
    // exists.
    QCOMPARE(errno, ESRCH);
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 0);
}

// What the converter said on its standard error, as its failure tells it:
// the last lines that say something, FFmpeg's running figures left out.
void TestProcessRunner::keepsTheConvertersLastWords_data() {
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<QString>("words");

    QTest::newRow("nothing") << QByteArray() << QString();
    // A carriage return ends a line as a line feed does. The "size=" and "video:" figures are
    // dropped, and the last three lines left are joined with " / ".
    QTest::newRow("FFmpeg's failure at the end")
        << QByteArray("ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg "
                      "developers\n"
                      "Input #0, wav, from 'in.wav':\n"
                      "  Duration: 00:01:20.00, bitrate: 1411 kb/s\n"
                      "Press [q] to stop, [?] for help\n"
                      "size=       0kB time=00:00:00.00 bitrate=N/A speed=N/A    \r"
                      "size=     256kB time=00:00:16.51 bitrate= 127.0kbits/s speed=0.248x    \r"
                      "[mp3 @ 0x5581e2c0] av_interleaved_write_frame(): No space left on device\n"
                      "Error writing trailer of out.mp3: No space left on device\n"
                      "size=     256kB time=00:00:16.51 bitrate= 127.0kbits/s speed=0.248x    \n"
                      "video:0kB audio:256kB subtitle:0kB other streams:0kB global headers:0kB "
                      "muxing overhead: 0.012%\n"
                      "Conversion failed!\n")
        << "[mp3 @ 0x5581e2c0] av_interleaved_write_frame(): No space left on device / Error "
           "writing trailer of out.mp3: No space left on device / Conversion failed!";
    QTest::newRow("figures only")
        << QByteArray("size=       0kB time=00:00:00.00 bitrate=N/A speed=N/A    \r"
                      "size=     256kB time=00:00:16.51 bitrate= 127.0kbits/s speed=0.248x    \n")
        << QString();
    // 1000 characters are cut to 240, and an ellipsis is added as the 241st.
    QTest::newRow("a line too long") << QByteArray(1000, 'x') + '\n'
                                     << QString(240, u'x') + QChar(0x2026);
    // A converter that talks without end: its last words still come through.
    QTest::newRow("a flood before the error")
        << QByteArray("warning: packet corrupt\n").repeated(50000) +
               "in.wav: Invalid data found when processing input\n"
        << "warning: packet corrupt / warning: packet corrupt / in.wav: Invalid data found when "
           "processing input";
    // The byte 0xff cannot occur in UTF-8; it becomes one replacement character and the words
    // around it are kept.
    QTest::newRow("not UTF-8") << QByteArray("bad \xff bytes\n")
                               << QStringLiteral("bad \ufffd bytes");
    QTest::newRow("no line end") << QByteArray("the last words") << "the last words";
}

void TestProcessRunner::keepsTheConvertersLastWords() {
    QFETCH(QByteArray, said);
    QFETCH(QString, words);

    TestProgramDir dir;
    TestProgramDir::writeFile(dir.file("said"), said);
    // The bytes come from a file, so no shell quoting can alter them. Exit code 1 makes the run a
    // failed one.
    dir.installScriptConverter(R"(cat "$here/said" >&2; exit 1)");
    TestProgramDir::writeFile(commandFilePath(dir), commandFileFor(dir));
    // runToEnd() does not serve here: its run is gone when it returns, and words() is asked of the
    // run after its end.
    ConverterRun run;
    QSignalSpy finished(&run, &ConverterRun::finished);
    QVERIFY(run.start(commandFilePath(dir)));
    // The flood row writes 1,200,000 bytes before its error, far more than a Linux pipe holds by
    // default. The script could not end, nor this wait, if the run did not read while the
    // converter works.
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 60000));
    QCOMPARE(finished.first().first().toInt(), 1);
    QCOMPARE(run.words(), words);
}

// The figures the conversion judges a converter's progress by, read here of
// this very process: it reads its input and computes before the second look.
void TestProcessRunner::readsWhatAConverterDoes() {
    TestProgramDir dir;
    const QString input = dir.file("in.wav");
    const QString output = dir.file("out.mp3");
    TestProgramDir::writeFile(input, QByteArray(4096, 'a'));
    TestProgramDir::writeFile(output, "mp3");
    const qint64 self = QCoreApplication::applicationPid();
    QFile wav(input);
    // Unbuffered, so that reading 1000 bytes moves the system's file position by just 1000. With a
    // buffer QFile would read ahead, and the position seen from outside would be further on.
    QVERIFY(wav.open(QIODevice::ReadOnly | QIODevice::Unbuffered));

    const ConverterActivity before = ReadConverterActivity(self, input, output);
    // -1 stands for a figure that is not known, so zero or more means it could be read.
    QVERIFY(before.bytesRead >= 0 && before.bytesWritten >= 0 && before.cpuTicks >= 0);
    QCOMPARE(before.inputPosition, 0);
    QCOMPARE(before.outputSize, 3);

    QCOMPARE(wav.read(1000).size(), 1000);
    QElapsedTimer spent;
    spent.start();
    // volatile keeps the compiler from dropping the sum, which nothing uses.
    volatile quint64 work = 0;
    // Processor time is counted in coarse steps, so the loop computes until the count moves, for
    // about 10 seconds at most. The empty paths are enough because only cpuTicks is looked at.
    while (ReadConverterActivity(self, {}, {}).cpuTicks == before.cpuTicks &&
           spent.elapsed() < 10000)
        for (int i = 0; i < 1000000; ++i)
            work = work + quint64(i);
    // Grows the output from 3 to 8 bytes and adds to the bytes written, so it must come before the
    // second look.
    TestProgramDir::writeFile(output, "more mp3");

    const ConverterActivity after = ReadConverterActivity(self, input, output);
    QCOMPARE(after.inputPosition, 1000);
    // At least 1000 more, not exactly: other reads of this process may be counted as well.
    QVERIFY(after.bytesRead >= before.bytesRead + 1000);
    QVERIFY(after.bytesWritten > before.bytesWritten);
    QVERIFY(after.cpuTicks > before.cpuTicks);
    QCOMPARE(after.outputSize, 8);
    // Closed, the input is no longer being read.
    wav.close();
    QCOMPARE(ReadConverterActivity(self, input, output).inputPosition, -1);
}

// Without a process to look at (none, or one gone), as without /proc, the
// output's size is all that is known.
void TestProcessRunner::knowsTheOutputOnlyWithoutTheProcess() {
    TestProgramDir dir;
    TestProgramDir::writeFile(dir.file("out.mp3"), "mp3");
    QProcess gone;
    gone.start("/bin/sleep", {"60"});
    QVERIFY(gone.waitForStarted());
    // Taken while the process runs, as processId() gives 0 once it has ended.
    const qint64 gonePid = gone.processId();
    gone.kill();
    // Waiting also reaps the process; until then a zombie would keep its entry under /proc.
    QVERIFY(gone.waitForFinished());
    for (const qint64 pid : {qint64(0), gonePid}) {
        const ConverterActivity activity =
            ReadConverterActivity(pid, dir.file("in.wav"), dir.file("out.mp3"));
        // Four unknown figures and the 3 bytes of "mp3". The extra parentheses keep the commas in
        // the braces from being taken for further macro arguments.
        QCOMPARE(activity, (ConverterActivity{-1, -1, -1, -1, 3}));
    }
}

// Needs no display, but still creates the QCoreApplication whose events the waits above handle.
QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_processrunner.moc"
