/*
 * Puts an FtpClient behind the Transport interface. Each operation is passed straight to the
 * client, and its outcome comes back later as a client signal relayed under the Transport name, so
 * a return from put() or open() says nothing yet about success. The only member is the client, and
 * the state questions are answered by asking it.
 */
#include "FtpUpload.h"

// The client is a child of this object and is deleted with it. Without timeouts it keeps its own
// defaults.
FtpUpload::FtpUpload(quint16 defaultPort, std::optional<FtpClient::Timeouts> timeouts,
                     QObject* parent)
    : Transport(parent)
    , client_(new FtpClient(this)) {
    client_->setPort(defaultPort);
    client_->setTrustOnFirstUse(true);
    if (timeouts)
        client_->setTimeouts(*timeouts);
    connect(client_, &FtpClient::connectFinished, this, &Transport::openFinished);
    connect(client_, &FtpClient::changeDirFinished, this, &Transport::changeDirFinished);
    connect(client_, &FtpClient::putFinished, this, &Transport::putFinished);
    connect(client_, &FtpClient::renameFinished, this, &Transport::renameFinished);
    connect(client_, &FtpClient::deleteFinished, this, &Transport::removeFinished);
    connect(client_, &FtpClient::sizeFinished, this, &Transport::sizeFinished);
    connect(client_, &FtpClient::disconnectFinished, this, &Transport::closeFinished);
    // Transport's status carries only the text, so the FtpStatus is dropped here.
    connect(client_, &FtpClient::status, this,
            [this](FtpStatus, const QString& text) { emit status(text); });
    connect(client_, &FtpClient::workBegin, this, &Transport::workBegin);
    connect(client_, &FtpClient::work, this, &Transport::work);
    connect(client_, &FtpClient::workEnd, this, &Transport::workEnd);
    connect(client_, &FtpClient::transportMemoryChanged, this, &Transport::learned);
}

void FtpUpload::open(const TransportLogin& login) {
    // The memory goes in before the connect, so that the attempt already finds what the profile
    // knows of its server.
    client_->setTransportMemory(login.memory);
    client_->connectToHost(login.server, login.user, login.password);
}

void FtpUpload::changeDir(const QString& path) {
    client_->changeDir(path);
}

void FtpUpload::put(const QString& localPath) {
    client_->put(localPath);
}

void FtpUpload::rename(const QString& from, const QString& to) {
    client_->rename(from, to);
}

void FtpUpload::remove(const QString& name) {
    client_->deleteFile(name);
}

void FtpUpload::sizeOf(const QString& name) {
    client_->sizeOf(name);
}

void FtpUpload::close() {
    client_->disconnectFromHost();
}

bool FtpUpload::isOpen() const {
    return client_->isConnected();
}

bool FtpUpload::isBusy() const {
    return client_->isBusy();
}

Transport::Facts FtpUpload::facts() const {
    // Read from the client at the moment of the call; the third fact is left empty for FTP.
    return {client_->isEncrypted(), client_->lastStoreWasPassive(), {}};
}
