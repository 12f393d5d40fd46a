#pragma once

#include "FtpTransport.h"

#include <QString>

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
    // Over SFTP: a private key file (OpenSSH's form) tried before the
    // password, which also opens the key if it has a passphrase.
    QString KeyFile;
};
