// Loading and saving the program's settings against a real secret service
// (run under with-keyring).
#include "SettingsTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds the key under which a settings file's password is kept. For programme 1 it joins the
// file's path and "program1/password", and passwordRoundTrip spells the result out in full. The
// path is part of the key, so two folders get two entries. sharedEntry below has no path part.
QString passwordEntry(const QString& settingsFile, int programme = 1) {
    return SecretStore::EntryKey(settingsFile, QStringLiteral("program%1").arg(programme),
                                 QStringLiteral("password"));
}

// The entry every folder shared before each had its own.
const QString sharedEntry = QStringLiteral("program1/password");

// A settings file in a folder of its own, saved once with a password for
// each row.
void saveFolder(const QString& settingsFile, const QString& password,
                const QString& secondPassword) {
    // Loading before changing means the save starts from what the folder already holds, or from
    // the defaults if it holds nothing. A second call for the same folder therefore finds
    // programme 2 present, and addProgramme(2) returns that row instead of making another.
    MemIniFile ini(settingsFile);
    SecretStore secrets;
    WindowModes modes;
    ProgramSettings s = loadLikeWindow(ini, secrets, modes);
    s.first().Session.Password = password;
    s.addProgramme(2).Session.Password = secondPassword;
    saveLikeWindow(ini, secrets, s, modes);
}

// Reads through a fresh MemIniFile and SecretStore, so the answer comes from the disk and the
// secret service and not from objects a test still holds. A missing row gives a null string, which
// QCOMPARE treats as equal to an empty password, so a caller that must tell the two apart has to
// look at the row itself.
QString loadedPassword(const QString& settingsFile, int programme = 1) {
    MemIniFile ini(settingsFile);
    SecretStore secrets;
    WindowModes modes;
    const ProgramSettings s = loadLikeWindow(ini, secrets, modes);
    const ProgrammeRowSettings* row = s.programme(programme);
    return row ? row->Session.Password : QString();
}

} // namespace

// Qt Test runs the private slots in the order declared here, once per row where a matching _data
// slot exists. The slots share one folder, and password entries are keyed by its path, so an entry
// written by one slot is still there for the next even when the file has been removed.
// fileFromScratch expects an empty password and so has to stay ahead of the slots that store one.
// Other slots set up the file they need at their start.
class TestProgramSettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fileFromScratch();
    void readAndSaveBack_data();
    void readAndSaveBack();
    void passwordRoundTrip_data();
    void passwordRoundTrip();
    void clearPasswordMovesToSecretStore_data();
    void clearPasswordMovesToSecretStore();
    void transportMemory_data();
    void transportMemory();
    void keyFileOnlyWhenSet();
    void passwordPerFolder();
    void sharedEntryMovedOnce_data();
    void sharedEntryMovedOnce();
    void secondRow_data();
    void secondRow();
    void secondRowRoundTrip_data();
    void secondRowRoundTrip();
    void publishingKeys_data();
    void publishingKeys();
    void otherProgrammes_data();
    void otherProgrammes();
    void newProgrammeWritten();
    void numberKeys_data();
    void numberKeys();
    void removedProgramme();

private:
    // Made once for the whole run and deleted with the test object. Its name is new on each run,
    // so the entries keyed by its path do not meet those of an earlier run.
    QTemporaryDir dir_;
    QString path() const { return dir_.filePath(QStringLiteral("tavrel.ini")); }
};

void TestProgramSettings::initTestCase() {
    // Looks only at whether the variable is set, not at whether a secret service answers. When
    // initTestCase fails, Qt Test runs none of the other slots, so a run outside with-keyring ends
    // with this one message instead of a failure per test.
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "run under with-keyring");
}

void TestProgramSettings::fileFromScratch() {
    QFile::remove(path());
    MemIniFile ini(path());
    SecretStore secrets;
    WindowModes modes;
    SecretStorageNotice notice;
    const ProgramSettings s = loadLikeWindow(ini, secrets, modes, &notice);
    // The modes in memory count differently from the file. RecQuality is 3 minus RecMode, so
    // quality 2 is saved below as RecMode=1. ActionMode is one less than in the file, so 0 is
    // saved as ActionMode=1.
    QCOMPARE(modes.RecQuality, quint8(2));
    QCOMPARE(modes.ActionMode, quint8(0));
    QCOMPARE(s.first().Session.Name, QStringLiteral("KBS1"));
    QCOMPARE(s.first().Session.Server, QStringLiteral("server"));
    QCOMPARE(s.first().Session.UserName, QStringLiteral("vantor"));
    QCOMPARE(s.first().Session.Password, QString());
    QCOMPARE(s.first().Session.UploadPath, QStringLiteral("/home/vantor/_work/"));
    QCOMPARE(s.first().StartTime, QStringLiteral("0000"));
    QCOMPARE(s.first().LengthHour, QStringLiteral("0"));
    QCOMPARE(s.first().LengthMin, QStringLiteral("00"));
    QCOMPARE(s.first().StartDate, QStringLiteral("20070101"));
    QVERIFY(!s.programme(2));
    // notice.text is optional and has to be unset when nothing went wrong. value_or supplies an
    // empty string, so the message can be built whether or not there is a text.
    QVERIFY2(!notice.text, qPrintable(notice.text.value_or(QString())));

    saveLikeWindow(ini, secrets, s, modes);
    // The bytes are spelled out here instead of being built with generalBlock() and
    // program1Block(), so the format is pinned independently of those helpers. Lines end in CRLF,
    // an empty line closes each section, and neither a password nor an active key is written for
    // the first programme.
    QCOMPARE(fileBytes(path()), QByteArray("[general]\r\n"
                                           "RecMode=1\r\n"
                                           "ActionMode=1\r\n"
                                           "\r\n"
                                           "[program1]\r\n"
                                           "name=KBS1\r\n"
                                           "server=server\r\n"
                                           "username=vantor\r\n"
                                           "uploadpath=/home/vantor/_work/\r\n"
                                           "startTime=0000\r\n"
                                           "lengthHour=0\r\n"
                                           "lengthMin=00\r\n"
                                           "startDate=20070101\r\n"
                                           "\r\n"));
}

// Each row gives a file, the values it must load as, and the exact bytes a save without changes
// must leave. A section the file lacks is added at the end with its defaults, which is why many
// rows end in p1 or generalBlock().
void TestProgramSettings::readAndSaveBack_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("recQuality"); // 0 High, 1 Middle, 2 Low
    QTest::addColumn<int>("actionMode"); // 0..2
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("saved");

    const QByteArray p1 = program1Block();
    // A hexadecimal number is accepted with either prefix, 0x or $. The save writes RecMode as
    // plain 3, unlike keepDays and keepOnServer, whose typed form is kept.
    QTest::newRow("RecMode 0x3") << QByteArray("[general]\r\nRecMode=0x3\r\n") << 0 << 0 << "KBS1"
                                 << generalBlock(3) + p1;
    QTest::newRow("RecMode $3") << QByteArray("[general]\r\nRecMode=$3\r\n") << 0 << 0 << "KBS1"
                                << generalBlock(3) + p1;
    // Text that is no number falls back to the default, RecMode 1, which is quality 2 in memory,
    // and the save replaces the text with that 1.
    QTest::newRow("RecMode no number")
        << QByteArray("[general]\r\nRecMode=high\r\n") << 2 << 0 << "KBS1" << generalBlock(1) + p1;
    // A number above the range is brought down to its upper end: 7 is taken as 3, which gives
    // quality 0 and is saved as 3.
    QTest::newRow("RecMode 7") << QByteArray("[general]\r\nRecMode=7\r\n") << 0 << 0 << "KBS1"
                               << generalBlock(3) + p1;
    // The lower end works the same way. ActionMode 0 in the file is taken as 1, so it loads as 0
    // in memory and is saved as 1.
    QTest::newRow("ActionMode 0") << QByteArray("[general]\r\nRecMode=2\r\nActionMode=0\r\n") << 1
                                  << 0 << "KBS1" << generalBlock(2, 1) + p1;
    // A missing key is added after the keys the section has. RecMode therefore ends up behind
    // ActionMode here, the reverse of a new file.
    QTest::newRow("ActionMode 3") << QByteArray("[general]\r\nActionMode=3\r\n") << 2 << 2 << "KBS1"
                                  << "[general]\r\nActionMode=3\r\nRecMode=1\r\n\r\n" + p1;
    // Sections and keys are matched without regard to letter case. On saving, a section header
    // keeps the user's spelling while the keys the program writes take its own: recmode becomes
    // RecMode, but [GENERAL] stays.
    QTest::newRow("other letter case")
        << QByteArray("[GENERAL]\r\nrecmode=2\r\nACTIONMODE=2\r\n[Program1]\r\nNAME=Up\r\n") << 1
        << 1 << "Up"
        << "[GENERAL]\r\nRecMode=2\r\nActionMode=2\r\n\r\n[Program1]\r\n" + program1Lines("Up");
    // Blanks around the key and the value are dropped on reading, while those inside the value
    // stay. With only [program1] in the file, [general] is added behind it.
    QTest::newRow("blanks around =")
        << QByteArray("[program1]\r\n  name  =  Radio One  \r\n") << 2 << 0 << "Radio One"
        << program1Block("Radio One") + generalBlock();
    // A key that is present but empty counts as an empty value. The default KBS1 is used only when
    // the key is missing.
    QTest::newRow("empty name") << QByteArray("[program1]\r\nname=\r\n") << 2 << 0 << ""
                                << program1Block("") + generalBlock();
    // Comment lines starting with a semicolon and the user's empty lines do not survive a save,
    // which writes its own empty line after each section.
    QTest::newRow("comments and empty lines")
        << QByteArray("; written by hand\r\n\r\n[general]\r\n; high\r\nRecMode=3\r\n\r\n") << 0 << 0
        << "KBS1" << generalBlock(3) + p1;
    // In a section the program does not know, the order and the lines without "=" are kept. Blanks
    // around "=" still go, so "foo = bar" comes back as "foo=bar".
    QTest::newRow("unknown section kept in place")
        << QByteArray("[general]\r\nRecMode=1\r\n[extra]\r\nfoo = bar\r\nplain line\r\n"
                      "[program1]\r\nname=X\r\n")
        << 2 << 0 << "X"
        << generalBlock() + "[extra]\r\nfoo=bar\r\nplain line\r\n\r\n" + program1Block("X");
    // Edited by hand in Latin-1: what the program does not change keeps its bytes,
    // and a name written back unchanged keeps them too.
    QTest::newRow("Latin-1 bytes kept")
        << QByteArray("[extra]\r\nnote=caf\xE9 au lait\r\n\xE9t\xE9\r\n"
                      "[program1]\r\nname=Caf\xE9\r\ncomment=na\xEFve\r\n")
        << 2 << 0 << QStringLiteral("Caf\uFFFD")
        << "[extra]\r\nnote=caf\xE9 au lait\r\n\xE9t\xE9\r\n\r\n[program1]\r\nname=Caf\xE9\r\n"
           "comment=na\xEFve\r\n" +
               program1Lines().sliced(QByteArray("name=KBS1\r\n").size()) + generalBlock();
    // The section is read and written back with the keys it had, still in
    // its place: nobody touched the second row.
    QTest::newRow("only program2") << QByteArray("[program2]\r\nname=P2\r\n") << 2 << 0 << "KBS1"
                                   << "[program2]\r\nname=P2\r\n\r\n" + generalBlock() + p1;
    // The later copy of a key is the one read, so RecMode 2 gives quality 1. A save updates that
    // copy and leaves the earlier line with its 3. Changing the earlier copy instead would have no
    // effect on the next load.
    QTest::newRow("duplicate keys")
        << QByteArray("[general]\r\nRecMode=3\r\nrecmode=2\r\n") << 1 << 0 << "KBS1"
        << "[general]\r\nRecMode=3\r\nRecMode=2\r\nActionMode=1\r\n\r\n" + p1;
    // The rule for repeated sections is the same: the last copy supplies the name and receives the
    // missing keys, and the earlier copy stays as it was, in its own place.
    QTest::newRow("duplicate sections")
        << QByteArray("[program1]\r\nname=A\r\n[general]\r\nRecMode=2\r\n[program1]\r\nname=B\r\n")
        << 1 << 0 << "B"
        << "[program1]\r\nname=A\r\n\r\n" + generalBlock(2) + program1Block("B");
    // Line ends of LF or of CR alone are understood as well, but the save writes CRLF throughout.
    // The CR row also has no line end after its last key, which must still be read.
    QTest::newRow("LF only") << QByteArray("[general]\nRecMode=2\n[program1]\nname=L\n") << 1 << 0
                             << "L" << generalBlock(2) + program1Block("L");
    QTest::newRow("CR only") << QByteArray("[general]\rRecMode=2\r[program1]\rname=C") << 1 << 0
                             << "C" << generalBlock(2) + program1Block("C");
    // The user's notify command is written back as it was, where it was.
    QTest::newRow("notifyCommand kept")
        << QByteArray("[general]\r\nRecMode=3\r\nnotifyCommand=\"/opt/my tools/notify\" -q\r\n")
        << 0 << 0 << "KBS1"
        << "[general]\r\nRecMode=3\r\nnotifyCommand=\"/opt/my tools/notify\" "
           "-q\r\nActionMode=1\r\n\r\n" +
               p1;
    // The mark is skipped on reading, so [general] is recognised as the first section, and it is
    // not written back.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[general]\r\nRecMode=3\r\n") << 0
                                     << 0 << "KBS1" << generalBlock(3) + p1;
}

void TestProgramSettings::readAndSaveBack() {
    QFETCH(QByteArray, file);
    QFETCH(int, recQuality);
    QFETCH(int, actionMode);
    QFETCH(QString, name);
    QFETCH(QByteArray, saved);

    QVERIFY(writeFileBytes(path(), file));
    MemIniFile ini(path());
    SecretStore secrets;
    WindowModes modes;
    const ProgramSettings s = loadLikeWindow(ini, secrets, modes);
    // The casts bring the quint8 modes to the int type of the columns, which QCOMPARE needs in
    // order to compare them.
    QCOMPARE(int(modes.RecQuality), recQuality);
    QCOMPARE(int(modes.ActionMode), actionMode);
    QCOMPARE(s.first().Session.Name, name);
    // The save goes through the same MemIniFile that was loaded. ProgramSettings holds only the
    // values the program knows, and the unknown sections and lines expected in saved come from
    // ini.
    saveLikeWindow(ini, secrets, s, modes);
    QCOMPARE(fileBytes(path()), saved);
}

void TestProgramSettings::passwordRoundTrip_data() {
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << "s3cret";
    // An ini file could not carry this value unchanged, because blanks at the ends of a value are
    // trimmed there. It comes back whole only if it went through the secret store.
    QTest::newRow("blanks, = and non-ASCII") << QString::fromUtf8(" p=ä ß ");
    // Runs after the two rows above, whose entry has the same key, so the empty password has to
    // replace a stored one. It must then be reported as coming from the secret store, not as
    // missing.
    QTest::newRow("empty") << "";
}

void TestProgramSettings::passwordRoundTrip() {
    QFETCH(QString, password);
    QFile::remove(path());
    {
        // The inner block destroys the file object, the store and the settings before the check at
        // the end loads them anew, so a password kept only in memory would not pass.
        MemIniFile ini(path());
        SecretStore secrets;
        WindowModes modes;
        ProgramSettings s = loadLikeWindow(ini, secrets, modes);
        s.first().Session.Password = password;
        SecretStorageNotice notice;
        saveLikeWindow(ini, secrets, s, modes, &notice);
        QVERIFY(!notice.text);
    }
    QVERIFY(!fileBytes(path()).contains("password"));

    // The entry is where another Secret Service client finds it.
    const QString secretTool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
    // secret-tool is a separate command-line client and may not be installed. Without it this part
    // is skipped and the round trip below still runs.
    if (!secretTool.isEmpty()) {
        QProcess lookup;
        // The key is written out by hand to pin the stored form, since changing it would leave
        // existing users' passwords unfound. The folder's canonical path is used because the key
        // holds the path with links resolved, and a temporary folder may lie behind a link.
        const QString entry =
            QDir(dir_.path()).canonicalPath() + QStringLiteral("/tavrel.ini|program1/password");
        lookup.start(secretTool, {QStringLiteral("lookup"), QStringLiteral("server"),
                                  QStringLiteral("Tavrel"), QStringLiteral("user"), entry});
        // Gives up after ten seconds, and also fails if the process could not be started. For the
        // empty password the tool prints nothing, so in that row it is the PasswordFrom check
        // below that shows an entry exists.
        QVERIFY(lookup.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(lookup.readAllStandardOutput()), password);
    }

    MemIniFile ini(path());
    SecretStore secrets;
    WindowModes modes;
    const ProgramSettings s = loadLikeWindow(ini, secrets, modes);
    QCOMPARE(s.first().Session.Password, password);
    QCOMPARE(s.first().PasswordFrom, PasswordSource::SecretStore);
}

// Each row has a clear password somewhere in the file. When there are several copies, the password
// read is the last one in file order, even if a later copy of the section has none.
void TestProgramSettings::clearPasswordMovesToSecretStore_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("programme");
    QTest::addColumn<QString>("password");
    // Both copies have a password, and the names differ in letter case. "later copy" wins, and the
    // earlier line has to leave the file as well.
    QTest::newRow("later copy read")
        << QByteArray("[program1]\r\npassword = from file \r\nname=N\r\n"
                      "[PROGRAM1]\r\nPASSWORD=later copy\r\n")
        << 1 << "later copy";
    // The name comes from the last [Program1], but that copy has no password, so the search goes
    // back to the earlier copy. Otherwise the save would drop a password that nothing had picked
    // up.
    QTest::newRow("earlier duplicate section")
        << QByteArray("[program1]\r\npassword=early copy\r\nname=N\r\n[general]\r\nRecMode=2\r\n"
                      "[Program1]\r\nname=M\r\n")
        << 1 << "early copy";
    // With passwords in the first two copies and none in the third, going back stops at the
    // nearest one, "second", and not at "first".
    QTest::newRow("latest of the earlier copies")
        << QByteArray("[program1]\r\npassword=first\r\n[program1]\r\npassword=second\r\n"
                      "[program1]\r\nname=M\r\n")
        << 1 << "second";
    QTest::newRow("second row")
        << QByteArray("[program1]\r\nname=M\r\n[program2]\r\nactive=1\r\npassword = row two \r\n")
        << 2 << "row two";
}

void TestProgramSettings::clearPasswordMovesToSecretStore() {
    QFETCH(QByteArray, file);
    QFETCH(int, programme);
    QFETCH(QString, password);
    // The row's password and where it came from.
    const auto passwordOf = [programme](const ProgramSettings& s) {
        // Row 1 is reached through first(), and any other number is taken as row 2, so a data row
        // for a third programme would need a change here. programme(2) is dereferenced unchecked,
        // which relies on the file having that section.
        return programme == 1
                   ? std::pair(s.first().Session.Password, s.first().PasswordFrom)
                   : std::pair(s.programme(2)->Session.Password, s.programme(2)->PasswordFrom);
    };
    // The secret storage holds an older password that the clear one replaces.
    {
        SecretStore secrets;
        // Puts a different password into the row's own entry first. If loading preferred the
        // store, the test would see "stored before" instead of the password in the file.
        QVERIFY(writeNow(secrets, passwordEntry(path(), programme), QStringLiteral("stored before"))
                    .stored);
    }
    QVERIFY(writeFileBytes(path(), file));
    {
        MemIniFile ini(path());
        SecretStore secrets;
        WindowModes modes;
        const ProgramSettings s = loadLikeWindow(ini, secrets, modes);
        const auto [loaded, from] = passwordOf(s);
        QCOMPARE(loaded, password);
        // Until the save, the source is reported as the settings file. The same check after the
        // save must say SecretStore, which shows that the password has moved.
        QCOMPARE(from, PasswordSource::SettingsFile);
        saveLikeWindow(ini, secrets, s, modes);
    }
    const QByteArray saved = fileBytes(path());
    // The lower-case copy also catches a key written as PASSWORD, so a leftover line in any copy
    // of a section fails here. The next check looks for the password's own text, wherever it might
    // have ended up.
    QVERIFY2(!saved.toLower().contains("password"), saved.constData());
    QVERIFY2(!saved.contains(password.toUtf8()), saved.constData());

    MemIniFile ini(path());
    SecretStore secrets;
    WindowModes modes;
    const ProgramSettings s = loadLikeWindow(ini, secrets, modes);
    const auto [loaded, from] = passwordOf(s);
    QCOMPARE(loaded, password);
    QCOMPARE(from, PasswordSource::SecretStore);
}

// The feed's web address, what stays on the server and how long local copies
// stay: read where set, and a file that sets none of them, or sets them by
// hand, is saved back byte for byte. Only the web address is the dialog's to
// write, and it goes when cleared.
void TestProgramSettings::publishingKeys_data() {
    QTest::addColumn<QByteArray>("generalLines");
    QTest::addColumn<QByteArray>("program1Lines");
    QTest::addColumn<QString>("webAddress");
    QTest::addColumn<int>("keepOnServer"); // -1: not set
    QTest::addColumn<int>("keepDays");     // -1: not set
    QTest::newRow("none") << QByteArray() << QByteArray() << "" << -1 << -1;
    QTest::newRow("all set")
        << QByteArray("keepDays=30\r\n")
        << QByteArray("webAddress=https://example.org/radio/\r\nkeepOnServer=5\r\n")
        << "https://example.org/radio/" << 5 << 30;
    // Zero is a setting of its own for keepDays and differs from not set, hence 0 and not -1 in
    // the column.
    QTest::newRow("none kept locally") << QByteArray("keepDays=0\r\n") << QByteArray() << "" << -1
                                       << 0;
    // The limits of the two keys differ: keepDays must be 0 or more, while keepOnServer must be at
    // least 1. Here -3 and 0 both read as not set, and yet the lines stay in the file.
    QTest::newRow("nonsense is no setting")
        << QByteArray("keepDays=-3\r\n") << QByteArray("keepOnServer=0\r\n") << "" << -1 << -1;
    QTest::newRow("not a number") << QByteArray("keepDays=a month\r\n")
                                  << QByteArray("keepOnServer=x\r\n") << "" << -1 << -1;
}

void TestProgramSettings::publishingKeys() {
    QFETCH(QByteArray, generalLines);
    QFETCH(QByteArray, program1Lines);
    QFETCH(QString, webAddress);
    QFETCH(int, keepOnServer);
    QFETCH(int, keepDays);
    QByteArray general = generalBlock();
    // Takes off the CRLF of the empty line that closes the section, so the extra keys can follow
    // the last key. The same line end is put back after them when file is put together.
    general.chop(2);
    QByteArray program1 = program1Block();
    program1.chop(2);
    const QByteArray file = general + generalLines + "\r\n" + program1 + program1Lines + "\r\n";
    QFile::remove(path());
    {
        // The block closes the QFile, and so flushes it, before MemIniFile opens the same path.
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    MemIniFile ini(path());
    SecretStore secrets;
    WindowModes modes;
    ProgramSettings s = loadLikeWindow(ini, secrets, modes);
    QCOMPARE(s.first().Session.WebAddress, webAddress);
    QCOMPARE(s.first().Session.KeepOnServer.value_or(-1), keepOnServer);
    QCOMPARE(s.KeepDays.value_or(-1), keepDays);
    saveLikeWindow(ini, secrets, s, modes);
    QCOMPARE(fileBytes(path()), file);

    // Set in the dialog, then cleared there.
    s.first().Session.WebAddress = QStringLiteral("https://example.org/new/");
    saveLikeWindow(ini, secrets, s, modes);
    // Reads the file again through a new MemIniFile and without a secret store, since the web
    // address is kept in the ini file alone.
    QCOMPARE(readProgramSettings(MemIniFile(path())).first().Session.WebAddress,
             s.first().Session.WebAddress);
    s.first().Session.WebAddress.clear();
    saveLikeWindow(ini, secrets, s, modes);
    // Clearing removes the whole line. An empty "webAddress=" left behind would also fail here.
    QVERIFY(!fileBytes(path()).contains("webAddress"));
}

// Every [program<N>] beyond the first, N >= 2, in the order of N whatever the
// file's order, gaps allowed; a file nobody changed is written back byte for
// byte, bare sections and sections that name no programme included.
void TestProgramSettings::otherProgrammes_data() {
    QTest::addColumn<QByteArray>("others"); // the sections after [general] and [program1]
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<QStringList>("names"); // of the programmes after the first
    QTest::addColumn<QList<bool>>("active");

    // A complete section as the program writes it. The rows below place it among other sections to
    // show that neither its neighbours nor its position matter.
    const QByteArray night = "[program3]\r\nname=Night\r\nserver=ftp.example.org\r\n"
                             "username=owl\r\nuploadpath=/night/\r\nstartTime=0100\r\n"
                             "lengthHour=1\r\nlengthMin=00\r\nstartDate=20240301\r\n"
                             "active=1\r\n\r\n";
    // The fourteen lines are the four of [general] and the ten of [program1], the closing empty
    // lines included. With nothing after them there is one programme, number 1.
    QTest::newRow("the fourteen lines")
        << QByteArray() << QList<int>{1} << QStringList() << QList<bool>();
    QTest::newRow("a third without a second")
        << night << QList<int>{1, 3} << QStringList{"Night"} << QList<bool>{true};
    // The file has 7, 3 and 2 in that order and loads as 2, 3, 7 after the first. The save must
    // leave the file's own order alone. Noon and Late have no active key and therefore load as not
    // active.
    QTest::newRow("in the file's order, read in the order of N")
        << "[program7]\r\nname=Late\r\n\r\n" + night + "[program2]\r\nname=Noon\r\n\r\n"
        << QList<int>{1, 2, 3, 7} << QStringList{"Noon", "Night", "Late"}
        << QList<bool>{false, true, false};
    // A header alone is enough to make a programme. Its name is empty, where the first programme
    // would get KBS1, and no default keys are written into it.
    QTest::newRow("bare sections")
        << QByteArray("[program2]\r\n\r\n[program3]\r\n\r\n[program12]\r\n\r\n")
        << QList<int>{1, 2, 3, 12} << QStringList{"", "", ""} << QList<bool>{false, false, false};
    // None of these counts as a programme: zero, a leading zero, another word before the number, a
    // minus sign, a letter after the digits, and a number too large for an int. They are treated
    // as unknown sections and survive the save.
    QTest::newRow("names of no programme")
        << QByteArray("[program0]\r\nname=a\r\n\r\n[program02]\r\nname=b\r\n\r\n"
                      "[programme3]\r\nname=c\r\n\r\n[program-3]\r\nname=d\r\n\r\n"
                      "[program3x]\r\nname=e\r\n\r\n[program99999999999]\r\nname=f\r\n\r\n")
        << QList<int>{1} << QStringList() << QList<bool>();
    // The two sections are one programme 3, so the number appears once, with the name from the
    // later copy. The earlier copy keeps its text when saved.
    QTest::newRow("another letter case, a duplicate read from the later copy")
        << "[PROGRAM3]\r\nname=Early\r\n\r\n" + night << QList<int>{1, 3} << QStringList{"Night"}
        << QList<bool>{true};
}

void TestProgramSettings::otherProgrammes() {
    QFETCH(QByteArray, others);
    QFETCH(QList<int>, numbers);
    QFETCH(QStringList, names);
    QFETCH(QList<bool>, active);
    const QByteArray file = generalBlock() + program1Block() + others;
    QVERIFY(writeFileBytes(path(), file));
    MemIniFile ini(path());
    SecretStore secrets;
    WindowModes modes;
    const ProgramSettings s = loadLikeWindow(ini, secrets, modes);
    QCOMPARE(s.numbers(), numbers);
    QCOMPARE(s.first().Number, 1);
    // The first programme counts as active although its section has no active key. For the others,
    // a missing key means not active.
    QVERIFY(s.first().Active);
    // Starts at 1 because Programmes[0] is the first programme, which the names and active columns
    // leave out. With numbers 1 and 3, Programmes[1] is compared with names[0]. The comparison of
    // the numbers above has already ended the test if the count is wrong.
    for (qsizetype i = 1; i < s.numbers().size(); ++i) {
        QCOMPARE(s.Programmes[size_t(i)].Session.Name, names[i - 1]);
        QCOMPARE(s.Programmes[size_t(i)].Active, active[i - 1]);
    }
    saveLikeWindow(ini, secrets, s, modes);
    QCOMPARE(fileBytes(path()), file);
}

// A programme set up now gets its section at the end, with every key, and
// its password goes to an entry of its own.
void TestProgramSettings::newProgrammeWritten() {
    QVERIFY(writeFileBytes(path(), generalBlock() + program1Block()));
    {
        MemIniFile ini(path());
        SecretStore secrets;
        WindowModes modes;
        ProgramSettings s = loadLikeWindow(ini, secrets, modes);
        // row refers to an element of s.Programmes. Adding programme 2 further down puts another
        // element in front of it, so row is filled in completely before that and not used
        // afterwards.
        ProgrammeRowSettings& row = s.addProgramme(4);
        QCOMPARE(s.numbers(), (QList<int>{1, 4}));
        row.Active = true;
        row.Session.Name = QStringLiteral("Late");
        row.Session.Server = QStringLiteral("sftp://late.example");
        row.Session.UserName = QStringLiteral("late");
        row.Session.Password = QStringLiteral("fourth secret");
        row.Session.UploadPath = QStringLiteral("/late/");
        row.Session.KeyFile = QStringLiteral("/home/me/.ssh/late");
        row.StartTime = QStringLiteral("2330");
        row.LengthHour = QStringLiteral("0");
        row.LengthMin = QStringLiteral("30");
        row.StartDate = QStringLiteral("20240101");
        row.Weekdays = QStringLiteral("67");
        QCOMPARE(&s.addProgramme(4), &row); // added once
        s.addProgramme(2);
        QCOMPARE(s.numbers(), (QList<int>{1, 2, 4}));
        // The rows are kept in order of number, so begin() + 1 is programme 2 here. As it is gone
        // before the save, no [program2] may appear in the file.
        s.Programmes.erase(s.Programmes.begin() + 1); // set up, then dropped before the save
        saveLikeWindow(ini, secrets, s, modes);
    }
    // The new section has the nine usual keys with active last, then keyFile and weekdays, which
    // are there because they were set. The password is in none of them.
    QCOMPARE(fileBytes(path()),
             generalBlock() + program1Block() +
                 "[program4]\r\nname=Late\r\nserver=sftp://late.example\r\nusername=late\r\n"
                 "uploadpath=/late/\r\nstartTime=2330\r\nlengthHour=0\r\nlengthMin=30\r\n"
                 "startDate=20240101\r\nactive=1\r\nkeyFile=/home/me/.ssh/late\r\n"
                 "weekdays=67\r\n\r\n");
    // Compares against the new password and not against an empty one, because programme 1's entry
    // for this path may still hold what an earlier test stored.
    QVERIFY(loadedPassword(path(), 1) != QStringLiteral("fourth secret"));
    MemIniFile ini(path());
    SecretStore secrets;
    WindowModes modes;
    const ProgramSettings s = loadLikeWindow(ini, secrets, modes);
    QVERIFY(s.programme(4));
    QCOMPARE(s.programme(4)->Session.Password, QStringLiteral("fourth secret"));
    QCOMPARE(s.programme(4)->PasswordFrom, PasswordSource::SecretStore);
    QCOMPARE(s.programme(4)->Weekdays, QStringLiteral("67"));
    QVERIFY(!s.programme(2));
    QVERIFY(!s.programme(3));
}

// keepDays= in [general] and a programme's keepOnServer=: written when set,
// removed when cleared, and a line that reads as the value (or as no value,
// when none is set) stays as the user typed it.
void TestProgramSettings::numberKeys_data() {
    QTest::addColumn<int>("programme");     // 0: [general]'s keepDays
    QTest::addColumn<QByteArray>("before"); // the key's line in the file; empty: none
    QTest::addColumn<int>("value");         // as the user set it; -1: not set
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("keepDays set") << 0 << QByteArray() << 30 << QByteArray("keepDays=30");
    QTest::newRow("keepDays cleared") << 0 << QByteArray("keepDays=30") << -1 << QByteArray();
    QTest::newRow("keepDays changed")
        << 0 << QByteArray("keepDays=30") << 7 << QByteArray("keepDays=7");
    // 007 reads as 7, the value being saved, so there is no change to write and the leading zeros
    // stay. The rows with 0x0 and +5 follow the same rule.
    QTest::newRow("keepDays as typed")
        << 0 << QByteArray("keepDays=007") << 7 << QByteArray("keepDays=007");
    QTest::newRow("keepDays 0 as typed")
        << 0 << QByteArray("keepDays=0x0") << 0 << QByteArray("keepDays=0x0");
    // "a month" reads as not set, and not set is what is saved, so the line stays. In the next row
    // 10 is set, the two no longer agree, and the line is replaced.
    QTest::newRow("keepDays no number, not set")
        << 0 << QByteArray("keepDays=a month") << -1 << QByteArray("keepDays=a month");
    QTest::newRow("keepDays no number, then set")
        << 0 << QByteArray("keepDays=a month") << 10 << QByteArray("keepDays=10");
    QTest::newRow("keepOnServer set") << 1 << QByteArray() << 5 << QByteArray("keepOnServer=5");
    QTest::newRow("keepOnServer cleared")
        << 1 << QByteArray("keepOnServer=5") << -1 << QByteArray();
    QTest::newRow("keepOnServer as typed")
        << 1 << QByteArray("keepOnServer=+5") << 5 << QByteArray("keepOnServer=+5");
    // For keepOnServer a 0 reads as not set, so it stays when nothing is set. For keepDays a 0 is
    // a value, as the row with 0x0 shows.
    QTest::newRow("keepOnServer 0 keeps all, as typed")
        << 1 << QByteArray("keepOnServer=0") << -1 << QByteArray("keepOnServer=0");
    QTest::newRow("third programme's keepOnServer set")
        << 3 << QByteArray() << 4 << QByteArray("keepOnServer=4");
    QTest::newRow("third programme's keepOnServer cleared")
        << 3 << QByteArray("keepOnServer=4") << -1 << QByteArray();
}

void TestProgramSettings::numberKeys() {
    QFETCH(int, programme);
    QFETCH(QByteArray, before);
    QFETCH(int, value);
    QFETCH(QByteArray, after);
    // The file with the key's line at the end of its section.
    const auto file = [programme](const QByteArray& line) {
        QByteArray general = generalBlock();
        QByteArray first = program1Block();
        QByteArray third = "[program3]\r\nname=Night\r\n\r\n";
        QByteArray& section = programme == 0 ? general : programme == 1 ? first : third;
        // The last two bytes of a section are its closing empty line, so size() - 2 is the spot
        // right after the last key. For programme 3 the new line lands behind name=Night.
        if (!line.isEmpty())
            section.insert(section.size() - 2, line + "\r\n");
        return general + first + third;
    };
    QVERIFY(writeFileBytes(path(), file(before)));
    MemIniFile ini(path());
    SecretStore secrets;
    WindowModes modes;
    ProgramSettings s = loadLikeWindow(ini, secrets, modes);
    // -1 stands for "not set" in the table and becomes an empty optional. 0 passes through as a
    // value, which the keepDays row with 0x0 needs.
    const std::optional<int> set = value < 0 ? std::nullopt : std::optional(value);
    if (programme == 0)
        s.KeepDays = set;
    else
        s.programme(programme)->Session.KeepOnServer = set;
    saveLikeWindow(ini, secrets, s, modes);
    QCOMPARE(fileBytes(path()), file(after));
    const ProgramSettings read = readProgramSettings(MemIniFile(path()));
    // The value must also read back as it was set. Where the file still says "a month" or
    // keepOnServer=0, that means an empty optional.
    QCOMPARE(programme == 0 ? read.KeepDays : read.programme(programme)->Session.KeepOnServer, set);
}

// A programme taken out loses its section, every copy of it, and its
// password entry; the other programmes keep theirs. A save of settings that
// merely lack a programme removes nothing, and the first cannot be removed.
void TestProgramSettings::removedProgramme() {
    const QByteArray third = "[program3]\r\nname=Night\r\nactive=1\r\n\r\n";
    // Programme 2 has two copies, differing in letter case and standing on either side of
    // programme 3. Removing only the first or last copy, or only the exact spelling, would leave
    // one behind.
    QVERIFY(writeFileBytes(path(), generalBlock() + program1Block() +
                                       "[program2]\r\nname=Noon\r\n\r\n" + third +
                                       "[Program2]\r\nname=Noon again\r\n\r\n"));
    {
        MemIniFile ini(path());
        SecretStore secrets;
        WindowModes modes;
        ProgramSettings s = loadLikeWindow(ini, secrets, modes);
        // Gives each row a password with its own number in it, so the checks below can tell which
        // entry was removed and whether any were mixed up.
        for (ProgrammeRowSettings& row : s.Programmes)
            row.Session.Password = QStringLiteral("secret %1").arg(row.Number);
        saveLikeWindow(ini, secrets, s, modes);
    }
    // Shows that programme 2's entry exists before the removal. Without this, finding nothing
    // stored later would prove little.
    QCOMPARE(loadedPassword(path(), 2), QStringLiteral("secret 2"));

    MemIniFile ini(path());
    SecretStore secrets;
    WindowModes modes;
    ProgramSettings s = loadLikeWindow(ini, secrets, modes);
    removeProgramme(ini, secrets, 2);
    // The call for programme 1 must have no effect: its section is compared below, and its
    // password must still be "secret 1".
    removeProgramme(ini, secrets, 1);
    // Drops both rows from memory, although only 2 was removed by removeProgramme. The save must
    // therefore keep [program3] and its entry. A row missing from the settings is no order to
    // delete it.
    s.Programmes.erase(s.Programmes.begin() + 1, s.Programmes.end()); // 2, and 3 left out
    saveLikeWindow(ini, secrets, s, modes);
    QCOMPARE(fileBytes(path()), generalBlock() + program1Block() + third);
    QCOMPARE(readNow(secrets, passwordEntry(path(), 2)).status,
             SecretStore::ReadStatus::NothingStored);
    QCOMPARE(readNow(secrets, passwordEntry(path(), 3)).text, QStringLiteral("secret 3"));
    QCOMPARE(loadedPassword(path(), 1), QStringLiteral("secret 1"));
    QVERIFY(removeNow(secrets, passwordEntry(path(), 3)));
}

// The guiless form creates a QCoreApplication, so the test needs no display. The moc include after
// it is needed because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestProgramSettings)
#include "tst_programsettings.moc"

Q_DECLARE_METATYPE(FtpDataMode)

// What uploads learned goes into program1 only when it differs from the
// default, after the keys of old; back at the default, the keys go again and
// the file is the fourteen lines it always was.
void TestProgramSettings::transportMemory_data() {
    QTest::addColumn<bool>("tlsSeen");
    QTest::addColumn<QString>("trusted");
    QTest::addColumn<FtpDataMode>("dataMode");
    QTest::addColumn<QString>("hostKey");
    QTest::addColumn<QByteArray>("lines");
    const QString fp = QStringLiteral("AB:CD:EF");
    // With everything at its default no line is expected, so a user whose uploads learned nothing
    // sees no new keys.
    QTest::newRow("nothing learned")
        << false << QString() << FtpDataMode::Automatic << QString() << QByteArray();
    QTest::newRow("TLS seen") << true << QString() << FtpDataMode::Automatic << QString()
                              << QByteArray("tlsSeen=1\r\n");
    // The lines are in the order the program writes them: tlsSeen, trustedCertificate,
    // dataConnection. As the file is compared byte for byte, another order would fail.
    QTest::newRow("certificate trusted, passive mode")
        << true << fp << FtpDataMode::Passive << QString()
        << QByteArray("tlsSeen=1\r\ntrustedCertificate=AB:CD:EF\r\ndataConnection=passive\r\n");
    QTest::newRow("active mode") << false << QString() << FtpDataMode::Active << QString()
                                 << QByteArray("dataConnection=active\r\n");
    QTest::newRow("SFTP host key") << false << QString() << FtpDataMode::Automatic
                                   << QStringLiteral("SHA256:b+/Zq0")
                                   << QByteArray("trustedHostKey=SHA256:b+/Zq0\r\n");
}

void TestProgramSettings::transportMemory() {
    QFETCH(bool, tlsSeen);
    QFETCH(QString, trusted);
    QFETCH(FtpDataMode, dataMode);
    QFETCH(QString, hostKey);
    QFETCH(QByteArray, lines);
    QFile::remove(path());
    MemIniFile ini(path());
    SecretStore secrets;
    WindowModes modes;
    ProgramSettings s = loadLikeWindow(ini, secrets, modes);
    // The file was just removed, so loading must give a default memory. This also shows that
    // nothing from the previous data row is left.
    QCOMPARE(s.first().Session.Transport, FtpTransportMemory());
    s.first().Session.Transport.tlsSeen = tlsSeen;
    s.first().Session.Transport.trustedCertificate = trusted;
    s.first().Session.Transport.dataMode = dataMode;
    s.first().Session.Transport.trustedHostKey = hostKey;
    s.first().Session.Transport.refusedCertificate = QStringLiteral("11:22"); // never saved
    s.first().Session.Transport.refusedHostKey = QStringLiteral("SHA256:x");  // never saved
    saveLikeWindow(ini, secrets, s, modes);
    QByteArray expected = generalBlock() + program1Block();
    // Removes the section's closing empty line so the learned keys can follow startDate. When
    // lines is empty, adding "\r\n" again gives the plain default file.
    expected.chop(2);
    QCOMPARE(fileBytes(path()), expected + lines + "\r\n");

    MemIniFile again(path());
    const ProgramSettings read = loadLikeWindow(again, secrets, modes);
    // What a load must bring back is what was set, less the two refused values. They last only as
    // long as the object in memory, so they are cleared before comparing.
    FtpTransportMemory wanted = s.first().Session.Transport;
    wanted.refusedCertificate.clear();
    wanted.refusedHostKey.clear();
    QCOMPARE(read.first().Session.Transport, wanted);

    // Learned at once, without the rest of a save; then forgotten again.
    saveTransportMemory(again, FtpTransportMemory());
    // Saving a default memory takes the learned keys out and writes the file at once, with no call
    // to saveLikeWindow. The rest of the file must be unchanged.
    QCOMPARE(fileBytes(path()), generalBlock() + program1Block());
    saveTransportMemory(again, wanted);
    QCOMPARE(fileBytes(path()), expected + lines + "\r\n");
}

// A row's key file is written after the row's keys while it is set, and
// goes again when it is cleared, leaving the file as it always was.
void TestProgramSettings::keyFileOnlyWhenSet() {
    QFile::remove(path());
    MemIniFile ini(path());
    SecretStore secrets;
    WindowModes modes;
    ProgramSettings s = loadLikeWindow(ini, secrets, modes);
    s.first().Session.KeyFile = QStringLiteral("/home/me/.ssh/id_ed25519");
    saveLikeWindow(ini, secrets, s, modes);
    QByteArray expected = generalBlock() + program1Block();
    expected.chop(2);
    QCOMPARE(fileBytes(path()), expected + "keyFile=/home/me/.ssh/id_ed25519\r\n\r\n");
    MemIniFile again(path());
    ProgramSettings read = loadLikeWindow(again, secrets, modes);
    QCOMPARE(read.first().Session.KeyFile, s.first().Session.KeyFile);
    // Cleared on settings loaded from the file, so the key to be removed is one that was read and
    // not one this object had just added.
    read.first().Session.KeyFile.clear();
    saveLikeWindow(again, secrets, read, modes);
    QCOMPARE(fileBytes(path()), generalBlock() + program1Block());
}

// Two program folders, each with its own accounts: neither reads nor changes
// the other's passwords, and a folder's two rows keep theirs apart. A folder
// reached through a link is the same folder.
void TestProgramSettings::passwordPerFolder() {
    const QDir root(dir_.path());
    QVERIFY(root.mkpath(QStringLiteral("morning")) && root.mkpath(QStringLiteral("evening")));
    const QString morning = root.filePath(QStringLiteral("morning/tavrel.ini"));
    const QString evening = root.filePath(QStringLiteral("evening/tavrel.ini"));
    saveFolder(morning, QStringLiteral("morning one"), QStringLiteral("morning two"));
    saveFolder(evening, QStringLiteral("evening one"), QStringLiteral("evening two"));
    // Both passwords of the folder start with "morning ", so one search covers the two rows. The
    // evening file is checked the same way.
    QVERIFY(!fileBytes(morning).contains("morning "));
    QVERIFY(!fileBytes(evening).contains("evening "));

    QCOMPARE(loadedPassword(morning, 1), QStringLiteral("morning one"));
    QCOMPARE(loadedPassword(morning, 2), QStringLiteral("morning two"));
    QCOMPARE(loadedPassword(evening, 1), QStringLiteral("evening one"));
    QCOMPARE(loadedPassword(evening, 2), QStringLiteral("evening two"));
    QVERIFY(QFile::link(root.filePath(QStringLiteral("morning")),
                        root.filePath(QStringLiteral("link"))));
    // The path goes through the link, yet it must find the password saved under the real folder,
    // because the key uses the path with links resolved.
    QCOMPARE(loadedPassword(root.filePath(QStringLiteral("link/tavrel.ini"))),
             QStringLiteral("morning one"));

    // Saving one folder again leaves the other's entries as they were.
    saveFolder(evening, QString(), QString());
    QCOMPARE(loadedPassword(evening, 1), QString());
    QCOMPARE(loadedPassword(evening, 2), QString());
    QCOMPARE(loadedPassword(morning, 1), QStringLiteral("morning one"));
    QCOMPARE(loadedPassword(morning, 2), QStringLiteral("morning two"));

    // A folder never set up gets no password at all.
    QVERIFY(root.mkpath(QStringLiteral("new")));
    // The folder has no settings file and no entries. The result also relies on the entry shared
    // by all folders being absent, since the first folder to read would take that one over.
    QCOMPARE(loadedPassword(root.filePath(QStringLiteral("new/tavrel.ini"))), QString());
}

// The password of a version that kept one entry for every folder goes, once,
// to the first folder without an entry of its own for programme 1 that reads
// it. Programme 2 never had one there, so it never takes it.
void TestProgramSettings::sharedEntryMovedOnce_data() {
    QTest::addColumn<QString>("own"); // the folder's own entry for programme 1; null: none
    QTest::addColumn<QString>("loaded");
    QTest::addColumn<bool>("sharedLeft");
    // A null string means that no entry is written, which is different from an entry holding an
    // empty password. The test tells them apart with isNull().
    QTest::newRow("no entry of its own: moved") << QString() << "shared" << false;
    QTest::newRow("an entry of its own: the shared one left alone") << "own"
                                                                    << "own" << true;
}

void TestProgramSettings::sharedEntryMovedOnce() {
    QFETCH(QString, own);
    QFETCH(QString, loaded);
    QFETCH(bool, sharedLeft);
    // A folder of its own for each data row, so the entries for this path do not exist until the
    // test writes them. The shared dir_ may have some from earlier tests.
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("tavrel.ini"));
    // The file has only the second programme. The first is loaded all the same and is the one that
    // may take the shared password, while the second, though active, must stay without.
    QVERIFY(writeFileBytes(file, "[program2]\r\nactive=1\r\n"));
    SecretStore secrets;
    QVERIFY(writeNow(secrets, sharedEntry, QStringLiteral("shared")).stored);
    if (!own.isNull())
        QVERIFY(writeNow(secrets, passwordEntry(file), own).stored);

    {
        MemIniFile ini(file);
        SecretStorageNotice notice;
        // Loading alone does the move: there is no save in this test, yet the shared entry is
        // checked right afterwards.
        const ProgramSettings s = readNow(ini, secrets, &notice);
        QCOMPARE(s.first().Session.Password, loaded);
        QCOMPARE(s.first().PasswordFrom, PasswordSource::SecretStore);
        QVERIFY(s.programme(2));
        QCOMPARE(s.programme(2)->Session.Password, QString());
        QCOMPARE(s.programme(2)->PasswordFrom, PasswordSource::None);
        QVERIFY(!notice.text);
    }
    const SecretStore::ReadResult shared = readNow(secrets, sharedEntry);
    QCOMPARE(shared.status,
             sharedLeft ? SecretStore::ReadStatus::Found : SecretStore::ReadStatus::NothingStored);
    // Either way the folder's own entry holds the password from now on.
    QCOMPARE(readNow(secrets, passwordEntry(file)).text, loaded);
    // Loads a second time. Where the shared entry has been moved, the password can now come only
    // from the folder's own entry.
    QCOMPARE(loadedPassword(file), loaded);
    QCOMPARE(readNow(secrets, passwordEntry(file, 2)).status,
             SecretStore::ReadStatus::NothingStored);
    // Clears the shared entry so that no other folder loaded later in the run picks it up. In the
    // row where it has already been moved there is nothing left to delete, and the removal is
    // expected to succeed then too.
    QVERIFY(removeNow(secrets, sharedEntry));
}

// The second row, [program2]: read when the file has the section, whatever
// keys it holds, and written back in its place with the keys it had.
void TestProgramSettings::secondRow_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("startTime");
    QTest::addColumn<QString>("lengthMin");
    QTest::addColumn<QByteArray>("saved");

    const QByteArray written = generalBlock() + program1Block();
    // Without the section there is no second row. The three text columns are not compared in that
    // case, and the save must not create the section.
    QTest::newRow("absent") << written << false << false << QString() << QString() << QString()
                            << written;
    const QByteArray inactive =
        "[program2]\r\nname=Late show\r\nserver=ftp.example.org\r\nusername=late\r\n"
        "uploadpath=/late/\r\nstartTime=2300\r\nlengthHour=1\r\nlengthMin=00\r\n"
        "startDate=20240301\r\nactive=0\r\n\r\n";
    QTest::newRow("inactive") << written + inactive << true << false << "Late show"
                              << "2300"
                              << "00" << written + inactive;
    // Differs from the inactive section in the one digit, so the two rows together show that the
    // flag is both read and written back.
    QByteArray active = inactive;
    active.replace("active=0", "active=1");
    QTest::newRow("active") << written + active << true << true << "Late show"
                            << "2300"
                            << "00" << written + active;
    // Missing keys take the row's defaults and stay missing.
    QTest::newRow("empty section") << QByteArray("[program2]\r\n") << true << false << ""
                                   << "0000"
                                   << "00"
                                   << "[program2]\r\n\r\n" + written;
    // Blanks and tabs around the section name, the keys and "=", another letter
    // case, a key with no value: the key is read as it is, the line is written
    // back with the program's spelling.
    QTest::newRow("hand-written, odd spacing")
        << QByteArray("[general]\r\nRecMode=1\r\n  [ Program2 ]  \r\n\tNAME =  Evening news \r\n"
                      "  active\t= 1\r\nStartTime= 1800\r\nlengthMin =\r\n")
        << true << true << "Evening news"
        << "1800"
        << ""
        << generalBlock() +
               "[Program2]\r\nname=Evening news\r\nactive=1\r\nstartTime=1800\r\nlengthMin=\r\n"
               "\r\n" +
               program1Block();
}

void TestProgramSettings::secondRow() {
    QFETCH(QByteArray, file);
    QFETCH(bool, present);
    QFETCH(bool, active);
    QFETCH(QString, name);
    QFETCH(QString, startTime);
    QFETCH(QString, lengthMin);
    QFETCH(QByteArray, saved);

    QVERIFY(writeFileBytes(path(), file));
    MemIniFile ini(path());
    SecretStore secrets;
    WindowModes modes;
    const ProgramSettings s = loadLikeWindow(ini, secrets, modes);
    QCOMPARE((s.programme(2) != nullptr), present);
    // programme(2) is null when the section is absent, so the values may be looked at only inside
    // this check.
    if (present) {
        QCOMPARE(s.programme(2)->Active, active);
        QCOMPARE(s.programme(2)->Session.Name, name);
        QCOMPARE(s.programme(2)->StartTime, startTime);
        QCOMPARE(s.programme(2)->LengthMin, lengthMin);
    }
    saveLikeWindow(ini, secrets, s, modes);
    QCOMPARE(fileBytes(path()), saved);
}

// Lets QTest::addColumn and QFETCH carry the type in a QVariant. It has to stand before the first
// addColumn that uses it, just below.
Q_DECLARE_METATYPE(FtpTransportMemory)

// Everything of the second row comes back as it was saved; its password goes
// to the secret storage, and what its uploads learned stays in its section.
void TestProgramSettings::secondRowRoundTrip_data() {
    QTest::addColumn<bool>("active");
    QTest::addColumn<FtpTransportMemory>("transport");
    QTest::addColumn<QByteArray>("tail"); // the section's lines after startDate
    QTest::newRow("ticked") << true << FtpTransportMemory() << QByteArray("active=1\r\n");
    // Sets three of the learned values and leaves the host key at its default, so no
    // trustedHostKey line is expected in the tail.
    FtpTransportMemory learned;
    learned.tlsSeen = true;
    learned.trustedCertificate = QStringLiteral("AB:CD");
    learned.dataMode = FtpDataMode::Active;
    QTest::newRow("not ticked, with what uploads learned")
        << false << learned
        << QByteArray(
               "active=0\r\ntlsSeen=1\r\ntrustedCertificate=AB:CD\r\ndataConnection=active\r\n");
}

void TestProgramSettings::secondRowRoundTrip() {
    QFETCH(bool, active);
    QFETCH(FtpTransportMemory, transport);
    QFETCH(QByteArray, tail);
    QFile::remove(path());
    {
        MemIniFile ini(path());
        SecretStore secrets;
        WindowModes modes;
        ProgramSettings s = loadLikeWindow(ini, secrets, modes);
        // The file has just been removed, so this adds a new row with no section yet. The save has
        // to write the section with all its keys, including active=0 when the row is not ticked.
        ProgrammeRowSettings& second = s.addProgramme(2);
        second.Active = active;
        second.Session.Name = QStringLiteral("Evening");
        second.Session.Server = QStringLiteral("ftp.example.org:2121");
        second.Session.UserName = QStringLiteral("eve");
        second.Session.Password = QStringLiteral("second secret");
        second.Session.UploadPath = QStringLiteral("/evening/");
        second.Session.Transport = transport;
        second.StartTime = QStringLiteral("1830");
        second.LengthHour = QStringLiteral("2");
        second.LengthMin = QStringLiteral("15");
        second.StartDate = QStringLiteral("20240102");
        SecretStorageNotice notice;
        saveLikeWindow(ini, secrets, s, modes, &notice);
        QVERIFY(!notice.text);
    }
    const QByteArray section = "[program2]\r\nname=Evening\r\nserver=ftp.example.org:2121\r\n"
                               "username=eve\r\nuploadpath=/evening/\r\nstartTime=1830\r\n"
                               "lengthHour=2\r\nlengthMin=15\r\nstartDate=20240102\r\n" +
                               tail + "\r\n";
    // The second row's section follows the other two, and nothing of it may show up in [program1].
    QCOMPARE(fileBytes(path()), generalBlock() + program1Block() + section);

    MemIniFile ini(path());
    SecretStore secrets;
    WindowModes modes;
    const ProgramSettings s = loadLikeWindow(ini, secrets, modes);
    // Ends the test if the row is missing, before the next line dereferences the pointer.
    QVERIFY(s.programme(2));
    const ProgrammeRowSettings& second = *s.programme(2);
    QCOMPARE(second.Active, active);
    QCOMPARE(second.Session.Name, QStringLiteral("Evening"));
    QCOMPARE(second.Session.Server, QStringLiteral("ftp.example.org:2121"));
    QCOMPARE(second.Session.UserName, QStringLiteral("eve"));
    QCOMPARE(second.Session.Password, QStringLiteral("second secret"));
    QCOMPARE(second.PasswordFrom, PasswordSource::SecretStore);
    QCOMPARE(second.Session.UploadPath, QStringLiteral("/evening/"));
    QCOMPARE(second.Session.Transport, transport);
    QCOMPARE(second.StartTime, QStringLiteral("1830"));
    QCOMPARE(second.LengthHour, QStringLiteral("2"));
    QCOMPARE(second.LengthMin, QStringLiteral("15"));
    QCOMPARE(second.StartDate, QStringLiteral("20240102"));
    // What the second row's uploads learned must not leak into the first row, whose section has
    // none of these keys.
    QCOMPARE(s.first().Session.Transport, FtpTransportMemory());

    // Learned at once by an upload of programme 2: only its section changes.
    FtpTransportMemory passive;
    passive.dataMode = FtpDataMode::Passive;
    saveTransportMemory(ini, passive, 2);
    // Compares the file up to and including the section's header, as the learned keys behind it
    // are meant to change. In the second data row the earlier certificate and TLS flag go, because
    // passive leaves both at their defaults.
    QVERIFY(fileBytes(path()).startsWith(generalBlock() + program1Block() + "[program2]\r\n"));
    MemIniFile again(path());
    QCOMPARE(readTransportMemory(again, 2), passive);
    // Without a number the function reads programme 1, which must still have nothing learned after
    // the save for programme 2.
    QCOMPARE(readTransportMemory(again), FtpTransportMemory());
}

