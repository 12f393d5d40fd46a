#pragma once

#include "FtpControlChannel.h"
#include "FtpDataConnection.h"
#include "FtpReply.h"
#include "FtpTls.h"
#include "FtpTransport.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

// What the status signal reports, in the order a complete cycle passes them.
enum class FtpStatus {
    Resolving,     // "Resolving hostname <name>."
    Connecting,    // "Connecting to <address>."
    Connected,     // "Connected."
    Ready,         // "Connection established", and "Transfer complete" after a store
    Transfer,      // "Starting FTP transfer", and the switch to the other data mode
    Aborted,       // "Transfer aborted"
    Disconnecting, // "Disconnecting."
    Disconnected,  // "Disconnected."
};

// An FTP client for one upload at a time: connect and log in, change
// directory, store, rename or delete a file, ask its size, disconnect.
//
// The connection is private whenever the server offers it: AUTH TLS before
// USER, PBSZ 0 and PROT P after the login, every data connection encrypted
// and resuming the control connection's TLS session. The certificate must
// pass the check against the system's authorities and the server's name, or
// be the one certificate the profile trusts. A server that offers no TLS gets
// the plain conversation.
//
// The data connection is made in active mode (PORT, or EPRT over IPv6) or in
// passive mode (EPSV, then PASV); when one does not work, the same store goes
// on in the other, and the client reports what it learned
// (transportMemoryChanged) so that the next upload starts with what works.
//
// Every operation returns at once and ends later with exactly one of the
// *Finished signals, whose argument is null on success and otherwise holds the
// failure (an FtpReplyError for a refusal by reply code, or another type from
// FtpFailures.h). Rethrow it with std::rethrow_exception where it is handled.
// Everything runs on the thread that owns the client, without blocking it.
// No server can hold an operation past its deadline (Timeouts::operation),
// nor fill memory with a reply, nor put more than a few hundred characters
// of its text into a failure.
//
// The wire work is done by the parts this owns: FtpControlChannel (commands,
// replies, their timers), FtpDataConnection (the data connection of a store
// and the file over it) and FtpTls (TLS settings and certificates). What each
// reply means, and what a failure ends, is decided here.
class FtpClient : public QObject {
    Q_OBJECT
public:
    // How long the client waits before it gives up. All are settable so that
    // tests need not wait for the wall clock.
    struct Timeouts {
        // Name lookup plus TCP connect; a dead host must not stall the cycle.
        std::chrono::milliseconds connect{60000};
        // Each reply on the control connection, and each TLS handshake.
        std::chrono::milliseconds reply{60000};
        // The data connection after PORT/EPSV; and, during the transfer, the
        // longest time without a byte taken by the server.
        std::chrono::milliseconds data{60000};
        // The reply to QUIT: read only if it comes at once.
        std::chrono::milliseconds quitReply{10};
        // The longest one operation may take in all, whatever the server
        // sends meanwhile (1xx replies, trickled bytes): connect and log in,
        // change directory, disconnect. A store gets this plus the time its
        // file takes at storeMinBytesPerSecond, and its final reply is
        // awaited within that, however long the server takes to write the
        // last bytes away.
        std::chrono::milliseconds operation{120000};
        // The slowest rate a store is given time for: 256 kbit/s, which the
        // slowest uplink still in use manages.
        qint64 storeMinBytesPerSecond = 32 * 1024;
    };

    explicit FtpClient(QObject* parent = nullptr);
    ~FtpClient() override;

    // The port used when the server name carries none.
    void setPort(quint16 port) { port_ = port; }
    quint16 port() const { return port_; }
    void setTimeouts(const Timeouts& timeouts);
    const Timeouts& timeouts() const { return timeouts_; }
    // The TLS settings every connection starts from: the system's by
    // default. Tests add their own authority here.
    void setSslConfiguration(const QSslConfiguration& configuration) {
        tls_.setConfiguration(configuration);
    }
    // What the profile knows about the server; hand it in before connecting.
    void setTransportMemory(const FtpTransportMemory& memory) { memory_ = memory; }
    // Trust on first use, as ssh does with a new host: a profile that has
    // neither spoken TLS nor trusted a certificate takes the first one it
    // meets when it fails the check only for want of a trusted issuer, and
    // from then on that one alone. The uploads do; an explicit test does not,
    // so that the user sees the certificate and decides.
    void setTrustOnFirstUse(bool on) { trustOnFirstUse_ = on; }
    const FtpTransportMemory& transportMemory() const { return memory_; }

    // The control connection is open (it may not be logged in yet).
    bool isConnected() const;
    // The control connection is encrypted.
    bool isEncrypted() const { return isConnected() && tls_.isOn(); }
    // The data connection of the latest store was made in passive mode.
    bool lastStoreWasPassive() const { return lastStorePassive_; }
    // An operation is under way; a new one would be refused.
    bool isBusy() const { return operation_ != Operation::None; }

    // Opens the control connection to `server` ("host" or "host:port"),
    // reads the greeting, secures the connection when the server offers TLS,
    // logs in and selects binary transfers. Ends with connectFinished.
    void connectToHost(const QString& server, const QString& user, const QString& password);
    // "CWD path", sent as given, even when empty. Ends with changeDirFinished.
    void changeDir(const QString& path);
    // Stores the local file under its own file name in the current remote
    // directory. Ends with putFinished.
    void put(const QString& localPath);
    // "DELE name" in the current remote directory. Ends with deleteFinished.
    void deleteFile(const QString& name);
    // "RNFR from", then "RNTO to", in the current remote directory. Ends with
    // renameFinished. Whether an existing `to` is replaced is the server's
    // choice: most replace it, some refuse.
    void rename(const QString& from, const QString& to);
    // "SIZE name" (RFC 3659) in binary type, in the current remote directory.
    // Ends with sizeFinished: the size in bytes, or -1 where there is no such
    // file. A server that cannot tell (no SIZE, or a directory) ends it with
    // an FtpSizeUnknownError, and the connection stays usable.
    void sizeOf(const QString& name);
    // Sends QUIT while the connection is up and closes it. Ends with
    // disconnectFinished.
    void disconnectFromHost();

    // "AB:CD:..." of a certificate's SHA-256 digest, as the user compares it.
    static QString fingerprint(const QSslCertificate& certificate);

signals:
    void status(FtpStatus code, const QString& text);
    // Progress of a store, in bytes of the local file.
    void workBegin(qint64 total);
    void work(qint64 sentSoFar);
    void workEnd();
    // The client learned something about the server that the profile keeps.
    void transportMemoryChanged(const FtpTransportMemory& memory);
    // A certificate was trusted on first use (see setTrustOnFirstUse); the
    // same change comes with transportMemoryChanged.
    void trustedOnFirstUse(const QString& host, const QString& fingerprint);

    void connectFinished(std::exception_ptr failure);
    void changeDirFinished(std::exception_ptr failure);
    void putFinished(std::exception_ptr failure);
    void deleteFinished(std::exception_ptr failure);
    void renameFinished(std::exception_ptr failure);
    // `bytes` is -1 with a failure too: look at the failure first.
    void sizeFinished(qint64 bytes, std::exception_ptr failure);
    void disconnectFinished(std::exception_ptr failure);

private:
    enum class Operation { None, Connect, ChangeDir, Put, Delete, Rename, Size, Disconnect };

    bool begin(Operation operation);
    std::chrono::milliseconds storeBudget(qint64 fileSize) const;
    void onDeadline();
    void finish(std::exception_ptr failure = nullptr);
    void finishLater(std::exception_ptr failure);
    void emitFinished(Operation operation, std::exception_ptr failure);
    void emitStatus(FtpStatus status, const QString& text) { emit this->status(status, text); }
    void learn(const std::function<void(FtpTransportMemory&)>& change);

    // Control connection
    void openSession(std::function<void()> onLoggedIn);
    void connectToNextAddress();
    void onControlConnected();
    void onControlEncrypted();
    void onUnreadableReply(std::exception_ptr failure);
    void onControlError();
    void onControlSslErrors(const QList<QSslError>& errors);
    void onReplyTimeout();
    void closeControl(std::exception_ptr failure);
    void completeClose();
    void dropControl();
    void failTls(std::exception_ptr failure);
    std::exception_ptr refusal(const FtpReply& reply) const;
    bool mentionsPassword(const QString& text) const;

    // Connect and login
    void askForTls();
    void login();
    void sendPassword();
    void afterLogin();
    void failConnect(std::exception_ptr failure);

    // Size
    void onSizeReply(const QString& name, const FtpReply& reply);
    void onMlstReply(const QString& name, const FtpReply& sizeReply, const FtpReply& reply);

    // Store
    void startDataConnection(bool passive);
    void sendPort();
    void sendEpsv();
    void sendPasv();
    void dataModeFailed(std::exception_ptr failure, bool inStep);
    void sendStor();
    std::exception_ptr withStrangersNoted(std::exception_ptr failure) const;
    void onStorFinalReply(const FtpReply& reply);
    void completeStore();
    void failStore(std::exception_ptr failure);
    void resetStore();

    quint16 port_ = 21;
    Timeouts timeouts_;
    FtpTransportMemory memory_;
    Operation operation_ = Operation::None;

    QString host_;
    quint16 serverPort_ = 21;
    QString user_;
    QString password_;
    QList<QHostAddress> addresses_;
    qsizetype nextAddress_ = 0;
    std::function<void()> onLoggedIn_;
    int hostLookupId_ = -1;
    FtpTls tls_;
    FtpControlChannel control_;
    bool handshaking_ = false;
    bool trustOnFirstUse_ = false;
    // The certificate taken on first use, kept once the handshake is done.
    QString firstUseCertificate_;
    std::exception_ptr tlsFailure_;
    std::optional<QString> currentDir_;
    bool closing_ = false;
    std::exception_ptr closeFailure_;
    QTimer connectTimer_;
    // Set while the reply to PASS is due: nothing read then is ever shown.
    bool passwordReplyDue_ = false;
    // What the size query under way found: -1 for no such file.
    qint64 size_ = -1;

    // State of one store
    FtpDataConnection data_;
    QString remoteName_;
    bool triedActive_ = false;
    bool triedPassive_ = false;
    std::exception_ptr firstModeFailure_;
    bool lastStorePassive_ = false;
    std::optional<FtpReply> finalReply_;
};

Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(FtpTransportMemory)
