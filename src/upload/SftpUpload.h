#pragma once

#include "SftpClient.h"
#include "Transport.h"

#include <optional>

// The transport over SFTP: a thin layer on SftpClient, one per upload. The
// first host key of a profile that trusts none is trusted and reported
// (learned), unless the client is told otherwise (the account test); any
// other key than the trusted one ends the upload before the login.
class SftpUpload : public Transport {
    Q_OBJECT
public:
    explicit SftpUpload(std::optional<SftpClient::Timeouts> timeouts, QObject* parent = nullptr);

    using Transport::open;
    void open(const TransportLogin& login) override;
    void changeDir(const QString& path) override;
    void put(const QString& localPath) override;
    void rename(const QString& from, const QString& to) override;
    void remove(const QString& name) override;
    void sizeOf(const QString& name) override;
    void close() override;
    bool isOpen() const override;
    bool isBusy() const override;
    Facts facts() const override;

    SftpClient& client() { return *client_; }

private:
    SftpClient* client_;
};
