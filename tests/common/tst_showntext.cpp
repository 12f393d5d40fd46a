// Outside text made visible and cut for a box, a status line, a list or a
// log: no control character left, cut at a whole character.
#include "ShownText.h"

#include <QTest>

namespace {

QString Chars(std::initializer_list<char16_t> units) {
    QString text;
    for (const char16_t unit : units)
        text += QChar(unit);
    return text;
}

} // namespace

class TestShownText : public QObject {
    Q_OBJECT
private slots:
    void visible_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("visible");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("plain words stay") << "553 Could not create file \"News 1/2\"."
                                          << "553 Could not create file \"News 1/2\".";
        // No backslash is doubled: a path reads as written, and text made
        // visible twice is the same.
        QTest::newRow("backslashes stay") << R"(C:\Radio\new\x1b)"
                                          << R"(C:\Radio\new\x1b)";
        QTest::newRow("tab, line feed, CR") << "a\tb\nc\rd"
                                            << R"(a\tb\nc\rd)";
        QTest::newRow("a line made to look like the log's own")
            << "refused\r\n2027-01-05T10:00:00 uploaded: News: Uploaded FORGED-ML.mp3\r\n"
            << R"(refused\r\n2027-01-05T10:00:00 uploaded: News: Uploaded FORGED-ML.mp3\r\n)";
        QTest::newRow("terminal escapes") << "\x1b[2J\x1b]0;pwned\x07"
                                          << R"(\x1b[2J\x1b]0;pwned\x07)";
        QTest::newRow("NUL, unit separator, DEL")
            << Chars({u'a', 0x00, 0x1f, 0x7f, u'b'}) << R"(a\x00\x1f\x7fb)";
        QTest::newRow("C1 controls: NEL, CSI, APC")
            << Chars({0x80, 0x85, 0x9b, 0x9f}) << R"(\x80\x85\x9b\x9f)";
        QTest::newRow("line and paragraph separators")
            << Chars({u'a', 0x2028, u'b', 0x2029}) << R"(a\u2028b\u2029)";
        QTest::newRow("bidi embeddings, overrides and isolates")
            << Chars({0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069})
            << R"(\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069)";
        // Their neighbours are letters, spaces and marks a name may hold.
        const QString neighbours =
            Chars({0x7e, 0xa0, 0xe9, 0x200f, 0x2027, 0x202f, 0x2065, 0x206a}) +
            QString::fromUtf8("\xF0\x9F\x93\xBB");
        QTest::newRow("their neighbours stay") << neighbours << neighbours;
        QTest::newRow("a lone surrogate stays a character")
            << Chars({0xd83d, u'a'}) << Chars({0xd83d, u'a'});
    }
    void visible() {
        QFETCH(QString, text);
        QFETCH(QString, visible);
        QCOMPARE(VisibleText(text), visible);
        QCOMPARE(VisibleText(visible), visible);
    }

    void cut_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString ellipsis(QChar(0x2026));
        const QString fits(MaxShownTextChars, u'a');
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("exactly the limit") << fits << fits;
        QTest::newRow("one more") << fits + u'b' << QString(MaxShownTextChars - 1, u'a') + ellipsis;
        // A pair of UTF-16 units that would be cut in two goes whole.
        const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
        const QString beforePair(MaxShownTextChars - 2, u'a');
        QTest::newRow("surrogate pair at the cut")
            << beforePair + face + "tail" << beforePair + ellipsis;
        QTest::newRow("surrogate pair before the cut")
            << QString(MaxShownTextChars - 3, u'a') + face + "tail"
            << QString(MaxShownTextChars - 3, u'a') + face + ellipsis;
        // An escape is as long as it is shown, and goes whole or not at all.
        QTest::newRow("an escape that fits") << QString(MaxShownTextChars - 4, u'a') + u'\x1b'
                                             << QString(MaxShownTextChars - 4, u'a') + R"(\x1b)";
        QTest::newRow("an escape at the cut") << QString(MaxShownTextChars - 3, u'a') + u'\x1b'
                                              << QString(MaxShownTextChars - 3, u'a') + ellipsis;
        QTest::newRow("escapes before the cut")
            << QString(MaxShownTextChars, u'\r')
            << QString(R"(\r)").repeated((MaxShownTextChars - 1) / 2) + ellipsis;
    }
    void cut() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(ShownText(text), shown);
        QVERIFY(ShownText(text).size() <= MaxShownTextChars);
    }
};

QTEST_APPLESS_MAIN(TestShownText)
#include "tst_showntext.moc"
