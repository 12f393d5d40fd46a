// The rows of the window: the second row of the post as a programme of its
// own, the check of the post at Monitor Start, and the report rows as a
// history of recordings with a Play of their own.
#include "MainFormFixture.h"
#include "ProgramSettings.h"
#include "RecordingStore.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QCheckBox>
#include <QMenu>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace {

// A file that can't be opened gives an empty array, the same as an empty file, so callers check
// the content itself: a settings file that was never written shows up as a failed comparison.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY returns from this helper only. A failed open marks the test as failed, but the caller
// carries on with its next line. WriteOnly on its own truncates, so the old content is replaced.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// What a first run with nothing changed leaves behind.
const QByteArray kFourteenLines =
    "[general]\r\nRecMode=1\r\nActionMode=1\r\n\r\n[program1]\r\nname=KBS1\r\n"
    "server=server\r\nusername=vantor\r\nuploadpath=/home/vantor/_work/\r\n"
    "startTime=0000\r\nlengthHour=0\r\nlengthMin=00\r\nstartDate=20070101\r\n\r\n";

// Whether the settings file keeps a second programme in this build: the
// window hands it over, and the settings layer reads and writes it.
// Replaces what a field holds as the user does: by typing.
void Type(QLineEdit* field, const QString& text) {
    // Selecting and deleting comes first so that an empty text also works: keyClicks with "" types
    // nothing, and the field is left empty. Key events make a QLineEdit emit textEdited, which
    // setText would not.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    // A length limit or a validator would swallow characters without a word. This line catches
    // that, for example when the ten characters of "2026-12-17" must all stand in a date field.
    QCOMPARE(field->text(), text);
}

// The names are those of the "field" column in monitorStartChecksThePost_data and must match
// letter for letter. Whatever matches none of the four gives the name field, and any row other
// than 1 means the second.
QLineEdit* PostField(TForm1& w, int row, const QString& field) {
    const bool first = row == 1;
    if (field == u"From")
        return first ? w.P1StartTimeEdit : w.P2StartTimeEdit;
    if (field == u"Len h")
        return first ? w.P1LenHourEdit : w.P2LenHourEdit;
    if (field == u"Len m")
        return first ? w.P1LenMinEdit : w.P2LenMinEdit;
    if (field == u"Start Date")
        return first ? w.P1StartDateEdit : w.P2StartDateEdit;
    return first ? w.P1NameEdit : w.P2NameEdit;
}

// A recording as an earlier run left it, written where the window finds it.
struct Past {
    // The programme's own start, without the lead of ten seconds. WritePast parses it in exactly
    // this format and builds the MP3's name from it.
    const char* start; // "yyyy-MM-dd HH:mm"
    int programme;
    const char* name;
    RecordingRecord::Stage stage;
    // The two texts go into the record unchanged and come back as the second and third part of
    // what Upper and Lower return.
    const char* record;
    const char* upload;
};

// Oldest first, one a day, with both programmes and one missed recording among them. The expected
// rows and scroll ranges below are counted from this table: five entries in two rows give a bar
// from 0 to 3, so a sixth entry would shift them.
const Past kPast[] = {
    {"2007-12-18 06:00", 1, "News", RecordingRecord::Stage::Uploaded, "done", "done"},
    {"2007-12-19 06:00", 1, "News", RecordingRecord::Stage::Uploaded, "silent", "done"},
    {"2007-12-20 06:00", 1, "News", RecordingRecord::Stage::Missed, "missed", "none"},
    {"2007-12-21 18:00", 2, "Evening", RecordingRecord::Stage::Uploaded, "gaps", "done"},
    {"2007-12-22 06:00", 1, "News", RecordingRecord::Stage::Uploaded, "done", "done"},
};

// Writes one record for each entry of kPast, and beside the store an MP3 for each that was not
// missed. No window may be running on the folder meanwhile: the callers drop theirs first and
// start a new one afterwards, which reads what is here.
void WritePast(const QString& programDir) {
    RecordingStore store(programDir + u'/' + RecordingStore::kFolderName + u'/');
    for (const Past& past : kPast) {
        const QDateTime start =
            QDateTime::fromString(QString::fromLatin1(past.start), u"yyyy-MM-dd HH:mm");
        RecordingRecord r;
        // The id is made from the start and the programme. It also names the record's file, id +
        // ".json", which fewRecordingsLeaveTheBarStill relies on to delete single records.
        r.id = store.newId(start, past.programme);
        r.programme = past.programme;
        r.name = QString::fromLatin1(past.name);
        // An hour's programme with ten seconds on either side: a start of 06:00 is planned from
        // 05:59:50 to 07:00:10. The live tests keep the same lead when they tick to 09:29:50 for a
        // post of 0930.
        r.plannedStart = start.addSecs(-10);
        r.plannedEnd = start.addSecs(3610);
        r.stage = past.stage;
        r.recordText = QString::fromLatin1(past.record);
        r.uploadText = QString::fromLatin1(past.upload);
        // A missed recording never began, so it has no actual times, no file names and no file.
        // Its row then reads "20071220|missed|none||-", with the name empty and nothing to play.
        if (past.stage != RecordingRecord::Stage::Missed) {
            r.startedAt = r.plannedStart;
            r.endedAt = r.plannedEnd;
            // 2007-12-22 06:00 with the name News gives "071222-0600-News.mp3". Chopping the four
            // characters of ".mp3" then gives the WAV's name the same stem.
            r.mp3Name = start.toString(u"yyMMdd-HHmm-") + r.name + QStringLiteral(".mp3");
            r.wavName = r.mp3Name.chopped(4) + QStringLiteral(".wav");
            // The file has to exist, since a row offers Play only while its MP3 is there. Three
            // bytes will do because the tests play through the fixture's sound, never listening to
            // the content. The WAV is named in the record but not written.
            WriteAll(programDir + u'/' + r.mp3Name, "ID3");
        }
        store.save(r);
    }
}

// A window in a folder that already holds the recordings of kPast.
void StartWithPast(Fixture& f, const char* now = "2007-12-23 08:00:00.000") {
    // The fixture's constructor has already opened a window on the empty folder. It must be gone
    // before the records are written, so that the window started below finds them at its start.
    f.form.reset();
    WritePast(f.dir.path());
    f.start(At(now));
}

} // namespace

// Each test builds its own Fixture, with its own folder, clock, boxes and sound, so the tests
// share no state and may run in any order. Time moves by f.tickAt and audio by f.sound->feedMs.
// Upper(w) and Lower(w) give a report row as one string: date|record|upload|MP3 name|play, with
// "-" at the end when its Play is not offered.
class TestMainFormRows : public QObject {
    Q_OBJECT

private slots:
    // --- the second row of the post ---

    // "Test input" in a row's menu listens to that row's input: its window
    // names it, its meter moves, and after ten seconds of audio it says
    // whether the input is live; closing it ends the test.
    void testInputListensToTheRowsInput() {
        Fixture f;
        // The input has to be known before the menu opens, because the menu's entries are made
        // from this list. Only the tuner is given amplitude 0, so the verdict "silent" can come
        // from no other input.
        f.sound->setInputs(QList<SoundInput>{{QStringLiteral("tuner"), QStringLiteral("Tuner")}});
        f.sound->setToneAmplitude(0, QStringLiteral("tuner"));
        auto* inputs = f.form->findChild<QMenu*>(QStringLiteral("P2InputMenu"));
        // Stands for the user opening the menu. The entries may come in later, from the event
        // loop, hence the wait below.
        emit inputs->aboutToShow();
        QAction* tuner = nullptr;
        // The assignment sits inside the condition so that each round of the wait looks again. The
        // extra parentheses hold the comma of the template and call together for the macro and
        // mark the assignment as meant.
        QTRY_VERIFY((tuner = f.form->findChild<QAction*>(QStringLiteral("P2Input:tuner"))));
        tuner->trigger();
        auto* action = f.form->findChild<QAction*>(QStringLiteral("P2TestInput"));
        QVERIFY(action);
        action->trigger();
        auto* window = f.form->findChild<QDialog*>(QStringLiteral("InputTestWindow"));
        QVERIFY(window && window->isVisible());
        auto* words = window->findChild<QLabel*>(QStringLiteral("InputTestWords"));
        QVERIFY2(words->text().startsWith(QStringLiteral("Listening to Tuner for 10 seconds")),
                 qPrintable(words->text()));
        // The test counts seconds of audio, not of the wall clock, so ten seconds are fed in one
        // go. The wait is raised to 10000 ms from Qt Test's default of 5000 because handling that
        // much audio takes real time.
        f.sound->feedMs(10000);
        QTRY_VERIFY_WITH_TIMEOUT(words->text().contains(QStringLiteral("The input is silent")),
                                 10000);
        // The window's words alone would not prove which input was opened. The sound layer's last
        // request does: it names the tuner and not "", the name under which the first row's
        // default input is asked for.
        QCOMPARE(f.sound->sourcesAskedFor().last(), QStringLiteral("tuner"));
        window->close();
        // The window is not deleted inside close() but later, from the event loop, so its
        // disappearance is waited for.
        QTRY_VERIFY(!f.form->findChild<QDialog*>(QStringLiteral("InputTestWindow")));
        QVERIFY(!QDir(f.dir.path()).entryList({"*.wav"}).size()); // nothing recorded
    }

    void secondRowLocksWithMonitoring() {
        Fixture f;
        TForm1& w = *f.form;
        const QList<QWidget*> editable{w.P2ActiveCheckBox, w.P2StartTimeEdit, w.P2LenHourEdit,
                                       w.P2LenMinEdit,     w.P2StartDateEdit, w.P2NameEdit,
                                       w.P2SelectButton};
        // Set by code only, as in the first row.
        const QList<QWidget*> locked{w.P2TimerIdEdit, w.P2ServerEdit, w.P1ActiveCheckBox};
        // The checks return from the lambda only: after a failure the test still runs on to its
        // next step, though it stays marked as failed. The number printed is the control's index
        // in the list above.
        auto expect = [&](bool idle) {
            for (qsizetype i = 0; i < editable.size(); ++i)
                QVERIFY2(editable[i]->isEnabled() == idle, qPrintable(QString::number(i)));
            // These are tested in every phase, idle or not: stopping the monitoring must give back
            // the editable controls without opening these as well.
            for (QWidget* control : locked)
                QVERIFY(!control->isEnabled());
        };
        expect(true);
        // Monitoring starts with the window as built: the first row's post is complete, and the
        // second row, which has no date yet, is not ticked and so is not checked.
        QTest::mouseClick(w.MonitorStartButton, Qt::LeftButton);
        QCOMPARE(w.engine().state(), Waiting);
        expect(false);
        QTest::mouseClick(w.MonitorStopButton, Qt::LeftButton);
        expect(true);
    }

    void secondRowFeedsTheEngine() {
        Fixture f;
        TForm1& w = *f.form;
        QVERIFY(!w.engine().programmeActive(2));
        w.P2ActiveCheckBox->click();
        QVERIFY(w.engine().programmeActive(2));
        // Nothing is pressed after the typing. What the fields hold must reach the engine by the
        // typing alone, without a Monitor Start in between.
        Type(w.P2StartTimeEdit, "1800");
        Type(w.P2LenHourEdit, "1");
        Type(w.P2LenMinEdit, "30");
        Type(w.P2StartDateEdit, "20071201");
        Type(w.P2NameEdit, "Evening");
        const PostTexts& second = w.engine().post(2);
        QCOMPARE(second.startTime, QStringLiteral("1800"));
        QCOMPARE(second.lengthHour, QStringLiteral("1"));
        QCOMPARE(second.lengthMin, QStringLiteral("30"));
        QCOMPARE(second.startDate, QStringLiteral("20071201"));
        // The name goes to the row's account while the times go to its post, so the two are asked
        // for separately.
        QCOMPARE(w.engine().account(2).Name, QStringLiteral("Evening"));
        // The first programme keeps its own.
        QCOMPARE(w.engine().post(1).startTime, QStringLiteral("0000"));
        QCOMPARE(w.engine().account(1).Name, QStringLiteral("KBS1"));
        w.P2ActiveCheckBox->click();
        QVERIFY(!w.engine().programmeActive(2));
    }

    // Each row's Setup edits that row's account, and what the dialog saves
    // comes back to that row only.
    void setupEditsItsRowsProfile_data() {
        QTest::addColumn<int>("row");
        QTest::newRow("first row") << 1;
        QTest::newRow("second row") << 2;
    }
    void setupEditsItsRowsProfile() {
        QFETCH(int, row);
        Fixture f;
        TForm1& w = *f.form;
        // References into the engine, so that the checks after Save see the new values without
        // asking again.
        const TFtpSession& edited = w.engine().account(row);
        const TFtpSession& other = w.engine().account(row == 1 ? 2 : 1);
        // This one has to be a copy. `other` is a reference, and comparing it with another
        // reference to the same account would pass whatever Save had done.
        const TFtpSession otherBefore = other;
        QLineEdit* name = row == 1 ? w.P1NameEdit : w.P2NameEdit;
        QLineEdit* server = row == 1 ? w.P1ServerEdit : w.P2ServerEdit;
        QLineEdit* otherName = row == 1 ? w.P2NameEdit : w.P1NameEdit;
        QLineEdit* otherServer = row == 1 ? w.P2ServerEdit : w.P1ServerEdit;
        const QString otherNameBefore = otherName->text();
        const QString otherServerBefore = otherServer->text();

        QTest::mouseClick(row == 1 ? w.P1SelectButton : w.P2SelectButton, Qt::LeftButton);
        QVERIFY(w.Form2->isVisible());
        // The one dialog serves both rows, so it must be filled from the row whose Setup was
        // pressed before anything is typed into it.
        QCOMPARE(w.Form2->ServerEdit->text(), edited.Server);
        w.Form2->ItemNameEdit->setText("Late Show");
        w.Form2->ServerEdit->setText("ftp.late.example");
        w.Form2->UserNameEdit->setText("late");
        w.Form2->UploadPathEdit->setText("/late/");
        QTest::mouseClick(w.Form2->SaveButton, Qt::LeftButton);

        QCOMPARE(name->text(), QStringLiteral("Late Show"));
        QCOMPARE(server->text(), QStringLiteral("ftp.late.example"));
        QCOMPARE(edited.Name, QStringLiteral("Late Show"));
        QCOMPARE(edited.Server, QStringLiteral("ftp.late.example"));
        QCOMPARE(edited.UserName, QStringLiteral("late"));
        QCOMPARE(edited.UploadPath, QStringLiteral("/late/"));
        // Save has to reach three places: the row's fields, the engine's account and the settings.
        // A row that only looked right would lose its account at the next start.
        QCOMPARE(w.settings().programme(row)->Session.UserName, QStringLiteral("late"));
        QCOMPARE(otherName->text(), otherNameBefore);
        QCOMPARE(otherServer->text(), otherServerBefore);
        QCOMPARE(other.Name, otherBefore.Name);
        QCOMPARE(other.Server, otherBefore.Server);
        QCOMPARE(other.UserName, otherBefore.UserName);
        // The reports hold both rows' recordings: their caption stays.
        QCOMPARE(w.DetailGroupBox->title(), QStringLiteral("Reports : p1"));
        QVERIFY(f.boxes->errors.isEmpty());
    }

    // --- the check at Monitor Start ---

    void monitorStartChecksThePost_data() {
        QTest::addColumn<bool>("tickSecond");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("box"); // empty: monitoring starts
        // The order of the parameters is that of the columns above, which is also the order in
        // which the values must be streamed into the row.
        auto row = [](const char* name, bool tick, int row, const char* field, const QString& text,
                      const QString& box) {
            QTest::newRow(name) << tick << row << QString::fromLatin1(field) << text << box;
        };
        const QString hhmm = QStringLiteral("; it takes four digits HHMM, such as 0600.");
        const QString yyyymmdd =
            QStringLiteral("; it takes eight digits YYYYMMDD, such as 20071223.");
        row("row 1 fine", false, 1, "From", "0600", "");
        row("row 1 From with a colon", false, 1, "From", "06:00",
            "Row 1: From holds \"06:00\"" + hhmm);
        // Two checks follow one another: first the shape, then the value. "2400" has its four
        // digits and passes the first, so its box speaks of the time of day and not of the digits.
        // "20070230" below goes the same way for dates.
        row("row 1 From 2400", false, 1, "From", "2400",
            "Row 1: From holds \"2400\", which is no time of day; it takes HHMM from 0000 "
            "to 2359.");
        // The box says "Len hours" where the data's field name is "Len h". The field name is only
        // PostField's key and the box's text is compared letter for letter, so the two can't be
        // exchanged.
        row("row 1 Len h 24", false, 1, "Len h", "24",
            "Row 1: Len hours holds \"24\"; it takes whole hours from 0 to 23.");
        row("row 1 Len m not a number", false, 1, "Len m", "ten",
            "Row 1: Len minutes holds \"ten\"; it takes whole minutes from 0 to 59.");
        row("row 1 Start Date with hyphens", false, 1, "Start Date", "2026-12-17",
            "Row 1: Start Date holds \"2026-12-17\"" + yyyymmdd);
        row("row 1 Start Date 30 February", false, 1, "Start Date", "20070230",
            "Row 1: Start Date holds \"20070230\", which is no day of the calendar; it takes "
            "YYYYMMDD, such as 20071223.");
        row("ticked row 2 fine", true, 2, "From", "1800", "");
        row("ticked row 2 From with a colon", true, 2, "From", "18:00",
            "Row 2: From holds \"18:00\"" + hhmm);
        row("ticked row 2 Len m 60", true, 2, "Len m", "60",
            "Row 2: Len minutes holds \"60\"; it takes whole minutes from 0 to 59.");
        // The row as built has no date: ticking it alone is not enough.
        row("ticked row 2 Start Date empty", true, 2, "Start Date", "",
            "Row 2: Start Date is empty" + yyyymmdd);
        row("unticked row 2 is not looked at", false, 2, "From", "garbage", "");
    }
    void monitorStartChecksThePost() {
        QFETCH(bool, tickSecond);
        QFETCH(int, row);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, box);
        Fixture f;
        TForm1& w = *f.form;
        // A ticked second row needs a date before any other fault can be the only one: without it
        // each box would carry a second line about the empty date. The data row for that very case
        // clears the date again in the next Type.
        if (tickSecond) {
            w.P2ActiveCheckBox->click();
            Type(w.P2StartDateEdit, "20071201");
        }
        Type(PostField(w, row, field), text);
        QTest::mouseClick(w.MonitorStartButton, Qt::LeftButton);
        if (box.isEmpty()) {
            QVERIFY2(f.boxes->errors.isEmpty(), qPrintable(f.boxes->errors.join(u'\n')));
            QCOMPARE(w.engine().state(), Waiting);
            return;
        }
        // Comparing the whole list proves three things at once: one box, with exactly this text,
        // and no line about a field that was in order.
        QCOMPARE(f.boxes->errors, QStringList{box});
        QVERIFY(f.boxes->messages.isEmpty());
        // A refused start must leave the window as it was: idle, the button and the post still
        // usable for the correction, and no settings file written.
        QCOMPARE(w.engine().state(), Idle);
        QVERIFY(w.MonitorStartButton->isEnabled());
        QVERIFY(w.MonitorListGroupBox->isEnabled());
        QVERIFY(!QFile::exists(f.settingsPath())); // nothing saved either
        // Put right, it starts.
        Type(w.P1StartTimeEdit, "0600");
        // The fields of both rows are typed again whatever the fault was, so the same lines serve
        // every data row. The second row's fields take text even when its box is not ticked.
        Type(w.P1LenHourEdit, "1");
        Type(w.P1LenMinEdit, "00");
        Type(w.P1StartDateEdit, "20070101");
        Type(w.P2StartTimeEdit, "1800");
        Type(w.P2LenHourEdit, "0");
        Type(w.P2LenMinEdit, "30");
        Type(w.P2StartDateEdit, "20071201");
        // The box from the refused start is still in the list and would make the next check fail.
        f.boxes->errors.clear();
        QTest::mouseClick(w.MonitorStartButton, Qt::LeftButton);
        QVERIFY2(f.boxes->errors.isEmpty(), qPrintable(f.boxes->errors.join(u'\n')));
        QCOMPARE(w.engine().state(), Waiting);
    }

    void bothRowsWrongMakeOneBox() {
        Fixture f;
        TForm1& w = *f.form;
        Type(w.P1StartTimeEdit, "6");
        w.P2ActiveCheckBox->click(); // its date is still empty
        QTest::mouseClick(w.MonitorStartButton, Qt::LeftButton);
        // The list holds a single string: the literals join into one, with a line break between
        // the rows. "6" fails on its shape, one digit instead of four, before its value is looked
        // at.
        QCOMPARE(f.boxes->errors,
                 QStringList{"Row 1: From holds \"6\"; it takes four digits HHMM, such as 0600.\n"
                             "Row 2: Start Date is empty; it takes eight digits YYYYMMDD, such "
                             "as 20071223."});
        QCOMPARE(w.engine().state(), Idle);
    }

    // --- the second row in the settings file ---

    void secondRowIsSavedOnlyWhenTouched_data() {
        QTest::addColumn<QString>("touch");
        QTest::addColumn<bool>("saved");
        QTest::newRow("untouched") << "" << false;
        // Monitoring does not count as touching the row, and neither does a dialog closed without
        // Save, even after text was typed into it. Only a change to the row itself brings
        // [program2] into the file.
        QTest::newRow("monitoring started and stopped") << "monitor" << false;
        QTest::newRow("its Setup closed by the frame") << "setup frame" << false;
        QTest::newRow("its box ticked") << "tick" << true;
        QTest::newRow("its name typed") << "type" << true;
        QTest::newRow("its Setup saved") << "setup save" << true;
    }
    void secondRowIsSavedOnlyWhenTouched() {
        QFETCH(QString, touch);
        QFETCH(bool, saved);
        Fixture f;
        TForm1& w = *f.form;
        if (touch == u"monitor") {
            QTest::mouseClick(w.MonitorStartButton, Qt::LeftButton);
            QTest::mouseClick(w.MonitorStopButton, Qt::LeftButton);
        } else if (touch.startsWith(u"setup")) {
            QTest::mouseClick(w.P2SelectButton, Qt::LeftButton);
            // Typed in both Setup cases, so that Save is the only difference between them. When
            // the dialog is closed by its frame, this server must be forgotten.
            w.Form2->ServerEdit->setText("ftp2.example");
            if (touch == u"setup save")
                QTest::mouseClick(w.Form2->SaveButton, Qt::LeftButton);
            w.Form2->close();
        } else if (touch == u"tick") {
            w.P2ActiveCheckBox->click();
        } else if (touch == u"type") {
            Type(w.P2NameEdit, "Evening");
        }
        // Ends the window, which writes the file, and starts a new one that reads it. The checks
        // below therefore see both the file and what the next run makes of it.
        f.restart();
        const QByteArray file = ReadAll(f.settingsPath());
        if (!saved) {
            // The whole file is compared byte for byte, line ends included, so a [program2]
            // section or a single added key fails the test.
            QCOMPARE(file, kFourteenLines);
            QVERIFY(!f.form->P2ActiveCheckBox->isChecked());
            return;
        }
        QVERIFY2(file.contains("[program2]"), file.constData());
        TForm1& next = *f.form;
        // Touched is not the same as active: a typed name or a saved account is kept, but the
        // programme stays off until its box is ticked.
        QCOMPARE(next.P2ActiveCheckBox->isChecked(), touch == u"tick");
        QCOMPARE(next.engine().programmeActive(2), touch == u"tick");
        if (touch == u"type")
            QCOMPARE(next.P2NameEdit->text(), QStringLiteral("Evening"));
        if (touch == u"setup save") {
            QCOMPARE(next.P2ServerEdit->text(), QStringLiteral("ftp2.example"));
            QCOMPARE(next.engine().account(2).Server, QStringLiteral("ftp2.example"));
        }
    }

    void storedSecondRowFillsTheRow() {
        Fixture f;
        // The window writes its settings as it goes. Writing the file first and closing afterwards
        // would replace this text with the window's own.
        f.form.reset();
        // Plain "\n" line ends and no [general] section, unlike the file the program writes
        // itself: a file edited by hand has to be read too.
        WriteAll(f.settingsPath(), "[program1]\nname=News\nstartTime=0600\nlengthHour=1\n"
                                   "lengthMin=00\nstartDate=20070101\n"
                                   "[program2]\nactive=1\nname=Evening\nserver=ftp2.example\n"
                                   "startTime=1800\nlengthHour=0\nlengthMin=30\n"
                                   "startDate=20071201\n");
        f.start(At("2007-12-23 08:00:00.000"));
        TForm1& w = *f.form;
        QVERIFY(w.P2ActiveCheckBox->isChecked());
        QCOMPARE(w.P2NameEdit->text(), QStringLiteral("Evening"));
        QCOMPARE(w.P2ServerEdit->text(), QStringLiteral("ftp2.example"));
        QCOMPARE(w.P2StartTimeEdit->text(), QStringLiteral("1800"));
        QVERIFY(w.engine().programmeActive(2));
        QCOMPARE(w.engine().post(2).startDate, QStringLiteral("20071201"));
        QCOMPARE(w.engine().account(2).Name, QStringLiteral("Evening"));
        QCOMPARE(w.engine().account(2).Server, QStringLiteral("ftp2.example"));
        // The caption takes the first programme's name, even when the second row is active and has
        // a name of its own.
        QCOMPARE(w.DetailGroupBox->title(), QStringLiteral("Reports : News"));
        QTest::mouseClick(w.MonitorStartButton, Qt::LeftButton);
        QCOMPARE(w.engine().state(), Waiting);
    }

    // --- the report rows ---

    void historyAtEachScrollPosition_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("upper");
        QTest::addColumn<QString>("lower");
        // One string per recording of kPast, newest first. Position p shows number p in the upper
        // row and p + 1 in the lower, so position 2 shows the 20th above the 19th, and the bar
        // ends at 5 - 2 = 3.
        const QString d22 = "20071222|done|done|071222-0600-News.mp3|play";
        const QString d21 = "20071221|gaps|done|071221-1800-Evening.mp3|play";
        const QString d20 = "20071220|missed|none||-"; // nothing to play
        const QString d19 = "20071219|silent|done|071219-0600-News.mp3|play";
        const QString d18 = "20071218|done|done|071218-0600-News.mp3|play";
        QTest::newRow("newest first") << 0 << d22 << d21;
        QTest::newRow("one step back") << 1 << d21 << d20;
        QTest::newRow("two steps back") << 2 << d20 << d19;
        QTest::newRow("the oldest") << 3 << d19 << d18;
    }
    void historyAtEachScrollPosition() {
        QFETCH(int, position);
        QFETCH(QString, upper);
        QFETCH(QString, lower);
        Fixture f;
        StartWithPast(f);
        TForm1& w = *f.form;
        QVERIFY(w.ScrollBar1->isEnabled());
        QCOMPARE(w.ScrollBar1->minimum(), 0);
        QCOMPARE(w.ScrollBar1->maximum(), 3); // five recordings, two rows
        w.ScrollBar1->setValue(position);
        QCOMPARE(Upper(w), upper);
        QCOMPARE(Lower(w), lower);
    }

    void fewRecordingsLeaveTheBarStill_data() {
        QTest::addColumn<int>("recordings");
        QTest::addColumn<QString>("lower");
        // With fewer than two recordings the lower row is blank: four empty parts and no Play. Two
        // recordings just fill both rows, so the bar still has nowhere to go.
        QTest::newRow("none") << 0 << "||||-";
        QTest::newRow("one") << 1 << "||||-";
        QTest::newRow("two") << 2 << "20071218|done|done|071218-0600-News.mp3|play";
    }
    void fewRecordingsLeaveTheBarStill() {
        QFETCH(int, recordings);
        QFETCH(QString, lower);
        Fixture f;
        f.form.reset();
        WritePast(f.dir.path());
        // Keep the oldest `recordings`.
        RecordingStore store(f.dir.filePath(RecordingStore::kFolderName) + u'/');
        QList<RecordingRecord> all = store.loadAll().records;
        // The records come oldest first, so the ones from index `recordings` on are the newer
        // ones. For 2 this deletes those of the 20th, 21st and 22nd and leaves the 18th in the
        // lower row.
        for (qsizetype i = recordings; i < all.size(); ++i) {
            QVERIFY(QFile::remove(store.folder() + all[i].id + QStringLiteral(".json")));
            if (!all[i].mp3Name.isEmpty()) // else it would be adopted as a stray MP3
                QVERIFY(QFile::remove(f.dir.filePath(all[i].mp3Name)));
        }
        f.start(At("2007-12-23 08:00:00.000"));
        TForm1& w = *f.form;
        QVERIFY(!w.ScrollBar1->isEnabled());
        QCOMPARE(w.ScrollBar1->maximum(), 0);
        QCOMPARE(Lower(w), lower);
    }

    // Each row's Play plays that row's recording, wherever the bar stands.
    void playPlaysItsRowsRecording_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("mp3");
        QTest::newRow("upper row, newest") << 0 << 1 << "071222-0600-News.mp3";
        // The row of the report has nothing to do with the row of the post: here the lower row
        // plays programme 2 only because its recording is the second newest. At position 3 the
        // same button plays one of programme 1.
        QTest::newRow("lower row, the other programme's") << 0 << 2 << "071221-1800-Evening.mp3";
        QTest::newRow("lower row, the oldest") << 3 << 2 << "071218-0600-News.mp3";
    }
    void playPlaysItsRowsRecording() {
        QFETCH(int, position);
        QFETCH(int, row);
        QFETCH(QString, mp3);
        Fixture f;
        StartWithPast(f);
        TForm1& w = *f.form;
        w.ScrollBar1->setValue(position);
        QTest::mouseClick(row == 1 ? w.File1PlayButton : w.File2PlayButton, Qt::LeftButton);
        QCOMPARE(w.engine().state(), Playing);
        QCOMPARE(f.sound->openedFile(), f.dir.filePath(mp3));
        // One thing plays at a time.
        QVERIFY(!w.File1PlayButton->isEnabled());
        QVERIFY(!w.File2PlayButton->isEnabled());
        QVERIFY(w.PlayStopButton->isEnabled());
        // Stands for the sound reaching its end. The engine hears of it through the event loop, so
        // its return to Idle is waited for, while the state after the click was there at once.
        f.sound->finishPlayback();
        QTRY_COMPARE(w.engine().state(), Idle);
        QVERIFY(w.File1PlayButton->isEnabled());
        QVERIFY(!w.PlayStopButton->isEnabled());
    }

    // Play is offered only while the row's MP3 is there: one that goes while
    // the rows are on show takes its row's Play with it, whoever deleted it.
    void playGoesWithItsMp3_data() {
        QTest::addColumn<bool>("byKeepDays"); // else by hand
        QTest::newRow("deleted by hand") << false;
        // The first quiet tick lets the uploaded MP3s older than a day go.
        QTest::newRow("deleted by keepDays") << true;
    }
    void playGoesWithItsMp3() {
        QFETCH(bool, byKeepDays);
        Fixture f;
        f.form.reset();
        WritePast(f.dir.path());
        if (byKeepDays) {
            // The file exists already because the window dropped above wrote it. keepDays has to
            // be in it before the next start, which is when the settings are read.
            QByteArray ini = ReadAll(f.settingsPath());
            // Guards the number 11 below: "[general]" is nine characters and its line end two, so
            // the insertion lands at the start of the section's first line. With any other
            // beginning it would split a line.
            QVERIFY(ini.startsWith("[general]\r\n"));
            WriteAll(f.settingsPath(), ini.insert(11, "keepDays=1\r\n"));
        }
        f.start(At("2007-12-23 08:00:00.000"));
        TForm1& w = *f.form;
        const QString newest = f.dir.filePath("071222-0600-News.mp3");
        // Only the deletion by hand can check the row beforehand. With keepDays the first tick may
        // already have removed the file by now.
        if (!byKeepDays) {
            QCOMPARE(Upper(w), QStringLiteral("20071222|done|done|071222-0600-News.mp3|play"));
            QVERIFY(QFile::remove(newest));
        }
        // Only the last part changes: the recording stays in the history with its date, texts and
        // file name. The news comes from outside the window, so it is waited for.
        QTRY_COMPARE(Upper(w), QStringLiteral("20071222|done|done|071222-0600-News.mp3|-"));
        // For keepDays this shows that the file itself went. The recording's planned end, 07:00:10
        // on the 22nd, lies 24 h 59 min 50 s before the clock's start, just over the one day.
        QVERIFY(!QFile::exists(newest));
        // The other row's MP3 is there unless keepDays let it go too.
        QCOMPARE(Lower(w), QStringLiteral("20071221|gaps|done|071221-1800-Evening.mp3|") +
                               (byKeepDays ? QStringLiteral("-") : QStringLiteral("play")));
        QVERIFY(f.boxes->messages.isEmpty());
    }

    // Play pressed on a row whose MP3 went a moment ago, before the rows
    // heard of it: nothing plays, the user is told why, and Play goes.
    void playOnAnMp3GoneSinceSaysSo() {
        Fixture f;
        StartWithPast(f);
        TForm1& w = *f.form;
        QVERIFY(w.File1PlayButton->isEnabled());
        QVERIFY(QFile::remove(f.dir.filePath("071222-0600-News.mp3")));
        // click() runs its slots before it returns and no events are handled between the deletion
        // and here. The button is therefore still enabled, and the window has to look for the file
        // itself.
        w.File1PlayButton->click(); // at once: the folder's news is not in yet
        QCOMPARE(w.engine().state(), Idle);
        QVERIFY(f.sound->openedFile().isEmpty());
        QCOMPARE(f.boxes->messages,
                 QStringList{"There is nothing to play: the MP3 file \"071222-0600-News.mp3\" is "
                             "no longer in the program folder. It was deleted since, by hand or, "
                             "once uploaded, by keepDays= in the settings file."});
        // Checked without waiting: the failed attempt itself must take Play away, not the folder's
        // later news.
        QVERIFY(!w.File1PlayButton->isEnabled());
        QVERIFY(w.File2PlayButton->isEnabled()); // its MP3 is there
        QVERIFY(f.boxes->errors.isEmpty());
    }

    void playWaitsWhileMonitoring() {
        Fixture f;
        StartWithPast(f);
        TForm1& w = *f.form;
        QVERIFY(w.File1PlayButton->isEnabled());
        QTest::mouseClick(w.MonitorStartButton, Qt::LeftButton);
        QVERIFY(!w.File1PlayButton->isEnabled());
        QVERIFY(!w.File2PlayButton->isEnabled());
        // Scrolling fills the rows anew with recordings whose MP3s exist. That must not bring Play
        // back while monitoring runs.
        w.ScrollBar1->setValue(3); // scrolling changes nothing of that
        QVERIFY(!w.File1PlayButton->isEnabled());
        QTest::mouseClick(w.MonitorStopButton, Qt::LeftButton);
        QVERIFY(w.File1PlayButton->isEnabled());
        QVERIFY(w.File2PlayButton->isEnabled());
    }

    // A user of one programme sees the recording under way in the upper row,
    // as always; the earlier ones follow it.
    void theRecordingUnderWayLeadsTheHistory() {
        Fixture f;
        StartWithPast(f, "2007-12-23 09:00:00.000");
        TForm1& w = *f.form;
        // A length of 0 h 00 min keeps the recording to its margins: from 09:29:50 to 09:30:10.
        // The two ticks below lie one millisecond past each of these.
        f.setPost("20070101", "0930", "0", "00");
        QTest::mouseClick(w.MonitorStartButton, Qt::LeftButton);
        f.tickAt("2007-12-23 09:29:50.001");
        QCOMPARE(w.engine().state(), Recording);
        QCOMPARE(Upper(w), QStringLiteral("20071223|yet|yet|071223-0930-KBS1.mp3|-"));
        // This MP3 exists, yet the row ends in "-", because nothing can be played while monitoring
        // is on.
        QCOMPARE(Lower(w), QStringLiteral("20071222|done|done|071222-0600-News.mp3|-"));
        // The recording under way counts as the sixth, so the bar ends at 6 - 2 = 4 instead of 3.
        QCOMPARE(w.ScrollBar1->maximum(), 4);
        f.tickAt("2007-12-23 09:30:10.001");
        QCOMPARE(w.engine().state(), RecordDone);
        QCOMPARE(w.File1RecordEdit->text(), QStringLiteral("done"));
        // Looking back while it goes on: the rows stay where the bar is.
        w.ScrollBar1->setValue(4);
        QCOMPARE(Lower(w), QStringLiteral("20071218|done|done|071218-0600-News.mp3|-"));
    }

    // A new recording comes in at the top of the history. A user who looked
    // back some time ago sees it; one who is looking at an older row right
    // now (moved the bar a moment ago) keeps the same rows in view.
    void aNewRecordingComesIntoView_data() {
        QTest::addColumn<QString>("scrolledAt");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("upper");
        QTest::addColumn<QString>("lower");
        QTest::newRow("looked back an hour ago")
            << "2007-12-23 08:29:00.000" << 0 << "20071223|yet|yet|071223-0930-KBS1.mp3|-"
            << "20071222|done|done|071222-0600-News.mp3|-";
        // To keep the same rows in view the bar itself has to move. The new recording pushes the
        // others down by one, so the rows seen at 3 are found at 4.
        QTest::newRow("looking back now")
            << "2007-12-23 09:29:00.000" << 4 << "20071219|silent|done|071219-0600-News.mp3|-"
            << "20071218|done|done|071218-0600-News.mp3|-";
    }
    void aNewRecordingComesIntoView() {
        QFETCH(QString, scrolledAt);
        QFETCH(int, position);
        QFETCH(QString, upper);
        QFETCH(QString, lower);
        Fixture f;
        StartWithPast(f, "2007-12-23 08:00:00.000");
        TForm1& w = *f.form;
        f.setPost("20070101", "0930", "0", "00");
        QTest::mouseClick(w.MonitorStartButton, Qt::LeftButton);
        // The tick sets the clock before the bar is moved, so the move counts as made at that
        // time: 61 minutes before the recording begins in the first case, under one minute in the
        // second.
        f.tickAt(qPrintable(scrolledAt));
        // triggerAction moves the bar as a user's click on its arrow does and emits
        // actionTriggered; setValue would emit only valueChanged. Three single steps reach 3, the
        // end of the bar with five recordings.
        for (int step = 0; step < 3; ++step)
            w.ScrollBar1->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(w.ScrollBar1->value(), 3);
        // Both cases stand on the same rows before the recording begins, so any difference
        // afterwards comes from the time of the scrolling alone.
        QCOMPARE(Upper(w), QStringLiteral("20071219|silent|done|071219-0600-News.mp3|-"));
        f.tickAt("2007-12-23 09:29:50.001");
        QCOMPARE(w.engine().state(), Recording);
        QCOMPARE(w.ScrollBar1->maximum(), 4);
        QCOMPARE(w.ScrollBar1->value(), position);
        QCOMPARE(Upper(w), upper);
        QCOMPARE(Lower(w), lower);
    }
};

// Supplies main() with the application object that widgets need. The .moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header; without it the
// class's meta-object code would be missing at link time.
QTEST_MAIN(TestMainFormRows)
#include "tst_mainform_rows.moc"
