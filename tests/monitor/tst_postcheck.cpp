// The check of a post row before monitoring starts: each field that the
// schedule would read as something else than the user meant is named, with
// what it holds.
#include "PostCheck.h"
#include "ShownText.h"

#include <QTest>

class TestPostCheck : public QObject {
    Q_OBJECT

private slots:
    // Each row holds one post and the full list of texts expected for it. The columns follow the
    // order in which problems are reported, time first, while PostTexts starts with the date;
    // problems() reorders them.
    void problems_data() {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QStringList>("problems");
        // The parameter types turn literals and braced lists into the exact types of the columns,
        // which QTest requires of streamed values.
        auto row = [](const char* name, const QString& time, const QString& hours,
                      const QString& minutes, const QString& date, const QStringList& problems) {
            QTest::newRow(name) << time << hours << minutes << date << problems;
        };
        const QStringList fine;
        // An expected text is the field's name, what it holds or "is empty", and one of these
        // endings. A semicolon opens the ending for a wrong form or a number out of range, a comma
        // the one for digits in the right form that name no time or day.
        const QString fromForm = QStringLiteral("; it takes four digits HHMM, such as 0600.");
        const QString fromRange =
            QStringLiteral(", which is no time of day; it takes HHMM from 0000 to 2359.");
        const QString hoursRange = QStringLiteral("; it takes whole hours from 0 to 23.");
        const QString minutesRange = QStringLiteral("; it takes whole minutes from 0 to 59.");
        const QString dateForm =
            QStringLiteral("; it takes eight digits YYYYMMDD, such as 20071223.");
        const QString noDay = QStringLiteral(
            ", which is no day of the calendar; it takes YYYYMMDD, such as 20071223.");

        // The lower bounds: midnight and a length of zero are both accepted.
        row("the built-in post", "0000", "0", "00", "20070101", fine);
        // The upper bounds of time, hours and minutes at once; one more in any of them is refused
        // in the rows below.
        row("the last minute of a day", "2359", "23", "59", "20071223", fine);
        row("a leap day", "0600", "1", "0", "20080229", fine);
        // What the schedule's integer grammar reads is read here too.
        row("length with a sign and a blank", "0600", " +1", "05", "20070101", fine);

        row("From with a colon", "06:00", "1", "0", "20070101",
            {"From holds \"06:00\"" + fromForm});
        row("From with three digits", "600", "1", "0", "20070101",
            {"From holds \"600\"" + fromForm});
        // Full-width digits count as digits in Unicode, so a check built on QChar::isDigit() would
        // let them through; only 0 to 9 may pass.
        row("From in other digits", QString::fromUtf8("\uff10\uff16\uff10\uff10"), "1", "0",
            "20070101", {QString::fromUtf8("From holds \"\uff10\uff16\uff10\uff10\"") + fromForm});
        row("From empty", "", "1", "0", "20070101", {"From is empty" + fromForm});
        // Four digits, so the form is right and the range ending is due. Midnight is written 0000,
        // not 2400.
        row("From hour 24", "2400", "1", "0", "20070101", {"From holds \"2400\"" + fromRange});
        row("From minute 60", "0960", "1", "0", "20070101", {"From holds \"0960\"" + fromRange});

        row("hours not a number", "0600", "abc", "0", "20070101",
            {"Len hours holds \"abc\"" + hoursRange});
        row("hours 24", "0600", "24", "0", "20070101", {"Len hours holds \"24\"" + hoursRange});
        // A sign is readable, as " +1" showed, so this value fails by its range and not by its
        // form.
        row("hours negative", "0600", "-1", "0", "20070101",
            {"Len hours holds \"-1\"" + hoursRange});
        row("hours empty", "0600", "", "0", "20070101", {"Len hours is empty" + hoursRange});
        row("minutes 60", "0600", "1", "60", "20070101",
            {"Len minutes holds \"60\"" + minutesRange});
        row("minutes with a fraction", "0600", "1", "1.5", "20070101",
            {"Len minutes holds \"1.5\"" + minutesRange});

        row("date with hyphens", "0600", "1", "0", "2026-12-17",
            {"Start Date holds \"2026-12-17\"" + dateForm});
        // A missing digit is a matter of form: the date is not looked up in the calendar, and the
        // ending is dateForm.
        row("date of seven digits", "0600", "1", "0", "2007010",
            {"Start Date holds \"2007010\"" + dateForm});
        row("date empty", "0600", "1", "0", "", {"Start Date is empty" + dateForm});
        row("30 February", "0600", "1", "0", "20070230", {"Start Date holds \"20070230\"" + noDay});
        // The counterpart of the leap day above: 29 February passes in 2008 and fails in 2007.
        row("29 February of a common year", "0600", "1", "0", "20070229",
            {"Start Date holds \"20070229\"" + noDay});
        row("month 13", "0600", "1", "0", "20071301", {"Start Date holds \"20071301\"" + noDay});
        // Month and day are fine here, so the year alone is refused; QDate has no year 0.
        row("year 0", "0600", "1", "0", "00000101", {"Start Date holds \"00000101\"" + noDay});

        // The check does not stop at the first bad field: all four are reported, in the order
        // time, hours, minutes, date.
        row("every field, in the row's order", "6", "x", "99", "17.12.2026",
            {"From holds \"6\"" + fromForm, "Len hours holds \"x\"" + hoursRange,
             "Len minutes holds \"99\"" + minutesRange,
             "Start Date holds \"17.12.2026\"" + dateForm});

        // What was pasted shows without breaking the box's line or its order.
        row("a tab and a line break", "06\t0\n", "1", "0", "20070101",
            {QString::fromUtf8("From holds \"06\u24090\u240a\"") + fromForm});
        // The override character is replaced by U+FFFD, whereas the tab and line break above
        // become their visible symbols.
        row("a right-to-left override", QString::fromUtf8("06\u202e00"), "1", "0", "20070101",
            {QString::fromUtf8("From holds \"06\ufffd00\"") + fromForm});
        // The expected text is made with ShownText() itself, so this row proves that the message
        // uses it, not how it shortens 5000 digits.
        const QString pasted(5000, u'7');
        row("a long paste", "0600", "1", "0", pasted,
            {"Start Date holds \"" + ShownText(pasted) + '"' + dateForm});
    }
    void problems() {
        QFETCH(QString, time);
        QFETCH(QString, hours);
        QFETCH(QString, minutes);
        QFETCH(QString, date);
        QFETCH(QStringList, problems);
        // Compares whole lists, so a surplus, missing or misplaced problem fails the row too.
        QCOMPARE(PostProblems({date, time, hours, minutes}), problems);
    }

    // The check the window's Monitor Start and the service share: each
    // problem with its row and the key of its field in the settings file;
    // the second row only while it is monitored.
    void monitoredPost_data() {
        QTest::addColumn<bool>("secondMonitored");
        QTest::addColumn<QStringList>("found"); // "row key"
        QTest::newRow("second row off") << false << QStringList{"1 startTime", "1 lengthMin"};
        // The second post adds its hours, 24, and its hyphenated date; 1830 and 00 pass. Problems
        // of row 1 come before those of row 2.
        QTest::newRow("second row on")
            << true << QStringList{"1 startTime", "1 lengthMin", "2 lengthHour", "2 startDate"};
    }
    void monitoredPost() {
        QFETCH(bool, secondMonitored);
        QFETCH(QStringList, found);
        // The fields are date, time, hours, minutes: here the time has a colon and the minutes are
        // 60, while the date and the hour are fine.
        const PostTexts first{"20071223", "06:00", "1", "60"};
        const PostTexts second{"2007-12-23", "1830", "24", "00"};
        QStringList keys;
        // An unmonitored second row is passed as nullopt, so its faulty texts must leave no trace
        // in the result.
        const QList<PostProblem> problems =
            MonitoredPostProblems(first, secondMonitored ? std::optional(second) : std::nullopt);
        for (const PostProblem& problem : problems)
            keys << QStringLiteral("%1 %2").arg(problem.row).arg(problem.key);
        QCOMPARE(keys, found);
        // first() needs a list that is not empty. The comparison above sees to that: it leaves the
        // function on a mismatch, and both data rows expect "1 startTime" first.
        QCOMPARE(problems.first().rowText(),
                 QStringLiteral("Row 1: From holds \"06:00\"; it takes four digits HHMM, such as "
                                "0600."));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included after it.
QTEST_MAIN(TestPostCheck)
#include "tst_postcheck.moc"
