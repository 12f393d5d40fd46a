// The Programmes window and its editor, clicked and typed into as a user
// does, over a host that keeps what they hand back; the account test runs
// against the real FTP server of with-ftp.
#include "Failure.h"
#include "FtpConnectionTest.h"
#include "ProgrammeEditor.h"
#include "ProgrammesTestSupport.h"
#include "ProgrammesWindow.h"
#include "RecordingBoxes.h"
#include "TestSoundBackend.h"
#include "TestTime.h"
#include "TlsTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

// Keeps what the window hands back, as the main window would, and counts it.
class Host final : public ProgrammesHost {
public:
    // Monday 08:00 lies between the two start times: 06:00 has passed for today and 19:00 is still
    // ahead, so programme 2's next recording falls on the same day. Expected dates in the tests
    // are counted from this moment and not from the machine's clock.
    Host()
        : clock_(At("2027-01-04 08:00:00.000")) // a Monday
        , sound_(std::make_shared<TestSoundBackend>(&clock_, 2000)) {
        list.Programmes.push_back(Programme(1, "Morning", "0600", true));
        list.Programmes.push_back(Programme(2, "Evening", "1900", true));
    }
    // Builds one complete row that passes the editor's checks. Weekdays, Input and KeepOnServer
    // stay at their defaults, which the tests read as every day, the default input and no limit.
    // Static, so that a test can make rows of its own and replace the host's.
    static ProgrammeRowSettings Programme(int number, const QString& name, const QString& time,
                                          bool active) {
        ProgrammeRowSettings p;
        p.Number = number;
        p.Active = active;
        p.Session.Name = name;
        p.Session.Server = QStringLiteral("ftp.example.org");
        p.Session.UserName = QStringLiteral("ann");
        // The password carries the number, so a password that ended up with the wrong programme
        // would differ.
        p.Session.Password = QStringLiteral("secret %1").arg(number);
        p.Session.UploadPath = QStringLiteral("/radio");
        // A Friday before the clock's Monday, so the start date holds nothing back and the next
        // recording depends on the time and the days alone.
        p.StartDate = QStringLiteral("20270101");
        p.StartTime = time;
        p.LengthHour = QStringLiteral("1");
        p.LengthMin = QStringLiteral("30");
        return p;
    }

    // Hands out a copy: what the window or the editor changes stays theirs until it comes back
    // through applyProgrammes.
    ProgrammeList programmes() const override { return list; }
    void applyProgrammes(const ProgrammeList& edited) override {
        // Thrown before anything is stored, so a refused save leaves both the list and the count
        // as they were.
        if (refuse)
            throw Failure(*refuse);
        list = edited;
        ++applied;
    }
    bool isMonitoring() const override { return monitoring; }
    QDateTime now() const override { return clock_.now(); }
    // The rows go out in the order the test put them in, at most `count` of them; mid() returns
    // fewer when the list is shorter. Nothing is sorted here, so a test has to list the newest
    // recording first.
    QList<HistoryRow> recentRecordings(int count) const override { return history.mid(0, count); }
    std::shared_ptr<CaptureBackend> captureBackend() const override { return sound_; }
    MessageBoxes& boxes() const override { return boxes_; }

    ProgrammeList list;
    // Counts accepted saves only. Tests compare it with 0 to show that nothing was handed back,
    // and with an exact number to show that nothing was saved twice.
    int applied = 0;
    bool monitoring = false;
    // While this holds a text, applyProgrammes fails with it; reset() lets saves through again.
    std::optional<QString> refuse;
    QList<HistoryRow> history;
    mutable ManualClock clock_;
    // Has to stay declared after clock_: members are initialised in the order of declaration and
    // destroyed in reverse, and the backend is given the clock's address.
    std::shared_ptr<TestSoundBackend> sound_;
    // Mutable because boxes() is const yet returns a reference through which the window's messages
    // are recorded.
    mutable RecordingBoxes boxes_;
};

// The numbers as strings in list order, so one comparison checks which programmes exist and also
// how they are sorted.
QStringList Numbers(const ProgrammeList& list) {
    QStringList numbers;
    for (const ProgrammeRowSettings& p : list.Programmes)
        numbers << QString::number(p.Number);
    return numbers;
}

// The expected text is made with DefaultDateTimeText, so the tests pin down the moment of the next
// recording and not the way a date is written.
QString NextText(const QDateTime& at) {
    return DefaultDateTimeText(DateTimeFromLocal(at));
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. Each test makes its own Host first and then the window over it, so no state passes
// between tests and the window is destroyed before the host it refers to. A null w.editor() means
// the dialog has closed; the same pointer as before means that OK was refused.
class TestProgrammes : public QObject {
    Q_OBJECT

private slots:
    // Add: the lowest number not taken from 2 up, the typed programme in the
    // list in the order of the numbers, with its next recording.
    void addAppearsWithItsNextRecording_data() {
        QTest::addColumn<QList<int>>("numbers");
        QTest::addColumn<int>("added");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("third after two") << QList<int>{1, 2} << 3 << QStringList{"1", "2", "3"};
        QTest::newRow("second, alone") << QList<int>{1} << 2 << QStringList{"1", "2"};
        // With 1 and 3 taken, the search from 2 finds 2 at once, and the new row has to land
        // between them instead of at the end.
        QTest::newRow("a gap is filled") << QList<int>{1, 3} << 2 << QStringList{"1", "2", "3"};
        QTest::newRow("after the gap")
            << QList<int>{1, 2, 4} << 3 << QStringList{"1", "2", "3", "4"};
    }
    void addAppearsWithItsNextRecording() {
        QFETCH(QList<int>, numbers);
        QFETCH(int, added);
        QFETCH(QStringList, order);
        Host host;
        // The host's own two programmes go, so that the numbers taken are exactly those of the
        // data row.
        host.list.Programmes.clear();
        for (const int n : numbers)
            host.list.Programmes.push_back(
                Host::Programme(n, QStringLiteral("P%1").arg(n), "0600", true));
        // Created after the list is filled, so that the window shows the data row's programmes
        // from the start.
        ProgrammesWindow w(host);
        w.show();
        ProgrammeEditor* editor = Open(w, w.AddButton);
        QVERIFY(editor);
        QCOMPARE(editor->windowTitle(), QStringLiteral("Programme %1").arg(added));
        // A new programme is on, from today, every day.
        QVERIFY(editor->ActiveCheckBox->isChecked());
        // The day comes from the host's now(), 4 January 2027, so the result does not depend on
        // the day the test runs.
        QCOMPARE(editor->StartDateEdit->text(), QStringLiteral("20270104"));
        Type(editor->NameEdit, "Jazz Night");
        Type(editor->StartTimeEdit, "2200");
        Type(editor->LenHourEdit, "2");
        Type(editor->LenMinEdit, "15");
        Type(editor->ServerEdit, "ftp.jazz.example");
        Type(editor->PassWordEdit, "pw");
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        QVERIFY(!w.editor());
        QCOMPARE(host.applied, 1);
        QCOMPARE(Numbers(host.list), order);
        // The number less one serves as the index because in each data row all lower numbers are
        // present: 3 added to 1, 2 and 4 stands at index 2.
        const ProgrammeRowSettings& p = host.list.Programmes[size_t(added - 1)];
        QCOMPARE(p.Number, added);
        QVERIFY(p.Active);
        QCOMPARE(p.Session.Name, QStringLiteral("Jazz Night"));
        QCOMPARE(p.Session.Password, QStringLiteral("pw"));
        QCOMPARE(p.StartTime, QStringLiteral("2200"));
        QCOMPARE(p.Weekdays, QString()); // every day: the key stays out
        QTreeWidgetItem* line = Line(w, added);
        QVERIFY(line);
        QCOMPARE(line->text(ProgrammesWindow::NameColumn), QStringLiteral("Jazz Night"));
        QCOMPARE(line->text(ProgrammesWindow::TimeColumn), QStringLiteral("22:00"));
        QCOMPARE(line->text(ProgrammesWindow::LengthColumn), QStringLiteral("2 h 15 min"));
        QCOMPARE(line->text(ProgrammesWindow::DaysColumn), QStringLiteral("every day"));
        // 22:00 is still ahead at 08:00, so the first recording is on the start date itself.
        QCOMPARE(line->text(ProgrammesWindow::NextColumn), NextText(At("2027-01-04 22:00:00.000")));
        QCOMPARE(line->checkState(ProgrammesWindow::NumberColumn), Qt::Checked);
        // The added line becomes the current one, so the buttons that act on a picked programme
        // apply to it next.
        QCOMPARE(w.List->currentItem(), line);
    }

    // The days in check boxes: a Saturday-only programme in one visit.
    void editingTheDays() {
        Host host;
        ProgrammesWindow w(host);
        w.show();
        Pick(w, 2);
        ProgrammeEditor* editor = Open(w, w.EditButton);
        QVERIFY(editor);
        // An empty Weekdays opens with all seven boxes ticked, and Tick toggles a box, so clicking
        // six of them leaves only Saturday. Days count from 1 for Monday to 7 for Sunday, and the
        // boxes from 0.
        for (const int day : {1, 2, 3, 4, 5, 7})
            Tick(editor->DayBoxes[size_t(day - 1)]);
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        QVERIFY(!w.editor());
        // The days are kept as their digits, so Saturday alone is "6".
        QCOMPARE(host.list.Programmes[1].Weekdays, QStringLiteral("6"));
        QCOMPARE(Line(w, 2)->text(ProgrammesWindow::DaysColumn), QStringLiteral("Sat"));
        // From Monday 4 January the next Saturday is the 9th, five days on.
        QCOMPARE(Line(w, 2)->text(ProgrammesWindow::NextColumn),
                 NextText(At("2027-01-09 19:00:00.000")));
        // Opened again, it shows what it keeps.
        editor = Open(w, w.EditButton);
        QVERIFY(editor);
        for (int day = 1; day <= 7; ++day)
            QCOMPARE(editor->DayBoxes[size_t(day - 1)]->isChecked(), day == 6);
        editor->reject();
    }

    // What Monitor Start and Setup would refuse is refused here, with the
    // same sentence; nothing reaches the host and the dialog stays open.
    void refusedTyping_data() {
        // `field` is the object name of a line edit in the editor, `text` is what gets typed
        // there, and `said` is a part of the expected sentence, long enough to tell one refusal
        // from another.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("said");
        QTest::newRow("time with a colon")
            << "StartTimeEdit"
            << "06:00"
            << "From holds \"06:00\"; it takes four digits HHMM, such as 0600.";
        // Four digits, so it passes the check of the form that stops "06:00" and fails only at the
        // check of the value.
        QTest::newRow("no such time") << "StartTimeEdit"
                                      << "2460"
                                      << "which is no time of day";
        // The hours of a length end at 23; the minutes have a field of their own.
        QTest::newRow("24 hours") << "LenHourEdit"
                                  << "24"
                                  << "Len hours holds \"24\"";
        // Well formed as eight digits, but February 2027 has 28 days.
        QTest::newRow("no such day") << "StartDateEdit"
                                     << "20270230"
                                     << "which is no day of the calendar";
        QTest::newRow("web address of ftp") << "WebAddressEdit"
                                            << "ftp://example.org/radio/"
                                            << "Web holds \"ftp://example.org/radio/\"";
        // Nought is refused here, while nought is a valid entry for the days local files are kept;
        // keepingRoundTrips has that case.
        QTest::newRow("keep no episode") << "KeepOnServerEdit"
                                         << "0"
                                         << "Episodes kept on the server holds \"0\"";
        QTest::newRow("keep words") << "KeepOnServerEdit"
                                    << "ten"
                                    << "Episodes kept on the server holds \"ten\"";
        QTest::newRow("days below nought") << "KeepDaysEdit"
                                           << "-1"
                                           << "Days local MP3s are kept holds \"-1\"";
        // The editor is open on programme 2, so "Morning" clashes with another row and not with
        // its own name.
        QTest::newRow("the other programme's name") << "NameEdit"
                                                    << "Morning"
                                                    << "Programme 1 is named \"Morning\" already";
        // Ports end at 65535, so the server field is checked for more than the scheme and the
        // host.
        QTest::newRow("an sftp port out of range") << "ServerEdit"
                                                   << "sftp://example.org:70000"
                                                   << "Server holds \"sftp://example.org:70000\"";
    }
    void refusedTyping() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, said);
        Host host;
        ProgrammesWindow w(host);
        w.show();
        Pick(w, 2);
        ProgrammeEditor* editor = Open(w, w.EditButton);
        QVERIFY(editor);
        // The lookup goes by object name, so a data row has to spell the name exactly as the
        // editor sets it; findChild returns null for a name it does not find.
        Type(editor->findChild<QLineEdit*>(field), text);
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        // The same pointer shows that this very dialog stayed open, not that a fresh one took its
        // place without the typing.
        QCOMPARE(w.editor(), editor);
        QVERIFY(editor->isVisible());
        QVERIFY(editor->ProblemLabel->isVisible());
        QVERIFY2(editor->ProblemLabel->text().contains(said),
                 qPrintable(editor->ProblemLabel->text()));
        QCOMPARE(host.applied, 0);
    }

    // A programme that is off is not held to its times, as the post's
    // second row is not while unticked; the days always need one.
    void offProgrammeKeepsUnfinishedTimes() {
        Host host;
        ProgrammesWindow w(host);
        w.show();
        Pick(w, 2);
        ProgrammeEditor* editor = Open(w, w.EditButton);
        QVERIFY(editor);
        // Switching the programme off comes first: the unfinished "7" would be refused for an
        // active one, as refusedTyping shows for other times.
        Tick(editor->ActiveCheckBox);
        Type(editor->StartTimeEdit, "7");
        // All seven boxes start ticked, so one click on each leaves none.
        for (QCheckBox* day : editor->DayBoxes)
            Tick(day);
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        // The days are the only complaint, although From holds "7" as well: the time is not
        // checked while the programme is off.
        QCOMPARE(editor->ProblemLabel->text(),
                 QStringLiteral("No day is ticked; a programme is recorded on one day at least."));
        // One day is enough for OK to save the row with its unfinished time.
        Tick(editor->DayBoxes[0]);
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        QVERIFY(!w.editor());
        QVERIFY(!host.list.Programmes[1].Active);
        QCOMPARE(Line(w, 2)->text(ProgrammesWindow::NextColumn), QStringLiteral("off"));
        // Switched on in the list, it is checked as Monitor Start checks it.
        Pick(w, 2);
        // Space toggles the check box of the current line, which is why the line is picked again
        // first.
        QTest::keyClick(w.List, Qt::Key_Space);
        // Waits in the event loop, so the test also holds when the switch is handled after the key
        // press has returned.
        QTRY_COMPARE(host.boxes_.errors.size(), 1);
        // Still the one save made by the editor's OK; the refused switch did not reach the host.
        QCOMPARE(host.applied, 1);
        QVERIFY2(
            host.boxes_.errors[0].startsWith("Programme 2 cannot be switched on: From holds \"7\""),
            qPrintable(host.boxes_.errors[0]));
        // The key press had ticked the box, so the window has to take the tick back for the list
        // to agree with what the host keeps.
        QCOMPARE(Line(w, 2)->checkState(ProgrammesWindow::NumberColumn), Qt::Unchecked);
    }

    // A tick in the list is saved straight away, without the editor and its OK, so switching off
    // and on again makes two saves.
    void switchedOffAndOnInTheList() {
        Host host;
        ProgrammesWindow w(host);
        w.show();
        Pick(w, 2);
        QTest::keyClick(w.List, Qt::Key_Space);
        QTRY_VERIFY(!host.list.Programmes[1].Active);
        QCOMPARE(Line(w, 2)->text(ProgrammesWindow::NextColumn), QStringLiteral("off"));
        // The line stays current after the save. Without that the second Space would miss
        // programme 2.
        QCOMPARE(w.List->currentItem(), Line(w, 2));
        QTest::keyClick(w.List, Qt::Key_Space);
        QTRY_VERIFY(host.list.Programmes[1].Active);
        QCOMPARE(host.applied, 2);
        // Switched on again at 08:00, it is due the same evening.
        QCOMPARE(Line(w, 2)->text(ProgrammesWindow::NextColumn),
                 NextText(At("2027-01-04 19:00:00.000")));
    }

    // keepOnServer is the programme's, keepDays everyone's; empty keeps all.
    void keepingRoundTrips_data() {
        QTest::addColumn<QString>("onServer");
        QTest::addColumn<QString>("days");
        // Optional, because an empty field and a nought differ: empty sets no limit, while 0 is a
        // limit of no days.
        QTest::addColumn<std::optional<int>>("keptOnServer");
        QTest::addColumn<std::optional<int>>("keptDays");
        QTest::newRow("both set") << "5"
                                  << "30" << std::optional<int>(5) << std::optional<int>(30);
        // The test starts from 3 episodes and 7 days, so this row proves that emptying a field
        // removes a limit that was set.
        QTest::newRow("both empty") << ""
                                    << "" << std::optional<int>() << std::optional<int>();
        QTest::newRow("nought days: gone once uploaded")
            << "1"
            << "0" << std::optional<int>(1) << std::optional<int>(0);
    }
    void keepingRoundTrips() {
        QFETCH(QString, onServer);
        QFETCH(QString, days);
        QFETCH(std::optional<int>, keptOnServer);
        QFETCH(std::optional<int>, keptDays);
        Host host;
        // Both limits start with values that no data row uses, so a field that was not written
        // back would be noticed.
        host.list.KeepDays = 7;
        host.list.Programmes[1].Session.KeepOnServer = 3;
        ProgrammesWindow w(host);
        w.show();
        Pick(w, 2);
        ProgrammeEditor* editor = Open(w, w.EditButton);
        QVERIFY(editor);
        QCOMPARE(editor->KeepOnServerEdit->text(), QStringLiteral("3"));
        QCOMPARE(editor->KeepDaysEdit->text(), QStringLiteral("7"));
        Type(editor->KeepOnServerEdit, onServer);
        Type(editor->KeepDaysEdit, days);
        Type(editor->NotifyCommandEdit, "/usr/bin/logger -t tavrel");
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        QVERIFY(!w.editor());
        QCOMPARE(host.list.Programmes[1].Session.KeepOnServer, keptOnServer);
        // The other programme has no limit of its own and must not pick one up from the editor of
        // programme 2.
        QCOMPARE(host.list.Programmes[0].Session.KeepOnServer, std::optional<int>());
        QCOMPARE(host.list.KeepDays, keptDays);
        QCOMPARE(host.list.NotifyCommand, QStringLiteral("/usr/bin/logger -t tavrel"));
        // Every programme's editor shows the settings of all.
        Pick(w, 1);
        editor = Open(w, w.EditButton);
        QVERIFY(editor);
        // Set through programme 2's editor and read through programme 1's: the days belong to the
        // list, while the number kept on the server, checked next, is still empty here.
        QCOMPARE(editor->KeepDaysEdit->text(), days);
        QCOMPARE(editor->KeepOnServerEdit->text(), QString());
        editor->reject();
    }

    void removeAsks() {
        Host host;
        host.list.Programmes.push_back(Host::Programme(3, "Late", "2300", true));
        ProgrammesWindow w(host);
        w.show();
        Pick(w, 3);
        // No has to come first: it leaves the line in place and picked for the second round, in
        // which Yes removes it.
        for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
            QTest::mouseClick(w.RemoveButton, Qt::LeftButton);
            // The question can be found as soon as the click returns, so it has to be opened
            // without blocking; a box that ran its own event loop inside the click would hold the
            // test up here.
            auto* question = w.findChild<QMessageBox*>(QStringLiteral("RemoveQuestion"));
            QVERIFY(question);
            QVERIFY(question->text().startsWith("Remove programme 3, \"Late\"?"));
            QTest::mouseClick(question->button(answer), Qt::LeftButton);
            // Waits until the box is really gone. Otherwise the second round could find the old
            // question instead of the new one.
            QTRY_VERIFY(!w.findChild<QMessageBox*>(QStringLiteral("RemoveQuestion")));
            if (answer == QMessageBox::No) {
                QCOMPARE(host.applied, 0);
                QVERIFY(Line(w, 3));
            }
        }
        // One save for the two rounds: No made none and Yes exactly one.
        QCOMPARE(host.applied, 1);
        QCOMPARE(Numbers(host.list), (QStringList{"1", "2"}));
        QVERIFY(!Line(w, 3));
    }

    // Programme 1 is the post's first row: always on, never removed.
    void firstProgrammeStays() {
        Host host;
        ProgrammesWindow w(host);
        w.show();
        Pick(w, 1);
        QVERIFY(!w.RemoveButton->isEnabled());
        QVERIFY(w.RemoveButton->toolTip().contains("always on and cannot be removed"));
        QTreeWidgetItem* first = Line(w, 1);
        // Without this flag the view does not let the user toggle the box, so the Space pressed
        // below changes nothing.
        QVERIFY(!(first->flags() & Qt::ItemIsUserCheckable));
        QCOMPARE(first->checkState(ProgrammesWindow::NumberColumn), Qt::Checked);
        QVERIFY(first->toolTip(ProgrammesWindow::NumberColumn).contains("always on"));
        QTest::keyClick(w.List, Qt::Key_Space);
        QCOMPARE(Line(w, 1)->checkState(ProgrammesWindow::NumberColumn), Qt::Checked);
        ProgrammeEditor* editor = Open(w, w.EditButton);
        QVERIFY(editor);
        QVERIFY(editor->ActiveCheckBox->isChecked());
        QVERIFY(!editor->ActiveCheckBox->isEnabled());
        editor->reject();
        w.removeClicked(); // even when asked by another way
        QVERIFY(!w.findChild<QMessageBox*>(QStringLiteral("RemoveQuestion")));
        // The button and its tooltip follow the line that is picked: for programme 2 removal is
        // allowed and the explanation disappears.
        Pick(w, 2);
        QVERIFY(w.RemoveButton->isEnabled());
        QCOMPARE(w.RemoveButton->toolTip(), QString());
    }

    // Every setting but the number and the name; off until the user has set
    // it apart; its password goes with it.
    void duplicateCopies() {
        Host host;
        // Refers to the row inside the host's list, so it is good only until the next save, which
        // assigns the whole list and may move the rows. After OK the test takes a new reference,
        // `original`.
        ProgrammeRowSettings& second = host.list.Programmes[1];
        // Values away from the defaults, so that a setting the copy lost would show up in the
        // comparisons below.
        second.Weekdays = QStringLiteral("67");
        second.Input = QStringLiteral("alsa_input.usb-tuner");
        second.Session.WebAddress = QStringLiteral("https://example.org/radio/");
        second.Session.KeepOnServer = 4;
        second.Session.Transport.trustedCertificate = QStringLiteral("ab:cd");
        ProgrammesWindow w(host);
        w.show();
        Pick(w, 2);
        ProgrammeEditor* editor = Open(w, w.DuplicateButton);
        QVERIFY(editor);
        QCOMPARE(editor->NameEdit->text(), QStringLiteral("Evening copy"));
        QVERIFY(!editor->ActiveCheckBox->isChecked());
        // The input is identified by the item's data; the text beside it is for the reader and may
        // be a description.
        QCOMPARE(editor->InputBox->currentData().toString(), second.Input);
        Type(editor->StartTimeEdit, "2000");
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        QVERIFY(!w.editor());
        QCOMPARE(Numbers(host.list), (QStringList{"1", "2", "3"}));
        // A copy of the row and not a reference, because the fields that are meant to differ are
        // overwritten below and the host's list must stay as it is.
        ProgrammeRowSettings copy = host.list.Programmes[2];
        const ProgrammeRowSettings& original = host.list.Programmes[1];
        QCOMPARE(copy.Number, 3);
        QVERIFY(!copy.Active);
        QCOMPARE(copy.Session.Name, QStringLiteral("Evening copy"));
        QCOMPARE(copy.StartTime, QStringLiteral("2000"));
        QCOMPARE(copy.Session.Password, original.Session.Password);
        copy.Number = original.Number;
        copy.Active = original.Active;
        copy.Session.Name = original.Session.Name;
        copy.StartTime = original.StartTime;
        QCOMPARE(copy.Session.Server, original.Session.Server);
        QCOMPARE(copy.Session.UploadPath, original.Session.UploadPath);
        QCOMPARE(copy.Session.WebAddress, original.Session.WebAddress);
        QCOMPARE(copy.Session.KeepOnServer, original.Session.KeepOnServer);
        // Compares the transport settings as a whole, so the certificate set above goes along with
        // the copy.
        QCOMPARE(copy.Session.Transport, original.Session.Transport);
        QCOMPARE(copy.Weekdays, original.Weekdays);
        QCOMPARE(copy.Input, original.Input);
        QCOMPARE(copy.LengthHour, original.LengthHour);
        QCOMPARE(copy.StartDate, original.StartDate);
        // Cancel adds nothing.
        editor = Open(w, w.DuplicateButton);
        QVERIFY(editor);
        editor->reject();
        // Still the one save from the first copy.
        QCOMPARE(host.applied, 1);
    }

    // Each line's last recording is its own programme's newest.
    void lastRecordingOfEach() {
        Host host;
        host.list.Programmes.push_back(Host::Programme(3, "Late", "2300", true));
        const auto row = [](int programme, const char* date, const char* record,
                            const char* upload) {
            HistoryRow r;
            r.programme = programme;
            r.report = {date, record, upload, "x.mp3"};
            return r;
        };
        // Newest first, as the host hands them out. Programme 2 has two rows, so its line has to
        // show the first, failed on 3 January, and not the good one of the day before; programme
        // 1's row lies between them and must not be mixed in.
        host.history = {row(2, "2027/01/03 19:00:00", "done", "failed"),
                        row(1, "2027/01/03 06:00:00", "silent", "done"),
                        row(2, "2027/01/02 19:00:00", "done", "done")};
        host.history[0].notes = QStringLiteral("The FTP server refused the login");
        ProgrammesWindow w(host);
        w.show();
        QCOMPARE(Line(w, 1)->text(ProgrammesWindow::LastColumn),
                 QStringLiteral("2027/01/03 06:00:00: silent, upload done"));
        QCOMPARE(Line(w, 2)->text(ProgrammesWindow::LastColumn),
                 QStringLiteral("2027/01/03 19:00:00: done, upload failed"));
        // The column has room for the two outcomes only; the reason for the failure is in the
        // tooltip.
        QVERIFY(Line(w, 2)->toolTip(ProgrammesWindow::LastColumn).contains("refused the login"));
        // Programme 3 has no history row, which leaves the column empty.
        QCOMPARE(Line(w, 3)->text(ProgrammesWindow::LastColumn), QString());
    }

    // While monitoring the list is for reading, as the post is locked.
    void lockedWhileMonitoring() {
        Host host;
        // Set before the window exists, so the lock has to be in place from the first display.
        host.monitoring = true;
        ProgrammesWindow w(host);
        w.show();
        Pick(w, 2);
        for (QPushButton* b : {w.AddButton, w.EditButton, w.DuplicateButton, w.RemoveButton})
            QVERIFY(!b->isEnabled());
        QVERIFY(w.LockedLabel->isVisible());
        // The check boxes in the list save on a click, so they are locked along with the buttons.
        QVERIFY(!(Line(w, 2)->flags() & Qt::ItemIsUserCheckable));
        host.monitoring = false;
        // The test only changes a flag in the host, so the window has to be told to read it again.
        w.refresh();
        QVERIFY(w.AddButton->isEnabled());
        QVERIFY(!w.LockedLabel->isVisible());
        // Monitoring that starts while the editor is open keeps its OK from saving.
        ProgrammeEditor* editor = Open(w, w.EditButton);
        QVERIFY(editor);
        Type(editor->StartTimeEdit, "2000");
        // No refresh() follows this time: the editor was opened while editing was allowed, so the
        // state has to be asked for again when OK is clicked.
        host.monitoring = true;
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        QCOMPARE(w.editor(), editor);
        QCOMPARE(host.applied, 0);
        // The refusal is shown in a message box, and the editor stays open with the typed time.
        QCOMPARE(host.boxes_.errors, QStringList{"Monitoring runs: stop it to change the "
                                                 "programmes. Nothing was saved."});
    }

    // The inputs the sound server lists, the programme's own marked when
    // it is not there now; the one picked is kept.
    void soundInputs() {
        Host host;
        host.list.Programmes[1].Input = QStringLiteral("alsa_input.gone");
        // Each input has the name that is stored, the description that is shown, and whether it is
        // the monitor of an output.
        host.sound_->setInputs(QList<SoundInput>{{"alsa_input.pci", "Built-in Audio", false},
                                                 {"alsa_input.usb", "USB Tuner", false},
                                                 {"vsink.monitor", "Monitor of vsink", true}});
        ProgrammesWindow w(host);
        w.show();
        Pick(w, 2);
        ProgrammeEditor* editor = Open(w, w.EditButton);
        QVERIFY(editor);
        // The list may arrive after the editor has opened, hence the wait. Five entries: the
        // default, the three listed and the programme's own missing one.
        QTRY_COMPARE(editor->InputBox->count(), 5);
        QStringList offered;
        for (int i = 0; i < editor->InputBox->count(); ++i)
            offered << editor->InputBox->itemText(i);
        QCOMPARE(offered, (QStringList{"Default input", "Built-in Audio", "USB Tuner",
                                       "Monitor of vsink (monitor of an output)",
                                       "alsa_input.gone (not there now)"}));
        // The last entry is the missing input. It stays selected, so opening the editor and
        // clicking OK does not quietly switch the programme to another input.
        QCOMPARE(editor->InputBox->currentIndex(), 4);
        // Entry 2 is "USB Tuner", whose stored name is alsa_input.usb; the list's column shows the
        // stored name too.
        editor->InputBox->setCurrentIndex(2);
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        QCOMPARE(host.list.Programmes[1].Input, QStringLiteral("alsa_input.usb"));
        QCOMPARE(Line(w, 2)->text(ProgrammesWindow::InputColumn), QStringLiteral("alsa_input.usb"));
    }

    // The feed's address as the engine names the feed, beside the web address.
    void feedAddress_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("feed");
        // The web address has no slash at its end, so one is put in before the file name.
        QTest::newRow("plain") << "Evening"
                               << "https://example.org/radio"
                               << "https://example.org/radio/Evening.xml";
        // The slash in the name becomes an underscore, as it would otherwise start a new path
        // segment, and the blanks become %20: "Jazz / Blues" gives "Jazz%20_%20Blues.xml". The web
        // address already ends in a slash, and no second one is added.
        QTest::newRow("blank and slash in the name") << "Jazz / Blues"
                                                     << "http://example.org/r/"
                                                     << "http://example.org/r/Jazz%20_%20Blues.xml";
        QTest::newRow("no web address") << "Evening"
                                        << ""
                                        << "";
        // An address that OK would refuse gives no feed address either, so the field does not show
        // a link that cannot work.
        QTest::newRow("not one a feed can have") << "Evening"
                                                 << "ftp://example.org/"
                                                 << "";
    }
    void feedAddress() {
        QFETCH(QString, name);
        QFETCH(QString, web);
        QFETCH(QString, feed);
        Host host;
        ProgrammesWindow w(host);
        w.show();
        Pick(w, 2);
        ProgrammeEditor* editor = Open(w, w.EditButton);
        QVERIFY(editor);
        Type(editor->NameEdit, name);
        Type(editor->WebAddressEdit, web);
        // Read right after the typing, without OK: the address follows the two fields as they
        // change.
        QCOMPARE(editor->FeedAddressEdit->text(), feed);
        QVERIFY(editor->FeedAddressEdit->isReadOnly());
        editor->reject();
    }

    // The key file is offered for an SFTP server only; a Test with neither
    // password nor key says where the key goes, an exposed key is named.
    void sftpKeyFile() {
        Host host;
        ProgrammesWindow w(host);
        w.show();
        Pick(w, 2);
        ProgrammeEditor* editor = Open(w, w.EditButton);
        QVERIFY(editor);
        QVERIFY(!editor->KeyFileRow->isVisible());
        Type(editor->ServerEdit, "sftp://127.0.0.1:1");
        QVERIFY(editor->KeyFileRow->isVisible());
        QVERIFY(editor->KeyFileButton->isVisible());
        // The host gave programme 2 a password, so it has to be emptied to leave the test with no
        // way to log in.
        Type(editor->PassWordEdit, "");
        QTest::mouseClick(editor->TestButton, Qt::LeftButton);
        QVERIFY(editor->TestLog->isVisible());
        QVERIFY(editor->TestLog->toPlainText().startsWith("No password is set and no key file"));
        QVERIFY(editor->TestLog->toPlainText().contains("Key file"));
        // The answer came without a connection being tried: the missing login is noticed before
        // the account test starts.
        QVERIFY(!editor->connectionTest().isRunning());

        QTemporaryDir dir;
        const QString key = dir.filePath("id_ed25519");
        QFile file(key);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a key, its permissions are what counts\n");
        file.close();
        // Readable by the group as well, which is what brings up the warning about the key.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        // Chosen with the file chooser, as a user finds the key.
        QTest::mouseClick(editor->KeyFileButton, Qt::LeftButton);
        // Found right after the click, so the chooser too is opened without blocking. Its widgets
        // can be reached only in Qt's own dialog; a native one has no such children.
        auto* chooser = editor->findChild<QFileDialog*>(QStringLiteral("KeyFileChooser"));
        QVERIFY(chooser);
        chooser->setDirectory(dir.path());
        chooser->selectFile(key);
        auto* open = chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(editor->KeyFileEdit->text(), key);
        QVERIFY(editor->KeyFileWarning->isVisible());
        QVERIFY(!editor->KeyFileWarning->text().isEmpty());
        // Now readable by its owner alone. Nothing watches the file, so the field is typed again
        // below to have the permissions read anew.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        // The blank at the end is typed on purpose: the warning still has to find the file, and
        // the stored name, compared after OK, has no blank.
        Type(editor->KeyFileEdit, key + " ");
        QVERIFY(!editor->KeyFileWarning->isVisible());
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        QCOMPARE(host.list.Programmes[1].Session.KeyFile, key);
        QCOMPARE(host.list.Programmes[1].Session.Server, QStringLiteral("sftp://127.0.0.1:1"));
        // Untouched, the password stays the programme's.
        QCOMPARE(host.list.Programmes[1].Session.Password, QString());
    }

    // Test runs the Setup dialog's account test on what the editor holds.
    void testTheAccount_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("said");
        // Read here as well, since the expected sentence names the port the server was given for
        // this run.
        const quint16 port = quint16(qEnvironmentVariableIntValue("FTP_PORT"));
        QTest::newRow("all works")
            << qEnvironmentVariable("FTP_PASSWORD")
            << QStringLiteral("The test succeeded: uploads to 127.0.0.1:%1 work.").arg(port);
        QTest::newRow("wrong password")
            << "not it"
            << "The test failed at the login: The FTP server refused the login";
    }
    void testTheAccount() {
        QFETCH(QString, password);
        QFETCH(QString, said);
        const quint16 port = quint16(qEnvironmentVariableIntValue("FTP_PORT"));
        // An unset or unreadable variable gives 0, so a run without the server stops here with a
        // hint instead of failing later at the connection.
        QVERIFY2(port != 0, "run this test through tests/helpers/with-ftp");
        // The upload directory has to exist before the account test writes to it. mkpath also
        // succeeds when it is there already, so the second data row passes.
        QVERIFY(QDir(qEnvironmentVariable("FTP_ROOT")).mkpath("up"));
        Host host;
        ProgrammesWindow w(host);
        w.show();
        Pick(w, 2);
        ProgrammeEditor* editor = Open(w, w.EditButton);
        QVERIFY(editor);
        Type(editor->ServerEdit, QStringLiteral("127.0.0.1:%1").arg(port));
        Type(editor->UserNameEdit, qEnvironmentVariable("FTP_USER"));
        Type(editor->PassWordEdit, password);
        Type(editor->UploadPathEdit, "up");
        QTest::mouseClick(editor->TestButton, Qt::LeftButton);
        // The test runs in the background. The button is disabled from the click until the result
        // is in, which makes it the sign to wait for.
        QVERIFY(!editor->TestButton->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(editor->TestButton->isEnabled(), 30000);
        QVERIFY2(editor->TestLog->toPlainText().contains(said),
                 qPrintable(editor->TestLog->toPlainText()));
        QCOMPARE(host.applied, 0); // a test saves nothing
        editor->reject();
    }

    // A certificate the test refused is trusted from the editor, tested
    // again and kept with the programme at OK; one the last upload refused
    // is offered when the editor opens.
    void trustARefusedCertificate() {
        TestCertificates certs;
        QVERIFY(certs.ok());
        // A server of the test's own, which offers TLS with the certificate named "self"; the
        // account test does not accept that one until the user says so.
        FtpTestServer server({"--tls", certs.pem("self")});
        QVERIFY(server.port() != 0);
        QDir(server.root()).mkdir("up");
        Host host;
        ProgrammeRowSettings& second = host.list.Programmes[1];
        second.Session.Server = QStringLiteral("127.0.0.1:%1").arg(server.port());
        second.Session.UserName = FtpTestServer::user;
        second.Session.Password = FtpTestServer::password;
        second.Session.UploadPath = "up";
        ProgrammesWindow w(host);
        w.show();
        Pick(w, 2);
        ProgrammeEditor* editor = Open(w, w.EditButton);
        QVERIFY(editor);
        // Nothing has been refused yet, so there is no certificate to accept.
        QVERIFY(!editor->TrustButton->isVisible());
        QTest::mouseClick(editor->TestButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(editor->TestButton->isEnabled(), 30000);
        const QString fingerprint = certs.fingerprint("self");
        // The log names the fingerprint, so the user can compare it before accepting the
        // certificate.
        QVERIFY2(editor->TestLog->toPlainText().contains(fingerprint),
                 qPrintable(editor->TestLog->toPlainText()));
        QVERIFY(editor->TrustButton->isVisible());
        // This click starts a second account test by itself; the wait below is for that one.
        QTest::mouseClick(editor->TrustButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(editor->TestButton->isEnabled(), 30000);
        QVERIFY2(editor->TestLog->toPlainText().contains("The test succeeded"),
                 qPrintable(editor->TestLog->toPlainText()));
        // Accepting the certificate changes only what the editor holds; it reaches the host with
        // OK, and Cancel would drop it.
        QCOMPARE(host.applied, 0);
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        QCOMPARE(host.list.Programmes[1].Session.Transport.trustedCertificate, fingerprint);
        // The successful test also leaves a note that the server was reached over TLS, and it is
        // saved together with the fingerprint.
        QVERIFY(host.list.Programmes[1].Session.Transport.tlsSeen);

        // Written straight into the host's list, in place of an upload that met a different
        // certificate. The window has its own copy, so refresh() has to follow before the editor
        // is opened.
        host.list.Programmes[1].Session.Transport.refusedCertificate = certs.fingerprint("other");
        w.refresh();
        editor = Open(w, w.EditButton);
        QVERIFY(editor);
        // Offered at once, before any Test in this editor.
        QVERIFY(editor->TrustButton->isVisible());
        QVERIFY(editor->TestLog->toPlainText().contains(certs.fingerprint("other")));
        editor->reject();
    }

    // A save the host refuses keeps the editor open with what was typed;
    // the next OK adds the programme once.
    void failedSaveKeepsTheTyping() {
        Host host;
        // Written without a full stop; the message box adds it, as the comparison below shows.
        host.refuse = QStringLiteral("The settings file cannot be written");
        ProgrammesWindow w(host);
        w.show();
        ProgrammeEditor* editor = Open(w, w.AddButton);
        QVERIFY(editor);
        Type(editor->NameEdit, "Late");
        Type(editor->StartTimeEdit, "2300");
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        QCOMPARE(host.boxes_.errors, QStringList{"The settings file cannot be written."});
        QCOMPARE(w.editor(), editor);
        QCOMPARE(editor->NameEdit->text(), QStringLiteral("Late"));
        // From here on saves are accepted, so the second OK sends the same typing again.
        host.refuse.reset();
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        QVERIFY(!w.editor());
        // A single 3: the refused attempt left no row behind in the window's copy that a second OK
        // would have saved as well.
        QCOMPARE(Numbers(host.list), (QStringList{"1", "2", "3"}));
    }
};

// Supplies main() with the application object that widgets need. The .moc file is included after
// it because the test class, which has Q_OBJECT, is defined in a source file and not in a header.
QTEST_MAIN(TestProgrammes)
#include "tst_programmes.moc"
