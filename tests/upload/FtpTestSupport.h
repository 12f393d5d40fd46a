/*
 * Turns the signal-driven FTP client into blocking calls for tests, and gives it peers to talk to.
 * An operation is started under a signal spy, the event loop runs until the completion signal
 * comes, and the failure that signal carries is returned, not thrown; a throw from these helpers
 * means the signal itself came late or twice. The returned pointer can then be reduced to a word,
 * a text or a reply code. Both peers are Python child processes that report their port through a
 * file in a temporary folder, which has to outlive the process. The waits spin the event loop, so
 * an application object must exist.
 */
#pragma once

#include "FtpClient.h"
#include "FtpFailures.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// What one client showed while it worked: its status texts and progress.
struct FtpEvents {
    // Filled together with codes, so the same index in both lists belongs to one status signal.
    QStringList texts;
    QList<FtpStatus> codes;
    QList<qint64> workBegins;
    QList<qint64> works;
    int workEnds = 0;

    // The lambdas capture this and are connected without a context object, so the recorder must
    // stay in place, neither copied nor destroyed, for as long as the client can emit.
    explicit FtpEvents(FtpClient& client) {
        QObject::connect(&client, &FtpClient::status, [this](FtpStatus code, const QString& text) {
            codes << code;
            texts << text;
        });
        QObject::connect(&client, &FtpClient::workBegin, [this](qint64 n) { workBegins << n; });
        QObject::connect(&client, &FtpClient::work, [this](qint64 n) { works << n; });
        QObject::connect(&client, &FtpClient::workEnd, [this] { ++workEnds; });
    }
};

// Starts an operation and returns its outcome: null on success. Exactly one
// completion signal must come; the wait is bounded but ends with the signal.
template <typename Start>
std::exception_ptr runOperation(FtpClient& client, void (FtpClient::*finished)(std::exception_ptr),
                                Start start) {
    // The spy is set up before the start, so a completion emitted from within start() itself is
    // counted too.
    QSignalSpy spy(&client, finished);
    start();
    // Wait only when nothing has come yet: spy.wait() looks for a further signal, and after an
    // immediate completion it would sit out the whole 30 s.
    if (spy.isEmpty() && !spy.wait(30000))
        throw std::runtime_error("the FTP operation never finished");
    // Gives events already queued a turn, so a second completion posted behind the first reaches
    // the spy before the count is checked.
    QTest::qWait(0);
    if (spy.count() != 1)
        throw std::runtime_error("the FTP operation finished more than once");
    return spy.at(0).at(0).value<std::exception_ptr>();
}

inline std::exception_ptr connectClient(FtpClient& client, const QString& host, const QString& user,
                                        const QString& password) {
    return runOperation(client, &FtpClient::connectFinished,
                        [&] { client.connectToHost(host, user, password); });
}
inline std::exception_ptr changeDir(FtpClient& client, const QString& path) {
    return runOperation(client, &FtpClient::changeDirFinished, [&] { client.changeDir(path); });
}
inline std::exception_ptr put(FtpClient& client, const QString& localPath) {
    return runOperation(client, &FtpClient::putFinished, [&] { client.put(localPath); });
}
inline std::exception_ptr renameFile(FtpClient& client, const QString& from, const QString& to) {
    return runOperation(client, &FtpClient::renameFinished, [&] { client.rename(from, to); });
}
// A size query's outcome: the bytes, and null or the failure.
struct SizeOutcome {
    qint64 bytes = -1;
    std::exception_ptr failure;
};
// Does not go through runOperation, which expects the failure as the signal's first argument: here
// the first is the byte count and the second the failure.
inline SizeOutcome sizeOf(FtpClient& client, const QString& name) {
    QSignalSpy spy(&client, &FtpClient::sizeFinished);
    client.sizeOf(name);
    if (spy.isEmpty() && !spy.wait(30000))
        throw std::runtime_error("the size query never finished");
    QTest::qWait(0);
    if (spy.count() != 1)
        throw std::runtime_error("the size query finished more than once");
    return {spy.at(0).at(0).toLongLong(), spy.at(0).at(1).value<std::exception_ptr>()};
}
inline std::exception_ptr disconnectClient(FtpClient& client) {
    return runOperation(client, &FtpClient::disconnectFinished,
                        [&] { client.disconnectFromHost(); });
}

// The failure's kind as a word, for data tables: "ok", "reply", "timeout",
// "connection", "localfile", "request", "sizeunknown".
inline QString failureKind(std::exception_ptr failure) {
    // Null has to be answered first, since rethrowing a null exception_ptr is undefined.
    if (!failure)
        return QStringLiteral("ok");
    try {
        std::rethrow_exception(failure);
    } catch (const FtpReplyError&) {
        return QStringLiteral("reply");
    } catch (const FtpTimeoutError&) {
        return QStringLiteral("timeout");
    } catch (const FtpConnectionError&) {
        return QStringLiteral("connection");
    } catch (const FtpLocalFileError&) {
        return QStringLiteral("localfile");
    } catch (const FtpRequestError&) {
        return QStringLiteral("request");
    } catch (const FtpSizeUnknownError&) {
        return QStringLiteral("sizeunknown");
    } catch (...) {
        // Also possible besides the words listed above: an exception of any type not caught
        // before.
        return QStringLiteral("other");
    }
}

inline QString failureText(std::exception_ptr failure) {
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& f) {
        return f.text();
    } catch (...) {
        return QStringLiteral("(not a Failure)");
    }
}

// The failure must not be null, as it is rethrown unchecked. A failure that is not a server reply
// gives 0.
inline int replyCode(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FtpReplyError& e) {
        return e.code();
    } catch (...) {
        return 0;
    }
}

// A pyftpdlib server of a test's own, started with fault arguments and
// stopped (by its process) when the object goes.
class FtpTestServer {
public:
    static constexpr const char* user = "tavrel";
    static constexpr const char* password = "s3cret pass";

    explicit FtpTestServer(const QStringList& faults = {}) {
        QDir(dir_.path()).mkdir(QStringLiteral("root"));
        const QString script = qEnvironmentVariable("FTP_SERVER_SCRIPT");
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("/usr/bin/python3"),
                       QStringList{script, "--root", root(), "--user", user, "--password", password,
                                   "--port-file", dir_.filePath("port"), "--log", logPath()} +
                           faults);
        // The file's appearance is the sign that the script is up. The wait also ends when the
        // process has exited, so a script that fails at once does not cost the full 10 s; the port
        // then stays 0.
        QFile portFile(dir_.filePath("port"));
        (void)QTest::qWaitFor(
            [&] { return portFile.exists() || process_.state() == QProcess::NotRunning; }, 10000);
        if (portFile.open(QIODevice::ReadOnly))
            port_ = quint16(portFile.readAll().trimmed().toUInt());
    }
    ~FtpTestServer() {
        process_.terminate();
        // Waiting here lets the process end before dir_, destroyed after this body, removes the
        // folder it works in.
        process_.waitForFinished(5000);
    }

    quint16 port() const { return port_; }
    QString root() const { return dir_.filePath("root"); }
    QString logPath() const { return dir_.filePath("commands.log"); }
    // Reads the file anew on each call, so it shows the commands logged so far; empty if there is
    // no log to open.
    QStringList log() const {
        QFile f(logPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};

// The hostile peer of tests/helpers/hostile_ftp.py, playing one misbehaviour
// from its table, stopped (by its process) when the object goes.
class HostileFtpPeer {
public:
    HostileFtpPeer(const QString& behaviour, const QString& password) {
        const QString script =
            qEnvironmentVariable("TAVREL_SOURCE_DIR") + "/tests/helpers/hostile_ftp.py";
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(
            QStringLiteral("/usr/bin/python3"),
            {script, behaviour, "--port-file", dir_.filePath("port"), "--password", password});
        QFile portFile(dir_.filePath("port"));
        (void)QTest::qWaitFor(
            [&] { return portFile.exists() || process_.state() == QProcess::NotRunning; }, 10000);
        if (portFile.open(QIODevice::ReadOnly))
            port_ = quint16(portFile.readAll().trimmed().toUInt());
    }
    ~HostileFtpPeer() {
        // Killed outright, not asked to terminate, so the end does not depend on the script's
        // cooperation.
        process_.kill();
        process_.waitForFinished(5000);
    }
    quint16 port() const { return port_; }

private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};

// The command verbs of a log, for checking the order of a conversation.
inline QStringList verbs(const QStringList& log) {
    // The verb is what precedes the first space, in upper case: "stor a b.mp3" gives "STOR".
    QStringList out;
    for (const QString& line : log)
        out << line.section(' ', 0, 0).toUpper();
    return out;
}

// Pseudo-random but repeatable bytes: the seed is fixed, so equal sizes give equal content and a
// shorter result is a prefix of a longer one.
inline QByteArray patternBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // Must not be zero, because shifts and XORs would then yield zero for ever.
    quint32 x = 2463534242u;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Keeps the low byte of the state: the first round gives 0x2B1F4D63, so the first byte is
        // 0x63.
        bytes[i] = char(x);
    }
    return bytes;
}

// Replaces a file of that name. It is flushed and closed by the time the caller has the path, so a
// client can open it at once.
inline QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the test file");
    return path;
}

// A file that cannot be opened reads as empty, the same as one without content.
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
