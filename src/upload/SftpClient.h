#pragma once

#include "FtpTransport.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QThread;
class SftpConnection;
class SftpRunner;

// An SFTP session that never blocks its caller: libssh's calls wait on the
// network, so each client runs them on a thread of its own, one at a time,
// and reports each end as a queued signal, as FtpClient does. A watchdog on
// the caller's side ends any call that sees nothing from the server for the
// idle time (a transfer: nothing taken), by shutting the connection's socket.
class SftpClient : public QObject {
    Q_OBJECT
public:
    struct Timeouts {
        // Name lookup, TCP connect and the key exchange.
        std::chrono::milliseconds connect{60000};
        // The longest wait for the server within any call; during a store,
        // the longest time without a byte taken.
        std::chrono::milliseconds idle{60000};
    };
    struct Login {
        QString server; // "sftp://host", "sftp://host:port", "sftp://[IPv6]:port"
        QString user;
        QString password;
        QString keyFile;
    };

    // A blocking call, run on the client's thread.
    using Call = std::function<void(SftpConnection&, SftpRunner&)>;

    explicit SftpClient(QObject* parent = nullptr);
    // Ends the call under way, if any, without waiting for it.
    ~SftpClient() override;

    void setTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }
    // Uploads trust the first host key of a profile that trusts none; the
    // Setup dialog's test asks the user instead.
    void setTrustOnFirstUse(bool on) { trustOnFirstUse_ = on; }
    void setTransportMemory(const FtpTransportMemory& memory) { memory_ = memory; }
    const FtpTransportMemory& transportMemory() const { return memory_; }

    void connectToHost(const Login& login);
    void changeDir(const QString& path);
    void put(const QString& localPath);
    void rename(const QString& from, const QString& to);
    void deleteFile(const QString& name);
    // The size of a file in the current directory, -1 where there is none;
    // a directory or other non-file ends with an FtpSizeUnknownError.
    void sizeOf(const QString& name);
    void disconnectFromHost();

    bool isConnected() const { return connected_; }
    bool isBusy() const { return busy_; }
    // The fingerprint of the host key met at the last connect.
    const QString& hostKey() const { return hostKey_; }

signals:
    void connectFinished(std::exception_ptr failure);
    void changeDirFinished(std::exception_ptr failure);
    void putFinished(std::exception_ptr failure);
    void renameFinished(std::exception_ptr failure);
    void deleteFinished(std::exception_ptr failure);
    // `bytes` is -1 with a failure too: look at the failure first.
    void sizeFinished(qint64 bytes, std::exception_ptr failure);
    void disconnectFinished(std::exception_ptr failure);
    void status(const QString& text);
    void workBegin(qint64 total);
    void work(qint64 sentSoFar);
    void workEnd();
    void transportMemoryChanged(const FtpTransportMemory& memory);

private:
    using Finished = void (SftpClient::*)(std::exception_ptr);
    // Runs `call` on the client's thread; `finished` is emitted with its outcome.
    void run(Finished finished, Call call);
    bool refuseIfBusy(Finished finished);
    void onCallEnded(std::exception_ptr failure);
    // sizeFinished in the form run() ends a call with.
    void endSize(std::exception_ptr failure);
    void onHostKeyMet(const QString& fingerprint);
    void startWatchdog(std::chrono::milliseconds interval);
    void startThread();

    Timeouts timeouts_;
    bool trustOnFirstUse_ = false;
    FtpTransportMemory memory_;
    QString hostKey_;
    QString host_;
    QString dir_;
    bool connected_ = false;
    bool busy_ = false;
    bool timedOut_ = false;
    qint64 size_ = -1; // what the size query found, once it succeeded
    Finished finished_ = nullptr;
    std::function<void()> onSuccess_; // what the call under way changes once it succeeded
    std::shared_ptr<SftpConnection> connection_;
    QThread* thread_ = nullptr;
    SftpRunner* runner_ = nullptr; // lives on thread_
    QTimer watchdog_;
};
