// SftpClient and the connection test against Debian's OpenSSH server, which
// tests/helpers/with-sshd starts with a configuration of its own in a private
// network namespace: deliveries, the host key checked before the login, the
// refusals a user meets, a server that stops reading, a store cut short.
#include "FtpConnectionTest.h"
#include "SftpClient.h"
#include "SftpConnection.h"
#include "SftpFailures.h"
#include "SftpKeyFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

// Starts an operation and returns its outcome: null on success. The wait is
// bounded but ends with the signal.
template <typename Start>
std::exception_ptr run(SftpClient& client, void (SftpClient::*finished)(std::exception_ptr),
                       Start start, int boundMs = 30000) {
    QSignalSpy spy(&client, finished);
    start();
    if (spy.isEmpty() && !spy.wait(boundMs))
        throw std::runtime_error("the SFTP operation never finished");
    QTest::qWait(0);
    if (spy.count() != 1)
        throw std::runtime_error("the SFTP operation finished more than once");
    return spy.at(0).at(0).value<std::exception_ptr>();
}

QString kind(std::exception_ptr failure) {
    if (!failure)
        return QStringLiteral("ok");
    try {
        std::rethrow_exception(failure);
    } catch (const SftpHostKeyError&) {
        return QStringLiteral("hostkey");
    } catch (const SftpAuthenticationError&) {
        return QStringLiteral("login");
    } catch (const SftpFileError&) {
        return QStringLiteral("file");
    } catch (const FtpTimeoutError&) {
        return QStringLiteral("timeout");
    } catch (const FtpConnectionError&) {
        return QStringLiteral("connection");
    } catch (const FtpRequestError&) {
        return QStringLiteral("request");
    } catch (const FtpSizeUnknownError&) {
        return QStringLiteral("sizeunknown");
    } catch (...) {
        return QStringLiteral("other");
    }
}

QByteArray fileHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Every process below `pid` (sshd's children handle the sessions).
QList<qint64> descendants(qint64 pid) {
    QList<qint64> all;
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-P"), QString::number(pid)});
    pgrep.waitForFinished(5000);
    for (const QByteArray& line : pgrep.readAllStandardOutput().split('\n'))
        if (const qint64 child = line.trimmed().toLongLong(); child > 0)
            all << child << descendants(child);
    return all;
}

} // namespace

class TestSftp : public QObject {
    Q_OBJECT

    QString server_;
    QString incoming_;
    QTemporaryDir local_;

    QString server(const QString& port = env("SSHD_PORT")) const {
        return QStringLiteral("sftp://127.0.0.1:%1").arg(port);
    }
    SftpClient::Login login(const QString& password, const QString& keyFile = {}) const {
        return {server_, env("SSHD_USER"), password, keyFile};
    }
    // A local file of `size` random bytes under `name`.
    QString makeFile(const QString& name, qint64 size) {
        const QString path = local_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 left = size; left > 0; left -= block.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()),
                                                  block.size() / 4);
            file.write(block.constData(), qMin<qint64>(left, block.size()));
        }
        return path;
    }
    QStringList serverFiles() const {
        return QDir(incoming_).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    void clearServer() {
        for (const QString& name : serverFiles())
            QFile::remove(QDir(incoming_).filePath(name));
    }

private slots:
    void initTestCase() {
        QVERIFY2(!env("SSHD_PORT").isEmpty(),
                 "run this test through tests/helpers/with-netns tests/helpers/with-sshd");
        server_ = server();
        incoming_ = env("SSHD_HOME") + QStringLiteral("/incoming");
    }
    void init() { clearServer(); }

    // A day's recording arrives byte for byte, under its final name only,
    // with a password and with a key; the first host key is trusted and
    // reported for the profile to keep.
    void delivery_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        const QString day = QStringLiteral("20261217_0600.mp3");
        // More than the writes in flight at once, and not a whole number of them.
        const qint64 size = 3 * 1024 * 1024 + 17;
        QTest::newRow("password") << env("SSHD_PASSWORD") << QString() << day << size;
        QTest::newRow("key") << QString() << env("SSHD_CLIENT_KEY") << day << size;
        // The row's password opens the key; as a password it would be refused.
        QTest::newRow("key with a passphrase")
            << env("SSHD_KEY_PASSPHRASE") << env("SSHD_LOCKED_KEY") << day << size;
        QTest::newRow("key unreadable, then password")
            << env("SSHD_PASSWORD") << QFINDTESTDATA("tst_Sftp.cpp") << day << size;
        // As long as a file name may be: its temporary name must fit too.
        QTest::newRow("a name of 255 bytes") << env("SSHD_PASSWORD") << QString()
                                             << QString(251, u'n') + QStringLiteral(".mp3") << size;
        QTest::newRow("empty file") << env("SSHD_PASSWORD") << QString() << day << qint64(0);
        // Exactly the writes in flight at once (32 of 32 KiB), and one byte more.
        QTest::newRow("1 MiB") << env("SSHD_PASSWORD") << QString() << day << qint64(1 << 20);
        QTest::newRow("1 MiB and a byte")
            << env("SSHD_PASSWORD") << QString() << day << qint64((1 << 20) + 1);
    }
    void delivery() {
        QFETCH(QString, password);
        QFETCH(QString, keyFile);
        QFETCH(QString, name);
        QFETCH(qint64, size);
        const QString mp3 = makeFile(name, size);
        SftpClient client;
        client.setTrustOnFirstUse(true);
        QSignalSpy learned(&client, &SftpClient::transportMemoryChanged);
        QSignalSpy progress(&client, &SftpClient::work);
        QCOMPARE(kind(run(client, &SftpClient::connectFinished,
                          [&] { client.connectToHost(login(password, keyFile)); })),
                 QStringLiteral("ok"));
        QCOMPARE(learned.count(), 1);
        QCOMPARE(learned.at(0).at(0).value<FtpTransportMemory>().trustedHostKey,
                 env("SSHD_FINGERPRINT"));
        QCOMPARE(kind(run(client, &SftpClient::changeDirFinished,
                          [&] { client.changeDir(QStringLiteral("incoming")); })),
                 QStringLiteral("ok"));
        QCOMPARE(kind(run(client, &SftpClient::putFinished, [&] { client.put(mp3); })),
                 QStringLiteral("ok"));
        if (size > 0) {
            QVERIFY(!progress.isEmpty());
            QCOMPARE(progress.last().at(0).toLongLong(), size);
        }
        QCOMPARE(serverFiles(), QStringList{name});
        QCOMPARE(fileHash(incoming_ + u'/' + name), fileHash(mp3));
        QCOMPARE(kind(run(client, &SftpClient::disconnectFinished,
                          [&] { client.disconnectFromHost(); })),
                 QStringLiteral("ok"));
    }

    // A file already there is replaced whole; rename and remove work in the
    // directory, and a name that would leave it is refused, as is any
    // operation before a session is open.
    void replaceRenameRemove() {
        // Nothing but a connect before a session is open.
        SftpClient idle;
        QCOMPARE(kind(run(idle, &SftpClient::changeDirFinished,
                          [&] { idle.changeDir(QStringLiteral("incoming")); })),
                 QStringLiteral("request"));
        SftpClient client;
        client.setTrustOnFirstUse(true);
        QCOMPARE(kind(run(client, &SftpClient::connectFinished,
                          [&] { client.connectToHost(login(env("SSHD_PASSWORD"))); })),
                 QStringLiteral("ok"));
        QCOMPARE(kind(run(client, &SftpClient::changeDirFinished,
                          [&] { client.changeDir(incoming_); })),
                 QStringLiteral("ok"));
        const QString first = makeFile(QStringLiteral("feed.xml"), 1000);
        QCOMPARE(kind(run(client, &SftpClient::putFinished, [&] { client.put(first); })),
                 QStringLiteral("ok"));
        const QString second = makeFile(QStringLiteral("feed.xml"), 2000);
        QCOMPARE(kind(run(client, &SftpClient::putFinished, [&] { client.put(second); })),
                 QStringLiteral("ok"));
        QCOMPARE(fileHash(incoming_ + QStringLiteral("/feed.xml")), fileHash(second));
        const QString other = makeFile(QStringLiteral("old.xml"), 10);
        QCOMPARE(kind(run(client, &SftpClient::putFinished, [&] { client.put(other); })),
                 QStringLiteral("ok"));
        QCOMPARE(kind(run(client, &SftpClient::renameFinished,
                          [&] { client.rename(QStringLiteral("old.xml"), QStringLiteral("feed.xml")); })),
                 QStringLiteral("ok"));
        QCOMPARE(serverFiles(), QStringList{QStringLiteral("feed.xml")});
        QCOMPARE(fileHash(incoming_ + QStringLiteral("/feed.xml")), fileHash(other));
        QCOMPARE(kind(run(client, &SftpClient::renameFinished,
                          [&] { client.rename(QStringLiteral("feed.xml"), QStringLiteral("../x")); })),
                 QStringLiteral("request"));
        const std::exception_ptr missing = run(client, &SftpClient::renameFinished, [&] {
            client.rename(QStringLiteral("none.xml"), QStringLiteral("feed.xml"));
        });
        QCOMPARE(kind(missing), QStringLiteral("file"));
        QVERIFY2(FailureText(missing).contains(QLatin1String("\"none.xml\"")),
                 qPrintable(FailureText(missing)));
        QCOMPARE(serverFiles(), QStringList{QStringLiteral("feed.xml")});
        QCOMPARE(kind(run(client, &SftpClient::deleteFinished,
                          [&] { client.deleteFile(QStringLiteral("feed.xml")); })),
                 QStringLiteral("ok"));
        QCOMPARE(kind(run(client, &SftpClient::deleteFinished,
                          [&] { client.deleteFile(QStringLiteral("feed.xml")); })),
                 QStringLiteral("file"));
        QVERIFY(serverFiles().isEmpty());
    }

    // Each row: the name asked for in "incoming", the answer, and whether
    // the session stands after it. Every row first asks for a missing file,
    // whose "no such file" must not be taken for the answer to the next.
    // "incoming" holds feed.xml (1234 bytes), empty.xml, big.mp3 (5 GiB and
    // 3 bytes, sparse) and the directory sub.
    void sizeOf_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("serverStopped");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("stillConnected");
        QTest::newRow("a file") << "feed.xml" << false << qint64(1234) << "ok" << true;
        QTest::newRow("an empty file") << "empty.xml" << false << qint64(0) << "ok" << true;
        QTest::newRow("a file over 4 GiB")
            << "big.mp3" << false << (qint64(5) << 30) + 3 << "ok" << true;
        QTest::newRow("no such file") << "gone.xml" << false << qint64(-1) << "ok" << true;
        QTest::newRow("a directory") << "sub" << false << qint64(-1) << "sizeunknown" << true;
        QTest::newRow("a name that leaves the directory")
            << "../incoming/feed.xml" << false << qint64(-1) << "request" << true;
        QTest::newRow("server stops answering")
            << "feed.xml" << true << qint64(-1) << "timeout" << false;
    }
    void sizeOf() {
        QFETCH(QString, name);
        QFETCH(bool, serverStopped);
        QFETCH(qint64, bytes);
        QFETCH(QString, kind);
        QFETCH(bool, stillConnected);
        QVERIFY(QDir(incoming_).mkpath(QStringLiteral("sub")));
        const auto removeSub = qScopeGuard([&] { QDir(incoming_).rmdir(QStringLiteral("sub")); });
        for (const auto& [file, size] :
             {std::pair{"feed.xml", qint64(1234)}, std::pair{"empty.xml", qint64(0)},
              std::pair{"big.mp3", (qint64(5) << 30) + 3}}) {
            QFile f(incoming_ + u'/' + QLatin1String(file));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(size));
        }

        SftpClient client;
        client.setTrustOnFirstUse(true);
        client.setTimeouts({std::chrono::seconds(10), std::chrono::milliseconds(1500)});
        QCOMPARE(::kind(run(client, &SftpClient::connectFinished,
                            [&] { client.connectToHost(login(env("SSHD_PASSWORD"))); })),
                 QStringLiteral("ok"));
        QCOMPARE(::kind(run(client, &SftpClient::changeDirFinished,
                            [&] { client.changeDir(QStringLiteral("incoming")); })),
                 QStringLiteral("ok"));
        const auto ask = [&](const QString& asked) {
            QSignalSpy spy(&client, &SftpClient::sizeFinished);
            client.sizeOf(asked);
            if (spy.isEmpty() && !spy.wait(30000))
                throw std::runtime_error("the size query never finished");
            return std::pair{spy.at(0).at(0).toLongLong(),
                             spy.at(0).at(1).value<std::exception_ptr>()};
        };
        QCOMPARE(ask(QStringLiteral("gone.xml")).first, qint64(-1));

        QList<qint64> sessions;
        if (serverStopped)
            sessions = descendants(env("SSHD_PID").toLongLong());
        for (qint64 pid : sessions)
            ::kill(pid_t(pid), SIGSTOP);
        const auto endSessions = qScopeGuard([&] {
            for (qint64 pid : sessions)
                ::kill(pid_t(pid), SIGKILL);
        });
        const auto [size, failure] = ask(name);
        QCOMPARE(::kind(failure), kind);
        QCOMPARE(size, bytes);
        QCOMPARE(client.isConnected(), stillConnected);
        if (kind == QLatin1String("sizeunknown"))
            QVERIFY2(FailureText(failure).contains(QLatin1String("\"sub\" on 127.0.0.1 is a "
                                                                 "directory")),
                     qPrintable(FailureText(failure)));
        // The session goes on where it stands.
        if (stillConnected)
            QCOMPARE(ask(QStringLiteral("feed.xml")).first, qint64(1234));
    }

    // Each failure a user meets, named as they would look for it.
    void refusals_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says");
        const QString good = env("SSHD_PASSWORD");
        QTest::newRow("host not found") << QStringLiteral("sftp://no-such-host.invalid") << good
                                        << QString() << QString() << "connection" << "not found";
        QTest::newRow("connection refused")
            << server(env("SSHD_OTHER_PORT")) << good << QString() << QString() << "connection"
            << "refused the connection";
        QTest::newRow("not an sftp url") << QStringLiteral("sftp://host:99999") << good
                                         << QString() << QString() << "request" << "sftp://host";
        QTest::newRow("login in the host") << QStringLiteral("sftp://root@127.0.0.1") << good
                                           << QString() << QString() << "request" << "no host";
        QTest::newRow("wrong password") << server_ << QStringLiteral("wrong") << QString()
                                        << QString() << "login" << "refused the password";
        QTest::newRow("missing key file")
            << server_ << QString() << QStringLiteral("/nonexistent/key") << QString() << "login"
            << "is not there";
        QTest::newRow("directory missing") << server_ << good << QString()
                                           << QStringLiteral("no/such/dir") << "file"
                                           << "does not exist";
        QTest::newRow("directory not writable")
            << server_ << good << QString() << QStringLiteral("/") << "file" << "not writable";
        QTest::newRow("disk full") << server_ << good << QString() << QStringLiteral("full")
                                   << "file" << "disk may be full";
    }
    void refusals() {

        QFETCH(QString, server);
        QFETCH(QString, password);
        QFETCH(QString, keyFile);
        QFETCH(QString, dir);
        QFETCH(QString, kind);
        QFETCH(QString, says);
        SftpClient client;
        client.setTrustOnFirstUse(true);
        std::exception_ptr failure = run(client, &SftpClient::connectFinished, [&] {
            client.connectToHost({server, env("SSHD_USER"), password, keyFile});
        });
        if (!failure && !dir.isEmpty()) {
            failure = run(client, &SftpClient::changeDirFinished, [&] { client.changeDir(dir); });
            if (!failure) {
                const QString file = makeFile(QStringLiteral("a.mp3"), 2 * 1024 * 1024);
                failure = run(client, &SftpClient::putFinished, [&] { client.put(file); });
            }
        }
        QCOMPARE(::kind(failure), kind);
        QVERIFY2(FailureText(failure).contains(says), qPrintable(FailureText(failure)));
        QVERIFY(!FailureText(failure).contains(env("SSHD_PASSWORD")));
        QVERIFY(serverFiles().isEmpty());
        QVERIFY(QDir(env("SSHD_HOME") + QStringLiteral("/full")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    // A key file the group or others may read is used all the same, so that
    // an unattended recorder keeps uploading, and the test says so as
    // OpenSSH would warn of it; one that is its owner's alone is not named.
    void aKeyOpenToOthersIsUsedAndNamed_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("warning"); // empty: none
        QTest::newRow("the owner's alone") << 0600 << "";
        QTest::newRow("readable by all") << 0644 << "0644";
        QTest::newRow("readable by the group") << 0640 << "0640";
    }
    void aKeyOpenToOthersIsUsedAndNamed() {
        QFETCH(int, mode);
        QFETCH(QString, warning);
        const QString key = local_.filePath(QStringLiteral("key-%1").arg(mode, 0, 8));
        QFile::remove(key);
        QVERIFY(QFile::copy(env("SSHD_CLIENT_KEY"), key));
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (mode & 040)
            permissions |= QFile::ReadGroup;
        if (mode & 004)
            permissions |= QFile::ReadOther;
        QVERIFY(QFile::setPermissions(key, permissions));
        QCOMPARE(SftpKeyFileExposure(key).has_value(), !warning.isEmpty());

        FtpConnectionTest test;
        QSignalSpy steps(&test, &FtpConnectionTest::step);
        QSignalSpy finished(&test, &FtpConnectionTest::finished);
        FtpTransportMemory memory;
        memory.trustedHostKey = env("SSHD_FINGERPRINT");
        // No password: only the key can log in.
        test.start({server_, env("SSHD_USER"), QString(), QStringLiteral("incoming"), key}, memory);
        QVERIFY(finished.wait(30000));
        QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
        QStringList warned;
        for (const QList<QVariant>& step : steps)
            if (step.at(0).toString().startsWith(u"Warning: "))
                warned << step.at(0).toString();
        if (warning.isEmpty()) {
            QCOMPARE(warned, QStringList());
            return;
        }
        QCOMPARE(warned, QStringList{QStringLiteral("Warning: ") + *SftpKeyFileExposure(key)});
        QVERIFY2(warned[0].contains(QStringLiteral("\"%1\" is open to other users of this "
                                                   "computer (its permissions are %2)")
                                        .arg(key, warning)),
                 qPrintable(warned[0]));
        QVERIFY(serverFiles().isEmpty()); // the test file went up and was deleted again
    }

    // A server that shows another key than the trusted one is left before
    // the login: its log shows no user, and nothing arrives; the message
    // names both keys. The connection test offers the key met to trust.
    void changedHostKey() {
        QProcess other;
        other.setProcessChannelMode(QProcess::MergedChannels);
        other.start(QStringLiteral("/usr/sbin/sshd"),
                    {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                     env("SSHD_OTHER_CONFIG")});
        QVERIFY(other.waitForStarted(5000));
        const auto stop = qScopeGuard([&] {
            other.kill();
            other.waitForFinished(5000);
        });
        FtpTransportMemory memory;
        memory.trustedHostKey = env("SSHD_FINGERPRINT");
        SftpClient client;
        client.setTrustOnFirstUse(true);
        client.setTransportMemory(memory);
        QSignalSpy learned(&client, &SftpClient::transportMemoryChanged);
        std::exception_ptr failure;
        // sshd may need a moment before it listens.
        for (int attempt = 0; attempt < 50; ++attempt) {
            failure = run(client, &SftpClient::connectFinished, [&] {
                client.connectToHost({server(env("SSHD_OTHER_PORT")), env("SSHD_USER"),
                                      env("SSHD_PASSWORD"), env("SSHD_CLIENT_KEY")});
            });
            if (kind(failure) != QStringLiteral("connection"))
                break;
            QTest::qWait(100);
        }
        QCOMPARE(kind(failure), QStringLiteral("hostkey"));
        const QString text = FailureText(failure);
        QVERIFY2(text.contains(env("SSHD_OTHER_FINGERPRINT")) &&
                     text.contains(env("SSHD_FINGERPRINT")) && text.contains(QLatin1String("Trust")),
                 qPrintable(text));
        QVERIFY(!learned.isEmpty());
        const auto memoryNow = learned.last().at(0).value<FtpTransportMemory>();
        QCOMPARE(memoryNow.refusedHostKey, env("SSHD_OTHER_FINGERPRINT"));
        QCOMPARE(memoryNow.trustedHostKey, env("SSHD_FINGERPRINT"));

        // The Setup dialog's test: a key not trusted yet is named, not taken.
        FtpConnectionTest test;
        QSignalSpy finished(&test, &FtpConnectionTest::finished);
        test.start({server(env("SSHD_OTHER_PORT")), env("SSHD_USER"), env("SSHD_PASSWORD"),
                    QStringLiteral("incoming"), QString()},
                   {});
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(finished.at(0).at(2).toString(), env("SSHD_OTHER_FINGERPRINT"));

        // Once trusted, the test goes through.
        memory.trustedHostKey = env("SSHD_OTHER_FINGERPRINT");
        finished.clear();
        test.start({server(env("SSHD_OTHER_PORT")), env("SSHD_USER"), env("SSHD_PASSWORD"),
                    QStringLiteral("incoming"), QString()},
                   memory);
        QVERIFY(finished.wait(30000));
        QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));

        other.kill();
        other.waitForFinished(5000);
        const QByteArray log = other.readAll();
        // Of the refused connections, sshd saw no user: the session ended
        // before the login. Only the trusted test logged in.
        const QList<QByteArray> lines = log.split('\n');
        qsizetype userLines = 0;
        for (const QByteArray& line : lines)
            if (line.contains(env("SSHD_USER").toUtf8()))
                ++userLines;
        QVERIFY2(log.count("Accepted password") == 1, log.constData());
        QVERIFY2(!log.contains("Failed") && !log.contains("publickey"), log.constData());
        QVERIFY(userLines > 0);
        QVERIFY(serverFiles().isEmpty());
    }

    // A store cut short in the middle of a transfer: by a server that stops
    // reading, after the idle time, or by one that goes away, at once; either
    // way with a clear message, and the next attempt delivers the whole file,
    // with no temporary file left behind.
    void storeCutShort_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("says");
        QTest::newRow("server stops reading") << int(SIGSTOP) << "timeout"
                                              << "1.5 seconds";
        QTest::newRow("server goes away") << int(SIGKILL) << "connection"
                                          << "broke during";
    }
    void storeCutShort() {
        QFETCH(int, signalNumber);
        QFETCH(QString, ending);
        QFETCH(QString, says);
        const QString mp3 = makeFile(QStringLiteral("stalled.mp3"), 64 * 1024 * 1024);
        SftpClient client;
        client.setTrustOnFirstUse(true);
        client.setTimeouts({std::chrono::seconds(10), std::chrono::milliseconds(1500)});
        QCOMPARE(kind(run(client, &SftpClient::connectFinished,
                          [&] { client.connectToHost(login(env("SSHD_PASSWORD"))); })),
                 QStringLiteral("ok"));
        QCOMPARE(kind(run(client, &SftpClient::changeDirFinished,
                          [&] { client.changeDir(QStringLiteral("incoming")); })),
                 QStringLiteral("ok"));
        const QList<qint64> sessions = descendants(env("SSHD_PID").toLongLong());
        QVERIFY(!sessions.isEmpty());
        QSignalSpy progress(&client, &SftpClient::work);
        QSignalSpy finished(&client, &SftpClient::putFinished);
        client.put(mp3);
        QVERIFY(progress.wait(10000));
        for (qint64 pid : sessions)
            ::kill(pid_t(pid), signalNumber);
        const auto resume = qScopeGuard([&] {
            for (qint64 pid : sessions)
                ::kill(pid_t(pid), SIGKILL);
        });
        QVERIFY(finished.wait(20000));
        const std::exception_ptr failure = finished.at(0).at(0).value<std::exception_ptr>();
        QCOMPARE(kind(failure), ending);
        QVERIFY2(FailureText(failure).contains(says), qPrintable(FailureText(failure)));
        QVERIFY(!client.isConnected());
        for (qint64 pid : sessions)
            ::kill(pid_t(pid), SIGKILL);

        // The part written stays until the next attempt, which starts over.
        SftpClient again;
        again.setTrustOnFirstUse(true);
        QCOMPARE(kind(run(again, &SftpClient::connectFinished,
                          [&] { again.connectToHost(login(env("SSHD_PASSWORD"))); })),
                 QStringLiteral("ok"));
        QCOMPARE(kind(run(again, &SftpClient::changeDirFinished,
                          [&] { again.changeDir(QStringLiteral("incoming")); })),
                 QStringLiteral("ok"));
        QCOMPARE(kind(run(again, &SftpClient::putFinished, [&] { again.put(mp3); }, 120000)),
                 QStringLiteral("ok"));
        QCOMPARE(serverFiles(), QStringList{QStringLiteral("stalled.mp3")});
        QCOMPARE(fileHash(incoming_ + QStringLiteral("/stalled.mp3")), fileHash(mp3));
    }

    // A client that goes away in the middle of a store (the program ends)
    // returns at once; the server never shows a part under the final name.
    void clientGoesAwayDuringAStore() {
        const QString mp3 = makeFile(QStringLiteral("cut.mp3"), 64 * 1024 * 1024);
        auto client = std::make_unique<SftpClient>();
        client->setTrustOnFirstUse(true);
        QCOMPARE(kind(run(*client, &SftpClient::connectFinished,
                          [&] { client->connectToHost(login(env("SSHD_PASSWORD"))); })),
                 QStringLiteral("ok"));
        QCOMPARE(kind(run(*client, &SftpClient::changeDirFinished,
                          [&] { client->changeDir(QStringLiteral("incoming")); })),
                 QStringLiteral("ok"));
        QSignalSpy progress(client.get(), &SftpClient::work);
        client->put(mp3);
        QVERIFY(progress.wait(10000));
        client.reset();
        QVERIFY(!serverFiles().contains(QStringLiteral("cut.mp3")));
    }
};

QTEST_GUILESS_MAIN(TestSftp)
#include "tst_Sftp.moc"
