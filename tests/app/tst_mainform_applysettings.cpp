// The window's settings as another window edits them: every programme of the
// file in settings(), and applySettings() handing an edit to the post's rows,
// the engine, the file and the real secret service (run under with-keyring).
#include "MainFormFixture.h"

#include <QCheckBox>
#include <QFile>

namespace {

// The key joins the settings file's path with the section and field names, so programme 3 is found
// under program3 and password. The path must be the very one the window uses, or the test would
// look at other entries.
QString passwordEntry(const QString& settingsFile, int programme) {
    return SecretStore::EntryKey(settingsFile, QStringLiteral("program%1").arg(programme),
                                 QStringLiteral("password"));
}

// The secret service's answer for an entry: the password, or null when none.
QString storedPassword(const QString& entry) {
    SecretStore secrets;
    std::optional<SecretStore::ReadResult> read;
    secrets.Read(entry, nullptr, [&](const SecretStore::ReadResult& r) { read = r; });
    // The answer comes through the event loop, so the wait has to keep it running. A timeout
    // returns a text that matches neither a password nor the null string for a missing one, so it
    // cannot pass as either.
    if (!QTest::qWaitFor([&] { return read.has_value(); }, 60000))
        return QStringLiteral("(no answer)");
    return read->status == SecretStore::ReadStatus::Found ? read->text : QString();
}

bool store(const QString& entry, const QString& password) {
    SecretStore secrets;
    std::optional<bool> written;
    secrets.Write(entry, password, nullptr,
                  [&](const SecretStore::WriteResult& r) { written = r.stored; });
    // The order of the two conditions matters: after a timeout the optional is empty and must not
    // be read. A refused write and a missing answer both give false.
    return QTest::qWaitFor([&] { return written.has_value(); }, 60000) && *written;
}

} // namespace

class TestMainFormApplySettings : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this slot first and skips the tests when it fails, so a missing session bus
    // gives one clear message instead of a long wait for each password.
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "run under with-keyring");
    }

    // Each row: which programmes an edit removes and adds, and what the
    // post's second row shows after it.
    void applySettings_data() {
        QTest::addColumn<QList<int>>("removed");
        QTest::addColumn<int>("added"); // 0: none
        QTest::addColumn<int>("keepDays"); // -1: not set
        // The programme numbers expected afterwards, in rising order. Numbers are kept and not
        // closed up: removing 2 leaves 1 and 3, and adding 5 leaves a gap at 4.
        QTest::addColumn<QList<int>>("numbers");
        QTest::addColumn<QString>("secondName"); // in the post's second row
        QTest::newRow("nothing changed") << QList<int>{} << 0 << -1 << QList<int>{1, 2, 3}
                                         << "Noon";
        QTest::newRow("a programme added, keepDays set")
            << QList<int>{} << 5 << 30 << QList<int>{1, 2, 3, 5} << "Noon";
        QTest::newRow("the third removed") << QList<int>{3} << 0 << -1 << QList<int>{1, 2}
                                           << "Noon";
        // The second row goes blank because it belongs to programme 2. Programme 3 does not move
        // up into it.
        QTest::newRow("the second removed") << QList<int>{2} << 0 << -1 << QList<int>{1, 3}
                                            << "";
        // The first cannot go: an edit that leaves it out keeps it.
        QTest::newRow("the first left out") << QList<int>{1} << 0 << -1
                                            << QList<int>{1, 2, 3} << "Noon";
    }
    void applySettings() {
        QFETCH(QList<int>, removed);
        QFETCH(int, added);
        QFETCH(int, keepDays);
        QFETCH(QList<int>, numbers);
        QFETCH(QString, secondName);

        Fixture f;
        // Read before the form is reset, because the clock goes with the form and the new window
        // has to start at the same time.
        const QDateTime now = f.clock->now();
        f.form.reset(); // its clock with it
        const QString path = f.settingsPath();
        {
            // The inner scope closes the file, so its contents are on disk before the window reads
            // them. The sections stand in the order 1, 3, 2 to show that settings() sorts by
            // number.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[program1]\r\nname=Morning\r\nstartTime=0600\r\n"
                       "[program3]\r\nname=Night\r\nstartTime=0100\r\nactive=1\r\n"
                       "[program2]\r\nname=Noon\r\nserver=ftp.noon.example\r\n"
                       "startTime=1200\r\nactive=1\r\n");
        }
        for (const int programme : {1, 2, 3})
            QVERIFY(store(passwordEntry(path, programme), QStringLiteral("secret %1").arg(programme)));
        f.start(now);
        TForm1& w = *f.form;
        // Passwords arrive from the secret service after the window is up. The edit below starts
        // from settings(), so it has to wait for them.
        QTRY_COMPARE_WITH_TIMEOUT(w.engine().account(3).Password, QStringLiteral("secret 3"),
                                  60000);
        QCOMPARE(w.settings().numbers(), (QList<int>{1, 2, 3}));
        QCOMPARE(w.P2NameEdit->text(), QStringLiteral("Noon"));
        // What is typed in the post is in the settings handed out.
        w.P1LenMinEdit->setText(QStringLiteral("45"));
        QCOMPARE(w.settings().first().LengthMin, QStringLiteral("45"));

        // A copy is edited, and the window sees nothing of it until applySettings. Erasing
        // programme 1 here is allowed; keeping it is the window's task.
        ProgramSettings edited = w.settings();
        for (const int programme : removed)
            std::erase_if(edited.Programmes,
                          [programme](const auto& row) { return row.Number == programme; });
        if (added) {
            ProgrammeRowSettings& row = edited.addProgramme(added);
            row.Active = true;
            row.Session.Name = QStringLiteral("Late");
            row.Session.Password = QStringLiteral("secret %1").arg(added);
            row.StartTime = QStringLiteral("2300");
            row.StartDate = QStringLiteral("20071201");
        }
        if (keepDays >= 0)
            edited.KeepDays = keepDays;
        w.applySettings(edited);
        // Password writes and removals finish after applySettings returns. Reading the entries
        // earlier could still find the old ones.
        QTRY_VERIFY_WITH_TIMEOUT(!w.SecretsBusy(), 60000);
        QVERIFY2(f.boxes->errors.isEmpty(), qPrintable(f.boxes->errors.join(u'\n')));

        QCOMPARE(w.settings().numbers(), numbers);
        // Read afresh from disk, so these checks cover what was written and not what the window
        // holds in memory.
        const ProgramSettings saved = readProgramSettings(MemIniFile(path));
        QCOMPARE(saved.numbers(), numbers);
        QCOMPARE(saved.first().Session.Name, QStringLiteral("Morning"));
        QCOMPARE(saved.first().LengthMin, QStringLiteral("45"));
        QCOMPARE(saved.KeepDays.value_or(-1), keepDays);
        // Programme 5 is checked in the rows that never add it too: there it must have no password
        // and be inactive. When 2 is removed, its entry must be gone while the one for 3 still
        // gives secret 3.
        for (const int programme : {1, 2, 3, 5}) {
            const bool kept = numbers.contains(programme);
            QCOMPARE(storedPassword(passwordEntry(path, programme)),
                     kept ? QStringLiteral("secret %1").arg(programme) : QString());
            QCOMPARE(w.engine().programmeActive(programme), kept);
            if (kept)
                QCOMPARE(w.engine().account(programme).Password,
                         QStringLiteral("secret %1").arg(programme));
        }
        QCOMPARE(w.P2NameEdit->text(), secondName);
        QCOMPARE(w.P2ActiveCheckBox->isChecked(), numbers.contains(2));
        QCOMPARE(w.P1NameEdit->text(), QStringLiteral("Morning"));
        // The added programme has no row in the post, so its start time is asked from the engine.
        if (added)
            QCOMPARE(w.engine().post(added).startTime, QStringLiteral("2300"));

        // The next run of the window finds what was saved.
        f.restart();
        QCOMPARE(f.form->settings().numbers(), numbers);
        // Entries in the secret service outlive the temporary folder, so each is overwritten with
        // an empty password at the end.
        for (const int programme : {1, 2, 3, 5})
            store(passwordEntry(path, programme), QString());
    }
};

QTEST_MAIN(TestMainFormApplySettings)
#include "tst_mainform_applysettings.moc"
