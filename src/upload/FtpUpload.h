#pragma once

#include "FtpClient.h"
#include "Transport.h"

#include <optional>

// The transport over FTP (with TLS whenever the server offers it): a thin
// layer on FtpClient, one per upload.
class FtpUpload : public Transport {
    Q_OBJECT
public:
    FtpUpload(quint16 defaultPort, std::optional<FtpClient::Timeouts> timeouts,
              QObject* parent = nullptr);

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

    FtpClient& client() { return *client_; }

private:
    FtpClient* client_;
};
