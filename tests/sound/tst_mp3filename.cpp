// The MP3 file name: its time pattern, and a programme name that must not
// lead a file out of its directory.

#include "Mp3FileName.h"

#include <QTest>

// Checks how a start time and a programme name become an MP3 file name, and which names count as
// plain file names. Qt Test runs each test once per row of the function with the same name plus
// "_data", so a new case is only a new row. The first pair compares whole names with written-out
// results, then puts each result through the same check that the last pair tests by itself. The
// middle pair pins names that must pass through unchanged. The rows share no state, so their order
// is free.
class TestMp3FileName : public QObject {
    Q_OBJECT
private slots:
    void name_data() {
        // The types here must be the ones QFETCH names in name(), and each row streams its values
        // in this column order; Qt Test aborts on a type mismatch.
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("programme");
        QTest::addColumn<QString>("expected");
        const QDate day(2007, 12, 23);
        const auto at = [&](int h, int m, int s) { return QDateTime(day, QTime(h, m, s)); };
        // Seconds added to the time before the call, so the function under test gets the moved
        // time and adds nothing itself.
        const qint64 margin = 10;
        // 05:59:50 plus 10 s is 06:00:00, hence 0600 and not 0559.
        QTest::newRow("on schedule") << at(5, 59, 50).addSecs(margin) << "news"
                                     << "071223-0600-news.mp3";
        // 23:59:55 plus 10 s is 00:00:05 on the 24th: the date must roll over with the hour, and
        // the seconds are dropped.
        QTest::newRow("past midnight") << at(23, 59, 55).addSecs(margin) << "news"
                                       << "071224-0000-news.mp3";
        QTest::newRow("24-hour clock") << at(18, 29, 50).addSecs(margin) << "news"
                                       << "071223-1830-news.mp3";
        // An empty name gets no placeholder; the second hyphen stays, directly before the
        // extension.
        QTest::newRow("empty name") << at(5, 59, 50).addSecs(margin) << ""
                                    << "071223-0600-.mp3";
        QTest::newRow("blanks and dots inside kept") << at(6, 0, 0) << "Morning news. Weekend"
                                                     << "071223-0600-Morning news. Weekend.mp3";
        // Each blank or dot at an end becomes its own underscore and is not trimmed: two in front
        // and two behind give two underscores on either side.
        QTest::newRow("blanks and dots at the ends") << at(6, 0, 0) << " .Morning news. "
                                                     << "071223-0600-__Morning news__.mp3";
        QTest::newRow("only dots") << at(6, 0, 0) << "..."
                                   << "071223-0600-___.mp3";
        // This blank is both the first and the last character, yet it is replaced once.
        QTest::newRow("a blank alone") << at(6, 0, 0) << " "
                                       << "071223-0600-_.mp3";
        // The end rule covers U+00A0 as well as the ordinary blank.
        QTest::newRow("no-break blank at the end")
            << at(6, 0, 0) << QString("news") + QChar(0xA0) << "071223-0600-news_.mp3";
        // What a command line, a shell or a common file system reads as
        // something else.
        QTest::newRow("double quotes") << at(6, 0, 0) << R"(Talk "A" "B")"
                                       << "071223-0600-Talk _A_ _B_.mp3";
        QTest::newRow("command file specials") << at(6, 0, 0) << "100% fun! ^ & more"
                                               << "071223-0600-100_ fun_ _ _ more.mp3";
        QTest::newRow("redirection and pipe") << at(6, 0, 0) << "a<b>c|d"
                                              << "071223-0600-a_b_c_d.mp3";
        // Only the dollar signs and backticks change; the parentheses stay, as they do in the
        // apostrophe row below.
        QTest::newRow("shell expansion") << at(6, 0, 0) << "$(id) `id` $HOME"
                                         << "071223-0600-_(id) _id_ _HOME.mp3";
        QTest::newRow("file system reserved") << at(6, 0, 0) << "Talk: who? *all*"
                                              << "071223-0600-Talk_ who_ _all_.mp3";
        QTest::newRow("line and paragraph separators")
            << at(6, 0, 0) << QString("a") + QChar(0x2028) + "b" + QChar(0x2029)
            << "071223-0600-a_b_.mp3";
        // Common in names and harmless inside the quotes the converter line
        // puts around each path.
        QTest::newRow("apostrophe, brackets, semicolon, hash kept")
            << at(6, 0, 0) << "Children's Hour (Sat); #1 [a] {b} ~c =d,e"
            << "071223-0600-Children's Hour (Sat); #1 [a] {b} ~c =d,e.mp3";
        // The date before the name keeps a device name from standing alone.
        QTest::newRow("device names") << at(6, 0, 0) << "CON"
                                      << "071223-0600-CON.mp3";
        QTest::newRow("non-ASCII kept") << at(6, 0, 0) << "Nachrichten für Köln"
                                        << "071223-0600-Nachrichten für Köln.mp3";
        // The year keeps its last two digits, so 2100 gives 00.
        QTest::newRow("year 2100") << QDateTime(QDate(2100, 1, 2), QTime(3, 4)) << "x"
                                   << "000102-0304-x.mp3";
        // The leading two dots and the first slash give three underscores. The second pair of dots
        // is now inside the name and stays, harmless without a separator beside it.
        QTest::newRow("slashes") << at(6, 0, 0) << "../../etc/passwd"
                                 << "071223-0600-___.._etc_passwd.mp3";
        QTest::newRow("backslashes") << at(6, 0, 0) << "..\\..\\x"
                                     << "071223-0600-___.._x.mp3";
        QTest::newRow("dot dot") << at(6, 0, 0) << ".."
                                 << "071223-0600-__.mp3";
        // Joined from pieces because a C string literal passed to QString would end at the NUL and
        // lose the "b".
        QTest::newRow("NUL") << at(6, 0, 0) << QString("a") + QChar(0) + "b"
                             << "071223-0600-a_b.mp3";
        // CR and LF are replaced one by one, giving two underscores. In a line-based protocol such
        // as FTP, an unchanged pair would end the command and make the rest a new one.
        QTest::newRow("CR LF") << at(6, 0, 0) << "x\r\nDELE y"
                               << "071223-0600-x__DELE y.mp3";
        QTest::newRow("tab, DEL, C1")
            << at(6, 0, 0) << QString("a\tb\x7F") + QChar(0x85) << "071223-0600-a_b__.mp3";
        // 79 characters of three bytes each make a name of 253 bytes; one
        // more is past the file system's 255.
        const QString japanese = QString(79, QChar(0x65E5));
        QTest::newRow("79 Japanese characters fit")
            << at(6, 0, 0) << japanese << "071223-0600-" + japanese + ".mp3";
        // Date, time, hyphens and extension take 16 bytes, leaving 239 for the programme. 80
        // characters need 240, so the last one goes whole, not just its final byte.
        QTest::newRow("80 Japanese characters: shortened")
            << at(6, 0, 0) << japanese + QChar(0x672C) << "071223-0600-" + japanese + ".mp3";
        QTest::newRow("300 bytes of ASCII: shortened")
            << at(6, 0, 0) << QString(300, u'a') << "071223-0600-" + QString(239, u'a') + ".mp3";
        // The cut at 239 bytes leaves 238 letters and the blank, which is now last and becomes an
        // underscore. The end rule must therefore hold after shortening, not only before it.
        QTest::newRow("shortened just after a blank")
            << at(6, 0, 0) << QString(238, u'a') + " bbb"
            << "071223-0600-" + QString(238, u'a') + "_.mp3";
        // A character beyond the BMP is never cut in half.
        const QString emoji = QString::fromUcs4(U"\U0001F4FB");
        // Each emoji is two UTF-16 units and four UTF-8 bytes. 1 + 59 * 4 = 237 bytes fit in 239;
        // the two bytes left over cannot hold another, so the name ends up shorter than the limit.
        QTest::newRow("surrogate pairs kept whole")
            << at(6, 0, 0) << "x" + emoji.repeated(60)
            << "071223-0600-x" + emoji.repeated(59) + ".mp3";
    }
    void name() {
        QFETCH(QDateTime, when);
        QFETCH(QString, programme);
        QFETCH(QString, expected);
        const QString name = Mp3FileNameFor(when, programme);
        // A failed check returns from the function, so the general rules below are tested only on
        // names that already match.
        QCOMPARE(name, expected);
        QVERIFY(!name.contains(u'/') && !name.contains(u'\\'));
        // The limit counts UTF-8 bytes, not characters: the name with 79 Japanese characters has
        // 95 characters but 253 bytes.
        QVERIFY(name.toUtf8().size() <= MaxFileNameBytes);
        QVERIFY(IsPlainFileName(name));
    }

    // Names that the earlier rule already made safe keep their file names, so
    // the files and records that earlier versions wrote still match.
    void earlierNamesUnchanged_data() {
        QTest::addColumn<QString>("programme");
        QTest::newRow("plain") << "news";
        // Ends in a letter on purpose: a dot at the end would be replaced, and the name would no
        // longer be an unchanged one.
        QTest::newRow("blanks and dots inside") << "Dr. Who at 6 p.m";
        QTest::newRow("apostrophe and brackets") << "Children's Hour (Sat)";
        QTest::newRow("non-ASCII") << "Nachrichten für Köln 日本";
        QTest::newRow("hyphens, plus, comma") << "A-Z + more, again";
    }
    void earlierNamesUnchanged() {
        QFETCH(QString, programme);
        // Comparing the two functions alone would still pass if both changed a name in the same
        // way; the next check rules that out by comparing with the input.
        QCOMPARE(RecordingNamePart(programme), FileNameSafe(programme));
        QCOMPARE(RecordingNamePart(programme), programme);
    }

    void plainFileName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("an MP3 of ours") << "071223-0600-news.mp3" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("a path") << "../../etc/passwd" << false;
        QTest::newRow("an absolute path") << "/etc/passwd" << false;
        QTest::newRow("a Windows path") << "..\\x.mp3" << false;
        QTest::newRow("a line break") << "x.mp3\r\nDELE y" << false;
        // 252 letters and the four bytes of the extension make 256, one more than the limit, so
        // length alone makes this name fail.
        QTest::newRow("256 bytes") << QString(252, u'a') + ".mp3" << false;
    }
    void plainFileName() {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(IsPlainFileName(name), plain);
    }
};

// Runs without a GUI application object, so the test needs no display.
QTEST_GUILESS_MAIN(TestMp3FileName)
#include "tst_mp3filename.moc"
