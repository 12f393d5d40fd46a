// What the service hands the engine from the settings file of its folder:
// the second row with its own password from a real secret service (run under
// with-keyring), and what uploads learn, written back into the rows the file
// has. The engine runs on a clock that only the test moves.
#include "HeadlessService.h"
#include "ProgramDir.h"
#include "ProgramSettings.h"
#include "RecordingBoxes.h"
#include "TestSoundBackend.h"
#include "TestTime.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

std::unique_ptr<HeadlessService> serviceIn(const QTemporaryDir& dir) {
    UseExecutablePath(dir.filePath(QStringLiteral("tavrel")));
    auto clock = std::make_unique<ManualClock>(At("2007-12-23 08:00:00.000"));
    auto sound = std::make_shared<TestSoundBackend>(clock.get(), 2000);
    CycleServices services;
    services.mci = std::make_unique<MciInterpreter>(sound, sound);
    services.clock = std::move(clock);
    services.boxes = std::make_unique<RecordingBoxes>();
    services.logindBus = QStringLiteral("unix:path=/nonexistent");
    return std::make_unique<HeadlessService>(std::move(services));
}

} // namespace

class TestHeadlessSettings : public QObject {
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
    void secondProgramme_data();
    void secondProgramme();
    void everyProgramme_data();
    void everyProgramme();
};

namespace {

// Writes each "name=content" as a credential file and points the service at them.
bool provideCredentials(const QTemporaryDir& dir, const QStringList& credentials) {
    for (const QString& credential : credentials) {
        QFile file(dir.filePath(credential.section(u'=', 0, 0)));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(credential.section(u'=', 1).toUtf8());
    }
    qputenv("CREDENTIALS_DIRECTORY", dir.path().toLocal8Bit());
    return true;
}

bool storePassword(const QString& settings, int programme, const QString& password) {
    SecretStore secrets;
    std::optional<bool> written;
    secrets.Write(SecretStore::EntryKey(settings, QStringLiteral("program%1").arg(programme),
                                        QStringLiteral("password")),
                  password, nullptr,
                  [&](const SecretStore::WriteResult& r) { written = r.stored; });
    return QTest::qWaitFor([&] { return written.has_value(); }, 60000) && *written;
}

} // namespace

void TestHeadlessSettings::secondProgramme_data() {
    QTest::addColumn<QByteArray>("program2"); // the section's lines; empty: no section
    QTest::addColumn<QString>("stored");      // its password in the secret service; null: none
    QTest::addColumn<bool>("active");
    // systemd credentials, name=content; none: no credentials folder
    QTest::addColumn<QStringList>("credentials");
    QTest::addColumn<QString>("password");

    const QByteArray evening = "[program2]\r\nname=Evening\r\nserver=ftp.example.org\r\n"
                               "username=eve\r\nuploadpath=/evening/\r\nstartTime=1830\r\n"
                               "lengthHour=1\r\nlengthMin=15\r\nstartDate=20071201\r\n";
    QTest::newRow("no second row") << QByteArray() << QString() << false << QStringList()
                                   << QString();
    QTest::newRow("ticked, password in the secret service")
        << evening + "active=1\r\n"
        << "second secret" << true << QStringList() << "second secret";
    QTest::newRow("not ticked") << evening + "active=0\r\n"
                                << "second secret" << false << QStringList() << "second secret";
    // As for the first row, a clear password= line is never used by a service.
    QTest::newRow("a clear password= line only")
        << evening + "active=1\r\npassword=in the clear\r\n"
        << QString() << true << QStringList() << QString();
    // A service with no secret service takes the row's own credential; the
    // first row's is another account and is never used for the second.
    QTest::newRow("its own credential")
        << evening + "active=1\r\n"
        << QString() << true
        << QStringList{"tavrel-password=first", "tavrel-password2=second\n"} << "second";
    QTest::newRow("only the first row's credential")
        << evening + "active=1\r\n"
        << QString() << true << QStringList{"tavrel-password=first"} << QString();
    QTest::newRow("the secret service before the credential")
        << evening + "active=1\r\n"
        << "second secret" << true << QStringList{"tavrel-password2=second"}
        << "second secret";
}

void TestHeadlessSettings::secondProgramme() {
    QFETCH(QByteArray, program2);
    QFETCH(QString, stored);
    QFETCH(bool, active);
    QFETCH(QStringList, credentials);
    QFETCH(QString, password);

    QTemporaryDir dir;
    QTemporaryDir credentialsDir;
    if (!credentials.isEmpty()) {
        for (const QString& credential : credentials) {
            QFile file(credentialsDir.filePath(credential.section(u'=', 0, 0)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(credential.section(u'=', 1).toUtf8());
        }
        qputenv("CREDENTIALS_DIRECTORY", credentialsDir.path().toLocal8Bit());
    }
    const QString settings = dir.filePath(QStringLiteral("tavrel.ini"));
    {
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[program1]\r\nname=Morning\r\nstartTime=0600\r\n" + program2);
    }
    if (!stored.isNull()) {
        SecretStore secrets;
        std::optional<bool> written;
        secrets.Write(
            SecretStore::EntryKey(settings, QStringLiteral("program2"), QStringLiteral("password")),
            stored, nullptr, [&](const SecretStore::WriteResult& r) { written = r.stored; });
        QTRY_VERIFY_WITH_TIMEOUT(written.has_value(), 60000);
        QVERIFY(*written);
    }

    const std::unique_ptr<HeadlessService> service = serviceIn(dir);
    service->start();
    CycleEngine& engine = service->engine();
    QCOMPARE(engine.programmeActive(2), active);
    // The password comes once the secret service answers.
    QTRY_COMPARE_WITH_TIMEOUT(engine.account(2).Password, password, 60000);
    QCOMPARE(engine.account(1).Name, QStringLiteral("Morning"));
    QCOMPARE(engine.post(1).startTime, QStringLiteral("0600"));
    if (!program2.isEmpty()) {
        QCOMPARE(engine.account(2).Name, QStringLiteral("Evening"));
        QCOMPARE(engine.account(2).Server, QStringLiteral("ftp.example.org"));
        QCOMPARE(engine.account(2).UserName, QStringLiteral("eve"));
        QCOMPARE(engine.account(2).UploadPath, QStringLiteral("/evening/"));
        const PostTexts post = engine.post(2);
        QCOMPARE(post.startDate, QStringLiteral("20071201"));
        QCOMPARE(post.startTime, QStringLiteral("1830"));
        QCOMPARE(post.lengthHour, QStringLiteral("1"));
        QCOMPARE(post.lengthMin, QStringLiteral("15"));
    }

    // An upload of the second programme learned the data connection that
    // works: it goes into [program2], and a file without the row gets none.
    TFtpSession learned = engine.account(2);
    learned.Transport.dataMode = FtpDataMode::Passive;
    engine.setAccount(2, learned);
    emit engine.transportMemoryChanged(2);
    const MemIniFile saved(settings);
    QCOMPARE(saved.SectionNames().contains(QStringLiteral("program2")), !program2.isEmpty());
    if (!program2.isEmpty())
        QCOMPARE(readTransportMemory(saved, 2).dataMode, FtpDataMode::Passive);
    QCOMPARE(readTransportMemory(saved, 1), FtpTransportMemory());
    service->stop();
}

// Every programme of the file runs, with a gap in the numbers, each with its
// own password: the secret service's entry of its section, else its own
// credential "tavrel-password<N>", never another programme's.
void TestHeadlessSettings::everyProgramme_data() {
    QTest::addColumn<QStringList>("stored");      // "N=password" in the secret service
    QTest::addColumn<QStringList>("credentials"); // name=content
    QTest::addColumn<QStringList>("passwords");   // of programmes 1, 3 and 4

    QTest::newRow("each its own credential")
        << QStringList()
        << QStringList{"tavrel-password=one", "tavrel-password3=three\n", "tavrel-password4=four"}
        << QStringList{"one", "three", "four"};
    QTest::newRow("the secret service for one, a credential for another")
        << QStringList{"3=stored three"} << QStringList{"tavrel-password4=four"}
        << QStringList{"", "stored three", "four"};
    // The file has no programme 2: its credential is no one else's.
    QTest::newRow("only another programme's credential")
        << QStringList() << QStringList{"tavrel-password2=two", "tavrel-password=one"}
        << QStringList{"one", "", ""};
}

void TestHeadlessSettings::everyProgramme() {
    QFETCH(QStringList, stored);
    QFETCH(QStringList, credentials);
    QFETCH(QStringList, passwords);

    QTemporaryDir dir;
    QTemporaryDir credentialsDir;
    QVERIFY(provideCredentials(credentialsDir, credentials));
    const QString settings = dir.filePath(QStringLiteral("tavrel.ini"));
    {
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[program1]\r\nname=Morning\r\nstartTime=0600\r\n"
                   "[program4]\r\nname=Late\r\nserver=sftp://late.example\r\n"
                   "startTime=2300\r\nlengthHour=1\r\nactive=0\r\n"
                   "[program3]\r\nname=Night\r\nserver=ftp.night.example\r\n"
                   "username=owl\r\nstartTime=0100\r\nlengthMin=30\r\nstartDate=20071201\r\n"
                   "active=1\r\n");
    }
    for (const QString& entry : stored)
        QVERIFY(storePassword(settings, entry.section(u'=', 0, 0).toInt(), entry.section(u'=', 1)));

    const std::unique_ptr<HeadlessService> service = serviceIn(dir);
    QVERIFY(service->start());
    CycleEngine& engine = service->engine();
    const QList<int> numbers{1, 3, 4};
    for (qsizetype i = 0; i < numbers.size(); ++i)
        QTRY_COMPARE_WITH_TIMEOUT(engine.account(numbers[i]).Password, passwords[i], 60000);
    QCOMPARE(engine.account(1).Name, QStringLiteral("Morning"));
    QCOMPARE(engine.account(3).Name, QStringLiteral("Night"));
    QCOMPARE(engine.account(3).Server, QStringLiteral("ftp.night.example"));
    QCOMPARE(engine.account(3).UserName, QStringLiteral("owl"));
    QCOMPARE(engine.account(4).Name, QStringLiteral("Late"));
    QCOMPARE(engine.post(1).startTime, QStringLiteral("0600"));
    QCOMPARE(engine.post(3).startTime, QStringLiteral("0100"));
    QCOMPARE(engine.post(3).lengthMin, QStringLiteral("30"));
    QCOMPARE(engine.post(4).startTime, QStringLiteral("2300"));
    QVERIFY(engine.programmeActive(3));
    QVERIFY(!engine.programmeActive(4));

    // What an upload of programme 3 learned goes into [program3] alone.
    TFtpSession learned = engine.account(3);
    learned.Transport.dataMode = FtpDataMode::Active;
    engine.setAccount(3, learned);
    emit engine.transportMemoryChanged(3);
    const MemIniFile saved(settings);
    QCOMPARE(readTransportMemory(saved, 3).dataMode, FtpDataMode::Active);
    QCOMPARE(readTransportMemory(saved, 4), FtpTransportMemory());
    QCOMPARE(readTransportMemory(saved, 1), FtpTransportMemory());
    QVERIFY(!saved.SectionNames().contains(QStringLiteral("program2")));
    service->stop();
}

QTEST_GUILESS_MAIN(TestHeadlessSettings)
#include "tst_headlesssettings.moc"
