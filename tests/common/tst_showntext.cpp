// Outside text cut for a box, a status line or a list: at a whole character.
#include "ShownText.h"

#include <QTest>

class TestShownText : public QObject {
    Q_OBJECT
private slots:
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
