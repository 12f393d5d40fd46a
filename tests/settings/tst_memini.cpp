/*
 * Checks MemIniFile through its public calls, often down to the exact bytes, because the layout it
 * writes matters as much as the values it reads. The first tests stay in memory: FromBytes parses,
 * WriteString or DeleteKey changes the content and ToBytes shows the result. The later ones use
 * real files in a new QTemporaryDir, where the constructor loads, UpdateFile saves and trouble
 * arrives as SettingsFileFailure. Tests with a _data partner run once for each of its rows and
 * build a new object each time. One row of unwritableFile lowers the file-size limit of the whole
 * process, so that test has to put it back.
 */
#include "MemIniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Gives empty bytes when the file cannot be opened, so a comparison with expected content fails
// instead of stopping here. An empty file and a missing one look the same to the caller.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Opening with WriteOnly truncates, so the bytes become the whole content. The file closes when
// the helper returns, which flushes the data before a MemIniFile reads it.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Qt Test finds the tests as private slots and runs them in the order declared. A slot ending in
// _data is not a test itself: it fills the table for the slot without that ending.
class TestMemIniFile : public QObject {
    Q_OBJECT
private slots:
    void readString_data();
    void readString();
    void readInteger_data();
    void readInteger();
    void writeString_data();
    void writeString();
    void lineBreaksStayInOneLine_data();
    void lineBreaksStayInOneLine();
    void brokenValuesAreNamed_data();
    void brokenValuesAreNamed();
    void deleteKeyRemovesEveryCopy();
    void updateFileWritesAndReadsBack();
    void missingFileStartsEmpty();
    void unreadableFile();
    void unwritableFile_data();
    void unwritableFile();
    void aLinkedFileStaysALink();
    void aPrivateFileStaysPrivate();
};

void TestMemIniFile::readString_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected"); // "<default>" when the default comes back

    QTest::newRow("plain") << QByteArray("[a]\r\nk=v\r\n") << "a"
                           << "k"
                           << "v";
    QTest::newRow("letter case") << QByteArray("[A]\r\nKEY=v\r\n") << "a"
                                 << "key"
                                 << "v";
    // Blanks are trimmed around the section name, the key and the value, but the two words of the
    // value keep the blank between them.
    QTest::newRow("blanks and tabs") << QByteArray(" [ a ] \r\n\t k \t=  v w  \r\n") << "a"
                                     << "k"
                                     << "v w";
    // A key with nothing after the = counts as present: the caller gets an empty string and not
    // its default.
    QTest::newRow("present but empty") << QByteArray("[a]\r\nk=\r\n") << "a"
                                       << "k"
                                       << "";
    QTest::newRow("missing key") << QByteArray("[a]\r\nx=1\r\n") << "a"
                                 << "k"
                                 << "<default>";
    QTest::newRow("missing section") << QByteArray("[b]\r\nk=1\r\n") << "a"
                                     << "k"
                                     << "<default>";
    QTest::newRow("split at first =") << QByteArray("[a]\r\nk=x=y\r\n") << "a"
                                      << "k"
                                      << "x=y";
    // The key stands before any header and so belongs to no section; it must not slip into the [a]
    // that follows.
    QTest::newRow("line before section") << QByteArray("k=0\r\n[a]\r\n") << "a"
                                         << "k"
                                         << "<default>";
    QTest::newRow("comment") << QByteArray("[a]\r\n;k=1\r\n") << "a"
                             << "k"
                             << "<default>";
    QTest::newRow("later key wins") << QByteArray("[a]\r\nk=1\r\nK=2\r\n") << "a"
                                    << "k"
                                    << "2";
    // Two sections whose names differ only in letter case are not merged. The last one hides the
    // first completely, so k=1 is out of reach and the default comes back.
    QTest::newRow("later section wins") << QByteArray("[a]\r\nk=1\r\n[A]\r\nx=2\r\n") << "a"
                                        << "k"
                                        << "<default>";
    QTest::newRow("LF only") << QByteArray("[a]\nj=1\nk=2\n") << "a"
                             << "k"
                             << "2";
    // With no LF in the whole file, CR ends the lines. The last line also has no ending of its own
    // and must still be read.
    QTest::newRow("CR only") << QByteArray("[a]\rj=1\rk=2") << "a"
                             << "k"
                             << "2";
    // The three bytes of the mark come before the bracket; if they stayed, the first line would
    // not be recognised as a header and k would have no section.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[a]\r\nk=v\r\n") << "a"
                                     << "k"
                                     << "v";
    QTest::newRow("UTF-8 value") << QByteArray("[a]\r\nk=\xC3\xA9t\xC3\xA9\r\n") << "a"
                                 << "k" << QString::fromUtf8("\xC3\xA9t\xC3\xA9");
}

void TestMemIniFile::readString() {
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    const MemIniFile ini = MemIniFile::FromBytes(file);
    QCOMPARE(ini.ReadString(section, key, QStringLiteral("<default>")), expected);
}

// The reader passes -1 as its default, so a row expecting -1 means that the text was refused,
// while -17 shows that negative numbers themselves are accepted.
void TestMemIniFile::readInteger_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");

    QTest::newRow("decimal") << "3" << 3;
    QTest::newRow("leading blanks") << "  42" << 42;
    QTest::newRow("negative") << "-17" << -17;
    QTest::newRow("plus") << "+5" << 5;
    QTest::newRow("0x") << "0x3" << 3;
    QTest::newRow("0X upper") << "0XfF" << 255;
    QTest::newRow("dollar") << "$3" << 3;
    QTest::newRow("int max") << "2147483647" << 2147483647;
    // Written as a long long and then cast, because 2147483648 does not fit an int and the minus
    // sign is applied only after the literal has its type.
    QTest::newRow("int min") << "-2147483648" << int(-2147483648LL);
    QTest::newRow("above 32 bits") << "2147483648" << -1;
    // $80000000 is 2147483648, one more than the largest int. It has to give the default and not
    // wrap round to -2147483648.
    QTest::newRow("hex above 32 bits") << "$80000000" << -1;
    QTest::newRow("huge") << "99999999999999999999" << -1;
    QTest::newRow("letters") << "abc" << -1;
    // The whole text must be a number: reading does not stop at the x and return 3.
    QTest::newRow("trailing text") << "3x" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("sign only") << "-" << -1;
    QTest::newRow("prefix only") << "0x" << -1;
    QTest::newRow("bad hex digit") << "$3G" << -1;
}

void TestMemIniFile::readInteger() {
    QFETCH(QString, value);
    QFETCH(int, expected);
    MemIniFile ini;
    // The value is set directly in memory, so the leading blanks of "  42" reach ReadInteger
    // without first being trimmed by the file parser.
    ini.WriteString(QStringLiteral("s"), QStringLiteral("k"), value);
    QCOMPARE(ini.ReadInteger(QStringLiteral("s"), QStringLiteral("k"), -1), expected);
    QCOMPARE(ini.ReadInteger(QStringLiteral("s"), QStringLiteral("missing"), -1), -1);
}

// Each row gives the file before and after k is set to N. The expected bytes also fix the layout:
// every section ends with one blank line, even where the input had none.
void TestMemIniFile::writeString_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("new section appended")
        << QByteArray("[b]\r\nx=1\r\n") << "a"
        << "k" << QByteArray("[b]\r\nx=1\r\n\r\n[a]\r\nk=N\r\n\r\n");
    // The new key joins the end of its own section, ahead of the blank line and the next header;
    // placed any later it would belong to [b].
    QTest::newRow("new key at section end")
        << QByteArray("[a]\r\nx=1\r\n[b]\r\ny=2\r\n") << "a"
        << "k" << QByteArray("[a]\r\nx=1\r\nk=N\r\n\r\n[b]\r\ny=2\r\n\r\n");
    // The key line keeps its position but takes the spelling of the caller, K becoming k, while
    // the header stays [A] as the file had it.
    QTest::newRow("replaced in place, spelled as given")
        << QByteArray("[A]\r\nx=1\r\nK=old\r\ny=2\r\n") << "a"
        << "k" << QByteArray("[A]\r\nx=1\r\nk=N\r\ny=2\r\n\r\n");
    // Reading takes the last copy, so writing must change that one. If N went into the first k,
    // the next read would still return 2.
    QTest::newRow("later duplicate written, earlier kept")
        << QByteArray("[a]\r\nk=1\r\nk=2\r\n") << "a"
        << "k" << QByteArray("[a]\r\nk=1\r\nk=N\r\n\r\n");
    // The same rule for sections: k is added to the second [a], the one that reads look in,
    // although the first already has a k.
    QTest::newRow("later section written")
        << QByteArray("[a]\r\nk=1\r\n[a]\r\nx=2\r\n") << "a"
        << "k" << QByteArray("[a]\r\nk=1\r\n\r\n[a]\r\nx=2\r\nk=N\r\n\r\n");
    // Text that is neither a key nor a comment survives a save, and the new key goes after it.
    QTest::newRow("line without = kept") << QByteArray("[a]\r\nno key here\r\n") << "a"
                                         << "k" << QByteArray("[a]\r\nno key here\r\nk=N\r\n\r\n");
    // A hand edit in Latin-1: the lines the program does not write keep their bytes.
    QTest::newRow("Latin-1 bytes kept")
        << QByteArray("[caf\xE9]\r\nnote = na\xEFve\r\n\xE9t\xE9\r\n[a]\r\nk=old\r\nx=\xE9\r\n")
        << "a"
        << "k"
        << QByteArray(
               "[caf\xE9]\r\nnote=na\xEFve\r\n\xE9t\xE9\r\n\r\n[a]\r\nk=N\r\nx=\xE9\r\n\r\n");
    QTest::newRow("empty content") << QByteArray() << "a"
                                   << "k" << QByteArray("[a]\r\nk=N\r\n\r\n");
}

void TestMemIniFile::writeString() {
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QByteArray, after);
    MemIniFile ini = MemIniFile::FromBytes(before);
    ini.WriteString(section, key, QStringLiteral("N"));
    QCOMPARE(ini.ToBytes(), after);
}

void TestMemIniFile::lineBreaksStayInOneLine_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("readBack");

    // Each break character becomes one blank, so the CR LF in the next row leaves two blanks and
    // the text keeps its length.
    QTest::newRow("LF with a section") << "x\n[general]\nRecMode=3"
                                       << "x [general] RecMode=3";
    QTest::newRow("CR LF with a key") << "x\r\npassword=p"
                                      << "x  password=p";
    QTest::newRow("CR only") << "a\rb"
                             << "a b";
}

// A CR or NUL typed into a value by hand: the value is read as it stands,
// never as another one (the line is not split, the key keeps its text), and
// the line is named. Only a file with no LF at all ends its lines at CR.
void TestMemIniFile::brokenValuesAreNamed_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected"); // uploadpath as read
    QTest::addColumn<QString>("named");    // what the report says; empty: no report

    QTest::newRow("CR inside, CR LF file")
        << QByteArray("[program1]\r\nname=x\r\nuploadpath=/\rradio\r\nserver=s\r\n") << "/\rradio"
        << "Line 3 of the settings file holds a line break (CR) inside the value of \"uploadpath\"";
    QTest::newRow("CR inside, LF file")
        << QByteArray("[program1]\nuploadpath=/\rradio\n") << "/\rradio"
        << "Line 2";
    QTest::newRow("CR before a key, CR LF file")
        << QByteArray("[program1]\r\nuploadpath=/radio\rserver=evil\r\n") << "/radio\rserver=evil"
        << "Line 2";
    // The length is given because a plain C string would end at the NUL: 12 bytes of header line,
    // 11 for "uploadpath=", 7 for the value and 2 for the line ending make 32.
    QTest::newRow("NUL inside") << QByteArray("[program1]\r\nuploadpath=/ra\0dio\r\n", 32)
                                << QString::fromLatin1("/ra\0dio", 7)
                                << "line 2 of the settings file holds a NUL character";
    // The first CR stands next to the line ending and not between characters of the value, so it
    // is dropped and nothing is reported.
    QTest::newRow("CR at a line's end is trimmed")
        << QByteArray("[program1]\r\nuploadpath=/radio\r\r\n") << "/radio"
        << "";
    QTest::newRow("CR only file: CR ends lines")
        << QByteArray("[program1]\ruploadpath=/radio\rserver=s\r") << "/radio"
        << "";
    QTest::newRow("plain") << QByteArray("[program1]\r\nuploadpath=/radio\r\n") << "/radio"
                           << "";
}

// Reads the value, checks the report and then proves that neither a plain rewrite nor a save of
// the same value alters the damaged line.
void TestMemIniFile::brokenValuesAreNamed() {
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    QFETCH(QString, named);
    const MemIniFile ini = MemIniFile::FromBytes(file);
    QCOMPARE(ini.ReadString("program1", "uploadpath", "<default>"), expected);
    QVERIFY(!ini.ValueExists("program1", "radio"));
    // Rows without a report end here; the rewrite checks below concern only lines that were named.
    if (named.isEmpty()) {
        QCOMPARE(ini.BrokenValues(), QStringList());
        return;
    }
    QCOMPARE(ini.BrokenValues().size(), 1);
    // Letter case is ignored because the rows spell the start of the message both as "Line" and as
    // "line".
    QVERIFY2(ini.BrokenValues()[0].contains(named, Qt::CaseInsensitive),
             qPrintable(ini.BrokenValues()[0]));
    // Written back, by itself or by a save of the same value, the line stays
    // as the user left it.
    QCOMPARE(MemIniFile::FromBytes(ini.ToBytes()).ReadString("program1", "uploadpath", ""),
             expected);
    // WriteString normally turns a CR into a blank, as lineBreaksStayInOneLine shows. A value
    // equal to the stored one must leave the line alone, or saving unchanged settings would
    // rewrite what the user typed.
    MemIniFile saved = ini;
    saved.WriteString("program1", "uploadpath", expected);
    QCOMPARE(saved.ToBytes(), ini.ToBytes());
}

// A text pasted into an edit may hold line breaks; saved, it must not become
// a key or a section of its own.
void TestMemIniFile::lineBreaksStayInOneLine() {
    QFETCH(QString, value);
    QFETCH(QString, readBack);
    MemIniFile ini;
    ini.WriteString(QStringLiteral("program1"), QStringLiteral("name"), value);
    const MemIniFile reread = MemIniFile::FromBytes(ini.ToBytes());
    QCOMPARE(reread.SectionNames(), QStringList{QStringLiteral("program1")});
    QCOMPARE(reread.ReadString(QStringLiteral("program1"), QStringLiteral("name"), {}), readBack);
    QVERIFY(!reread.ValueExists(QStringLiteral("program1"), QStringLiteral("password")));
    // Three line endings are the header, the single key line and the closing blank line; a fourth
    // would mean the value had broken out.
    QCOMPARE(ini.ToBytes().count("\r\n"), 3);
}

// A read sees only the last copy, so deleting just that one would leave the old password in the
// file and bring it back into use. Both program1 sections lose the key whatever its letter case,
// [other] keeps its own, and an emptied section keeps its header.
void TestMemIniFile::deleteKeyRemovesEveryCopy() {
    MemIniFile ini = MemIniFile::FromBytes(
        "[program1]\r\npassword=old\r\nname=n\r\n[other]\r\npassword=keep\r\n[PROGRAM1]\r\n"
        "Password=new\r\n");
    ini.DeleteKey(QStringLiteral("program1"), QStringLiteral("password"));
    QCOMPARE(ini.ToBytes(), QByteArray("[program1]\r\nname=n\r\n\r\n[other]\r\npassword=keep\r\n"
                                       "\r\n[PROGRAM1]\r\n\r\n"));
}

// A save writes the content in its normal form: the comment is dropped and "k = v" loses its
// blanks, while the new section goes to the end.
void TestMemIniFile::updateFileWritesAndReadsBack() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tavrel.ini"));
    writeAll(path, "; comment\r\n\r\n[a]\r\nk = v\r\n");
    MemIniFile ini(path);
    ini.WriteInteger(QStringLiteral("b"), QStringLiteral("n"), -5);
    ini.UpdateFile();
    QCOMPARE(readAll(path), QByteArray("[a]\r\nk=v\r\n\r\n[b]\r\nn=-5\r\n\r\n"));
    // A second object loads from the disk, so the number is proved to be in the file and not just
    // in memory.
    QCOMPARE(MemIniFile(path).ReadInteger(QStringLiteral("b"), QStringLiteral("n"), 0), -5);
    // No helper file may stay visible in the folder after a save.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("tavrel.ini")});
}

// A first start has no settings file yet. That is not a failure, and loading alone must not create
// one.
void TestMemIniFile::missingFileStartsEmpty() {
    QTemporaryDir dir;
    const MemIniFile ini(dir.filePath(QStringLiteral("none.ini")));
    QVERIFY(ini.SectionNames().isEmpty());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("none.ini"))));
}

// Root reads every file whatever its mode, so a folder stands where the file
// should be: the system refuses that to root too.
void TestMemIniFile::unreadableFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tavrel.ini"));
    QVERIFY(QDir().mkdir(path));
    try {
        MemIniFile ini(path);
        QFAIL("no failure");
    } catch (const SettingsFileFailure& failure) {
        QVERIFY2(failure.text().contains(path), qPrintable(failure.text()));
        QVERIFY2(failure.text().contains(QStringLiteral("directory")), qPrintable(failure.text()));
    }
}

// The reason column holds the system's own error text, which the failure message must pass on next
// to the path.
void TestMemIniFile::unwritableFile_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason");
    QTest::newRow("parent is a file") << "parent-file"
                                      << "Not a directory";
    QTest::newRow("folder in place of the file") << "folder"
                                                 << "Is a directory";
    QTest::newRow("read-only file") << "read-only-file"
                                    << "Permission denied";
    QTest::newRow("read-only folder") << "read-only-folder"
                                      << "Permission denied";
    // A disk that takes the new file but not its bytes; a file-size limit of
    // one byte stands in for a full disk.
    QTest::newRow("full disk") << "full"
                               << "File too large";
}

void TestMemIniFile::unwritableFile() {
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("tavrel.ini"));
    if (setup == u"parent-file") {
        writeAll(dir.filePath(QStringLiteral("plain")), "x");
        // The path goes through a plain file as if it were a folder, which the system refuses to
        // root as well.
        path = dir.filePath(QStringLiteral("plain/tavrel.ini"));
    } else if (setup == u"folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (setup == u"full") {
        writeAll(path, "[a]\r\nk=old\r\n");
    } else {
        // File modes do not stop root; these rows run for an ordinary user.
        if (geteuid() == 0)
            QSKIP("root ignores file modes");
        if (setup == u"read-only-file") {
            writeAll(path, "[a]\r\nk=old\r\n");
            // The folder stays writable, so a new file could still be renamed over this one. The
            // save must respect the mode of the file itself.
            QFile::setPermissions(path, QFile::ReadOwner);
        } else {
            // Execute permission stays on so that names inside the folder can still be looked up;
            // only creating a file there is refused.
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        }
    }

    // The name is set on an empty object instead of being passed to the constructor, which would
    // try to load and could fail before the save is reached.
    MemIniFile ini;
    ini.SetFileName(path);
    ini.WriteString(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("new"));
    rlimit fileSize{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &fileSize) == 0);
    if (setup == u"full") {
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Once it is
        // ignored, the write fails with "File too large" and UpdateFile can report it.
        std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. An ordinary user could not raise the hard limit again,
        // and the restore after the save would fail.
        const rlimit oneByte{1, fileSize.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &oneByte) == 0);
    }
    try {
        ini.UpdateFile();
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        QFAIL("no failure");
    } catch (const SettingsFileFailure& failure) {
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        // The normal limit is already back, so the signal can have its default action again
        // without a later write ending the test run.
        std::signal(SIGXFSZ, SIG_DFL);
        QVERIFY2(failure.text().contains(path), qPrintable(failure.text()));
        QVERIFY2(failure.text().contains(reason), qPrintable(failure.text()));
    }
    if (setup == u"full") { // the old settings, whole, and nothing beside them
        QCOMPARE(readAll(path), QByteArray("[a]\r\nk=old\r\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"tavrel.ini"}));
    }
    // Undoes the read-only folder row: good.ini must be created here, and the temporary folder has
    // to be removable at the end.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The content keeps the new value, so a later save to a good place works.
    QCOMPARE(ini.ReadString(QStringLiteral("a"), QStringLiteral("k"), {}), QStringLiteral("new"));
    ini.SetFileName(dir.filePath(QStringLiteral("good.ini")));
    ini.UpdateFile();
    QCOMPARE(readAll(ini.FileName()), QByteArray("[a]\r\nk=new\r\n\r\n"));
}

// Users keep the settings in another folder and link them here on purpose.
void TestMemIniFile::aLinkedFileStaysALink() {
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("kept.ini"));
    const QString path = dir.filePath(QStringLiteral("tavrel.ini"));
    writeAll(kept, "[a]\r\nk=old\r\n");
    QVERIFY(QFile::link(kept, path));
    MemIniFile ini(path);
    ini.WriteString(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("new"));
    ini.UpdateFile();
    // Renaming a new file over the path would turn the link into a plain file and leave kept.ini
    // with the old value; this line and the next rule out both.
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(readAll(kept), QByteArray("[a]\r\nk=new\r\n\r\n"));
}

// A file the user made private (an older one may hold a password) is
// replaced by one just as private.
void TestMemIniFile::aPrivateFileStaysPrivate() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tavrel.ini"));
    writeAll(path, "[a]\r\nk=old\r\n");
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    QVERIFY(QFile::setPermissions(path, owner));
    MemIniFile ini(path);
    ini.WriteString(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("new"));
    ini.UpdateFile();
    QCOMPARE(readAll(path), QByteArray("[a]\r\nk=new\r\n\r\n"));
    // Qt also reports what the current user may do, through the ReadUser and WriteUser flags. They
    // are masked out so that the comparison covers owner, group and others, and any right given to
    // the last two fails it.
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser), owner);
}

// Runs with a QCoreApplication only, so the tests need no display.
QTEST_GUILESS_MAIN(TestMemIniFile)
#include "tst_memini.moc"
