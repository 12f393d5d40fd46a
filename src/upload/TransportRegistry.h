#pragma once

#include "FtpClient.h"
#include "Transport.h"

#include <memory>
#include <optional>

// How a transport is made: what the engine's services and the tests hand in.
struct TransportOptions {
    // The FTP port when the server names none.
    quint16 ftpPort = 21;
    // FTP's deadlines; SFTP takes its connect and idle time from connect and
    // data. Empty: each client's own.
    std::optional<FtpClient::Timeouts> timeouts;
    // Uploads take the first certificate or host key of a profile that
    // trusts none; the account test names it instead, for the user to decide.
    bool trustOnFirstUse = true;
};

// What the user is told when a profile takes a certificate or host key on
// first use: a line for the status bar and the notice that says how to check it.
struct TrustNotice {
    QString status;
    QString news;
};

// What a profile keeps of what its transport learned, and what to tell.
struct TrustDecision {
    FtpTransportMemory keep;
    std::optional<TrustNotice> tell;
};

// One protocol the Server field can name: how its transport is made, and
// which of what that transport learned the profile may keep.
struct TransportKind {
    // The scheme before "://" that chooses it ("sftp"); FTP also takes a
    // server with none.
    QLatin1String scheme;
    // As the user reads it: "FTP", "SFTP".
    QLatin1String name;
    std::unique_ptr<Transport> (*make)(const TransportOptions& options);
    // `server` and `kept` are the profile's, `learned` what its transport
    // reported. The user's trust is the profile's to give, not the
    // transport's, except on first use.
    TrustDecision (*trust)(const QString& server, const FtpTransportMemory& kept,
                           const FtpTransportMemory& learned);
};

// The kind a Server field names: its scheme, in any letter case and with
// blanks around, or FTP where it names none or one no kind has (the FTP
// client then says what is wrong with the name).
const TransportKind& TransportFor(const QString& server);
