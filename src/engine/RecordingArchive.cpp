#include "RecordingArchive.h"

#include "Failure.h"
#include "OwnFiles.h"
#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kOffsetBytes = 8;
// A record is a few hundred bytes; a longer line was not written by us.
constexpr qint64 kMaxLineBytes = 64 * 1024;

std::optional<RecordingRecord> RecordFromLine(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return RecordingRecord::fromJson(doc.object());
}

QByteArray OffsetBytes(qint64 offset) {
    QByteArray bytes(kOffsetBytes, '\0');
    qToLittleEndian<qint64>(offset, bytes.data());
    return bytes;
}

// Appends `bytes` and syncs them, or throws with the file's reason.
void AppendSynced(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    const int fd = OpenOwnFile(path, O_WRONLY | O_APPEND);
    if (fd < 0)
        throw Failure(
            QStringLiteral("Cannot write the finished recordings to \"%1\": %2")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno))));
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle))
        ::close(fd);
    if (!file.isOpen() || file.write(bytes) != bytes.size() || !file.flush() ||
        ::fsync(file.handle()) != 0)
        throw Failure(QStringLiteral("Cannot write the finished recordings to \"%1\": %2")
                          .arg(QDir::toNativeSeparators(path), file.errorString()));
}


// "yymmdd-hhnn-..." -> "20yymmddhhnn00"; empty for any other name.
QString StampOfName(const QString& name) {
    if (name.size() < 12 || name.at(6) != u'-' || name.at(11) != u'-')
        return {};
    const QString digits = name.left(6) + name.mid(7, 4);
    for (const QChar c : digits)
        if (!c.isDigit())
            return {};
    return QStringLiteral("20") + digits + QStringLiteral("00");
}

QString StampOfTime(const QDateTime& time) {
    return time.isValid() ? time.toString(QStringLiteral("yyyyMMddHHmmss")) : QString();
}

// Fourteen digits, or nothing: a stamp that is not one would sort after
// every real one and stand for no time.
QString Checked(QString stamp) {
    if (stamp.size() != 14)
        return {};
    for (const QChar c : stamp)
        if (!c.isDigit())
            return {};
    return stamp;
}

QString ReadStamp(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? Checked(QString::fromLatin1(file.read(64)).trimmed())
                                          : QString();
}

} // namespace

QString RecordingArchive::StampOf(const RecordingRecord& r) {
    return std::max({Checked(StampOfTime(r.startedAt)), Checked(StampOfTime(r.plannedStart)),
                     Checked(StampOfTime(r.plannedEnd)), Checked(StampOfName(r.mp3Name)),
                     Checked(StampOfName(r.wavName)), StampOfIdOrName(r.id)});
}

QString RecordingArchive::StampOfIdOrName(const QString& idOrName) {
    if (idOrName.size() >= 15 && idOrName.at(8) == u'-')
        return Checked(idOrName.left(15).remove(8, 1));
    return Checked(StampOfName(idOrName));
}

QString RecordingArchive::LatestStamp(const QList<RecordingRecord>& records) {
    QString latest;
    for (const RecordingRecord& r : records)
        latest = std::max(latest, StampOf(r));
    return latest;
}

RecordingArchive::RecordingArchive(QString folder)
    : folder_(std::move(folder)) {}

QString RecordingArchive::logPath() const {
    return folder_ + QStringLiteral("finished.log");
}

QString RecordingArchive::indexPath() const {
    return folder_ + QStringLiteral("finished.idx");
}

QString RecordingArchive::latestPath() const {
    return folder_ + QStringLiteral("finished.latest");
}

// Kept in a file of its own, so that start-up reads no row for it; an archive
// older than that file is read through once, and the file written.
void RecordingArchive::readLatestStamp() {
    latest_ = ReadStamp(latestPath());
    if (!latest_.isEmpty() || count_ == 0)
        return;
    visitAll([this](const RecordingRecord& r) { latest_ = std::max(latest_, StampOf(r)); });
    if (!latest_.isEmpty())
        WriteWholeFile(latestPath(), latest_.toLatin1()); // else read through again next time
}

void RecordingArchive::open() {
    openFiles();
    readLatestStamp();
}

void RecordingArchive::openFiles() {
    // Links in the log's or the index's place are set aside, never read; one
    // that cannot be moved leaves an empty archive for this run.
    try {
        SetAsideOwnFileLink(logPath());
        SetAsideOwnFileLink(indexPath());
    } catch (const Failure&) {
        count_ = 0;
        return;
    }
    QFile index(indexPath());
    const qint64 indexBytes = index.size();
    count_ = indexBytes / kOffsetBytes;
    // Part of an offset: the append it belonged to never finished.
    if (indexBytes % kOffsetBytes != 0) {
        const int fd = OpenOwnFile(indexPath(), O_RDWR);
        if (fd >= 0) {
            [[maybe_unused]] const int cut = ::ftruncate(fd, count_ * kOffsetBytes);
            ::close(fd);
        }
    }
    // Lines the index lacks (cut off between the two appends) are indexed now.
    QFile log(logPath());
    if (!log.open(QIODevice::ReadOnly)) {
        // An index without its log (removed, or a link set aside) points at
        // nothing; kept, it would give the next lines' rows the old offsets.
        if (!log.exists()) {
            count_ = 0;
            QFile::remove(indexPath());
        }
        return;
    }
    qint64 end = 0;
    if (count_ > 0) {
        const std::optional<qint64> last = offsetAt(count_ - 1);
        if (!last || *last >= log.size()) {
            count_ = 0; // an index that does not match its log is of no use
            index.close();
            QFile::remove(indexPath());
        } else {
            log.seek(*last);
            log.readLine(kMaxLineBytes);
            end = log.pos();
        }
    }
    if (end >= log.size())
        return;
    log.seek(end);
    QByteArray missing;
    qint64 added = 0;
    while (!log.atEnd()) {
        const qint64 at = log.pos();
        const QByteArray line = log.readLine(kMaxLineBytes);
        if (!line.endsWith('\n'))
            break; // a line cut short is no record
        if (!RecordFromLine(line))
            continue; // the rest of a line that a full disk cut short
        missing += OffsetBytes(at);
        ++added;
    }
    try {
        if (!missing.isEmpty())
            AppendSynced(indexPath(), missing);
        count_ += added;
    } catch (const Failure&) {
        // Read-only folder: the rows the index lacks are not shown this run.
    }
}

std::optional<qint64> RecordingArchive::offsetAt(qint64 index) const {
    QFile file(indexPath());
    if (index < 0 || !file.open(QIODevice::ReadOnly) || !file.seek(index * kOffsetBytes))
        return std::nullopt;
    const QByteArray bytes = file.read(kOffsetBytes);
    if (bytes.size() != kOffsetBytes)
        return std::nullopt;
    return qFromLittleEndian<qint64>(bytes.constData());
}

std::optional<RecordingRecord> RecordingArchive::at(qint64 index) const {
    if (index < 0 || index >= count_)
        return std::nullopt;
    const std::optional<qint64> offset = offsetAt(index);
    QFile log(logPath());
    if (!offset || !log.open(QIODevice::ReadOnly) || !log.seek(*offset))
        return std::nullopt;
    return RecordFromLine(log.readLine(kMaxLineBytes));
}

void RecordingArchive::append(const QList<RecordingRecord>& records) {
    Appending state;
    writeToFiles(records, state);
    grew(records.size(), LatestStamp(records));
}

void RecordingArchive::writeToFiles(const QList<RecordingRecord>& records,
                                    Appending& state) const {
    if (records.isEmpty())
        return;
    if (!QDir().mkpath(folder_))
        throw Failure(QStringLiteral("Cannot make the folder \"%1\"")
                          .arg(QDir::toNativeSeparators(folder_)));
    // The latest time before the lines: a run that ends after them has the
    // next open index them, and their times must be in it by then.
    if (const QString latest = LatestStamp(records); latest > ReadStamp(latestPath()))
        if (const QString failure = WriteWholeFile(latestPath(), latest.toLatin1());
            !failure.isEmpty())
            throw Failure(QStringLiteral("Cannot write the finished recordings to \"%1\": %2")
                              .arg(QDir::toNativeSeparators(latestPath()), failure));
    if (!state.linesWritten) {
        // What a failed try left of its lines goes first: a line it wrote
        // whole would show twice to a run that indexes the log afresh.
        if (state.logBytes < 0)
            state.logBytes = QFile(logPath()).size();
        else if (QFile log(logPath());
                 log.size() > state.logBytes && log.open(QIODevice::ReadWrite))
            log.resize(state.logBytes);
        qint64 at = QFile(logPath()).size();
        QByteArray lines;
        // A line cut short (by an earlier run, or by a full disk) is ended
        // first, so that it never swallows the next record.
        if (QFile log(logPath()); at > 0 && log.open(QIODevice::ReadOnly) && log.seek(at - 1) &&
                                  log.read(1) != "\n")
            lines += '\n';
        QByteArray offsets;
        for (const RecordingRecord& r : records) {
            const QByteArray line =
                QJsonDocument(r.toJson()).toJson(QJsonDocument::Compact) + '\n';
            offsets += OffsetBytes(at + lines.size());
            lines += line;
        }
        // The lines first: an index entry never points at a line not yet there.
        AppendSynced(logPath(), lines);
        state.linesWritten = true;
        state.offsets = offsets;
        state.indexBytes = QFile(indexPath()).size();
    }
    // What a failed try left of the offsets goes first: they are eight
    // bytes each, and a part of one would shift every later row.
    if (QFile index(indexPath()); index.size() > state.indexBytes && index.open(QIODevice::ReadWrite))
        index.resize(state.indexBytes);
    AppendSynced(indexPath(), state.offsets);
}

void RecordingArchive::visitNewestFirst(
    const std::function<bool(const RecordingRecord&)>& visit) const {
    for (qint64 i = count_ - 1; i >= 0; --i)
        if (const auto r = at(i); r && !visit(*r))
            return;
}

void RecordingArchive::visitAll(const std::function<void(const RecordingRecord&)>& visit) const {
    QFile log(logPath());
    if (count_ == 0 || !log.open(QIODevice::ReadOnly))
        return;
    qint64 rows = 0;
    while (rows < count_ && !log.atEnd()) {
        const QByteArray line = log.readLine(kMaxLineBytes);
        if (!line.endsWith('\n'))
            break; // a line cut short is no record, and no row
        if (const auto r = RecordFromLine(line)) {
            visit(*r);
            ++rows;
        }
    }
}
