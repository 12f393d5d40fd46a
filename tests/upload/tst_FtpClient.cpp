// The FTP client against a real pyftpdlib server on 127.0.0.1: the shared one
// that with-ftp starts (FTP_PORT, FTP_ROOT, FTP_LOG), and servers of the
// tests' own where a fault is wanted.
#include "FtpTestSupport.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The tests drive the client through helpers that start an operation, wait for its end and hand
// back its failure, so a test reads as plain steps: connect, changeDir, put, disconnect. An empty
// failureText means success; failureKind sorts the rest into words such as "reply", "timeout",
// "connection" and "request". Tests on the shared server read its log from a mark taken
// beforehand. Those that want a fault start a server or peer of their own, so a fault set at its
// start cannot leak into another test.
class TestFtpClient : public QObject {
    Q_OBJECT

    QString user_ = qEnvironmentVariable("FTP_USER");
    QString password_ = qEnvironmentVariable("FTP_PASSWORD");
    QString root_ = qEnvironmentVariable("FTP_ROOT");
    // A missing or non-numeric FTP_PORT reads as 0, which initTestCase takes to mean that there is
    // no shared server.
    quint16 port_ = quint16(qEnvironmentVariableIntValue("FTP_PORT"));

    // The lines the shared server logged since the mark was taken.
    qint64 logMark() const { return QFileInfo(qEnvironmentVariable("FTP_LOG")).size(); }
    // The mark is the log's size in bytes, so seeking to it skips what earlier tests left there.
    // Empty lines are dropped, which keeps the final newline from adding an entry: index 0 is the
    // first line logged after the mark. A log that cannot be read gives an empty list.
    QStringList logSince(qint64 mark) const {
        QFile f(qEnvironmentVariable("FTP_LOG"));
        if (!f.open(QIODevice::ReadOnly) || !f.seek(mark))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    // QtTest runs this before the tests and skips them all if it fails. mkpath also succeeds when
    // the directory is already there, so a root that was used before will do.
    void initTestCase() {
        QVERIFY2(port_ != 0, "run this test through tests/helpers/with-ftp");
        QVERIFY(QDir(root_).mkpath("incoming"));
    }

    // The two sizes part the two ways progress can go: a file with bytes must report rising counts
    // up to its size, while an empty one begins and ends its work without reporting any.
    void completeCycle_data() {
        QTest::addColumn<qint64>("size");
        QTest::newRow("1 000 000 bytes") << qint64(1000000);
        QTest::newRow("empty file") << qint64(0);
    }
    void completeCycle() {
        QFETCH(qint64, size);
        QTemporaryDir local;
        const QByteArray content = patternBytes(size);
        const QString path = writeFile(local, "240501-0600-Morning.mp3", content);
        // Taken before the connect, so that AUTH is entry 0 and the fixed indices into the log
        // below hold.
        const qint64 mark = logMark();

        FtpClient client;
        client.setPort(port_);
        // The recorder is attached before the connect; attached later, it would miss "Connecting
        // to 127.0.0.1." and the lists below would not match.
        FtpEvents events(client);
        QCOMPARE(failureText(connectClient(client, "127.0.0.1", user_, password_)), QString());
        QVERIFY(client.isConnected());
        QCOMPARE(failureText(changeDir(client, "incoming")), QString());
        QCOMPARE(failureText(put(client, path)), QString());
        QCOMPARE(failureText(disconnectClient(client)), QString());
        QVERIFY(!client.isConnected());

        QCOMPARE(readFile(root_ + "/incoming/240501-0600-Morning.mp3"), content);
        // The seven texts pair up with the seven codes below. Ready comes twice, as "Connection
        // established" after the login and as "Transfer complete" after the upload, so a code
        // alone does not tell the two apart. The change of directory adds no status of its own.
        QCOMPARE(events.texts,
                 (QStringList{"Connecting to 127.0.0.1.", "Connected.", "Connection established",
                              "Starting FTP transfer", "Transfer complete", "Disconnecting.",
                              "Disconnected."}));
        QCOMPARE(events.codes,
                 (QList<FtpStatus>{FtpStatus::Connecting, FtpStatus::Connected, FtpStatus::Ready,
                                   FtpStatus::Transfer, FtpStatus::Ready, FtpStatus::Disconnecting,
                                   FtpStatus::Disconnected}));

        // The total is announced exactly once, for the empty file too, where it is 0.
        QCOMPARE(events.workBegins, QList<qint64>{size});
        QCOMPARE(events.workEnds, 1);
        if (size == 0) {
            QVERIFY(events.works.isEmpty());
        } else {
            // Counts are running totals, not the size of each chunk: the last must equal the
            // file's size, and each must exceed the one before, so a repeated count fails as well.
            QCOMPARE(events.works.last(), size);
            for (qsizetype i = 1; i < events.works.size(); ++i)
                QVERIFY(events.works[i] > events.works[i - 1]);
        }

        // QUIT is logged once the server has read it; give it that moment.
        // A server without TLS refuses AUTH TLS and gets the plain
        // conversation, command for command.
        QTRY_COMPARE(verbs(logSince(mark)).value(9), QString("QUIT"));
        // The log is read again once QUIT has shown up. The polling uses value(9), which gives an
        // empty string while there are fewer than ten entries, where an index would run past the
        // end.
        const QStringList log = logSince(mark);
        // Ten verbs in a fixed order: the login sets the transfer type and asks for features and
        // system before CWD, and the store asks for active mode (PORT) first. No EPSV or PASV may
        // show up when PORT is accepted.
        QCOMPARE(verbs(log), (QStringList{"AUTH", "USER", "PASS", "FEAT", "TYPE", "SYST", "CWD",
                                          "PORT", "STOR", "QUIT"}));
        QCOMPARE(log[0], QString("AUTH TLS"));
        QCOMPARE(log[1], "USER " + user_);
        QCOMPARE(log[4], QString("TYPE I"));
        QCOMPARE(log[6], QString("CWD incoming"));
        // PORT carries four address numbers and then the port as two, high byte first: 195,80
        // would be 195 * 256 + 80 = 50000. The port changes from run to run, so only its form is
        // checked.
        QVERIFY(QRegularExpression(R"(^PORT 127,0,0,1,\d+,\d+$)").match(log[7]).hasMatch());
        QCOMPARE(log[8], QString("STOR 240501-0600-Morning.mp3"));
    }

    // A numeric address goes straight to "Connecting to", as completeCycle shows; a name adds the
    // resolving step ahead of it. The second line must show the address that was found, not the
    // name.
    void resolvesANameFirst() {
        FtpClient client;
        client.setPort(port_);
        FtpEvents events(client);
        QCOMPARE(failureText(connectClient(client, "localhost", user_, password_)), QString());
        QCOMPARE(events.texts.mid(0, 3), (QStringList{"Resolving hostname localhost.",
                                                      "Connecting to 127.0.0.1.", "Connected."}));
        QCOMPARE(events.codes.first(), FtpStatus::Resolving);
        QCOMPARE(failureText(disconnectClient(client)), QString());
    }

    // Each row: the server's faults, the stage that should end the cycle and
    // how it ends. "put" uploads a 1 000 000-byte file.
    void failures_data() {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("host");
        // One of "connect", "cwd", "put", "missing" or "none". "missing" gets as far as the store
        // but names a local file that was never written; "none" means the whole cycle must
        // succeed.
        QTest::addColumn<QString>("failingStage");
        QTest::addColumn<QString>("uploadPath");
        // The word failureKind must give, "ok" for no failure. "broken" is this table's own: the
        // test then takes either "reply" or "connection".
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("textPart");
        // The status shown when the failing stage has ended, before the test disconnects. Empty
        // leaves it unchecked.
        QTest::addColumn<QString>("lastStatus");
        QTest::addColumn<bool>("stillConnected");

        const QString local = "127.0.0.1";
        // A refused login ends the connection by itself: "Disconnected." is already the last
        // status and isConnected is false before the test asks for a disconnect. A refused CWD,
        // below, leaves the connection up.
        QTest::newRow("530 to PASS")
            << QStringList{"--reply", "PASS=530 Login incorrect."} << local << "connect"
            << "up"
            << "reply" << 530 << "refused the login (reply 530)"
            << "Disconnected." << false;
        QTest::newRow("230 to USER") << QStringList{"--login-on-user"} << local << "none"
                                     << "up"
                                     << "ok" << 0 << ""
                                     << "Disconnected." << true;
        QTest::newRow("550 to CWD")
            << QStringList{"--reply", "CWD=550 No such directory."} << local << "cwd"
            << "up"
            << "reply" << 550 << "No such directory."
            << "Connection established" << true;
        // TYPE belongs to the login sequence, so its refusal fails the connect stage although user
        // and password were accepted.
        QTest::newRow("TYPE refused")
            << QStringList{"--reply", "TYPE=504 Binary not supported."} << local << "connect"
            << "up"
            << "reply" << 504 << "Binary not supported."
            << "Disconnected." << false;
        QTest::newRow("PORT refused: passive mode instead")
            << QStringList{"--reply", "PORT=501 No active mode here."} << local << "none"
            << "up"
            << "ok" << 0 << ""
            << "" << true;
        // When both modes are refused, the failure must carry the first refusal, 501 to PORT, and
        // not the 502 of the passive attempts that followed it.
        QTest::newRow("PORT refused, and passive mode too")
            << QStringList{"--reply", "PORT=501 No active mode here.",
                           "--reply", "EPSV=502 No passive mode either.",
                           "--reply", "PASV=502 No passive mode either."}
            << local << "put"
            << "up"
            << "reply" << 501 << "No active mode here."
            << "Transfer aborted" << true;
        QTest::newRow("STOR refused")
            << QStringList{"--reply", "STOR=553 Not allowed."} << local << "put"
            << "up"
            << "reply" << 553 << "Not allowed."
            << "Transfer aborted" << true;
        // The client can learn of the cut from the server's reply or from the data socket itself,
        // and which comes first depends on timing. So the row fixes neither the kind nor the last
        // status, only that the control connection stays up.
        QTest::newRow("data connection cut")
            << QStringList{"--cut-data-after", "100000"} << local << "put"
            << "up"
            << "broken" << 0 << ""
            << "" << true;
        // The .invalid domain is reserved and never resolves. The failure therefore comes before
        // any connection, and the resolving line is the last status.
        QTest::newRow("name cannot be resolved")
            << QStringList{} << "no-such-server.invalid"
            << "connect"
            << "up"
            << "connection" << 0 << "could not be found"
            << "Resolving hostname no-such-server.invalid." << false;
        QTest::newRow("reply never comes") << QStringList{"--silent", "TYPE"} << local << "connect"
                                           << "up"
                                           << "timeout" << 0 << "did not answer within 0.2 seconds"
                                           << "Disconnected." << false;
        // An empty path is still sent, as "CWD " with its trailing space. The fixed 550 settles
        // the outcome, so the row does not depend on what the server makes of an empty argument.
        QTest::newRow("empty upload path: CWD with nothing behind it")
            << QStringList{"--reply", "CWD=550 Give a directory."} << local << "cwd"
            << ""
            << "reply" << 550 << "Give a directory."
            << "Connection established" << true;
        // The file must be opened before the data connection is set up: the test checks that
        // neither PORT nor STOR went out, so a missing file cannot leave an empty one on the
        // server.
        QTest::newRow("local file missing") << QStringList{} << local << "missing"
                                            << "up"
                                            << "localfile" << 0 << "cannot be opened"
                                            << "Connection established" << true;
    }
    void failures() {
        QFETCH(QStringList, faults);
        QFETCH(QString, host);
        QFETCH(QString, failingStage);
        QFETCH(QString, uploadPath);
        QFETCH(QString, kind);
        QFETCH(int, code);
        QFETCH(QString, textPart);
        QFETCH(QString, lastStatus);
        QFETCH(bool, stillConnected);

        FtpTestServer server(faults);
        QVERIFY(server.port() != 0);
        QDir(server.root()).mkdir("up");
        QTemporaryDir local;
        const QByteArray content = patternBytes(1000000);
        const QString file = failingStage == "missing" ? local.filePath("gone.mp3")
                                                       : writeFile(local, "show.mp3", content);

        FtpClient client;
        client.setPort(server.port());
        FtpClient::Timeouts timeouts;
        timeouts.reply = std::chrono::milliseconds(200);
        // Only the row with the silent server is meant to run into the reply deadline, and its 200
        // ms is the "0.2 seconds" of the expected text. The others get 20 seconds, so that a slow
        // machine does not turn their failures into timeouts.
        if (!faults.contains("--silent"))
            timeouts.reply = std::chrono::milliseconds(20000);
        client.setTimeouts(timeouts);
        FtpEvents events(client);

        // The variable holds the result of the latest stage. Before a later stage overwrites it,
        // it must show success. In a "cwd" row, for example, the connect has to succeed,
        // changeDir's failure is kept and put is skipped, so the checks below see the stage the
        // row names.
        std::exception_ptr failure =
            connectClient(client, host, FtpTestServer::user, FtpTestServer::password);
        if (failingStage != "connect") {
            QCOMPARE(failureText(failure), QString());
            failure = changeDir(client, uploadPath);
        }
        if (failingStage != "connect" && failingStage != "cwd") {
            QCOMPARE(failureText(failure), QString());
            failure = put(client, file);
        }

        if (kind == "broken")
            QVERIFY2(failureKind(failure) == "reply" || failureKind(failure) == "connection",
                     qPrintable(failureKind(failure) + ": " + failureText(failure)));
        else
            QCOMPARE(failureKind(failure), kind);
        if (kind == "reply")
            QCOMPARE(replyCode(failure), code);
        QVERIFY2(failureText(failure).contains(textPart), qPrintable(failureText(failure)));
        QCOMPARE(client.isConnected(), stillConnected);
        if (failingStage == "none")
            QCOMPARE(readFile(server.root() + "/up/show.mp3"), content);

        // A snapshot of the verbs logged so far. Commands that the server reads later, such as
        // QUIT, may not be in it.
        const QStringList sent = verbs(server.log());
        if (faults.contains("--login-on-user"))
            QVERIFY(!sent.contains("PASS"));
        if (failingStage == "missing") {
            QVERIFY(!sent.contains("PORT"));
            QVERIFY(!sent.contains("STOR"));
        }
        // The list is searched for a whole entry, so this matches only a CWD with the single space
        // and nothing after it.
        if (uploadPath.isEmpty())
            QVERIFY(server.log().contains("CWD "));
        // After a refused login the client still says QUIT before it leaves. The server may log
        // that after the client has finished, hence the repeated look.
        if (failingStage == "connect" && kind == "reply")
            QTRY_COMPARE(verbs(server.log()).last(), QString("QUIT"));
        if (!lastStatus.isEmpty() && failingStage != "none")
            QCOMPARE(events.texts.last(), lastStatus);
        QVERIFY(!events.texts.contains("Transfer complete") || failingStage == "none" ||
                kind == "broken");

        // Whatever happened, the client can be closed and used again.
        QCOMPARE(failureText(disconnectClient(client)), QString());
        QVERIFY(!client.isConnected());
        // A connect that failed while resolving the name never reached "Connected." and so has no
        // matching "Disconnected." to look for.
        if (events.texts.contains("Connected."))
            QCOMPARE(events.texts.last(), QString("Disconnected."));
        // The server keeps its faults for its whole life. A row that fails at the connect would
        // fail there again, so only the others can show that the same client logs in a second
        // time.
        if (failingStage != "connect") {
            QCOMPARE(failureText(
                         connectClient(client, host, FtpTestServer::user, FtpTestServer::password)),
                     QString());
            QCOMPARE(failureText(disconnectClient(client)), QString());
        }
    }

    void connectionRefused() {
        quint16 closedPort;
        {
            // The probe lives only in this block: it takes a free port, and its end closes the
            // listener. The port is then known to have been free and has nobody listening, so the
            // system refuses the connect at once instead of letting it time out.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            closedPort = probe.serverPort();
        }
        FtpClient client;
        client.setPort(closedPort);
        FtpEvents events(client);
        const std::exception_ptr failure = connectClient(client, "127.0.0.1", "u", "p");
        QCOMPARE(failureKind(failure), QString("connection"));
        QVERIFY2(failureText(failure).contains("refused the connection"),
                 qPrintable(failureText(failure)));
        // Without a connection there is neither "Connected." nor "Disconnected."; the attempt
        // leaves this one status behind.
        QCOMPARE(events.texts, QStringList{"Connecting to 127.0.0.1."});
        QVERIFY(!client.isConnected());
    }

    void connectTimesOut() {
        // A listener whose queue is full drops further handshakes, so a
        // connect to it hangs like one to a host that is down.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // QVERIFY returns from the function when it fails; the guard closes the raw socket on that
        // way out too.
        auto closeListener = qScopeGuard([listener] { ::close(listener); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The address was zeroed, so its port is 0 and the system picks a free one. getsockname,
        // after the listen, writes the chosen port back into the same structure.
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0);
        QVERIFY(::listen(listener, 0) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        const quint16 port = ntohs(address.sin_port);
        std::vector<std::unique_ptr<QTcpSocket>> fillers;
        // Nothing accepts these connections, so with a backlog of 0 a few of them fill the queue.
        // Those that no longer fit would hang, so each wait is limited to 100 ms and its result
        // ignored. The vector keeps the sockets open until the test ends; closing them earlier
        // would lift the jam.
        for (int i = 0; i < 4; ++i) {
            fillers.push_back(std::make_unique<QTcpSocket>());
            fillers.back()->connectToHost(QHostAddress::LocalHost, port);
            fillers.back()->waitForConnected(100);
        }

        FtpClient client;
        client.setPort(port);
        FtpClient::Timeouts timeouts;
        // 300 ms is the "0.3 seconds" in the text expected below.
        timeouts.connect = std::chrono::milliseconds(300);
        client.setTimeouts(timeouts);
        FtpEvents events(client);
        const std::exception_ptr failure = connectClient(client, "127.0.0.1", user_, password_);
        QCOMPARE(failureKind(failure), QString("timeout"));
        QVERIFY2(failureText(failure).contains("could not be reached within 0.3 seconds"),
                 qPrintable(failureText(failure)));
        QCOMPARE(events.texts, QStringList{"Connecting to 127.0.0.1."});
        QVERIFY(!client.isConnected());
    }

    void refusesASecondConnectAndWorkWhileDisconnected() {
        FtpClient client;
        client.setPort(port_);
        // Work without a connection is refused as a "request" failure, which is about the caller's
        // use of the client and not about the server. A disconnect, in contrast, succeeds even
        // when there is nothing to close.
        QCOMPARE(failureKind(changeDir(client, "incoming")), QString("request"));
        QCOMPARE(failureKind(put(client, "/etc/hostname")), QString("request"));
        QCOMPARE(failureText(disconnectClient(client)), QString());

        QCOMPARE(failureText(connectClient(client, "127.0.0.1", user_, password_)), QString());
        // The refused second connect must leave the first session alone: the client still counts
        // as connected, and the CWD below gets its answer on the old connection.
        const std::exception_ptr again = connectClient(client, "127.0.0.1", user_, password_);
        QCOMPARE(failureKind(again), QString("request"));
        QVERIFY(failureText(again).contains("Already connected"));
        QVERIFY(client.isConnected());
        QCOMPARE(failureText(changeDir(client, "incoming")), QString());
        QCOMPARE(failureText(disconnectClient(client)), QString());
    }

    void refusesAnOperationWhileBusy() {
        FtpClient client;
        client.setPort(port_);
        QSignalSpy connected(&client, &FtpClient::connectFinished);
        // Called directly rather than through connectClient, which would wait for the end. This
        // call only starts the connect, so changeDir on the next line meets a client that is still
        // busy.
        client.connectToHost("127.0.0.1", user_, password_);
        const std::exception_ptr busy = changeDir(client, "incoming");
        QCOMPARE(failureKind(busy), QString("request"));
        // The helper behind changeDir may have let events run, and the connect may have finished
        // meanwhile. Waiting for a signal that has already come would last the full 30 seconds and
        // fail, so the count is looked at first.
        QVERIFY(connected.count() == 1 || connected.wait(30000));
        QCOMPARE(failureText(connected.at(0).at(0).value<std::exception_ptr>()), QString());
        QCOMPARE(failureText(disconnectClient(client)), QString());
    }

    // A CR, LF or NUL would let a field smuggle in a command of its own.
    void refusesLineBreaksInCommands_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        for (const QString& field : QStringList{"user", "password", "path", "file"}) {
            QTest::newRow(qPrintable(field + " with CR")) << field << "a\rDELE x";
            QTest::newRow(qPrintable(field + " with LF")) << field << "a\nDELE x";
            // The NUL is added as a QChar because a C string literal ends at its first NUL:
            // written as one literal, the value would arrive as a plain "a".
            QTest::newRow(qPrintable(field + " with NUL"))
                << field << QString("a") + QChar(0) + "b";
        }
    }
    void refusesLineBreaksInCommands() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QTemporaryDir local;
        // For the "file" rows the value is the local file's own name, since the name given to STOR
        // is taken from the path.
        const QString file = writeFile(local, field == "file" ? value : "ok.mp3", "data");
        const qint64 mark = logMark();

        FtpClient client;
        client.setPort(port_);
        FtpEvents events(client);
        std::exception_ptr failure =
            connectClient(client, "127.0.0.1", field == "user" ? value : user_,
                          field == "password" ? value : password_);
        if (field == "user" || field == "password") {
            // A bad user or password is refused before the client does anything: no status
            // appears, and the log check at the end finds no command at all, not even AUTH. A bad
            // path or file name is found only at its own stage, after a good login.
            QVERIFY(events.texts.isEmpty());
        } else {
            QCOMPARE(failureText(failure), QString());
            failure = field == "path" ? changeDir(client, value) : put(client, file);
        }
        QCOMPARE(failureKind(failure), QString("request"));
        QVERIFY2(failureText(failure).contains("line break or NUL"),
                 qPrintable(failureText(failure)));
        // The message must not quote the value, which in the password rows is the password.
        QVERIFY(!failureText(failure).contains(value));

        QCOMPARE(failureText(disconnectClient(client)), QString());
        const QStringList sent = verbs(logSince(mark));
        // DELE is what the second half of the CR and LF values would be if the server took it for
        // a line of its own. The other three show that the stage stopped before its first command.
        for (const QString& verb : QStringList{"CWD", "PORT", "STOR", "DELE"})
            QVERIFY2(!sent.contains(verb), qPrintable(sent.join(' ')));
        if (field == "user" || field == "password")
            QVERIFY(sent.isEmpty());
    }

    // The server below makes its active data connection from 127.0.0.2 while
    // its control connection runs on 127.0.0.1: to us, a stranger. It is
    // closed unheard, nothing is sent to it, and the failure says so.
    void refusesADataConnectionFromAnotherAddress() {
        // Passive mode is refused, so the store cannot go around the stranger.
        FtpTestServer server({"--data-source", "127.0.0.2", "--reply", "EPSV=502 Active only.",
                              "--reply", "PASV=502 Active only."});
        QVERIFY(server.port() != 0);
        QTemporaryDir local;
        const QString file = writeFile(local, "show.mp3", patternBytes(100000));

        FtpClient client;
        client.setPort(server.port());
        FtpEvents events(client);
        QCOMPARE(failureText(connectClient(client, "127.0.0.1", FtpTestServer::user,
                                           FtpTestServer::password)),
                 QString());
        // Set after the login, so the short data deadline bears only on the store.
        FtpClient::Timeouts timeouts;
        timeouts.data = std::chrono::milliseconds(300);
        client.setTimeouts(timeouts);
        const std::exception_ptr failure = put(client, file);
        // The kind is left open, because the store may end by the server's reply or by the data
        // deadline. The text must name the other address in both cases.
        QVERIFY(failure);
        QVERIFY2(failureText(failure).contains("came from another address than the FTP server's "
                                               "(127.0.0.2) and were closed"),
                 qPrintable(failureText(failure)));
        // The work begins only with a data connection that was accepted; a peer that was turned
        // away must not start the progress.
        QVERIFY(events.workBegins.isEmpty());
        QVERIFY(!events.texts.contains("Transfer complete"));
        // QFileInfo gives size 0 for a file that does not exist as well, so this holds whether or
        // not the server had already created the file.
        QCOMPARE(QFileInfo(server.root() + "/show.mp3").size(), 0);

        // Whether the server gave up on the store or the data deadline ended
        // it, the client is left ready for the next session.
        QCOMPARE(failureText(disconnectClient(client)), QString());
        QCOMPARE(failureText(connectClient(client, "127.0.0.1", FtpTestServer::user,
                                           FtpTestServer::password)),
                 QString());
        QCOMPARE(failureText(disconnectClient(client)), QString());
    }

    // Each row: a peer that misbehaves one way, the stage it should end, and
    // how. Every deadline is short here; each case must end within its
    // shortest deadline plus a second, show no password and carry no more
    // than a few hundred characters of the server's text.
    void hostilePeer_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("failingStage");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("textParts");
        // The limit on a whole operation, and the next column the limit on the data connection. A
        // row makes short the one it wants to see strike and leaves the other at 5000 ms, so the
        // text shows which deadline ended it. Rows that should end by their content keep both at
        // 5000.
        QTest::addColumn<int>("operationMs");
        QTest::addColumn<int>("dataMs");

        const QStringList noLogin{"did not complete the login within 0.4 seconds"};
        const QStringList tooLong{"reply longer than 64 KiB"};
        const QStringList loginRefused{"refused the login (reply 530)"};
        QTest::newRow("silence") << "silence"
                                 << "connect"
                                 << "timeout" << noLogin << 400 << 5000;
        // Bytes keep coming here, so a deadline that started anew with each of them would never
        // strike. The limit has to run from the start of the login; the same goes for the 1xx rows
        // that follow, where whole replies keep arriving.
        QTest::newRow("greeting trickled byte by byte") << "trickled-greeting"
                                                        << "connect"
                                                        << "timeout" << noLogin << 400 << 5000;
        QTest::newRow("endless 1xx after USER") << "endless-1xx-after-user"
                                                << "connect"
                                                << "timeout" << noLogin << 400 << 5000;
        QTest::newRow("flood of 1xx after USER") << "flood-1xx-after-user"
                                                 << "connect"
                                                 << "timeout" << noLogin << 400 << 5000;
        QTest::newRow("endless 1xx after CWD")
            << "endless-1xx-after-cwd"
            << "cwd"
            << "timeout"
            << QStringList{"did not complete the change of directory within 0.4 seconds"} << 400
            << 5000;
        // The limit is longer here because the file has to go out before the wait for the final
        // reply begins. Both texts must be present, and the number of seconds is left out of the
        // expected one.
        QTest::newRow("endless 1xx after the data")
            << "endless-1xx-after-data"
            << "put"
            << "timeout"
            << QStringList{"did not complete the upload within", "did not confirm the transfer"}
            << 1500 << 5000;
        // The size limit on a reply should end this one, not the clock, hence the long deadlines.
        // The kind is "connection" because no complete reply ever came about.
        QTest::newRow("endless multi-line greeting") << "endless-multi-line-greeting"
                                                     << "connect"
                                                     << "connection" << tooLong << 5000 << 5000;
        QTest::newRow("10 MB refusal") << "huge-refusal"
                                       << "connect"
                                       << "connection" << tooLong << 5000 << 5000;
        // 10 KB stays under the 64 KiB limit, so this is an ordinary refusal with its code. Its
        // text is still shortened for the message, and the "…" marks the cut.
        QTest::newRow("10 KB refusal")
            << "long-refusal"
            << "cwd"
            << "reply" << QStringList{"No such directory. No such", "…"} << 5000 << 5000;
        // The failure may give the code but not the server's words, since they repeat the
        // password. The next row does the same in capitals, which is why the checks below ignore
        // case.
        QTest::newRow("password echoed") << "echo-password"
                                         << "connect"
                                         << "reply" << loginRefused << 5000 << 5000;
        QTest::newRow("password echoed in capitals") << "echo-password-upper"
                                                     << "connect"
                                                     << "reply" << loginRefused << 5000 << 5000;
        QTest::newRow("garbled line after PASS")
            << "garbled-password"
            << "connect"
            << "connection"
            << QStringList{"answered the login with something that is not an FTP reply"} << 5000
            << 5000;
        QTest::newRow("only a stranger connects")
            << "stranger-only"
            << "put"
            << "timeout"
            << QStringList{"did not open the data connection within 0.3 seconds",
                           "1 connection(s) to the data port came from another address than the "
                           "FTP server's (127.0.0.2) and were closed."}
            << 5000 << 300;
        // Turning the stranger away must not end the wait for the data connection: the server's
        // own, coming second, is taken and the upload succeeds.
        QTest::newRow("a stranger, then the server") << "stranger-first"
                                                     << "none"
                                                     << "ok" << QStringList{} << 5000 << 5000;
        QTest::newRow("server takes no data")
            << "never-reads"
            << "put"
            << "timeout" << QStringList{"took no data for 0.3 seconds"} << 5000 << 300;
    }
    void hostilePeer() {
        QFETCH(QString, behaviour);
        QFETCH(QString, failingStage);
        QFETCH(QString, kind);
        QFETCH(QStringList, textParts);
        QFETCH(int, operationMs);
        QFETCH(int, dataMs);

        const QString password = FtpTestServer::password;
        HostileFtpPeer peer(behaviour, password);
        QVERIFY(peer.port() != 0);
        QTemporaryDir local;
        // Larger than what the socket buffers on both sides take in, so a
        // peer that never reads stalls the store.
        const QString file = writeFile(local, "show.mp3", patternBytes(16 << 20));

        FtpClient client;
        client.setPort(peer.port());
        FtpClient::Timeouts timeouts;
        timeouts.connect = timeouts.reply = std::chrono::milliseconds(5000);
        timeouts.data = std::chrono::milliseconds(dataMs);
        timeouts.operation = std::chrono::milliseconds(operationMs);
        // At 2^30 bytes a second the 2^24-byte file comes to 1/64 second, about 16 ms, which is
        // far inside the second of slack that the elapsed time is allowed below.
        timeouts.storeMinBytesPerSecond = qint64(1) << 30;
        client.setTimeouts(timeouts);
        FtpEvents events(client);

        QElapsedTimer clock;
        clock.start();
        std::exception_ptr failure = connectClient(client, "127.0.0.1", "tavrel", password);
        if (failingStage != "connect") {
            QCOMPARE(failureText(failure), QString());
            // Restarted before each further stage, so the elapsed time covers only the stage the
            // row is about and not the login before it.
            clock.restart();
            failure = changeDir(client, "up");
        }
        if (failingStage != "connect" && failingStage != "cwd") {
            QCOMPARE(failureText(failure), QString());
            clock.restart();
            failure = put(client, file);
        }
        const qint64 elapsed = clock.elapsed();

        const QString text = failureText(failure);
        QCOMPARE(failureKind(failure), kind);
        for (const QString& part : textParts)
            QVERIFY2(text.contains(part), qPrintable(text));
        QVERIFY2(text.size() < 500, qPrintable(text.left(500)));
        QVERIFY2(!text.contains(password, Qt::CaseInsensitive), qPrintable(text));
        for (const QString& status : events.texts)
            QVERIFY(!status.contains(password, Qt::CaseInsensitive));
        // With limits of 400 and 5000 ms the stage must end within 1400 ms, and with 5000 and 300
        // ms within 1300. The added second leaves room for a busy machine.
        QVERIFY2(elapsed < std::min(operationMs, dataMs) + 1000,
                 qPrintable(QString::number(elapsed)));
        QVERIFY(!client.isBusy());
        // After a timeout a late reply could be taken for the answer to the next command, so the
        // connection must be gone. The disconnect that follows then has nothing to close and still
        // succeeds.
        if (kind == "timeout")
            QVERIFY(!client.isConnected());
        QCOMPARE(failureText(disconnectClient(client)), QString());
        QVERIFY(!client.isConnected());
    }

    // Each row: the server's faults, the name asked for, the answer and
    // whether the connection stands after it; or a hostile peer's behaviour
    // instead of the server. The directory "up" holds feed.xml (1234 bytes),
    // empty.xml, big.mp3 (5 GiB and 3 bytes, sparse) and the directory sub.
    void sizeOf_data() {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("name");
        // -1 stands both for "no such file" and for a question that failed; the kind tells them
        // apart, being "ok" for a file that is known to be missing.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("stillConnected");
        QTest::addColumn<QString>("textPart");
        QTest::addColumn<QString>("hostile");

        const QStringList none;
        const auto size = [](const QString& reply) {
            return QStringList{"--reply", "SIZE=" + reply};
        };
        const QString feed = "feed.xml";
        QTest::newRow("a file") << none << feed << qint64(1234) << "ok" << true << QString()
                                << QString();
        QTest::newRow("an empty file")
            << none << "empty.xml" << qint64(0) << "ok" << true << QString() << QString();
        // 5 * 2^30 + 3 is 5368709123. Cut to 32 bits it would be 1073741827, so the row fails if
        // the size passes through a 32-bit number anywhere.
        QTest::newRow("a file over 4 GiB")
            << none << "big.mp3" << (qint64(5) << 30) + 3 << "ok" << true << QString() << QString();
        QTest::newRow("no such file")
            << none << "gone.xml" << qint64(-1) << "ok" << true << QString() << QString();
        // A 550 to SIZE can mean a missing file or a refusal, and MLST settles which. Where the
        // server does not know MLST either, the 550 is taken to mean that the file is missing.
        QTest::newRow("no such file, and no MLST to ask")
            << QStringList{"--reply", "MLST=502 Not implemented."} << "gone.xml" << qint64(-1)
            << "ok" << true << QString() << QString();
        QTest::newRow("a directory")
            << none << "sub" << qint64(-1) << "sizeunknown" << true
            << R"("sub" on the FTP server 127.0.0.1 is a directory)" << QString();
        // The opposite case: SIZE gets a 550, but the file exists. Reporting it as missing would
        // be wrong, so the answer is "sizeunknown" with the server's reason.
        QTest::newRow("550 for a file that is there")
            << size("550 SIZE not allowed in ASCII mode.") << feed << qint64(-1) << "sizeunknown"
            << true << "which is there (reply 550: SIZE not allowed in ASCII mode.)" << QString();
        QTest::newRow("SIZE not implemented")
            << size("502 Command not implemented.") << feed << qint64(-1) << "sizeunknown" << true
            << "does not know the SIZE command (reply 502)" << QString();
        QTest::newRow("SIZE not understood") << size("500 Unknown command.") << feed << qint64(-1)
                                             << "sizeunknown" << true << "(reply 500)" << QString();
        QTest::newRow("SIZE's parameter not implemented")
            << size("504 Not for this name.") << feed << qint64(-1) << "sizeunknown" << true
            << "(reply 504)" << QString();
        QTest::newRow("another refusal") << size("530 Log in first.") << feed << qint64(-1)
                                         << "reply" << true << "Log in first." << QString();
        QTest::newRow("213 with words")
            << size("213 about 4 KB") << feed << qint64(-1) << "connection" << true
            << R"(answered SIZE for "feed.xml" with no size in bytes: "about 4 KB")" << QString();
        QTest::newRow("213 with a negative size") << size("213 -1234") << feed << qint64(-1)
                                                  << "connection" << true << "-1234" << QString();
        // The number is 2^63, one more than a qint64 can hold. It must count as no size at all and
        // not wrap round to a negative one.
        QTest::newRow("213 past 64 bits")
            << size("213 9223372036854775808") << feed << qint64(-1) << "connection" << true
            << "no size in bytes" << QString();
        QTest::newRow("213 with nothing") << size("213") << feed << qint64(-1) << "connection"
                                          << true << "no size in bytes" << QString();
        QTest::newRow("a name with a line break")
            << none << "feed.xml\r\nDELE feed.xml" << qint64(-1) << "request" << true
            << "line break or NUL" << QString();
        QTest::newRow("no reply") << QStringList{"--silent", "SIZE"} << feed << qint64(-1)
                                  << "timeout" << false << "did not answer within 0.3 seconds"
                                  << QString();
        QTest::newRow("endless 1xx") << none << feed << qint64(-1) << "timeout" << false
                                     << "did not tell the size of a file within 0.5 seconds"
                                     << "endless-1xx-after-size";
    }
    void sizeOf() {
        QFETCH(QStringList, faults);
        QFETCH(QString, name);
        QFETCH(qint64, bytes);
        QFETCH(QString, kind);
        QFETCH(bool, stillConnected);
        QFETCH(QString, textPart);
        QFETCH(QString, hostile);

        FtpTestServer server(faults);
        QVERIFY(server.port() != 0);
        const QDir up(server.root() + "/up");
        QVERIFY(up.mkpath("sub"));
        // The temporary QFile creates the file on opening and closes it at the end of the
        // statement, which leaves it empty.
        QVERIFY(QFile(up.filePath("empty.xml")).open(QIODevice::WriteOnly));
        {
            // The block ends before the client asks, so both files are closed and their contents
            // written out. resize only sets the length of big.mp3 and writes no data, which keeps
            // a 5 GiB file quick to make.
            QFile feed(up.filePath("feed.xml"));
            QVERIFY(feed.open(QIODevice::WriteOnly) && feed.write(patternBytes(1234)) == 1234);
            QFile big(up.filePath("big.mp3"));
            QVERIFY(big.open(QIODevice::WriteOnly) && big.resize((qint64(5) << 30) + 3));
        }
        std::optional<HostileFtpPeer> peer;
        if (!hostile.isEmpty())
            peer.emplace(hostile, FtpTestServer::password);

        FtpClient client;
        client.setPort(peer ? peer->port() : server.port());
        QCOMPARE(failureText(connectClient(client, "127.0.0.1", FtpTestServer::user,
                                           FtpTestServer::password)),
                 QString());
        QCOMPARE(failureText(changeDir(client, "up")), QString());
        // Set only after the login and the CWD, so the short limits apply to SIZE alone. The
        // silent server is ended by the reply limit (300 ms), the peer with its endless 1xx by the
        // operation limit (500 ms); the other limit stays at 20 seconds in each case.
        FtpClient::Timeouts timeouts;
        timeouts.reply = std::chrono::milliseconds(kind == "timeout" && !peer ? 300 : 20000);
        timeouts.operation = std::chrono::milliseconds(peer ? 500 : 20000);
        client.setTimeouts(timeouts);

        QElapsedTimer clock;
        clock.start();
        // The leading :: is needed: inside the class the plain name means this test slot, which
        // hides the helper.
        const SizeOutcome outcome = ::sizeOf(client, name);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(failureKind(outcome.failure), kind);
        QCOMPARE(outcome.bytes, bytes);
        QVERIFY2(failureText(outcome.failure).contains(textPart),
                 qPrintable(failureText(outcome.failure)));
        // The name with a line break, for one, must not carry that break into a message.
        QVERIFY(!failureText(outcome.failure).contains("\n"));
        QCOMPARE(client.isConnected(), stillConnected);
        QVERIFY(!client.isBusy());
        if (kind == "timeout")
            QVERIFY2(elapsed < 1500, qPrintable(QString::number(elapsed)));

        // Asked in binary type, whatever the login chose; a name that could
        // smuggle in a command is not sent at all.
        const QStringList log = server.log();
        // indexOf gives -1 when the command was never logged. The check below asks for more than
        // 0, which proves that it was sent and also that there is an entry before it to compare
        // with "TYPE I".
        const qsizetype asked = log.indexOf("SIZE " + name);
        if (kind == "request")
            QVERIFY2(!verbs(log).contains("SIZE"), qPrintable(log.join(" | ")));
        else if (!peer)
            QVERIFY2(asked > 0 && log[asked - 1] == "TYPE I", qPrintable(log.join(" | ")));
        // The conversation is still in step for the next command.
        if (stillConnected)
            QCOMPARE(failureText(changeDir(client, ".")), QString());
        QCOMPARE(failureText(disconnectClient(client)), QString());
    }

    // Three ways a password could surface: in the server's refusal of the login, in the refusal of
    // a later command once PASS has been answered, and in the client's own message about a missing
    // reply.
    void passwordNeverShown_data() {
        QTest::addColumn<QStringList>("faults");
        QTest::newRow("refusal that echoes it") << QStringList{
            "--reply", QString("PASS=530 Wrong password: ") + FtpTestServer::password};
        QTest::newRow("refusal of TYPE that echoes it")
            << QStringList{"--reply", QString("TYPE=500 TYPE after ") + FtpTestServer::password};
        QTest::newRow("no reply to PASS") << QStringList{"--silent", "PASS"};
    }
    void passwordNeverShown() {
        QFETCH(QStringList, faults);
        FtpTestServer server(faults);
        FtpClient client;
        client.setPort(server.port());
        FtpClient::Timeouts timeouts;
        // Short because of the row whose PASS is never answered: it has to wait this limit out.
        timeouts.reply = std::chrono::milliseconds(200);
        client.setTimeouts(timeouts);
        FtpEvents events(client);
        const std::exception_ptr failure =
            connectClient(client, "127.0.0.1", FtpTestServer::user, FtpTestServer::password);
        QVERIFY(failure);
        QVERIFY2(!failureText(failure).contains(FtpTestServer::password),
                 qPrintable(failureText(failure)));
        for (const QString& text : events.texts)
            QVERIFY(!text.contains(FtpTestServer::password));
        // Shows that the password really went to the server, without which the checks above would
        // prove little. The server may log it a moment later, so the look is repeated.
        QTRY_VERIFY(server.log().contains(QString("PASS ") + FtpTestServer::password));
    }
};

// The guiless main sets up a QCoreApplication: the sockets and timers get their event loop, and no
// display is needed.
QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_FtpClient.moc"
