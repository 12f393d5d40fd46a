#pragma once

#include "FtpTransport.h"

#include <QString>
#include <optional>

// The server profile of a programme: its name, its FTP account and what its
// uploads learned about the server, between the settings, the dialog and the
// uploads. The names of a recording's files are the recording's own (its
// record), never the profile's: a recording that starts during another's
// upload must not rename that one's MP3.
class TFtpSession {
public:
    QString Name;
    QString UserName;
    QString Password;
    QString Server;
    QString UploadPath;
    // What uploads learned about the server: it speaks TLS, the certificate
    // the user trusted, the data connection that works.
    FtpTransportMemory Transport;

    // Publishing: the public web address under which UploadPath is served
    // (the programme's feed is made when it is set), and how many episodes
    // stay on the server (all when not set).
    QString WebAddress{};
    std::optional<int> KeepOnServer{};

    // Over SFTP: a private key file (OpenSSH's form) tried before the
    // password, which also opens the key if it has a passphrase.
    QString KeyFile{};
};
