// The settings as the engine takes them, from the one function that the
// window and the service share: what each key of the file gives the engine,
// what a hand edit gives it, and that the accounts come through whole, so
// that the window, which saves the accounts the engine holds, writes back a
// file its user never changed byte for byte (run under with-keyring).
#include "EngineConfig.h"
#include "SettingsTestSupport.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// The sections as the program writes them, with lines added at their end.
QByteArray General(const QByteArray& more = {}, int recMode = 1) {
    return generalBlock(recMode).chopped(2) + more + "\r\n";
}
QByteArray Program1(const QByteArray& more = {}) {
    return "[program1]\r\n" + program1Lines().chopped(2) + more + "\r\n";
}

// The parts of two accounts that the settings file keeps.
void CompareAccounts(const TFtpSession& engine, const TFtpSession& file) {
    QCOMPARE(engine.Name, file.Name);
    QCOMPARE(engine.Server, file.Server);
    QCOMPARE(engine.UserName, file.UserName);
    QCOMPARE(engine.Password, file.Password);
    QCOMPARE(engine.UploadPath, file.UploadPath);
    QVERIFY(engine.Transport == file.Transport);
    QCOMPARE(engine.WebAddress, file.WebAddress);
    QCOMPARE(engine.KeepOnServer, file.KeepOnServer);
    QCOMPARE(engine.KeyFile, file.KeyFile);
}

// What the engine is to take from a file; a row names what differs from a
// bare first row's.
struct Expected {
    RecordingFormat format{1, 11025};
    int keepDays = -1; // every MP3 stays
    QString notify{};
    QStringList post1{"20070101", "0000", "0", "00"};
    QString days1{};  // as the file writes them; empty: every day
    QString input1{}; // empty: the default input
    QString web1{};
    int keepOnServer1 = -1; // every episode stays
    bool active2 = false;
    QStringList post2{}; // empty: no second row
    QString days2{};
    int notices = 0; // said at start-up of these lines
};

void ComparePosts(const PostTexts& engine, const QStringList& post) {
    QCOMPARE((QStringList{engine.startDate, engine.startTime, engine.lengthHour, engine.lengthMin}),
             post);
}

} // namespace

Q_DECLARE_METATYPE(Expected)

class TestEngineConfig : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path() const { return dir_.filePath(QStringLiteral("tavrel.ini")); }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "run under with-keyring");
    }

    void fromTheSettingsFile_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Expected>("expected");
        const QByteArray bare = General() + Program1();
        // A user who sets nothing new: the fourteen lines of a first run.
        QTest::newRow("a bare first row") << bare << Expected{};
        QTest::newRow("High") << General({}, 3) + Program1() << Expected{.format = {2, 44100}};
        QTest::newRow("Middle") << General({}, 2) + Program1() << Expected{.format = {2, 22050}};
        // The window starts at High and takes only a quality it knows.
        QTest::newRow("a quality the program never wrote")
            << General({}, 9) + Program1() << Expected{.format = {2, 44100}};
        QTest::newRow("a second row unticked")
            << bare + "[program2]\r\nname=p2\r\nserver=ftp.example.org\r\nstartTime=0715\r\n"
                      "active=0\r\n\r\n"
            << Expected{.post2 = {"", "0715", "0", "00"}};
        QTest::newRow("a second row ticked, with its days and input")
            << bare + "[program2]\r\nname=Nachtcafe\r\nserver=ftp.example.org\r\nusername=ann\r\n"
                      "uploadpath=/radio\r\nstartTime=2330\r\nlengthHour=1\r\nlengthMin=00\r\n"
                      "startDate=20071201\r\nactive=1\r\nweekdays=67\r\n"
                      "input=alsa_input.usb-tuner\r\n\r\n"
            << Expected{.active2 = true, .post2 = {"20071201", "2330", "1", "00"}, .days2 = "67"};
        QTest::newRow("weekdays=12345")
            << General() + Program1("weekdays=12345\r\n") << Expected{.days1 = "12345"};
        // A hand edit that names no days: every day, and said.
        QTest::newRow("weekdays=Mon-Fri")
            << General() + Program1("weekdays=Mon-Fri\r\n") << Expected{.notices = 1};
        QTest::newRow("weekdays=Mon-Fri in the second row")
            << bare + "[program2]\r\nname=p2\r\nactive=1\r\nweekdays=Mon-Fri\r\n\r\n"
            << Expected{.active2 = true, .post2 = {"", "0000", "0", "00"}, .notices = 1};
        // A refused address stays as written, for the user to mend; the
        // engine publishes no feed for it.
        QTest::newRow("a refused webAddress=")
            << General() + Program1("webAddress=javascript:alert(1)//\r\n")
            << Expected{.web1 = "javascript:alert(1)//", .notices = 1};
        QTest::newRow("a feed, ten episodes kept")
            << General() + Program1("webAddress=https://example.org/radio/\r\nkeepOnServer=10\r\n")
            << Expected{.web1 = "https://example.org/radio/", .keepOnServer1 = 10};
        QTest::newRow("keepOnServer=abc")
            << General() + Program1("keepOnServer=abc\r\n") << Expected{};
        QTest::newRow("keepOnServer=0") << General() + Program1("keepOnServer=0\r\n") << Expected{};
        QTest::newRow("keepDays=30")
            << General("keepDays=30\r\n") + Program1() << Expected{.keepDays = 30};
        QTest::newRow("keepDays=0")
            << General("keepDays=0\r\n") + Program1() << Expected{.keepDays = 0};
        QTest::newRow("keepDays=-1") << General("keepDays=-1\r\n") + Program1() << Expected{};
        QTest::newRow("keepDays=abc") << General("keepDays=abc\r\n") + Program1() << Expected{};
        QTest::newRow("the notify command")
            << General("notifyCommand=\"/home/me/bin/tell me\" --quiet\r\n") + Program1()
            << Expected{.notify = "\"/home/me/bin/tell me\" --quiet"};
        QTest::newRow("what uploads learned, a post of the user's")
            << General() + "[program1]\r\nname=Morning News\r\nserver=ftp.example.org:2121\r\n"
                           "username=ann\r\nuploadpath=/radio\r\nstartTime=0600\r\n"
                           "lengthHour=1\r\nlengthMin=30\r\nstartDate=20071224\r\ntlsSeen=1\r\n"
                           "trustedCertificate=AB:CD:EF\r\ndataConnection=passive\r\n"
                           "input=alsa_input.usb-tuner\r\n\r\n"
            << Expected{.post1 = {"20071224", "0600", "1", "30"}, .input1 = "alsa_input.usb-tuner"};
    }
    void fromTheSettingsFile() {
        QFETCH(QByteArray, file);
        QFETCH(Expected, expected);
        QVERIFY(writeFileBytes(path(), file));
        MemIniFile ini(path());
        const ProgramSettings stored = readProgramSettings(ini);
        const EngineConfig config = EngineConfigFrom(stored);

        QCOMPARE(config.format.channels, expected.format.channels);
        QCOMPARE(config.format.samplesPerSec, expected.format.samplesPerSec);
        QCOMPARE(config.keepDays.value_or(-1), expected.keepDays);
        QCOMPARE(config.notifyCommand, expected.notify);
        const EngineConfig::Row& first = config.rows[0];
        QVERIFY(first.active);
        ComparePosts(first.post, expected.post1);
        QCOMPARE(first.weekdays.text(), expected.days1);
        QCOMPARE(first.input, expected.input1);
        QCOMPARE(first.account.WebAddress, expected.web1);
        QCOMPARE(first.account.KeepOnServer.value_or(-1), expected.keepOnServer1);
        CompareAccounts(first.account, stored.first().Session);
        QCOMPARE((stored.programme(2) != nullptr), !expected.post2.isEmpty());
        QCOMPARE(config.rows.size(), stored.programme(2) ? size_t(2) : size_t(1));
        if (stored.programme(2)) {
            const EngineConfig::Row& second = config.rows[1];
            QCOMPARE(second.number, 2);
            QCOMPARE(second.active, expected.active2);
            ComparePosts(second.post, expected.post2);
            QCOMPARE(second.weekdays.text(), expected.days2);
            QCOMPARE(second.input, stored.programme(2)->Input);
            CompareAccounts(second.account, stored.programme(2)->Session);
        } else {
            QVERIFY(!expected.active2);
        }
        QCOMPARE(int(WeekdaysNotices(stored).size() + SettingsNotices(stored, path()).size()),
                 expected.notices);

        // The window saves the accounts the engine holds, the rest as it read
        // them: a file nobody changed comes back as it was.
        ProgramSettings saved = stored;
        saved.first().Session = first.account;
        if (saved.programme(2))
            saved.programme(2)->Session = config.rows[1].account;
        SecretStore secrets;
        writeNow(ini, secrets, saved);
        QCOMPARE(fileBytes(path()), file);
    }

    // A row for every programme of the file, numbered as its section, in the
    // order of the numbers whatever the file's order; each row's days and
    // lines are checked, and a notice names the row's own section.
    void everyProgramme_data() {
        QTest::addColumn<QByteArray>("others"); // the sections after [program1]
        QTest::addColumn<QList<int>>("numbers");
        QTest::addColumn<QList<bool>>("active");
        QTest::addColumn<QStringList>("startTimes");
        QTest::addColumn<QStringList>("days");
        QTest::addColumn<QStringList>("notices"); // what each notice names
        QTest::newRow("one programme") << QByteArray() << QList<int>{1} << QList<bool>{true}
                                       << QStringList{"0000"} << QStringList{""} << QStringList();
        QTest::newRow("a third after a gap, ticked")
            << QByteArray("[program3]\r\nname=Night\r\nstartTime=0100\r\nactive=1\r\n"
                          "weekdays=5\r\n\r\n")
            << QList<int>{1, 3} << QList<bool>{true, true} << QStringList{"0000", "0100"}
            << QStringList{"", "5"} << QStringList();
        QTest::newRow("four, out of order, one of them unticked")
            << QByteArray("[program10]\r\nstartTime=2200\r\nactive=1\r\n\r\n"
                          "[program2]\r\nstartTime=1200\r\nactive=1\r\n\r\n"
                          "[program4]\r\nstartTime=1700\r\n\r\n")
            << QList<int>{1, 2, 4, 10} << QList<bool>{true, true, false, true}
            << QStringList{"0000", "1200", "1700", "2200"} << QStringList{"", "", "", ""}
            << QStringList();
        QTest::newRow("each row's hand edits said with its own section")
            << QByteArray("[program5]\r\nname=Late\r\nactive=1\r\nweekdays=Sat\r\n"
                          "webAddress=ftp://example.org/\r\n\r\n")
            << QList<int>{1, 5} << QList<bool>{true, true} << QStringList{"0000", "0000"}
            << QStringList{"", ""} << QStringList{"[program5] weekdays", "[program5] webAddress"};
    }
    void everyProgramme() {
        QFETCH(QByteArray, others);
        QFETCH(QList<int>, numbers);
        QFETCH(QList<bool>, active);
        QFETCH(QStringList, startTimes);
        QFETCH(QStringList, days);
        QFETCH(QStringList, notices);
        const ProgramSettings stored =
            readProgramSettings(MemIniFile::FromBytes(General() + Program1() + others));
        const EngineConfig config = EngineConfigFrom(stored);
        QCOMPARE(qsizetype(config.rows.size()), numbers.size());
        for (qsizetype i = 0; i < numbers.size(); ++i) {
            const EngineConfig::Row& row = config.rows[size_t(i)];
            QCOMPARE(row.number, numbers[i]);
            QCOMPARE(row.active, active[i]);
            QCOMPARE(row.post.startTime, startTimes[i]);
            QCOMPARE(row.weekdays.text(), days[i]);
            CompareAccounts(row.account, stored.Programmes[size_t(i)].Session);
        }
        QStringList said = WeekdaysNotices(stored);
        for (const Notice& notice : SettingsNotices(stored, path()))
            said << notice.message;
        QCOMPARE(said.size(), notices.size());
        for (qsizetype i = 0; i < notices.size(); ++i) {
            const QString words = notices[i].section(u' ', 0, 0);
            const QString key = notices[i].section(u' ', 1);
            QVERIFY2(said[i].contains(words) && said[i].contains(key), qPrintable(said[i]));
        }
    }
};

QTEST_MAIN(TestEngineConfig)
#include "tst_engineconfig.moc"
