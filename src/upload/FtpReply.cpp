#include "FtpReply.h"

#include "FtpFailures.h"

namespace {

// A server that sends this much in one reply, or without a line end, is not
// speaking FTP; stop before it fills our memory. Real replies, multi-line
// feature lists and banners included, stay far below it.
constexpr qsizetype maxReplyLength = 64 * 1024;

bool startsWithCode(const QByteArray& line) {
    return line.size() >= 3 && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1])) &&
           std::isdigit(uchar(line[2]));
}

} // namespace

void FtpReplyReader::append(const QByteArray& bytes) {
    // Lines are taken by moving a read position, so a read full of short
    // replies costs one pass, not one move of the buffer per line.
    buffer_.remove(0, std::exchange(read_, 0));
    buffer_.append(bytes);
    if (buffer_.size() > maxReplyLength && !buffer_.contains('\n'))
        throw tooLong();
}

FtpConnectionError FtpReplyReader::tooLong() {
    return FtpConnectionError(QStringLiteral("The FTP server sent a reply longer than %1 KiB.")
                                  .arg(maxReplyLength / 1024));
}

std::optional<QByteArray> FtpReplyReader::takeLine() {
    const qsizetype end = buffer_.indexOf('\n', read_);
    if (end < 0)
        return std::nullopt;
    QByteArray line = buffer_.mid(read_, end - read_);
    replyLength_ += end + 1 - read_;
    read_ = end + 1;
    if (replyLength_ > maxReplyLength)
        throw tooLong();
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

std::optional<FtpReply> FtpReplyReader::next() {
    while (std::optional<QByteArray> line = takeLine()) {
        const bool hasCode = startsWithCode(*line);
        const QString rest = QString::fromUtf8(line->mid(4));
        if (!inMultiLine_) {
            if (!hasCode || (line->size() > 3 && line->at(3) != ' ' && line->at(3) != '-'))
                throw FtpGarbledReplyError(
                    QStringLiteral("The FTP server sent something that is not an FTP reply: "
                                   "\"%1\".")
                        .arg(QString::fromUtf8(line->left(80))));
            partial_ = FtpReply{line->left(3).toInt(), rest};
            if (line->size() > 3 && line->at(3) == '-') {
                inMultiLine_ = true;
                continue;
            }
            replyLength_ = 0;
            return std::exchange(partial_, FtpReply{});
        }
        // Inside a multi-line reply only "<same code><space>" ends it; any other
        // line, even one that starts with digits, is part of the text.
        const bool isLast = hasCode && line->left(3).toInt() == partial_.code &&
                            (line->size() == 3 || line->at(3) == ' ');
        partial_.text += QLatin1Char('\n') + (isLast ? rest : QString::fromUtf8(*line));
        if (isLast) {
            inMultiLine_ = false;
            replyLength_ = 0;
            return std::exchange(partial_, FtpReply{});
        }
    }
    return std::nullopt;
}

void FtpReplyReader::clear() {
    buffer_.clear();
    read_ = 0;
    partial_ = FtpReply{};
    inMultiLine_ = false;
    replyLength_ = 0;
}
