// The main window's side of the programmes: the Programmes window over the
// window's own settings, rows 1 and 2 of the post in step with its list, the
// settings file after Add and Remove, and the days menu of a post's row,
// which stays open while the days are ticked.
#include "MainFormFixture.h"
#include "ProgrammesTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A folder whose post has both rows set up.
const QByteArray kTwoRows =
    "[general]\r\nRecMode=1\r\nActionMode=1\r\n\r\n[program1]\r\nname=Morning\r\n"
    "server=ftp.example.org\r\nusername=ann\r\nuploadpath=/radio/\r\n"
    "startTime=0600\r\nlengthHour=1\r\nlengthMin=00\r\nstartDate=20071201\r\n\r\n"
    "[program2]\r\nname=Evening\r\nserver=ftp.example.org\r\nusername=ann\r\n"
    "uploadpath=/radio/\r\nstartTime=1900\r\nlengthHour=0\r\nlengthMin=30\r\n"
    "startDate=20071201\r\nactive=1\r\n\r\n";

QLineEdit* PostField(TForm1& w, int row, const char* field) {
    const bool first = row == 1;
    const QString f = QString::fromLatin1(field);
    if (f == u"From")
        return first ? w.P1StartTimeEdit : w.P2StartTimeEdit;
    if (f == u"Server")
        return first ? w.P1ServerEdit : w.P2ServerEdit;
    return first ? w.P1NameEdit : w.P2NameEdit;
}

// The window in a folder that has `file` as its settings, its list open.
ProgrammesWindow* OpenList(Fixture& f, const QByteArray& file) {
    f.form.reset();
    WriteAll(f.settingsPath(), file);
    f.start(At("2007-12-23 08:00:00.000"));
    f.form->show();
    f.form->ProgrammesItem->trigger();
    auto* list = f.form->findChild<ProgrammesWindow*>();
    if (list && !QTest::qWaitForWindowExposed(list))
        qWarning("The list was not shown");
    return list;
}

} // namespace

class TestProgrammesMainForm : public QObject {
    Q_OBJECT

private slots:
    // What the editor changes of programme 1 or 2 shows in its row of the
    // post and runs in the engine; what the post changes shows in the list.
    void rowsInStepWithThePost_data() {
        QTest::addColumn<int>("row");
        QTest::newRow("first row") << 1;
        QTest::newRow("second row") << 2;
    }
    void rowsInStepWithThePost() {
        QFETCH(int, row);
        Fixture f;
        ProgrammesWindow* list = OpenList(f, kTwoRows);
        QVERIFY(list && list->isVisible());
        TForm1& w = *f.form;
        QCOMPARE(list->List->topLevelItemCount(), 2);
        QCOMPARE(Line(*list, 2)->text(ProgrammesWindow::NameColumn), QStringLiteral("Evening"));
        Pick(*list, row);
        ProgrammeEditor* editor = Open(*list, list->EditButton);
        QVERIFY(editor);
        Type(editor->NameEdit, "Changed");
        Type(editor->StartTimeEdit, "0715");
        Type(editor->ServerEdit, "ftp.changed.example");
        for (const int day : {1, 2, 3, 4, 5})
            Tick(editor->DayBoxes[size_t(day - 1)]);
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        QVERIFY(!list->editor());
        QCOMPARE(f.boxes->errors, QStringList());
        QCOMPARE(PostField(w, row, "Name")->text(), QStringLiteral("Changed"));
        QCOMPARE(PostField(w, row, "From")->text(), QStringLiteral("0715"));
        QCOMPARE(PostField(w, row, "Server")->text(), QStringLiteral("ftp.changed.example"));
        QCOMPARE(w.findChild<QToolButton*>(QStringLiteral("P%1ChoicesButton").arg(row))->text(),
                 QString::fromUtf8("\u00b7\u00b7\u00b7\u00b7\u00b7SS"));
        QCOMPARE(w.engine().weekdays(row).text(), QStringLiteral("67"));
        QCOMPARE(w.engine().post(row).startTime, QStringLiteral("0715"));
        QCOMPARE(w.engine().account(row).Server, QStringLiteral("ftp.changed.example"));
        const QString file = QString::fromLatin1(ReadAll(f.settingsPath()));
        QVERIFY2(file.contains(QStringLiteral("[program%1]\r\nname=Changed\r\n").arg(row)),
                 qPrintable(file));
        // The post's own typing and ticking shows in the list at once.
        Type(PostField(w, row, "From"), "0930");
        QTRY_COMPARE(Line(*list, row)->text(ProgrammesWindow::TimeColumn), QStringLiteral("09:30"));
        w.findChild<QAction*>(QStringLiteral("P%1Day6").arg(row))->trigger();
        QTRY_COMPARE(Line(*list, row)->text(ProgrammesWindow::DaysColumn), QStringLiteral("Sun"));
        if (row == 2) {
            Tick(w.P2ActiveCheckBox);
            QTRY_COMPARE(Line(*list, 2)->checkState(ProgrammesWindow::NumberColumn), Qt::Unchecked);
        }
    }

    // A third programme goes into the settings file as [program3] and out
    // of it again; the post's two rows stay as they were.
    void addAndRemoveInTheFile() {
        Fixture f;
        ProgrammesWindow* list = OpenList(f, kTwoRows);
        QVERIFY(list);
        TForm1& w = *f.form;
        ProgrammeEditor* editor = Open(*list, list->AddButton);
        QVERIFY(editor);
        QCOMPARE(editor->windowTitle(), QStringLiteral("Programme 3"));
        Type(editor->NameEdit, "Jazz");
        Type(editor->StartTimeEdit, "2200");
        Type(editor->ServerEdit, "ftp.jazz.example");
        Type(editor->KeepOnServerEdit, "5");
        Type(editor->KeepDaysEdit, "30");
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        QVERIFY2(!list->editor(), qPrintable(editor->ProblemLabel->text()));
        QCOMPARE(f.boxes->errors, QStringList());
        QTreeWidgetItem* line = Line(*list, 3);
        QVERIFY(line);
        QCOMPARE(line->text(ProgrammesWindow::NameColumn), QStringLiteral("Jazz"));
        QCOMPARE(line->text(ProgrammesWindow::NextColumn),
                 DefaultDateTimeText(DateTimeFromLocal(At("2007-12-23 22:00:00.000"))));
        QString file = QString::fromLatin1(ReadAll(f.settingsPath()));
        QVERIFY2(file.contains("[program3]\r\nname=Jazz\r\nserver=ftp.jazz.example\r\n"),
                 qPrintable(file));
        QVERIFY2(file.contains("keepOnServer=5\r\n"), qPrintable(file));
        QVERIFY2(file.contains("keepDays=30\r\n"), qPrintable(file));
        QCOMPARE(w.P2NameEdit->text(), QStringLiteral("Evening"));
        QCOMPARE(w.P1NameEdit->text(), QStringLiteral("Morning"));
        // The next run lists it again.
        f.restart();
        f.form->ProgrammesItem->trigger();
        list = f.form->findChild<ProgrammesWindow*>();
        QVERIFY(list);
        QCOMPARE(Line(*list, 3)->text(ProgrammesWindow::NameColumn), QStringLiteral("Jazz"));

        Pick(*list, 3);
        QTest::mouseClick(list->RemoveButton, Qt::LeftButton);
        auto* question = list->findChild<QMessageBox*>(QStringLiteral("RemoveQuestion"));
        QVERIFY(question);
        QTest::mouseClick(question->button(QMessageBox::Yes), Qt::LeftButton);
        QTRY_VERIFY(!Line(*list, 3));
        file = QString::fromLatin1(ReadAll(f.settingsPath()));
        QVERIFY2(!file.contains("[program3]"), qPrintable(file));
        QVERIFY2(file.contains("[program2]\r\nname=Evening\r\n"), qPrintable(file));
        QCOMPARE(f.form->P2NameEdit->text(), QStringLiteral("Evening"));
    }

    // Programme 3, added in the list, is recorded on its own: programme 1
    // keeps its post, and programme 3's line shows its recording.
    void programmeThreeRecordsItsOwn() {
        Fixture f;
        ProgrammesWindow* list = OpenList(f, kTwoRows);
        QVERIFY(list);
        TForm1& w = *f.form;
        ProgrammeEditor* editor = Open(*list, list->AddButton);
        QVERIFY(editor);
        Type(editor->NameEdit, "Jazz");
        Type(editor->StartTimeEdit, "0810");
        Type(editor->LenHourEdit, "0");
        Type(editor->LenMinEdit, "01");
        QTest::mouseClick(editor->OkButton, Qt::LeftButton);
        QVERIFY2(!list->editor(), qPrintable(editor->ProblemLabel->text()));
        QCOMPARE(w.engine().post(1).startTime, QStringLiteral("0600"));
        QCOMPARE(w.engine().post(3).startTime, QStringLiteral("0810"));
        QTest::mouseClick(w.MonitorStartButton, Qt::LeftButton);
        QCOMPARE(f.boxes->errors, QStringList());
        f.tickAt("2007-12-23 08:09:50.001");
        QCOMPARE(w.engine().state(), Recording);
        f.tickAt("2007-12-23 08:11:10.001");
        // Its own recording, of that day (no server answers in this test, so
        // its upload fails): programme 1 has none.
        QTRY_VERIFY2(Line(*list, 3)->text(ProgrammesWindow::LastColumn).startsWith("20071223"),
                     qPrintable(Line(*list, 3)->text(ProgrammesWindow::LastColumn)));
        QCOMPARE(Line(*list, 1)->text(ProgrammesWindow::LastColumn), QString());
    }

    // Monitoring locks the list as it locks the post.
    void lockedWhileMonitoring() {
        Fixture f;
        ProgrammesWindow* list = OpenList(f, kTwoRows);
        QVERIFY(list);
        QVERIFY(list->AddButton->isEnabled());
        QTest::mouseClick(f.form->MonitorStartButton, Qt::LeftButton);
        QTRY_VERIFY(!list->AddButton->isEnabled());
        QVERIFY(list->LockedLabel->isVisible());
        QTest::mouseClick(f.form->MonitorStopButton, Qt::LeftButton);
        QTRY_VERIFY(list->AddButton->isEnabled());
    }

    // Monday to Friday and Sunday off in one opening, by mouse or keys; the
    // button's text says what is left.
    void daysMenuStaysOpen_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("byKeys");
        QTest::newRow("first row, mouse") << 1 << false;
        QTest::newRow("second row, mouse") << 2 << false;
        QTest::newRow("first row, keys") << 1 << true;
    }
    void daysMenuStaysOpen() {
        QFETCH(int, row);
        QFETCH(bool, byKeys);
        Fixture f;
        TForm1& w = *f.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* button = w.findChild<QToolButton*>(QStringLiteral("P%1ChoicesButton").arg(row));
        auto* menu = w.findChild<QMenu*>(QStringLiteral("P%1ChoicesMenu").arg(row));
        QVERIFY(button && menu);
        QCOMPARE(button->text(), QStringLiteral("Daily"));
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        for (const int day : {1, 2, 3, 4, 5, 7}) {
            auto* action = w.findChild<QAction*>(QStringLiteral("P%1Day%2").arg(row).arg(day));
            QVERIFY(action->isChecked());
            if (byKeys) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Space);
            } else {
                const QPoint at = menu->actionGeometry(action).center();
                QTest::mouseMove(menu, at);
                QTest::mouseClick(menu, Qt::LeftButton, {}, at);
            }
            QVERIFY(!action->isChecked());
            QVERIFY(menu->isVisible());
        }
        QCOMPARE(button->text(), QString::fromUtf8("\u00b7\u00b7\u00b7\u00b7\u00b7S\u00b7"));
        QCOMPARE(w.engine().weekdays(row).text(), QStringLiteral("6"));
        // The last day stays ticked, and the menu open.
        auto* saturday = w.findChild<QAction*>(QStringLiteral("P%1Day6").arg(row));
        const QPoint at = menu->actionGeometry(saturday).center();
        QTest::mouseClick(menu, Qt::LeftButton, {}, at);
        QVERIFY(saturday->isChecked());
        QVERIFY(menu->isVisible());
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
    }
};

QTEST_MAIN(TestProgrammesMainForm)
#include "tst_programmes_mainform.moc"
