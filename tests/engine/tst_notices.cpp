// The listeners of the engine's notices, each on its own: the log file and
// its rotation, the user's notify command (split, run, its environment, its
// time limit), and the notes a history row shows.
#include "EventLog.h"
#include "History.h"
#include "NotifyCommand.h"
#include "RecordingRecord.h"
#include "TestTime.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a notice whose programme and file stay the same in every test, so only the kind and the
// message vary. The expected environment in commandHearsTheEvents repeats the News and /music
// values set here, so the two change together.
Notice Event(Notice::Kind kind, const QString& message) {
    Notice notice;
    notice.kind = kind;
    notice.programme = QStringLiteral("News");
    notice.file = QStringLiteral("/music/071223-0600-News.mp3");
    notice.message = message;
    return notice;
}

// A script that writes its environment's TAVREL_ variables, one file per run.
QString EnvironmentWriter(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("write-env"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    // The sort puts the variables in a fixed order, which lets a test compare the whole file. The
    // last line goes to standard output rather than to the file, to be found again in what the
    // command says.
    script.write("#!/bin/sh\n"
                 "out=\"$1/run-$(ls \"$1\" | grep -c '^run-')\"\n"
                 "env | grep -E '^TAVREL_(EVENT|FILE|MESSAGE|PROGRAMME)=' | sort >\"$out\"\n"
                 "echo \"sent $TAVREL_EVENT\"\n");
    // The script is started as a program of its own, so it needs the execute bit. Its text is
    // flushed and the file closed when the QFile goes out of scope on return, before a caller can
    // run it.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

// Qt Test runs each private slot as a test, and one with a _data namesake once for each row of
// that table. The tests share no members: each builds its own log, command or record, so none
// depends on the order they run in.
class TestNotices : public QObject {
    Q_OBJECT

private slots:
    // --- the log file ---

    // Each line is 38 bytes ("2007-12-23T06:00:00\tinfo\tP\tmessage 01\n").
    void theLogKeepsToItsCap_data() {
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("keptFiles");
        QTest::addColumn<int>("readBack");
        QTest::addColumn<QString>("oldest");
        QTest::addColumn<QStringList>("files");
        const QStringList all{"tavrel.log", "tavrel.log.1", "tavrel.log.2"};
        QTest::newRow("under the cap")
            << qint64(1000) << 3 << 7 << "message 01" << QStringList{"tavrel.log"};
        // Two lines take 76 bytes and a third would make 114, past the cap of 100, so the seven
        // messages fall into files as 1-2, 3-4, 5-6 and 7. With two older files kept, 1-2 is
        // dropped, and five lines from message 03 on can be read back.
        QTest::newRow("two lines a file, two older files")
            << qint64(100) << 2 << 5 << "message 03" << all;
        // With no older file kept, each full file is lost at the turn, and only message 07,
        // written after the last one, remains.
        QTest::newRow("no older file kept")
            << qint64(100) << 0 << 1 << "message 07" << QStringList{"tavrel.log"};
    }
    void theLogKeepsToItsCap() {
        QFETCH(qint64, maxBytes);
        QFETCH(int, keptFiles);
        QFETCH(int, readBack);
        QFETCH(QString, oldest);
        QFETCH(QStringList, files);
        QTemporaryDir dir;
        // The clock stands still, so the order of the lines read back cannot come from their
        // times.
        EventLog log(dir.filePath(QStringLiteral("tavrel.log")),
                     [] { return At("2007-12-23 06:00:00.000"); });
        log.setLimits(maxBytes, keptFiles);
        // The number is padded to two digits, which keeps each line at the 38 bytes the table
        // counts on.
        for (int n = 1; n <= 7; ++n)
            log.write(QStringLiteral("info"), QStringLiteral("P"),
                      QStringLiteral("message %1").arg(n, 2, 10, QChar(u'0')));
        const QList<LogLine> lines = log.read();
        QCOMPARE(lines.size(), readBack);
        // Reading gives the newest line first and goes on through the older files, so the back of
        // the list is the oldest line still kept.
        QCOMPARE(lines.front().message, QStringLiteral("message 07"));
        QCOMPARE(lines.back().message, oldest);
        // The list must match exactly: an older file beyond the number to keep would fail here as
        // surely as a missing one.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), files);
        for (const QString& name : files)
            QVERIFY(QFileInfo(dir.filePath(name)).size() <= maxBytes);
    }

    // A name or a message with a line break, a tab or a terminal's escape
    // stays one line of the log, in its own column, with what it held shown
    // (also in a line an earlier version wrote); a line cut short by a crash
    // is left out.
    void aLineStaysOneLine() {
        QTemporaryDir dir;
        EventLog log(dir.filePath(QStringLiteral("tavrel.log")),
                     [] { return At("2007-12-23 06:00:00.000"); });
        Notice notice =
            Event(Notice::Kind::Failed, QStringLiteral("refused:\r\n553\tno room\x1b[2J"));
        notice.programme = QStringLiteral("Late\tNews");
        log.hear(notice);
        QFile file(log.path());
        // One handle both checks what the log wrote and adds lines after it. Opening for append
        // starts at the end, hence the seek before reading.
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Append));
        QVERIFY(file.seek(0));
        // In the raw strings the backslashes are characters of the file; the "\t" and "\n" between
        // them are the real column and line breaks.
        QCOMPARE(file.readAll(), QByteArray("2007-12-23T06:00:00\tfailed\t"
                                            R"(Late\tNews)"
                                            "\t"
                                            R"(refused:\r\n553\tno room\x1b[2J)"
                                            "\n"));
        // Here the control characters go into the file raw, so it is the reading that has to show
        // them as escapes.
        file.write("2007-12-23T06:00:01\tinfo\tOld\tan earlier version wrote \x1b]0;this\x07\n");
        // There is no line feed at the end, which marks the line as cut short: three lines are in
        // the file and two are read.
        file.write("2007-12-23T06:00:02\tinfo\tcut");
        file.close();
        const QList<LogLine> lines = log.read();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].text(), QStringLiteral(R"(2007-12-23 06:00:01 info Old: an earlier )"
                                                 R"(version wrote \x1b]0;this\x07)"));
        // The escapes made when this line was written come back as they are; reading does not
        // double their backslashes.
        QCOMPARE(lines[1].text(), QStringLiteral(R"(2007-12-23 06:00:00 failed Late\tNews: )"
                                                 R"(refused:\r\n553\tno room\x1b[2J)"));
    }

    // --- the user's command ---

    void commandIsSplitIntoWords_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("words"); // empty: refused
        QTest::newRow("program and arguments")
            << "/usr/bin/notify-me --to me" << QStringList{"/usr/bin/notify-me", "--to", "me"};
        QTest::newRow("quoted blanks") << "\"/opt/my tools/notify\" \"a b\" c"
                                       << QStringList{"/opt/my tools/notify", "a b", "c"};
        // Only blanks part the words, so the bracket and semicolon stay on "~);" and the pipe
        // stays inside "echo|x".
        QTest::newRow("shell words are plain words")
            << "notify $(rm -rf ~); echo|x"
            << QStringList{"notify", "$(rm", "-rf", "~);", "echo|x"};
        QTest::newRow("an unclosed quote") << "notify \"to me" << QStringList{};
        QTest::newRow("blanks only") << "   " << QStringList{};
        // A line break refuses the whole command; it does not count as one more blank between
        // words.
        QTest::newRow("a CR inside") << "notify-me\rrm -rf ~" << QStringList{};
        QTest::newRow("a line feed inside") << "notify-me\nrm -rf ~" << QStringList{};
    }
    void commandIsSplitIntoWords() {
        QFETCH(QString, command);
        QFETCH(QStringList, words);
        const std::optional<QStringList> split = NotifyCommand::split(command);
        // A refusal comes back as no value and is turned into the empty list that stands for it in
        // the table.
        QCOMPARE(split.value_or(QStringList{}), words);
    }

    // The command runs for the events a user acts on, one at a time, with
    // the event in its environment as it is (no shell reads the message);
    // what it prints goes to the log.
    void commandHearsTheEvents() {
        QTemporaryDir dir;
        NotifyCommand command;
        QSignalSpy said(&command, &NotifyCommand::said);
        // Both paths are quoted, so a blank in the temporary folder's name would not split them.
        // The second is the folder the script writes its run- files to.
        command.setCommand(QStringLiteral("\"%1\" \"%2\"").arg(EnvironmentWriter(dir), dir.path()));
        // This event must start nothing: run-0 below belongs to the failed event, and there is no
        // run-2.
        command.hear(Event(Notice::Kind::Armed, QStringLiteral("not for the command")));
        // The quotes and the $(...) have to reach the script unchanged; a shell reading the
        // message would run the touch and drop the quotes.
        command.hear(Event(Notice::Kind::Failed, QStringLiteral("553 \"$(touch x)\" refused")));
        command.hear(Event(Notice::Kind::Uploaded, QStringLiteral("Uploaded")));
        // The second event waits for the first one's run, so both must be over before the files
        // are read.
        QTRY_VERIFY_WITH_TIMEOUT(command.isIdle(), 10000);
        QFile first(dir.filePath(QStringLiteral("run-0")));
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(first.readAll()),
                 QStringLiteral("TAVREL_EVENT=failed\n"
                                "TAVREL_FILE=/music/071223-0600-News.mp3\n"
                                "TAVREL_MESSAGE=553 \"$(touch x)\" refused\n"
                                "TAVREL_PROGRAMME=News\n"));
        QFile second(dir.filePath(QStringLiteral("run-1")));
        QVERIFY(second.open(QIODevice::ReadOnly));
        QVERIFY(second.readAll().startsWith("TAVREL_EVENT=uploaded\n"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("run-2"))));
        QVERIFY(!QFile::exists(QStringLiteral("x")));
        QStringList lines;
        for (const QList<QVariant>& args : said)
            lines << args.at(1).toString();
        // Each run's output is said as one line, with a prefix and without its line feed, in the
        // order of the events.
        QCOMPARE(lines,
                 (QStringList{"notify command: sent failed", "notify command: sent uploaded"}));
    }

    // A command that cannot start, one that fails, and one past its time
    // limit: each is said in the log, and the next event still runs.
    void commandTroubleIsLogged_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("logged");
        QTest::newRow("missing") << "/nonexistent/notify"
                                 << "could not start";
        QTest::newRow("fails") << "/bin/false"
                               << "ended with status 1";
        // The sleep far outlasts the 300 ms limit set in the test, which the log gives as 0.3 s.
        // Two such runs still end well within the ten seconds waited for.
        QTest::newRow("hangs") << "/bin/sleep 30"
                               << "killed after 0.3 s";
    }
    void commandTroubleIsLogged() {
        QFETCH(QString, command);
        QFETCH(QString, logged);
        NotifyCommand notify;
        notify.setTimeLimitMs(300);
        QSignalSpy said(&notify, &NotifyCommand::said);
        notify.setCommand(command);
        notify.hear(Event(Notice::Kind::Missed, QStringLiteral("missed")));
        // The message differs from the kind here, so finding "warning" in the log shows that the
        // line names the event and not its message.
        notify.hear(Event(Notice::Kind::Warning, QStringLiteral("silent")));
        QTRY_VERIFY_WITH_TIMEOUT(notify.isIdle(), 10000);
        // One line for each event: the second is heard while the first may still be running, and
        // the first one's trouble must not lose it.
        QCOMPARE(said.size(), 2);
        QVERIFY2(said.at(0).at(1).toString().contains(logged),
                 qPrintable(said.at(0).at(1).toString()));
        QVERIFY(said.at(0).at(1).toString().contains(QStringLiteral("\"missed\"")));
        QVERIFY(said.at(1).at(1).toString().contains(QStringLiteral("\"warning\"")));
    }

    // --- what a history row says of its recording ---

    void historyRowNotes_data() {
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("failures");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<QString>("notes");
        using Stage = RecordingRecord::Stage;
        QTest::newRow("whole") << int(Stage::Uploaded) << 0 << ""
                               << ""
                               << "";
        QTest::newRow("a gap") << int(Stage::Uploaded) << 0 << "no audio from 06:10 to 06:12"
                               << ""
                               << "no audio from 06:10 to 06:12";
        // The time of the next try is not in the table; the test sets it for converted records
        // only.
        QTest::newRow("waits for a retry")
            << int(Stage::Converted) << 2 << ""
            << "553 no room"
            << "2 tries failed, the last: 553 no room; the next at 2007-12-23 07:15";
        // Once uploaded, the row still tells of the failed tries but names no next one. The count
        // of one also checks the singular "try".
        QTest::newRow("uploaded at last") << int(Stage::Uploaded) << 1 << ""
                                          << "553 no room"
                                          << "uploaded after 1 try failed (the last: 553 no room)";
        // With no failed tries counted, the error stands alone, without the words about tries.
        QTest::newRow("nothing captured") << int(Stage::Failed) << 0 << ""
                                          << "The sound input is gone"
                                          << "The sound input is gone";
        QTest::newRow("missed") << int(Stage::Missed) << 0 << "the computer was asleep"
                                << ""
                                << "the computer was asleep";
    }
    void historyRowNotes() {
        QFETCH(int, stage);
        QFETCH(int, failures);
        QFETCH(QString, note);
        QFETCH(QString, lastError);
        QFETCH(QString, notes);
        RecordingRecord r;
        // The stage travels through the table as an int and is cast back here.
        r.stage = RecordingRecord::Stage(stage);
        r.failures = failures;
        r.note = note;
        r.lastError = lastError;
        if (r.stage == RecordingRecord::Stage::Converted)
            r.nextTry = At("2007-12-23 07:15:00.000");
        QCOMPARE(RecordingNotes(r), notes);
    }
};

QTEST_GUILESS_MAIN(TestNotices)
#include "tst_notices.moc"
