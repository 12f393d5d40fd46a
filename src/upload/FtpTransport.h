#pragma once

#include <QString>
#include <optional>

// How the data connection of a store is made.
enum class FtpDataMode {
    Automatic, // nothing learned yet: active first on a plain connection, passive first under TLS
    Active,    // PORT/EPRT: the server connects to us
    Passive,   // EPSV/PASV: we connect to the server
};

// What the client has learned about one profile's server, kept with the
// profile so that the next upload starts from it. The client reports each
// change (FtpClient::transportMemoryChanged); whoever keeps the profile
// stores it and hands it back before the next connect.
struct FtpTransportMemory {
    // The server has spoken TLS: a later connection without it is refused
    // rather than given the password in the clear.
    bool tlsSeen = false;
    // The SHA-256 fingerprint ("AB:CD:...") of the one certificate the user
    // chose to trust although it failed the check.
    QString trustedCertificate;
    // The data connection that worked after the other one failed.
    FtpDataMode dataMode = FtpDataMode::Automatic;
    // The fingerprint of the latest certificate that failed the check, for
    // the Setup dialog to offer; it is not saved.
    QString refusedCertificate;

    // Over SFTP: the fingerprint of the server's host key the profile trusts
    // ("SHA256:" and unpadded base64, as ssh-keygen -l prints it), kept from
    // the first connection or set by the user; any other key is refused
    // before anything of the account is sent.
    QString trustedHostKey;
    // The latest host key refused, for the Setup dialog to offer; not saved.
    QString refusedHostKey;

    bool operator==(const FtpTransportMemory&) const = default;
};

// The Server field: "host", "host:port", "[IPv6]" or "[IPv6]:port". An IPv6
// address without brackets has no port.
struct FtpServerAddress {
    QString host;
    std::optional<quint16> port;
};
// Empty when a port is given that is no number from 1 to 65535.
std::optional<FtpServerAddress> ParseFtpServer(const QString& server);

// "sftp://" before the server chooses SFTP: "sftp://host", "sftp://host:port",
// "sftp://[IPv6]:port"; the port is 22 unless given.
bool IsSftpServer(const QString& server);
// Empty when the server is no such text or its port is no number from 1 to 65535.
std::optional<FtpServerAddress> ParseSftpServer(const QString& server);
