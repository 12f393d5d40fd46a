/*
 * Drives the TForm2 settings dialog with simulated keys and clicks, then checks what reaches the
 * profile, which host calls are made and whether the dialog stays open. SetFtpSession fills the
 * fields from a TFtpSession; Save or Close carries them back, through the host for server and
 * name, and ends in SaveSettings. The tests declare session, host, boxes and form in that order
 * because the later objects work on the earlier ones and locals are destroyed in reverse. Host and
 * form must share one session, or the recorded save would describe another profile.
 */
#include "Failure.h"
#include "MessageBoxes.h"
#include "ServerSetting.h"
#include "WebAddress.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Stands in for the main window: records the calls in order and mirrors the
// post fields into the profile the way their change handlers do.
class RecordingHost : public ServerSettingHost {
public:
    // Keeps a reference, so the session must outlive the host and be the same object the form is
    // bound to.
    explicit RecordingHost(TFtpSession& session)
        : session_(session) {}
    void setPostServer(const QString& server) override {
        calls << QStringLiteral("server:") + server;
        session_.Server = server;
    }
    void setPostName(const QString& name) override {
        calls << QStringLiteral("name:") + name;
        session_.Name = name;
    }
    void SaveSettings() override {
        // Takes a snapshot of the profile at the moment of saving, so a field stored too late
        // shows its old value here. The multi-argument arg() fills all places in one pass, so a
        // value containing "%2" is not expanded again.
        calls << QStringLiteral("save:%1|%2|%3|%4|%5")
                     .arg(session_.Name, session_.Server, session_.UserName, session_.Password,
                          session_.UploadPath);
        // The call is recorded before the throw, so a failed save still appears in the list.
        if (!saveFailure.isEmpty())
            throw Failure(saveFailure);
    }

    QStringList calls;
    // Empty lets the save succeed; any other text becomes the Failure's message. Set it before the
    // click.
    QString saveFailure;

private:
    TFtpSession& session_;
};

// Collects the texts instead of opening a box, which would wait for a user and block the test.
class RecordingBoxes : public MessageBoxes {
public:
    void showError(const QString& text) override { errors << text; }
    void showMessage(const QString& text) override { messages << text; }
    QStringList errors;
    QStringList messages;
};

// Returns a new value on each call, so a test may change its copy and still call this again for
// the untouched values. WebAddress keeps its default here.
TFtpSession profile() {
    TFtpSession s;
    s.Name = QStringLiteral("KBS1");
    s.Server = QStringLiteral("ftp.example");
    s.UserName = QStringLiteral("vantor");
    s.Password = QStringLiteral("pw");
    s.UploadPath = QStringLiteral("/up/");
    return s;
}

} // namespace

// Qt Test runs the private slots as tests; one ending in _data supplies the rows for the slot of
// the same name.
class TestServerSetting : public QObject {
    Q_OBJECT
private slots:
    void layout();
    void opensWithProfileValues();
    void buttons_data();
    void buttons();
    void frameCloseStoresNothing();
    void setFtpSessionAgainRefills();
    void failedSaveKeepsDialogOpen_data();
    void failedSaveKeepsDialogOpen();
    void webAddress_data();
    void webAddress();
};

void TestServerSetting::layout() {
    TFtpSession session = profile();
    RecordingHost host(session);
    RecordingBoxes boxes;
    TForm2 form(host, boxes);
    QCOMPARE(form.windowTitle(), QStringLiteral("ServerSetting"));
    // The web address's row below the path, with the other fields; the
    // buttons below it.
    QCOMPARE(form.size(), QSize(284, 297));
    // pixelSize() is -1 for a font set in points, so this also requires a size in pixels, in
    // keeping with the fixed pixel geometry below.
    QCOMPARE(form.font().pixelSize(), 11);
    QCOMPARE(form.ItemNameEdit->geometry(), QRect(80, 11, 187, 21));
    QCOMPARE(form.PassWordEdit->geometry(), QRect(80, 131, 187, 21));
    QCOMPARE(form.UploadPathEdit->geometry(), QRect(80, 173, 187, 21));
    QCOMPARE(form.WebAddressEdit->geometry(), QRect(80, 213, 187, 21));
    QCOMPARE(form.SaveButton->geometry(), QRect(80, 252, 83, 33));
    // Ends at 184 + 83 = 267, the same right edge as the fields (80 + 187). The buttons' bottom,
    // 252 + 33 = 285, leaves 12 pixels of the form's 297.
    QCOMPARE(form.CloseButton->geometry(), QRect(184, 252, 83, 33));
    QCOMPARE(form.TestButton->geometry(), QRect(16, 252, 57, 33));
    QCOMPARE(form.SaveButton->text(), QStringLiteral("Save"));
    QCOMPARE(form.CloseButton->text(), QStringLiteral("Close"));
    QCOMPARE(form.PassWordEdit->echoMode(), QLineEdit::Password);

    // Close comes before Save, and the last two fields follow the buttons, so this order differs
    // from the one on screen.
    const QList<QWidget*> tabOrder{form.ItemNameEdit,  form.ServerEdit,  form.UserNameEdit,
                                   form.PassWordEdit,  form.CloseButton, form.SaveButton,
                                   form.UploadPathEdit, form.WebAddressEdit};
    // The focus chain also holds widgets that Tab skips, such as labels, so those are stepped
    // over. The do loop moves at least once; otherwise a field would be its own successor.
    const auto nextTabStop = [](QWidget* w) {
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    // Eight widgets give seven neighbouring pairs. An extra tab stop between two of them fails the
    // comparison.
    for (qsizetype i = 0; i + 1 < tabOrder.size(); ++i)
        QCOMPARE(nextTabStop(tabOrder[i]), tabOrder[i + 1]);
}

void TestServerSetting::opensWithProfileValues() {
    TFtpSession session = profile();
    RecordingHost host(session);
    RecordingBoxes boxes;
    TForm2 form(host, boxes);
    form.SetFtpSession(&session);
    form.show();
    QCOMPARE(form.ItemNameEdit->text(), QStringLiteral("KBS1"));
    QCOMPARE(form.ServerEdit->text(), QStringLiteral("ftp.example"));
    QCOMPARE(form.UserNameEdit->text(), QStringLiteral("vantor"));
    QCOMPARE(form.PassWordEdit->text(), QStringLiteral("pw"));
    // The mask character comes from the widget's style, so this fixes the asterisk as well as the
    // count.
    QCOMPARE(form.PassWordEdit->displayText(), QStringLiteral("**"));
    // Typed characters are masked the same way, at once.
    form.PassWordEdit->setFocus();
    // Drops any selection and puts the cursor last, so the keys append to "pw" instead of
    // replacing it.
    form.PassWordEdit->end(false);
    QTest::keyClicks(form.PassWordEdit, QStringLiteral("x7"));
    QCOMPARE(form.PassWordEdit->text(), QStringLiteral("pwx7"));
    QCOMPARE(form.PassWordEdit->displayText(), QStringLiteral("****"));
    QCOMPARE(form.UploadPathEdit->text(), QStringLiteral("/up/"));
}

// Both buttons must store and save alike; the rows differ only in whether the dialog is still
// visible afterwards.
void TestServerSetting::buttons_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("Save") << false;
    QTest::newRow("Close") << true;
}

void TestServerSetting::buttons() {
    QFETCH(bool, close);
    TFtpSession session = profile();
    RecordingHost host(session);
    RecordingBoxes boxes;
    TForm2 form(host, boxes);
    form.SetFtpSession(&session);
    form.show();

    // Typed exactly as kept: blanks stay, an empty field gives an empty value.
    form.ItemNameEdit->setText(QStringLiteral(" News "));
    form.ServerEdit->setText(QStringLiteral("127.0.0.1"));
    form.UserNameEdit->setText(QStringLiteral("anna"));
    form.PassWordEdit->clear();
    form.UploadPathEdit->setText(QStringLiteral("/daily/"));
    QTest::mouseClick(close ? form.CloseButton : form.SaveButton, Qt::LeftButton);

    // Comparing the whole list fixes the order and rules out extra calls. The empty place between
    // "anna" and "/daily/" is the cleared password, already stored when the save ran.
    QCOMPARE(host.calls,
             (QStringList{QStringLiteral("server:127.0.0.1"), QStringLiteral("name: News "),
                          QStringLiteral("save: News |127.0.0.1|anna||/daily/")}));
    // A null and an empty QString compare equal, so either passes.
    QCOMPARE(session.Password, QString());
    QCOMPARE(form.isVisible(), !close);
    QVERIFY(boxes.errors.isEmpty());
}

void TestServerSetting::frameCloseStoresNothing() {
    TFtpSession session = profile();
    RecordingHost host(session);
    RecordingBoxes boxes;
    TForm2 form(host, boxes);
    form.SetFtpSession(&session);
    form.show();
    form.ServerEdit->setText(QStringLiteral("typed.example"));
    // Closes the window as its frame would, without pressing CloseButton, so the typed server must
    // be dropped.
    QVERIFY(form.close());

    QVERIFY(!form.isVisible());
    QVERIFY(host.calls.isEmpty());
    QCOMPARE(session.Server, QStringLiteral("ftp.example"));
    // Hidden, not destroyed: opening again shows the profile's values.
    form.SetFtpSession(&session);
    form.show();
    QCOMPARE(form.ServerEdit->text(), QStringLiteral("ftp.example"));
}

void TestServerSetting::setFtpSessionAgainRefills() {
    TFtpSession session = profile();
    RecordingHost host(session);
    RecordingBoxes boxes;
    TForm2 form(host, boxes);
    form.SetFtpSession(&session);
    form.show();
    form.ItemNameEdit->setText(QStringLiteral("unsaved"));
    form.PassWordEdit->setText(QStringLiteral("unsaved"));
    // Changed behind the dialog's back: binding the same pointer again must reread the profile,
    // not skip the refill or reuse earlier values.
    session.UploadPath = QStringLiteral("/changed/");
    form.SetFtpSession(&session);
    QVERIFY(form.isVisible());
    QCOMPARE(form.ItemNameEdit->text(), QStringLiteral("KBS1"));
    QCOMPARE(form.PassWordEdit->text(), QStringLiteral("pw"));
    QCOMPARE(form.UploadPathEdit->text(), QStringLiteral("/changed/"));
    QVERIFY(host.calls.isEmpty());
}

void TestServerSetting::failedSaveKeepsDialogOpen_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("Save") << false;
    QTest::newRow("Close") << true;
}

void TestServerSetting::failedSaveKeepsDialogOpen() {
    QFETCH(bool, close);
    TFtpSession session = profile();
    RecordingHost host(session);
    host.saveFailure = QStringLiteral("Cannot write the settings file \"/x.ini\": Is a directory");
    RecordingBoxes boxes;
    TForm2 form(host, boxes);
    form.SetFtpSession(&session);
    form.show();
    form.ServerEdit->setText(QStringLiteral("new.example"));
    QTest::mouseClick(close ? form.CloseButton : form.SaveButton, Qt::LeftButton);

    QVERIFY(form.isVisible());
    // Exactly one error is expected: the failure's text with a full stop added.
    QCOMPARE(boxes.errors, QStringList{host.saveFailure + u'.'});
    // The profile and the post keep the new values all the same.
    QCOMPARE(session.Server, QStringLiteral("new.example"));
    QCOMPARE(host.calls.first(), QStringLiteral("server:new.example"));
}

// Only an http or https address is taken: a podcast app fetches nothing else.
// A refused one saves nothing and keeps the dialog open.
void TestServerSetting::webAddress_data() {
    // "typed" goes into the field; "stored" is the profile's address after Close. A refused row
    // repeats the old address that the test sets beforehand.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("https") << "https://example.org/radio/" << "https://example.org/radio/";
    QTest::newRow("blanks around") << " http://example.org/r " << "http://example.org/r";
    QTest::newRow("cleared") << "" << "";
    QTest::newRow("ftp") << "ftp://example.org/" << "https://old.example/";
    QTest::newRow("no scheme") << "example.org/radio" << "https://old.example/";
    QTest::newRow("a script") << "javascript:alert(1)//"
                              << "https://old.example/";
    QTest::newRow("a query and a fragment") << "http://host/my radio/?a=1#frag"
                                            << "https://old.example/";
}

void TestServerSetting::webAddress() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    TFtpSession session = profile();
    session.WebAddress = QStringLiteral("https://old.example/");
    RecordingHost host(session);
    RecordingBoxes boxes;
    TForm2 form(host, boxes);
    form.SetFtpSession(&session);
    form.show();
    QCOMPARE(form.WebAddressEdit->text(), session.WebAddress);
    form.WebAddressEdit->setText(typed);
    // A second changed field shows that a refused address holds back the other edits too.
    form.ServerEdit->setText(QStringLiteral("new.example"));
    QTest::mouseClick(form.CloseButton, Qt::LeftButton);
    const bool refused = stored != typed.trimmed();
    QCOMPARE(session.WebAddress, stored);
    QCOMPARE(form.isVisible(), refused);
    // In the words the settings file's line is refused with at start-up.
    QCOMPARE(boxes.errors, refused ? QStringList{*WebAddressProblem(typed) +
                                                 QStringLiteral(" Nothing was saved.")}
                                   : QStringList());
    QCOMPARE(session.Server, refused ? profile().Server : QStringLiteral("new.example"));
    // The address must be checked before the first host call, since setPostServer would already
    // change the profile.
    QCOMPARE(host.calls.isEmpty(), refused);
}

// Creates the QApplication that widgets need, then runs the slots. The moc file is included after
// the class because Q_OBJECT is used in a source file.
QTEST_MAIN(TestServerSetting)
#include "tst_serversetting.moc"
