#pragma once

#include "FtpReply.h"

#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

// What the status signal reports, in the order a complete cycle passes them.
enum class FtpStatus {
    Resolving,     // "Resolving hostname <name>."
    Connecting,    // "Connecting to <address>."
    Connected,     // "Connected."
    Ready,         // "Connection established", and "Transfer complete" after a store
    Transfer,      // "Starting FTP transfer"
    Aborted,       // "Transfer aborted"
    Disconnecting, // "Disconnecting."
    Disconnected,  // "Disconnected."
};

// An FTP client for one upload at a time: connect and log in, change
// directory, store a file over an active (PORT) data connection, disconnect.
//
// Every operation returns at once and ends later with exactly one of the
// *Finished signals, whose argument is null on success and otherwise holds the
// failure (an FtpReplyError for a refusal by reply code, or another type from
// FtpFailures.h). Rethrow it with std::rethrow_exception where it is handled.
// Everything runs on the thread that owns the client, without blocking it.
// No server can hold an operation past its deadline (Timeouts::operation),
// nor fill memory with a reply, nor put more than a few hundred characters
// of its text into a failure.
class FtpClient : public QObject {
    Q_OBJECT
public:
    // How long the client waits before it gives up. All are settable so that
    // tests need not wait for the wall clock.
    struct Timeouts {
        // Name lookup plus TCP connect; a dead host must not stall the cycle.
        std::chrono::milliseconds connect{60000};
        // Each reply on the control connection.
        std::chrono::milliseconds reply{60000};
        // The server's data connection after PORT/STOR; and, during the
        // transfer, the longest time without a byte taken by the server.
        std::chrono::milliseconds data{60000};
        // The reply to QUIT: read only if it comes at once.
        std::chrono::milliseconds quitReply{10};
        // The longest one operation may take in all, whatever the server
        // sends meanwhile (1xx replies, trickled bytes): connect and log in,
        // change directory, disconnect. A store gets this plus the time its
        // file takes at storeMinBytesPerSecond.
        std::chrono::milliseconds operation{120000};
        // The slowest rate a store is given time for: 256 kbit/s, which the
        // slowest uplink still in use manages.
        qint64 storeMinBytesPerSecond = 32 * 1024;
    };

    explicit FtpClient(QObject* parent = nullptr);
    ~FtpClient() override;

    void setPort(quint16 port) { port_ = port; }
    quint16 port() const { return port_; }
    void setTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }
    const Timeouts& timeouts() const { return timeouts_; }

    // The control connection is open (it may not be logged in yet).
    bool isConnected() const;
    // An operation is under way; a new one would be refused.
    bool isBusy() const { return operation_ != Operation::None; }

    // Opens the control connection, reads the greeting, logs in and selects
    // binary transfers. Ends with connectFinished.
    void connectToHost(const QString& host, const QString& user, const QString& password);
    // "CWD path", sent as given, even when empty. Ends with changeDirFinished.
    void changeDir(const QString& path);
    // Stores the local file under its own file name in the current remote
    // directory. Ends with putFinished.
    void put(const QString& localPath);
    // Sends QUIT while the connection is up and closes it. Ends with
    // disconnectFinished.
    void disconnectFromHost();

signals:
    void status(FtpStatus code, const QString& text);
    // Progress of a store, in bytes of the local file.
    void workBegin(qint64 total);
    void work(qint64 sentSoFar);
    void workEnd();

    void connectFinished(std::exception_ptr failure);
    void changeDirFinished(std::exception_ptr failure);
    void putFinished(std::exception_ptr failure);
    void disconnectFinished(std::exception_ptr failure);

private:
    enum class Operation { None, Connect, ChangeDir, Put, Disconnect };
    using ReplyHandler = std::function<void(const FtpReply&)>;

    bool begin(Operation operation);
    void startDeadline(std::chrono::milliseconds budget);
    std::chrono::milliseconds storeBudget(qint64 fileSize) const;
    void onDeadline();
    void finish(std::exception_ptr failure = nullptr);
    void finishLater(std::exception_ptr failure);
    void emitFinished(Operation operation, std::exception_ptr failure);
    void emitStatus(FtpStatus status, const QString& text) { emit this->status(status, text); }

    // Control connection
    void startConnect(const QHostAddress& address);
    void onControlConnected();
    void onControlReadyRead();
    void onControlError();
    void send(const QString& command, ReplyHandler onReply);
    void expectReply(ReplyHandler onReply, bool timed = true);
    void onReplyTimeout();
    void closeControl(std::exception_ptr failure);
    void completeClose();
    void dropControl();
    std::exception_ptr refusal(const FtpReply& reply) const;
    bool mentionsPassword(const QString& text) const;

    // Connect and login
    void login();
    void sendPassword();
    void afterLogin();
    void failConnect(std::exception_ptr failure);

    // Store
    void sendPort();
    void sendStor();
    void onDataConnection();
    void startTransferWhenReady();
    void sendMoreData();
    void onDataBytesWritten(qint64 bytes);
    void onDataError();
    void onDataTimeout();
    QString storeProgress() const;
    std::exception_ptr withStrangersNoted(std::exception_ptr failure) const;
    void onStorFinalReply(const FtpReply& reply);
    void failStore(std::exception_ptr failure);
    void closeData();
    void resetStore();

    quint16 port_ = 21;
    Timeouts timeouts_;
    Operation operation_ = Operation::None;

    QString host_;
    QString user_;
    QString password_;
    int hostLookupId_ = -1;
    QTcpSocket* control_ = nullptr;
    FtpReplyReader replies_;
    ReplyHandler onReply_;
    bool wantsPreliminary_ = false;
    bool closing_ = false;
    std::exception_ptr closeFailure_;
    QTimer connectTimer_;
    QTimer replyTimer_;
    // Ends the current operation however the server keeps it alive.
    QTimer deadlineTimer_;
    std::chrono::milliseconds deadlineBudget_{0};
    // Set while the reply to PASS is due: nothing read then is ever shown.
    bool passwordReplyDue_ = false;

    // State of one store
    std::unique_ptr<QFile> file_;
    QString remoteName_;
    QTcpServer* listener_ = nullptr;
    QPointer<QTcpSocket> data_;
    QTimer dataTimer_;
    qint64 fileSize_ = 0;
    qint64 sent_ = 0;
    bool eof_ = false;
    bool storAccepted_ = false;
    bool dataDone_ = false;
    bool workBegun_ = false;
    std::exception_ptr storFailure_;
    // Connections to our data port from other addresses, closed unheard.
    int strangers_ = 0;
    QStringList strangerAddresses_;
};

Q_DECLARE_METATYPE(std::exception_ptr)
