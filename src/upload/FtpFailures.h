#pragma once

#include "Failure.h"

// The kinds of failure an FTP operation ends with. A refusal by reply code is
// its own type, so the connect stage can tell "the server said no" from a
// network or local problem; every text is one a user can act on.

// The server answered with a reply code the conversation does not accept.
class FtpReplyError : public Failure {
public:
    FtpReplyError(int code, const QString& replyText)
        : Failure(replyText)
        , code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// The server could not be reached, the connection broke, or the data
// connection was not made.
class FtpConnectionError : public Failure {
public:
    using Failure::Failure;
};

// The server did not answer or connect within the time allowed.
class FtpTimeoutError : public FtpConnectionError {
public:
    using FtpConnectionError::FtpConnectionError;
};

// The connection could not be made private: the TLS handshake failed, or a
// server that spoke TLS before no longer offers it. Nothing secret was sent.
class FtpTlsError : public FtpConnectionError {
public:
    using FtpConnectionError::FtpConnectionError;
};

// The server's certificate failed the check against the system's authorities
// and the server's name, and it is not the one certificate the profile trusts.
// The fingerprint (SHA-256, "AB:CD:...") is what the user may choose to trust.
class FtpCertificateError : public FtpTlsError {
public:
    FtpCertificateError(const QString& text, const QString& fingerprint)
        : FtpTlsError(text)
        , fingerprint_(fingerprint) {}
    const QString& fingerprint() const { return fingerprint_; }

private:
    QString fingerprint_;
};

// The server cannot tell a file's size: it does not know how to, or the
// name is a directory or no plain file. The connection is still good.
class FtpSizeUnknownError : public Failure {
public:
    using Failure::Failure;
};

// The file to upload could not be opened or read.
class FtpLocalFileError : public Failure {
public:
    using Failure::Failure;
};

// The request was refused before anything went to the server: not connected,
// already connected, busy, or a text FTP cannot carry safely.
class FtpRequestError : public Failure {
public:
    using Failure::Failure;
};
