/*
 * Puts an SftpClient behind the Transport interface. Requests are handed straight to the client,
 * and its signals are connected to the matching signals of this object, so results arrive by
 * signal and not as return values. The state queries ask the client each time, and nothing is
 * cached here that could fall out of step.
 */
#include "SftpUpload.h"

SftpUpload::SftpUpload(std::optional<SftpClient::Timeouts> timeouts, QObject* parent)
    : Transport(parent)
    , client_(new SftpClient(this)) {
    // A host key met for the first time is accepted when none is trusted yet; a differing one is
    // still refused.
    client_->setTrustOnFirstUse(true);
    if (timeouts)
        client_->setTimeouts(*timeouts);
    connect(client_, &SftpClient::connectFinished, this, &Transport::openFinished);
    connect(client_, &SftpClient::changeDirFinished, this, &Transport::changeDirFinished);
    connect(client_, &SftpClient::putFinished, this, &Transport::putFinished);
    connect(client_, &SftpClient::renameFinished, this, &Transport::renameFinished);
    connect(client_, &SftpClient::deleteFinished, this, &Transport::removeFinished);
    connect(client_, &SftpClient::sizeFinished, this, &Transport::sizeFinished);
    connect(client_, &SftpClient::disconnectFinished, this, &Transport::closeFinished);
    connect(client_, &SftpClient::status, this, &Transport::status);
    connect(client_, &SftpClient::workBegin, this, &Transport::workBegin);
    connect(client_, &SftpClient::work, this, &Transport::work);
    connect(client_, &SftpClient::workEnd, this, &Transport::workEnd);
    connect(client_, &SftpClient::transportMemoryChanged, this, &Transport::learned);
}

void SftpUpload::open(const TransportLogin& login) {
    // Handed over before the connect starts, so that the attempt can already draw on it.
    client_->setTransportMemory(login.memory);
    // The braces fill the fields by position, so the order of server, user, password and key file
    // matters.
    client_->connectToHost({login.server, login.user, login.password, login.keyFile});
}

void SftpUpload::changeDir(const QString& path) {
    client_->changeDir(path);
}

void SftpUpload::put(const QString& localPath) {
    client_->put(localPath);
}

void SftpUpload::rename(const QString& from, const QString& to) {
    client_->rename(from, to);
}

void SftpUpload::remove(const QString& name) {
    client_->deleteFile(name);
}

void SftpUpload::sizeOf(const QString& name) {
    client_->sizeOf(name);
}

void SftpUpload::close() {
    client_->disconnectFromHost();
}

bool SftpUpload::isOpen() const {
    return client_->isConnected();
}

bool SftpUpload::isBusy() const {
    return client_->isBusy();
}

// An SSH session is always encrypted.
Transport::Facts SftpUpload::facts() const {
    return {client_->isConnected(), false, client_->hostKey()};
}
