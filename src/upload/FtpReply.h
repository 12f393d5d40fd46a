#pragma once

#include "FtpFailures.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Bytes that are no FTP reply at all; the text quotes the start of them.
class FtpGarbledReplyError : public FtpConnectionError {
public:
    using FtpConnectionError::FtpConnectionError;
};

// One complete reply of the control connection.
struct FtpReply {
    int code = 0;
    QString text; // the reply's lines without the code, joined by '\n'

    bool isPreliminary() const { return code >= 100 && code < 200; }
};

// Cuts the control connection's byte stream into replies as RFC 959 defines
// them: a reply may come in several reads, and a multi-line reply runs from
// "123-" to the first line that starts with "123 ".
class FtpReplyReader {
public:
    // Throws FtpGarbledReplyError for bytes that are no FTP reply at all, and
    // FtpConnectionError for a reply (all its lines together) over 64 KiB.
    void append(const QByteArray& bytes);
    // The next complete reply, if one has arrived.
    std::optional<FtpReply> next();
    void clear();

private:
    std::optional<QByteArray> takeLine();
    static FtpConnectionError tooLong();

    QByteArray buffer_;
    qsizetype read_ = 0; // where the next line starts in buffer_
    FtpReply partial_;
    bool inMultiLine_ = false;
    qsizetype replyLength_ = 0; // bytes of the reply taken so far
};
