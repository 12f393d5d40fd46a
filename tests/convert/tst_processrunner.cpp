#include "ConverterStandIn.h"
#include "ProcessRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {
QByteArray commandFileFor(const TestProgramDir& dir) {
    return "\"" + dir.file("ffmpeg.exe").toUtf8() + "\" -i \"" + dir.file("in.wav").toUtf8() +
           "\" \"" + dir.file("out.mp3").toUtf8() + "\"\r\nEXIT\r\n";
}

QString commandFilePath(const TestProgramDir& dir) {
    return dir.file("_convert.bat");
}

// Runs `body` as the converter through a well-formed command file and returns
// the largest gap between ticks of a 10 ms timer during the wait.
qint64 worstTickGapWhileRunning(const QByteArray& body, int* exitCode) {
    TestProgramDir dir;
    dir.installScriptConverter(body);
    TestProgramDir::writeFile(commandFilePath(dir), commandFileFor(dir));

    QElapsedTimer sinceLastTick;
    qint64 worstGap = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { worstGap = std::max(worstGap, sinceLastTick.restart()); });
    ticker.start();
    sinceLastTick.start();
    *exitCode = RunAndWait(commandFilePath(dir));
    worstGap = std::max(worstGap, sinceLastTick.elapsed());
    return worstGap;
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
    void keepsHandlingEventsWhileWaiting();
    // Asks the application to quit, which lasts for the rest of the process:
    // keep it last.
    void waitsForTheConverterWhenTheApplicationQuits();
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
    QTest::newRow("empty output") << R"("/r/ffmpeg.exe" -i "/r/in.wav" "")" << true
                                  << "/r/ffmpeg.exe"
                                  << "/r/in.wav"
                                  << "";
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
    if (!valid)
        return;
    QTEST(command->program, "program");
    QCOMPARE(command->arguments.size(), 3);
    QCOMPARE(command->arguments[0], QStringLiteral("-i"));
    QTEST(command->arguments[1], "input");
    QTEST(command->arguments[2], "output");
}

void TestProcessRunner::startsTheConverterDetached() {
    TestProgramDir dir;
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    const QString previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir.path()));
    auto restoreDir = qScopeGuard([&] { QDir::setCurrent(previousDir); });
    qputenv("TAVREL_PROBE", "a value with blanks");
    // A descriptor that a careless part of the program left inheritable.
    const int leaky = ::open("/dev/null", O_RDONLY);
    QVERIFY(leaky >= 0);
    auto closeLeaky = qScopeGuard([&] { ::close(leaky); });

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

    QCOMPARE(RunAndWait(commandFilePath(dir)), 0);

    QCOMPARE(TestProgramDir::readFile(dir.file("argv")), QByteArray("-i\0", 3) +
                                                             dir.file("in.wav").toUtf8() + '\0' +
                                                             dir.file("out.mp3").toUtf8() + '\0');
    QCOMPARE(TestProgramDir::readFile(dir.file("env")), QByteArray("a value with blanks"));
    QCOMPARE(TestProgramDir::readFile(dir.file("cwd")).trimmed(),
             QDir(workDir.path()).canonicalPath().toUtf8());
    QCOMPARE(TestProgramDir::readFile(dir.file("sid")), TestProgramDir::readFile(dir.file("pid")));
    QCOMPARE(TestProgramDir::readFile(dir.file("std")),
             QByteArray("/dev/null /dev/null /dev/null"));

    // Beyond stdin, stdout and stderr only ls's own handle on the listing.
    const QByteArray listing = TestProgramDir::readFile(dir.file("fds"));
    QVERIFY(!listing.isEmpty());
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
    QTest::addColumn<QByteArray>("converter"); // script body; empty: no ffmpeg.exe
    QTest::addColumn<bool>("executable");
    QTest::addColumn<bool>("wellFormed"); // the command file's first line
    QTest::addColumn<int>("expected");

    QTest::newRow("succeeds") << QByteArray("exit 0") << true << true << 0;
    QTest::newRow("fails") << QByteArray("exit 3") << true << true << 3;
    QTest::newRow("crashes: 128 + SIGSEGV") << QByteArray("kill -SEGV $$") << true << true << 139;
    QTest::newRow("killed: 128 + SIGKILL") << QByteArray("kill -KILL $$") << true << true << 137;
    QTest::newRow("missing") << QByteArray() << true << true << -1;
    QTest::newRow("not executable") << QByteArray("exit 0") << false << true << -1;
    QTest::newRow("malformed line") << QByteArray("exit 0") << true << false << -1;
}

void TestProcessRunner::reportsHowTheConverterEnded() {
    QFETCH(QByteArray, converter);
    QFETCH(bool, executable);
    QFETCH(bool, wellFormed);

    TestProgramDir dir;
    if (!converter.isEmpty())
        dir.installScriptConverter("touch \"$here/ran\"\n" + converter);
    if (!executable)
        QFile::setPermissions(dir.file("ffmpeg.exe"), QFile::ReadOwner | QFile::WriteOwner);
    QByteArray commandFile = commandFileFor(dir);
    if (!wellFormed)
        commandFile.replace(" -i ", " ");
    TestProgramDir::writeFile(commandFilePath(dir), commandFile);

    QTEST(RunAndWait(commandFilePath(dir)), "expected");
    QCOMPARE(QFile::exists(dir.file("ran")), !converter.isEmpty() && executable && wellFormed);
}

void TestProcessRunner::keepsHandlingEventsWhileWaiting() {
    int exitCode = -2;
    const qint64 worstGap = worstTickGapWhileRunning("sleep 2", &exitCode);
    qInfo("worst gap between 10 ms ticks during a 2 s conversion: %lld ms", worstGap);
    QCOMPARE(exitCode, 0);
    QVERIFY2(worstGap < 1000, qPrintable(QString::number(worstGap)));
}

void TestProcessRunner::waitsForTheConverterWhenTheApplicationQuits() {
    int exitCode = -2;
    // exit() rather than quit(): the test runs no main loop, and quit() ignores
    // an application that is not inside exec().
    QTimer::singleShot(200, qApp, [] { QCoreApplication::exit(0); });
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 worstGap = worstTickGapWhileRunning("sleep 1\nexit 5", &exitCode);
    qInfo("worst gap between 10 ms ticks while quitting: %lld ms", worstGap);
    QCOMPARE(exitCode, 5);
    QVERIFY(elapsed.elapsed() >= 1000);
    QVERIFY2(worstGap < 1000, qPrintable(QString::number(worstGap)));
}

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_processrunner.moc"
