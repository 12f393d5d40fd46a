// The Setup dialog's Test against real servers: the shared pyftpdlib of
// with-ftp, and a TLS one with a self-signed certificate started here.
#include "FtpConnectionTest.h"
#include "MessageBoxes.h"
#include "ServerSetting.h"
#include "TlsTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// Holds no profile and ignores the post fields, so a changed session in these tests is the work of
// the dialog, not of the host; saves are merely counted.
class Host : public ServerSettingHost {
public:
    void setPostServer(const QString&) override {}
    void setPostName(const QString&) override {}
    void SaveSettings() override { ++saves; }
    int saves = 0;
};

class Boxes : public MessageBoxes {
public:
    void showError(const QString& text) override { errors << text; }
    void showMessage(const QString& text) override { errors << text; }
    QStringList errors;
};

} // namespace

class TestServerSettingTest : public QObject {
    Q_OBJECT

    quint16 port_ = quint16(qEnvironmentVariableIntValue("FTP_PORT"));
    // The directory the server serves, on this machine's own disk, so the tests can make folders
    // and look for leftovers without going through FTP.
    QString root_ = qEnvironmentVariable("FTP_ROOT");

    // Presses Test and waits for the outcome.
    static void runTest(TForm2& form) {
        // The Test button is its own progress sign: disabled at once by the click, enabled again
        // when the outcome is in. The first check would fail if the click ran the whole test
        // before returning.
        QTest::mouseClick(form.TestButton, Qt::LeftButton);
        QVERIFY(!form.TestButton->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(form.TestButton->isEnabled(), 30000);
    }

private slots:
    void initTestCase() {
        // A missing or non-numeric FTP_PORT reads as 0, so running outside the helper stops here
        // with a hint instead of in a later test.
        QVERIFY2(port_ != 0, "run this test through tests/helpers/with-ftp");
        QVERIFY(QDir(root_).mkpath("up"));
    }

    // Each row: what the dialog holds and what the log must say. Nothing is
    // saved, and no test file is left on the server.
    void test_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("server"); // empty: the test server
        const QString ok = "The test succeeded: uploads to 127.0.0.1:%1 work.";
        QTest::newRow("all works") << QString(qgetenv("FTP_PASSWORD")) << "up"
                                   << QStringList{"without encryption", "Changed to the directory",
                                                  "Stored the test file tavrel-test-",
                                                  "Deleted the test file.", ok.arg(port_)}
                                   << QString();
        QTest::newRow("wrong password")
            << "not it"
            << "up"
            << QStringList{"The test failed at the login: The FTP server refused the login"}
            << QString();
        QTest::newRow("no such directory")
            << QString(qgetenv("FTP_PASSWORD")) << "missing"
            << QStringList{"The test failed at the change to the directory"} << QString();
        // A server that is not reached is said as that, not as a refused login.
        QTest::newRow("nothing listens")
            << QString(qgetenv("FTP_PASSWORD")) << "up"
            << QStringList{"The test failed at the connect:"} << QStringLiteral("127.0.0.1:1");
    }
    void test() {
        QFETCH(QString, password);
        QFETCH(QString, path);
        QFETCH(QStringList, lines);
        QFETCH(QString, server);
        TFtpSession session;
        session.Server = "ftp.example";
        Host host;
        Boxes boxes;
        TForm2 form(host, boxes);
        form.SetFtpSession(&session);
        form.show();
        QVERIFY(!form.TestLog->isVisible());
        QCOMPARE(form.size(), QSize(284, 297));

        form.ServerEdit->setText(server.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(port_)
                                                  : server);
        form.UserNameEdit->setText(qEnvironmentVariable("FTP_USER"));
        form.PassWordEdit->setText(password);
        form.UploadPathEdit->setText(path);
        runTest(form);

        QVERIFY(form.TestLog->isVisible());
        QVERIFY(form.height() > 297);
        const QString log = form.TestLog->toPlainText();
        for (const QString& line : lines)
            QVERIFY2(log.contains(line), qPrintable(log));
        // Wide enough for a fingerprint (95 characters) on two lines at most,
        // and it grows with the dialog.
        QVERIFY2(form.TestLog->width() >= 500, qPrintable(QString::number(form.TestLog->width())));
        const QSize before = form.TestLog->size();
        form.resize(form.width() + 200, form.height() + 150);
        QCOMPARE(form.TestLog->size(), before + QSize(200, 150));
        // Its text can be selected and copied from the keyboard.
        form.activateWindow();
        form.TestLog->setFocus();
        QTest::keyClick(form.TestLog, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(form.TestLog, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), log);
        QVERIFY(!form.TrustButton->isVisible());
        // Nothing was saved or copied into the profile.
        QCOMPARE(host.saves, 0);
        QCOMPARE(session.Server, QString("ftp.example"));
        QVERIFY(QDir(root_ + "/up").entryList(QDir::Files).filter("tavrel-test-").isEmpty());
    }

    // Trust on first use from the dialog: the refused certificate is offered,
    // trusted, tested again, and kept with the profile at Save.
    void trustARefusedCertificate() {
        TestCertificates certs;
        QVERIFY(certs.ok());
        FtpTestServer server({"--tls", certs.pem("self")});
        QVERIFY(server.port() != 0);
        // initTestCase made its folder under FTP_ROOT; this server serves server.root(), so the
        // upload folder is made there as well.
        QDir(server.root()).mkdir("up");

        TFtpSession session;
        session.Server = QStringLiteral("127.0.0.1:%1").arg(server.port());
        session.UserName = FtpTestServer::user;
        session.Password = FtpTestServer::password;
        session.UploadPath = "up";
        Host host;
        Boxes boxes;
        TForm2 form(host, boxes);
        form.SetFtpSession(&session);
        form.show();
        runTest(form);
        const QString fingerprint = certs.fingerprint("self");
        QVERIFY2(form.TestLog->toPlainText().contains(fingerprint),
                 qPrintable(form.TestLog->toPlainText()));
        QVERIFY(form.TrustButton->isVisible());

        // Trust starts the second test by itself: no click at Test follows, yet the log must
        // report success.
        QTest::mouseClick(form.TrustButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(form.TestButton->isEnabled(), 30000);
        QVERIFY2(form.TestLog->toPlainText().contains("The test succeeded"),
                 qPrintable(form.TestLog->toPlainText()));
        QVERIFY(form.TestLog->toPlainText().contains("over TLS"));
        QCOMPARE(session.Transport.trustedCertificate, QString()); // not before the commit

        // Save is the commit: the fingerprint moves from the dialog into the profile, together
        // with the note that TLS was seen.
        QTest::mouseClick(form.SaveButton, Qt::LeftButton);
        QCOMPARE(host.saves, 1);
        QCOMPARE(session.Transport.trustedCertificate, fingerprint);
        QVERIFY(session.Transport.tlsSeen);

        // A later upload's refusal is offered when the dialog opens.
        session.Transport.refusedCertificate = certs.fingerprint("other");
        // Setting the session again is enough to read the refusal; Save left the form open, so the
        // button can be visible without another show.
        form.SetFtpSession(&session);
        QVERIFY(form.TrustButton->isVisible());
        QVERIFY(form.TestLog->toPlainText().contains(certs.fingerprint("other")));
    }

    // Another server typed in starts from nothing learned; the same one
    // keeps what it had.
    // Each profile the dialog is bound to shows its own test log, or none:
    // the second row's Setup never shows the first row's test, even one
    // that ends while the second row's is on show.
    void eachProfileItsOwnLog_data() {
        QTest::addColumn<bool>("switchWhileRunning");
        QTest::newRow("after the test") << false;
        QTest::newRow("while it runs") << true;
    }
    void eachProfileItsOwnLog() {
        QFETCH(bool, switchWhileRunning);
        TFtpSession first;
        first.Server = QStringLiteral("127.0.0.1:%1").arg(port_);
        first.UserName = qEnvironmentVariable("FTP_USER");
        first.Password = qEnvironmentVariable("FTP_PASSWORD");
        first.UploadPath = QStringLiteral("up");
        TFtpSession second;
        second.Server = QStringLiteral("ftp.example");
        Host host;
        Boxes boxes;
        TForm2 form(host, boxes);
        form.SetFtpSession(&first);
        form.show();
        QTest::mouseClick(form.TestButton, Qt::LeftButton);
        if (!switchWhileRunning)
            QTRY_VERIFY_WITH_TIMEOUT(form.TestButton->isEnabled(), 30000);
        form.SetFtpSession(&second);
        QTRY_VERIFY_WITH_TIMEOUT(form.TestButton->isEnabled(), 30000);
        QVERIFY(!form.TestLog->isVisible());
        QCOMPARE(form.TestLog->toPlainText(), QString());
        QCOMPARE(form.size(), QSize(284, 297));
        QCOMPARE(form.ServerEdit->text(), second.Server);

        form.SetFtpSession(&first);
        QVERIFY(form.TestLog->isVisible());
        QVERIFY2(form.TestLog->toPlainText().contains("Stored the test file tavrel-test-") &&
                     form.TestLog->toPlainText().contains("The test succeeded"),
                 qPrintable(form.TestLog->toPlainText()));
        QVERIFY(boxes.errors.isEmpty());
    }

    // Another server typed in starts from nothing learned; the same one
    // keeps what it had.
    void serverChangeForgetsTheMemory() {
        TFtpSession session;
        session.Server = "ftp.example";
        session.Transport.tlsSeen = true;
        session.Transport.trustedCertificate = "AB:CD";
        Host host;
        Boxes boxes;
        TForm2 form(host, boxes);
        form.SetFtpSession(&session);
        // The server field is untouched here, so this save keeps the memory; after the name
        // changes, the next save resets it to a default-constructed one.
        QTest::mouseClick(form.SaveButton, Qt::LeftButton);
        QVERIFY(session.Transport.tlsSeen);
        QCOMPARE(session.Transport.trustedCertificate, QString("AB:CD"));
        form.ServerEdit->setText("ftp.other.example");
        QTest::mouseClick(form.SaveButton, Qt::LeftButton);
        QCOMPARE(session.Transport, FtpTransportMemory());
    }
};

QTEST_MAIN(TestServerSettingTest)
#include "tst_serversettingtest.moc"
