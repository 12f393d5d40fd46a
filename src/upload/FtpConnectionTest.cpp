/*
 * Runs one trial upload as a chain of signals: start() writes a small local file, makes a
 * transport, wires it in bind() and opens it, and the handler of each finished step starts the
 * next one. A failed step before the close leads to fail(), which closes an open session first; a
 * completed chain reaches the closeFinished handler. Both paths end in end(), which emits the
 * outcome. The flag running_ decides whether status texts are passed on and which closeFinished
 * handler speaks.
 */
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
    // An exception_ptr reveals its type only when rethrown. Handlers are tried from the top, so a
    // derived type must stand above its base.
    try {
        std::rethrow_exception(failure);
    } catch (const SftpHostKeyError&) {
        return QStringLiteral("host key check");
    } catch (const FtpTlsError&) {
        return QStringLiteral("TLS step");
    } catch (const FtpConnectionError&) {
        return QStringLiteral("connect");
    } catch (...) {
        // Whatever none of the handlers above matched is put down to the login.
        return QStringLiteral("login");
    }
}
} // namespace

FtpConnectionTest::FtpConnectionTest(QObject* parent)
    : QObject(parent) {}

FtpConnectionTest::~FtpConnectionTest() = default;

void FtpConnectionTest::setTransportOptions(const TransportOptions& options) {
    options_ = options;
}

QString FtpConnectionTest::testFileName() const {
    return QFileInfo(testFile_).fileName();
}

// The steps, on the transport of this test. The words are the test's own,
// for each protocol.
void FtpConnectionTest::bind() {
    Transport* t = transport_.get();
    connect(t, &Transport::status, this, [this](const QString& text) {
        // Mutes the status texts of the close that follows a failure, as fail() clears running_
        // first.
        if (running_)
            emit step(text);
    });
    connect(t, &Transport::learned, this, [this](const FtpTransportMemory& memory) {
        // Kept as well as forwarded, because the success summary reads tlsSeen from it.
        memory_ = memory;
        emit transportMemoryChanged(memory);
    });
    connect(t, &Transport::openFinished, this, [this, t](std::exception_ptr failure) {
        if (failure)
            return fail(ConnectStage(failure), failure);
        if (overSftp_)
            emit step(
                QStringLiteral("Logged in as %1 over SFTP; the host key %2 is the trusted one.")
                    .arg(account_.user, t->facts().hostKey));
        else
            emit step(t->facts().encrypted
                          ? QStringLiteral("Logged in as %1 over TLS.").arg(account_.user)
                          : QStringLiteral("Logged in as %1 without encryption: the server does "
                                           "not offer TLS, so the password travels in the clear.")
                                .arg(account_.user));
        t->changeDir(account_.path);
    });
    connect(t, &Transport::changeDirFinished, this, [this, t](std::exception_ptr failure) {
        if (failure)
            return fail(QStringLiteral("change to the directory"), failure);
        emit step(overSftp_
                      ? QStringLiteral("The directory \"%1\" is there.").arg(account_.path)
                      : QStringLiteral("Changed to the directory \"%1\".").arg(account_.path));
        t->put(testFile_);
    });
    connect(t, &Transport::putFinished, this, [this, t](std::exception_ptr failure) {
        if (failure)
            return fail(QStringLiteral("store of a test file"), failure);
        emit step(overSftp_ ? QStringLiteral("Stored the test file %1.").arg(testFileName())
                            : QStringLiteral("Stored the test file %1 (%2 mode).")
                                  .arg(testFileName(), t->facts().passiveStore
                                                           ? QStringLiteral("passive")
                                                           : QStringLiteral("active")));
        t->remove(testFileName());
    });
    connect(t, &Transport::removeFinished, this, [this, t](std::exception_ptr failure) {
        // The stage carries the file's name because the file may still be on the server, where the
        // user would have to find it.
        if (failure)
            return fail(QStringLiteral("deletion of the test file %1").arg(testFileName()),
                        failure);
        emit step(QStringLiteral("Deleted the test file."));
        t->close();
    });
    connect(t, &Transport::closeFinished, this, [this](std::exception_ptr) {
        // After a failure running_ is false here, and the handler added in fail() reports instead.
        // The close's own failure is ignored: by now the store and the deletion have both worked.
        if (!running_)
            return;
        end(true, overSftp_
                      ? QStringLiteral("The test succeeded: uploads to %1 work, over SFTP.")
                            .arg(account_.server)
                      : QStringLiteral("The test succeeded: uploads to %1 work%2.")
                            .arg(account_.server,
                                 memory_.tlsSeen ? QStringLiteral(", encrypted") : QString()));
    });
}

void FtpConnectionTest::start(const Account& account, const FtpTransportMemory& memory) {
    if (running_)
        return;
    account_ = account;
    // A name of its own, so no file of the user's is replaced or deleted.
    local_ = std::make_unique<QTemporaryDir>();
    // The random number becomes eight hex digits padded with zeros, so 255 gives "000000ff".
    testFile_ =
        local_->filePath(QStringLiteral("tavrel-test-%1.txt")
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    QFile file(testFile_);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("A test file of Tavrel; it is deleted again at once.\r\n") < 0) {
        // Emitted directly, before start() returns: running_ is not set yet and no session needs
        // closing.
        emit finished(
            false,
            QStringLiteral("The test could not make its test file: %1.").arg(file.errorString()),
            {});
        return;
    }
    // Closing flushes the buffered text to disk before the transport reads the file.
    file.close();
    running_ = true;
    const TransportKind& kind = TransportFor(account.server);
    overSftp_ = kind.scheme == QLatin1String("sftp");
    TransportOptions options = options_;
    options.trustOnFirstUse = false;
    // The last test's transport has finished, but this may run in one of its
    // signals (a caller that starts again from finished): it goes later.
    if (transport_) {
        // Without this, a late signal of the old transport would drive the new test's steps.
        transport_->disconnect(this);
        // Ownership is released first; otherwise the assignment below would delete the object at
        // once, perhaps inside its own signal.
        transport_.release()->deleteLater();
    }
    transport_ = kind.make(options);
    bind();
    // Set before open(), so that what the transport learns later is not overwritten.
    memory_ = memory;
    if (overSftp_)
        if (const auto exposed = SftpKeyFileExposure(account.keyFile))
            emit step(QStringLiteral("Warning: ") + *exposed);
    transport_->open({account.server, account.user, account.password, account.keyFile, memory});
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
    // With no open session there is nothing to close, so the outcome is told at once.
    if (!transport_->isOpen())
        return end(false, summary, certificate);
    running_ = false; // the close below reports nothing of its own
    // Slots run in the order they were connected, so the handler from bind() runs first, still
    // sees running_ false and announces no success. The texts are captured by value because fail()
    // has usually returned by then.
    connect(
        transport_.get(), &Transport::closeFinished, this,
        [this, summary, certificate] {
            running_ = true;
            end(false, summary, certificate);
        },
        Qt::SingleShotConnection);
    transport_->close();
}

void FtpConnectionTest::end(bool ok, const QString& summary, const QString& certificate) {
    // Both the flag and the temporary directory are cleared before the signal, since a slot may
    // call start() from it: done afterwards, this would stop the new test and delete its file.
    running_ = false;
    local_.reset();
    emit finished(ok, summary, certificate);
}
