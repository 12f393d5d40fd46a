#pragma once

#include "TransportRegistry.h"

#include <QObject>
#include <QTemporaryDir>
#include <memory>

// A test of an FTP account before the first recording depends on it: log
// in, change to the upload directory, store a small file and delete it
// again, so the data connection is tested too, then disconnect. It runs
// without blocking, on the transport an upload to that server would use
// (TransportFor), but one that takes no certificate or host key on first
// use; each step is reported as it happens, and the outcome names a
// certificate the user may choose to trust. A server given as "sftp://..."
// is tested over SFTP the same way; a host key the profile does not trust
// yet is named for the user to trust, before anything of the account is sent.
class FtpConnectionTest : public QObject {
    Q_OBJECT
public:
    struct Account {
        QString server; // "host" or "host:port"
        QString user;
        QString password;
        QString path;
        QString keyFile; // SFTP only
    };

    explicit FtpConnectionTest(QObject* parent = nullptr);
    ~FtpConnectionTest() override;

    // How the next test's transport is made: the FTP port, the deadlines.
    // Trust on first use stays off whatever is set.
    void setTransportOptions(const TransportOptions& options);
    bool isRunning() const { return running_; }
    // Starts the test with what the profile knows about the server.
    void start(const Account& account, const FtpTransportMemory& memory);

signals:
    void step(const QString& text);
    // `certificate`: the SHA-256 fingerprint of a certificate that failed
    // the check, or over SFTP the host key not trusted ("SHA256:..."),
    // which the user may trust; empty otherwise.
    void finished(bool ok, const QString& summary, const QString& certificate);
    void transportMemoryChanged(const FtpTransportMemory& memory);

private:
    void bind();
    void fail(const QString& stage, std::exception_ptr failure);
    void end(bool ok, const QString& summary, const QString& certificate = {});
    QString testFileName() const;

    TransportOptions options_;
    std::unique_ptr<Transport> transport_;
    bool overSftp_ = false;
    bool running_ = false;
    Account account_;
    // What the transport knows of the server so far: it spoke TLS, for the summary.
    FtpTransportMemory memory_;
    std::unique_ptr<QTemporaryDir> local_;
    QString testFile_;
};
