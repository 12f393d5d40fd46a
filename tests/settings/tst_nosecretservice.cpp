// The run without a secret service: the password stays in memory, never goes
// into the file, and the user is told once.
#include "SettingsTestSupport.h"

#include <QTemporaryDir>
#include <QTest>

class TestNoSecretService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void passwordKeptInMemoryOnly();
    void clearPasswordLeavesFileAnyway();
};

void TestNoSecretService::initTestCase() {
    // Without a session bus address there is no secret service to reach, which both tests rely on.
    // If this check fails, Qt Test runs neither of them.
    QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
}

void TestNoSecretService::passwordKeptInMemoryOnly() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tavrel.ini"));
    MemIniFile ini(path);
    SecretStore secrets;
    WindowModes modes;
    SecretStorageNotice atLoad;
    ProgramSettings s = loadLikeWindow(ini, secrets, modes, &atLoad);
    QCOMPARE(s.first().Session.Password, QString());
    QCOMPARE(s.first().PasswordFrom, PasswordSource::None);
    // Loading had to ask the secret storage for the password, so the notice comes now. Reading it
    // also uses it up, which is why the saves below stay silent.
    QVERIFY(atLoad.text);
    QVERIFY2(atLoad.text->contains(QStringLiteral("not saved")), qPrintable(*atLoad.text));
    qInfo("%s", qPrintable(*atLoad.text));

    s.first().Session.Password = QStringLiteral("typed in the dialog");
    for (int save = 0; save < 2; ++save) {
        // A new notice for each round, so a text from the first save could not be mistaken for one
        // from the second.
        SecretStorageNotice notice;
        saveLikeWindow(ini, secrets, s, modes, &notice);
        QVERIFY2(!notice.text, "told once, not at every save");
    }
    QVERIFY(!fileBytes(path).contains("typed in the dialog"));
    // Not even an empty password key may be written.
    QVERIFY(!fileBytes(path).contains("password"));
    QCOMPARE(s.first().Session.Password, QStringLiteral("typed in the dialog"));
}

// Passwords found as plain text in the file are used at once, without asking the secret storage.
// The next save takes them out of the file although the storage cannot accept them, so they then
// live only in memory.
void TestNoSecretService::clearPasswordLeavesFileAnyway() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tavrel.ini"));
    QVERIFY(writeFileBytes(path, "[program1]\r\npassword=clear\r\n"
                                 "[program2]\r\npassword=also clear\r\n"));
    MemIniFile ini(path);
    SecretStore secrets;
    WindowModes modes;
    SecretStorageNotice atLoad;
    const ProgramSettings s = loadLikeWindow(ini, secrets, modes, &atLoad);
    QCOMPARE(s.first().Session.Password, QStringLiteral("clear"));
    QCOMPARE(s.first().PasswordFrom, PasswordSource::SettingsFile);
    QVERIFY(s.programme(2));
    QCOMPARE(s.programme(2)->Session.Password, QStringLiteral("also clear"));
    QCOMPARE(s.programme(2)->PasswordFrom, PasswordSource::SettingsFile);
    QVERIFY2(!atLoad.text, "the secret storage was not needed yet");

    SecretStorageNotice atSave;
    saveLikeWindow(ini, secrets, s, modes, &atSave);
    // The save is the first step that needs the secret storage, so the user is told here and not
    // at loading.
    QVERIFY(atSave.text);
    QVERIFY(!fileBytes(path).contains("password"));
    QVERIFY(!fileBytes(path).contains("clear"));
}

QTEST_GUILESS_MAIN(TestNoSecretService)
#include "tst_nosecretservice.moc"
