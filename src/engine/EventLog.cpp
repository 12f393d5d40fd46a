#include "EventLog.h"

#include "LogBoxes.h"
#include "OwnFiles.h"
#include "ShownText.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr QChar kSeparator = u'\t';
const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

QString OlderCopy(const QString& path, int n) {
    return path + u'.' + QString::number(n);
}

void ReadInto(const QString& path, QList<LogLine>& lines) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> raw = file.readAll().split('\n');
    for (const QByteArray& bytes : raw) {
        const QStringList fields = QString::fromUtf8(bytes).split(kSeparator);
        if (fields.size() < 4)
            continue; // a line cut by a crash, or the end of the file
        // A log written by an earlier version may hold what this one escapes.
        LogLine line{QDateTime::fromString(fields[0], kTimeFormat), VisibleText(fields[1]),
                     VisibleText(fields[2]), VisibleText(fields.mid(3).join(u' '))};
        if (line.at.isValid())
            lines.append(line);
    }
}

} // namespace

QString LogLine::text() const {
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + u' ' + kind +
           (programme.isEmpty() ? QString() : u' ' + programme) + QStringLiteral(": ") + message;
}

EventLog::EventLog(QString path, std::function<QDateTime()> now, QObject* parent)
    : QObject(parent)
    , path_(std::move(path))
    , now_(std::move(now)) {}

void EventLog::setLimits(qint64 maxBytes, int keptFiles) {
    maxBytes_ = maxBytes;
    keptFiles_ = std::max(keptFiles, 0);
}

void EventLog::hear(const Notice& notice) {
    // "failed" says which stage: the words of a box alone may not.
    write(NoticeKindWord(notice.kind), notice.programme,
          notice.stage.isEmpty() ? notice.message
                                 : notice.stage + QStringLiteral(": ") + notice.message);
    // A box or the status line of a service is in the journal already.
    if (journal_ && notice.shown == Notice::Shown::LogOnly) {
        const QByteArray kind = NoticeKindWord(notice.kind).toLatin1();
        LogBoxes::log(kind.constData(),
                      notice.programme.isEmpty()
                          ? notice.message
                          : notice.programme + QStringLiteral(": ") + notice.message);
    }
}

void EventLog::write(const QString& kind, const QString& programme, const QString& message) {
    // A field keeps to its one line and its column, whatever a message or a
    // programme's name holds, and nothing in it moves the terminal of a reader.
    const LogLine line{now_(), VisibleText(kind), VisibleText(programme), VisibleText(message)};
    const QByteArray bytes = (line.at.toString(kTimeFormat) + kSeparator + line.kind + kSeparator +
                              line.programme + kSeparator + line.message + u'\n')
                                 .toUtf8();
    const QFileInfo info(path_);
    if (info.exists() && info.size() + bytes.size() > maxBytes_)
        rotate();
    // Appended whole by one write: a crash leaves at most a cut last line,
    // which the reader skips.
    const int fd = OpenOwnFile(path_, O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool written =
        fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!written && !writeFailureSaid_) {
        // Said once where a service's journal or a terminal keeps it: the
        // log is no place to say that the log cannot be written.
        writeFailureSaid_ = true;
        LogBoxes::log("error", QStringLiteral("The log \"%1\" cannot be written: %2")
                                   .arg(path_, QString::fromLocal8Bit(std::strerror(error))));
    } else if (written) {
        writeFailureSaid_ = false;
    }
    emit appended(line);
}

void EventLog::rotate() {
    if (keptFiles_ == 0) {
        QFile::remove(path_);
        return;
    }
    QFile::remove(OlderCopy(path_, keptFiles_));
    for (int n = keptFiles_ - 1; n >= 1; --n)
        std::rename(QFile::encodeName(OlderCopy(path_, n)).constData(),
                    QFile::encodeName(OlderCopy(path_, n + 1)).constData());
    std::rename(QFile::encodeName(path_).constData(),
                QFile::encodeName(OlderCopy(path_, 1)).constData());
}

QList<LogLine> EventLog::read() const {
    return read(path_, keptFiles_);
}

QList<LogLine> EventLog::read(const QString& path, int keptFiles) {
    QList<LogLine> lines;
    for (int n = keptFiles; n >= 1; --n)
        ReadInto(OlderCopy(path, n), lines);
    ReadInto(path, lines);
    std::reverse(lines.begin(), lines.end());
    return lines;
}
