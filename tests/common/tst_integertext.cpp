// The one integer grammar that the post's fields and the settings file share.
#include "IntegerText.h"

#include <QTest>

class TestIntegerText : public QObject {
    Q_OBJECT
private slots:
    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isInteger");
        // In the rows that must fail, value is a filler 0 that parse() never compares.
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "42" << true << 42;
        QTest::newRow("leading blanks and sign") << "  -17" << true << -17;
        QTest::newRow("plus") << "+5" << true << 5;
        QTest::newRow("leading zeros") << "0007" << true << 7;
        QTest::newRow("dollar hex") << "$1F" << true << 31;
        QTest::newRow("0x hex") << "0x10" << true << 16;
        QTest::newRow("0X hex, mixed case") << "0XfF" << true << 255;
        // The sign stands before the prefix: $10 is read as 16, then negated.
        QTest::newRow("negative hex") << "-$10" << true << -16;
        QTest::newRow("int max") << "2147483647" << true << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int, and a minus sign would
        // apply only after the literal.
        QTest::newRow("int min") << "-2147483648" << true << int(-2147483647 - 1);
        QTest::newRow("hex int max") << "$7FFFFFFF" << true << 2147483647;
        QTest::newRow("above range") << "2147483648" << false << 0;
        QTest::newRow("below range") << "-2147483649" << false << 0;
        // Hex is a magnitude, not a bit pattern: $80000000 is 2147483648, one above the maximum,
        // and does not wrap to the minimum.
        QTest::newRow("hex above range") << "$80000000" << false << 0;
        // Too long for 64 bits as well, so a wider accumulator alone would not catch it.
        QTest::newRow("far above range") << "99999999999999999999999" << false << 0;
        QTest::newRow("trailing blank") << "12 " << false << 0;
        QTest::newRow("trailing letter") << "12a" << false << 0;
        QTest::newRow("leading tab") << "\t12" << false << 0;
        QTest::newRow("blank after the sign") << "- 3" << false << 0;
        QTest::newRow("two signs") << "--3" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("blanks only") << "   " << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("prefix only") << "0x" << false << 0;
        QTest::newRow("dollar only") << "$" << false << 0;
        // Without a prefix, A is no digit, and the whole text fails instead of yielding the
        // leading 1.
        QTest::newRow("hex digit in decimal") << "1A" << false << 0;
        QTest::newRow("bad hex digit") << "$3G" << false << 0;
        // QChar::isDigit accepts these digits and the next row's, so a parser has to compare with
        // ASCII 0 to 9.
        QTest::newRow("full-width digits") << QString::fromUtf8("\uff11\uff12") << false << 0;
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0661\u0662") << false << 0;
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(bool, isInteger);
        QFETCH(int, value);
        const std::optional<qint32> parsed = ParseInt32(text);
        QCOMPARE(parsed.has_value(), isInteger);
        if (isInteger)
            QCOMPARE(*parsed, value);
    }
};

QTEST_APPLESS_MAIN(TestIntegerText)
#include "tst_integertext.moc"
