#pragma once

#include "FtpFailures.h"

// The kinds of failure an SFTP operation ends with, beside the connection
// failures it shares with FTP (FtpConnectionError, FtpTimeoutError,
// FtpLocalFileError, FtpRequestError, FtpSizeUnknownError): each text is one
// a user can act on.

// The server showed a host key other than the one the profile trusts, or
// (where nothing may be trusted on first use) one the profile has never
// trusted. The session was left before anything of the account was sent.
class SftpHostKeyError : public FtpConnectionError {
public:
    SftpHostKeyError(const QString& text, const QString& met, const QString& trusted)
        : FtpConnectionError(text)
        , met_(met)
        , trusted_(trusted) {}
    // "SHA256:..." as ssh-keygen -l prints it.
    const QString& met() const { return met_; }
    // Empty when the profile trusts no key yet.
    const QString& trusted() const { return trusted_; }

private:
    QString met_;
    QString trusted_;
};

// The server refused the login: the key, the password, or both.
class SftpAuthenticationError : public Failure {
public:
    using Failure::Failure;
};

// The server refused a file operation (no such directory, not writable,
// disk full); the connection itself is still good.
class SftpFileError : public Failure {
public:
    using Failure::Failure;
};
