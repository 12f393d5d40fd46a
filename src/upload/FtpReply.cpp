#include "FtpReply.h"

#include "FtpFailures.h"

namespace {

// A server that sends this much without a line end is not speaking FTP; stop
// before it fills our memory.
constexpr qsizetype maxLineLength = 64 * 1024;

bool startsWithCode(const QByteArray& line) {
    return line.size() >= 3 && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1])) &&
           std::isdigit(uchar(line[2]));
}

} // namespace

void FtpReplyReader::append(const QByteArray& bytes) {
    buffer_.append(bytes);
    if (!buffer_.contains('\n') && buffer_.size() > maxLineLength)
        throw FtpConnectionError(
            QStringLiteral("The FTP server sent a reply line longer than %1 bytes.")
                .arg(maxLineLength));
}

std::optional<QByteArray> FtpReplyReader::takeLine() {
    const qsizetype end = buffer_.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    QByteArray line = buffer_.left(end);
    buffer_.remove(0, end + 1);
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
                throw FtpConnectionError(
                    QStringLiteral("The FTP server sent something that is not an FTP reply: "
                                   "\"%1\".")
                        .arg(QString::fromUtf8(line->left(80))));
            partial_ = FtpReply{line->left(3).toInt(), rest};
            if (line->size() > 3 && line->at(3) == '-') {
                inMultiLine_ = true;
                continue;
            }
            return std::exchange(partial_, FtpReply{});
        }
        // Inside a multi-line reply only "<same code><space>" ends it; any other
        // line, even one that starts with digits, is part of the text.
        const bool isLast = hasCode && line->left(3).toInt() == partial_.code &&
                            (line->size() == 3 || line->at(3) == ' ');
        partial_.text += QLatin1Char('\n') + (isLast ? rest : QString::fromUtf8(*line));
        if (isLast) {
            inMultiLine_ = false;
            return std::exchange(partial_, FtpReply{});
        }
    }
    return std::nullopt;
}

void FtpReplyReader::clear() {
    buffer_.clear();
    partial_ = FtpReply{};
    inMultiLine_ = false;
}
