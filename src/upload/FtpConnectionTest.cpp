#include "FtpConnectionTest.h"

#include "FtpFailures.h"
#include "SftpFailures.h"
#include "SftpKeyFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {
// The step of a connection that failed, as the user reads it: a server
// that is not reached is no refused login.
QString ConnectStage(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SftpHostKeyError&) {
        return QStringLiteral("host key check");
    } catch (const FtpTlsError&) {
        return QStringLiteral("TLS step");
    } catch (const FtpConnectionError&) {
        return QStringLiteral("connect");
    } catch (...) {
        return QStringLiteral("login");
    }
}
} // namespace

FtpConnectionTest::FtpConnectionTest(QObject* parent)
    : QObject(parent)
    , client_(new FtpClient(this))
    , sftp_(new SftpClient(this)) {
    bindSftp();
    connect(client_, &FtpClient::status, this, [this](FtpStatus, const QString& text) {
        if (running_)
            emit step(text);
    });
    connect(client_, &FtpClient::transportMemoryChanged, this,
            &FtpConnectionTest::transportMemoryChanged);

    connect(client_, &FtpClient::connectFinished, this, [this](std::exception_ptr failure) {
        if (failure)
            return fail(ConnectStage(failure), failure);
        emit step(client_->isEncrypted()
                      ? QStringLiteral("Logged in as %1 over TLS.").arg(account_.user)
                      : QStringLiteral("Logged in as %1 without encryption: the server does not "
                                       "offer TLS, so the password travels in the clear.")
                            .arg(account_.user));
        client_->changeDir(account_.path);
    });
    connect(client_, &FtpClient::changeDirFinished, this, [this](std::exception_ptr failure) {
        if (failure)
            return fail(QStringLiteral("change to the directory"), failure);
        emit step(QStringLiteral("Changed to the directory \"%1\".").arg(account_.path));
        client_->put(testFile_);
    });
    connect(client_, &FtpClient::putFinished, this, [this](std::exception_ptr failure) {
        if (failure)
            return fail(QStringLiteral("store of a test file"), failure);
        emit step(QStringLiteral("Stored the test file %1 (%2 mode).")
                      .arg(QFileInfo(testFile_).fileName(), client_->lastStoreWasPassive()
                                                                ? QStringLiteral("passive")
                                                                : QStringLiteral("active")));
        client_->deleteFile(QFileInfo(testFile_).fileName());
    });
    connect(client_, &FtpClient::deleteFinished, this, [this](std::exception_ptr failure) {
        if (failure)
            return fail(
                QStringLiteral("deletion of the test file %1").arg(QFileInfo(testFile_).fileName()),
                failure);
        emit step(QStringLiteral("Deleted the test file."));
        client_->disconnectFromHost();
    });
    connect(client_, &FtpClient::disconnectFinished, this, [this](std::exception_ptr) {
        if (!running_)
            return;
        end(true, QStringLiteral("The test succeeded: uploads to %1 work%2.")
                      .arg(account_.server, client_->transportMemory().tlsSeen
                                                ? QStringLiteral(", encrypted")
                                                : QString()));
    });
}

FtpConnectionTest::~FtpConnectionTest() = default;

// The same steps over SFTP.
void FtpConnectionTest::bindSftp() {
    connect(sftp_, &SftpClient::status, this, [this](const QString& text) {
        if (running_)
            emit step(text);
    });
    connect(sftp_, &SftpClient::transportMemoryChanged, this,
            &FtpConnectionTest::transportMemoryChanged);
    connect(sftp_, &SftpClient::connectFinished, this, [this](std::exception_ptr failure) {
        if (failure)
            return fail(ConnectStage(failure), failure);
        emit step(QStringLiteral("Logged in as %1 over SFTP; the host key %2 is the trusted one.")
                      .arg(account_.user, sftp_->hostKey()));
        sftp_->changeDir(account_.path);
    });
    connect(sftp_, &SftpClient::changeDirFinished, this, [this](std::exception_ptr failure) {
        if (failure)
            return fail(QStringLiteral("change to the directory"), failure);
        emit step(QStringLiteral("The directory \"%1\" is there.").arg(account_.path));
        sftp_->put(testFile_);
    });
    connect(sftp_, &SftpClient::putFinished, this, [this](std::exception_ptr failure) {
        if (failure)
            return fail(QStringLiteral("store of a test file"), failure);
        emit step(QStringLiteral("Stored the test file %1.").arg(QFileInfo(testFile_).fileName()));
        sftp_->deleteFile(QFileInfo(testFile_).fileName());
    });
    connect(sftp_, &SftpClient::deleteFinished, this, [this](std::exception_ptr failure) {
        if (failure)
            return fail(
                QStringLiteral("deletion of the test file %1").arg(QFileInfo(testFile_).fileName()),
                failure);
        emit step(QStringLiteral("Deleted the test file."));
        sftp_->disconnectFromHost();
    });
    connect(sftp_, &SftpClient::disconnectFinished, this, [this](std::exception_ptr) {
        if (!running_)
            return;
        end(true, QStringLiteral("The test succeeded: uploads to %1 work, over SFTP.")
                      .arg(account_.server));
    });
}

void FtpConnectionTest::start(const Account& account, const FtpTransportMemory& memory) {
    if (running_)
        return;
    account_ = account;
    // A name of its own, so no file of the user's is replaced or deleted.
    local_ = std::make_unique<QTemporaryDir>();
    testFile_ =
        local_->filePath(QStringLiteral("tavrel-test-%1.txt")
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    QFile file(testFile_);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("A test file of Tavrel; it is deleted again at once.\r\n") < 0) {
        emit finished(
            false,
            QStringLiteral("The test could not make its test file: %1.").arg(file.errorString()),
            {});
        return;
    }
    file.close();
    running_ = true;
    overSftp_ = IsSftpServer(account.server);
    if (overSftp_) {
        if (const auto exposed = SftpKeyFileExposure(account.keyFile))
            emit step(QStringLiteral("Warning: ") + *exposed);
        sftp_->setTransportMemory(memory);
        sftp_->connectToHost({account.server, account.user, account.password, account.keyFile});
        return;
    }
    client_->setTransportMemory(memory);
    client_->connectToHost(account.server, account.user, account.password);
}

// Whatever failed, the session is closed before the outcome is told.
void FtpConnectionTest::fail(const QString& stage, std::exception_ptr failure) {
    QString certificate;
    try {
        std::rethrow_exception(failure);
    } catch (const FtpCertificateError& e) {
        certificate = e.fingerprint();
    } catch (const SftpHostKeyError& e) {
        certificate = e.met();
    } catch (...) {
    }
    const QString summary =
        QStringLiteral("The test failed at the %1: %2").arg(stage, FailureText(failure));
    if (overSftp_) {
        if (!sftp_->isConnected())
            return end(false, summary, certificate);
        running_ = false;
        connect(
            sftp_, &SftpClient::disconnectFinished, this,
            [this, summary, certificate] {
                running_ = true;
                end(false, summary, certificate);
            },
            Qt::SingleShotConnection);
        sftp_->disconnectFromHost();
        return;
    }
    if (!client_->isConnected())
        return end(false, summary, certificate);
    running_ = false; // the disconnect below reports nothing of its own
    connect(
        client_, &FtpClient::disconnectFinished, this,
        [this, summary, certificate] {
            running_ = true;
            end(false, summary, certificate);
        },
        Qt::SingleShotConnection);
    client_->disconnectFromHost();
}

void FtpConnectionTest::end(bool ok, const QString& summary, const QString& certificate) {
    running_ = false;
    local_.reset();
    emit finished(ok, summary, certificate);
}
