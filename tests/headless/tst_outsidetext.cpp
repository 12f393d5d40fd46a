// What a hostile FTP server and a programme name edited by hand put into the
// service's words: its journal (standard error), the program folder's log
// and the notify command's environment hold the text, visible, on the line
// it belongs to; no line of the server's or of the name starts a line of its
// own, and no control character reaches a terminal. The service runs a day's
// recording on a clock that only the test moves, with the real converter, the
// real log and notify command, and the hostile peer of hostile_ftp.py, which
// refuses the upload directory.
#include "EventLog.h"
#include "FtpTestSupport.h"
#include "HeadlessService.h"
#include "ProgramDir.h"
#include "RecordsOnDisk.h"
#include "TestSoundBackend.h"
#include "TestTime.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The code of the first character of `text` that a terminal or a reader of
// lines acts on (a control, a line or paragraph separator, a bidi override),
// the characters of `allowed` aside; -1 when there is none.
int FirstRaw(const QString& text, const QString& allowed = {}) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!allowed.contains(c) &&
            (c.category() == QChar::Other_Control || u == 0x2028 || u == 0x2029 ||
             (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069)))
            return u;
    }
    return -1;
}

// Standard error goes into a file while the object lives.
class StandardErrorInto {
public:
    explicit StandardErrorInto(const QString& path) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StandardErrorInto() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the notify command was given, run by run: event, programme, message.
QList<QStringList> Runs(const QString& folder) {
    QList<QStringList> runs;
    for (const QString& name : QDir(folder).entryList({"*.run"}, QDir::Files, QDir::Name))
        runs << QString::fromUtf8(ReadAll(folder + u'/' + name)).split(QChar(0));
    return runs;
}

QStringList RunOf(const QList<QStringList>& runs, const QString& event) {
    for (const QStringList& run : runs)
        if (run.size() == 3 && run[0] == event)
            return run;
    return {};
}

// The name as a hand edit of tavrel.ini may leave it: an escape that retitles
// the terminal, and a CR before words made to look like a line of the journal.
const QByteArray kName =
    "News\x1b]0;pwned\x07\r2027-01-05T10:00:00 uploaded: News: Uploaded FORGED-NAME.mp3";
const QString kVisibleName =
    QStringLiteral(R"(News\x1b]0;pwned\x07\r2027-01-05T10:00:00 uploaded: News: )"
                   R"(Uploaded FORGED-NAME.mp3)");
// The hostile refusal as VisibleText shows it: its lines joined by line
// feeds, the CR inside its fourth line, the escapes.
const QString kVisibleRefusal = QStringLiteral(
    R"(No such directory.\n2027-01-05T10:00:00 uploaded: News: Uploaded FORGED-ML.mp3\n)"
    R"(2027-01-05T10:00:00\tuploaded\tNews\tUploaded FORGED-LOG.mp3\n)"
    R"(\x1b[2J\x1b]0;pwned\x07 a bare CR:\r2027-01-05T10:00:00 uploaded: News: )"
    R"(Uploaded FORGED-CR.mp3\n\x9b31m C1 \u2028 LS \u202e RLO\x7f\nEnd.)");

} // namespace

class TestOutsideText : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "run under with-keyring");
    }
    void cleanup() {
        UseExecutablePath({});
        qunsetenv("CREDENTIALS_DIRECTORY");
    }
    void aHostileRefusalAndNameStayOnTheirLines();
};

void TestOutsideText::aHostileRefusalAndNameStayOnTheirLines() {
    const QString password = QStringLiteral("not in any line");
    HostileFtpPeer peer(QStringLiteral("forged-refusal"), password);
    QVERIFY(peer.port() != 0);
    QTemporaryDir dir;
    QTemporaryDir credentials;
    QTemporaryDir events;
    {
        QFile file(credentials.filePath(QStringLiteral("tavrel-password")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(password.toUtf8());
    }
    qputenv("CREDENTIALS_DIRECTORY", credentials.path().toLocal8Bit());
    const QString script = dir.filePath(QStringLiteral("write-run"));
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n"
                   "n=$(ls \"$1\" | wc -l)\n"
                   "printf '%s\\0%s\\0%s' \"$TAVREL_EVENT\" \"$TAVREL_PROGRAMME\" "
                   "\"$TAVREL_MESSAGE\" >\"$1/.$n\"\n"
                   "mv \"$1/.$n\" \"$1/$n.run\"\n");
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
    }
    {
        // Line feeds end the lines, so the CR stays inside the name's value.
        QFile file(dir.filePath(QStringLiteral("tavrel.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[general]\nRecMode=3\nActionMode=3\nnotifyCommand=\"" + script.toUtf8() +
                   "\" \"" + events.path().toUtf8() + "\"\n\n[program1]\nname=" + kName +
                   "\nserver=127.0.0.1:" + QByteArray::number(peer.port()) +
                   "\nusername=tavrel\nuploadpath=/radio/\nstartTime=0930\nlengthHour=0\n"
                   "lengthMin=00\nstartDate=20070101\n");
    }
    QVERIFY(QFile::link(QStringLiteral("/usr/bin/ffmpeg"), dir.filePath("ffmpeg.exe")));

    const QString journalPath = dir.filePath(QStringLiteral("journal.log"));
    {
        StandardErrorInto journal(journalPath);
        UseExecutablePath(dir.filePath(QStringLiteral("tavrel")));
        auto ownClock = std::make_unique<ManualClock>(At("2007-12-23 09:00:00.000"));
        ManualClock* clock = ownClock.get();
        auto sound = std::make_shared<TestSoundBackend>(clock, 2000);
        CycleServices services; // no boxes: what would be a box is a line of the journal
        services.mci = std::make_unique<MciInterpreter>(sound, sound);
        services.clock = std::move(ownClock);
        services.logindBus = QStringLiteral("unix:path=/nonexistent");
        HeadlessService service(std::move(services));
        QVERIFY(service.start());
        CycleEngine& engine = service.engine();
        // The credential is taken once the secret service has said it has none.
        QTRY_COMPARE_WITH_TIMEOUT(engine.account(1).Password, password, 60000);
        const auto tickAt = [&](const char* now) {
            clock->set(At(now));
            engine.tick();
        };
        tickAt("2007-12-23 09:29:50.001");
        QCOMPARE(engine.state(), Recording);
        tickAt("2007-12-23 09:30:10.001");
        // The MP3 waits in the pending uploads once the server has refused.
        QVERIFY(QTest::qWaitFor(
            [&] {
                engine.tick();
                const auto pending = PendingOnDisk();
                return engine.state() == Waiting && !pending.isEmpty() &&
                       pending.front().failures > 0 &&
                       !RunOf(Runs(events.path()), QStringLiteral("failed")).isEmpty();
            },
            60000));
        service.stop();
    }

    const QString journal = QString::fromUtf8(ReadAll(journalPath));
    const QStringList journalLines = journal.split(u'\n');
    for (const QString& line : journalLines) {
        QVERIFY2(FirstRaw(line) < 0, qPrintable(line.toUtf8().toPercentEncoding(" :")));
        QVERIFY2(!line.startsWith(QStringLiteral("2027-01-05T10:00:00 uploaded")),
                 qPrintable(line));
    }
    QVERIFY2(journal.contains(kVisibleRefusal), qPrintable(journal));
    QVERIFY2(journal.contains(kVisibleName), qPrintable(journal));
    QVERIFY(!journal.contains(password));

    // The log keeps its four fields a line; no line of the server's is a
    // line of the log, and its reader gets the words as written here.
    const QString logPath = dir.filePath(QStringLiteral("tavrel.log"));
    const QStringList logLines =
        QString::fromUtf8(ReadAll(logPath)).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(!logLines.isEmpty());
    for (const QString& line : logLines) {
        QVERIFY2(FirstRaw(line, QStringLiteral("\t")) < 0,
                 qPrintable(line.toUtf8().toPercentEncoding(" :")));
        QCOMPARE(line.count(u'\t'), 3);
    }
    const QList<LogLine> read = EventLog::read(logPath);
    QCOMPARE(read.size(), logLines.size());
    bool refusalLogged = false;
    for (const LogLine& line : read) {
        QVERIFY2(line.kind != QStringLiteral("uploaded"), qPrintable(line.text()));
        QVERIFY2(line.programme.isEmpty() || line.programme == kVisibleName,
                 qPrintable(line.text()));
        refusalLogged = refusalLogged || (line.kind == QStringLiteral("failed") &&
                                          line.message.contains(kVisibleRefusal));
    }
    QVERIFY(refusalLogged);

    const QList<QStringList> runs = Runs(events.path());
    for (const QStringList& run : runs) {
        QCOMPARE(run.size(), 3);
        QVERIFY2(FirstRaw(run[1]) < 0, qPrintable(run.join(u'|')));
        QVERIFY2(FirstRaw(run[2]) < 0, qPrintable(run.join(u'|')));
    }
    const QStringList recorded = RunOf(runs, QStringLiteral("recorded"));
    QVERIFY(!recorded.isEmpty());
    QCOMPARE(recorded[1], kVisibleName);
    const QStringList failed = RunOf(runs, QStringLiteral("failed"));
    QCOMPARE(failed[1], kVisibleName);
    QVERIFY2(failed[2].contains(kVisibleRefusal), qPrintable(failed[2]));
}

QTEST_GUILESS_MAIN(TestOutsideText)
#include "tst_outsidetext.moc"
