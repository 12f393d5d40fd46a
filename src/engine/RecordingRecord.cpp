/*
 * Turns a recording's record into JSON and back, and holds the small rules that go with it: when
 * two server directories count as the same, when a programme began, how long a failed try waits.
 * Reading is stricter than writing: toJson puts down what the record holds, while fromJson refuses
 * a record whose id, stage or file names could not be worked with. Stage names and times pass
 * through paired helpers, so a change to one side of a pair must be matched on the other.
 */
#include "RecordingRecord.h"

#include "FileNames.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Read in both directions, by StageFromName and StageName. The texts are what records on disk
// hold: after a change to one, fromJson refuses the records that carry the old text.
constexpr std::array kStageNames{
    std::pair{RecordingRecord::Stage::Capturing, "capturing"},
    std::pair{RecordingRecord::Stage::Captured, "captured"},
    std::pair{RecordingRecord::Stage::Converted, "converted"},
    std::pair{RecordingRecord::Stage::Uploaded, "uploaded"},
    std::pair{RecordingRecord::Stage::Missed, "missed"},
    std::pair{RecordingRecord::Stage::Failed, "failed"},
    std::pair{RecordingRecord::Stage::Stopped, "stopped"},
};

std::optional<RecordingRecord::Stage> StageFromName(const QString& name) {
    for (const auto& [stage, text] : kStageNames)
        if (name == QLatin1String(text))
            return stage;
    return std::nullopt;
}

// With its offset from UTC, so that a zone changed since (a trip, a move,
// the clocks going back) still reads the moment it was; a record of an older
// version, without one, is read in the local zone, as it was written.
QString TimeText(const QDateTime& time) {
    // 20:00 in a zone two hours ahead is written with "+02:00" at its end. An invalid time becomes
    // an empty text, which TimeFrom reads back as invalid.
    return time.isValid() ? time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs)
                          : QString();
}

QDateTime TimeFrom(const QJsonObject& object, const char* key) {
    return QDateTime::fromString(object.value(QLatin1String(key)).toString(), Qt::ISODateWithMs);
}

// An empty name is allowed (a missed programme owns no file); any other must
// be a plain file name of the program directory, whoever edited the record.
bool FileNameOk(const QString& name) {
    return name.isEmpty() || IsPlainFileName(name);
}

// "/radio/" and " /radio" are the directory "/radio"; "/" stays itself.
QString PlainDirectory(QString directory) {
    directory = directory.trimmed();
    // Stops at one character, so "/" is kept while "/radio//" becomes "/radio".
    while (directory.size() > 1 && directory.endsWith(u'/'))
        directory.chop(1);
    return directory;
}

} // namespace

bool ServerCopy::sameDirectory(const ServerCopy& other) const {
    // Only the server's name ignores case; user and directory must match exactly.
    return server.trimmed().compare(other.server.trimmed(), Qt::CaseInsensitive) == 0 &&
           user == other.user && PlainDirectory(directory) == PlainDirectory(other.directory);
}

QString ServerCopy::placeKey() const {
    // Has to follow the same rules as sameDirectory. The line breaks keep the parts apart, so user
    // "ab" with directory "c" differs from "a" with "bc".
    return server.trimmed().toLower() + u'\n' + user + u'\n' + PlainDirectory(directory);
}

QString ServerCopy::placeText() const {
    const QString dir = PlainDirectory(directory);
    // One arg() call fills both places, so a "%2" within the server's text is not taken for a
    // placeholder.
    return QStringLiteral("%1, %2").arg(server.trimmed(),
                                        dir.isEmpty() ? QStringLiteral("the login directory") : dir);
}

QString StageName(RecordingRecord::Stage stage) {
    for (const auto& [s, text] : kStageNames)
        if (s == stage)
            return QLatin1String(text);
    return {};
}

QDateTime ProgrammeStartOf(const RecordingRecord& r) {
    if (!r.plannedStart.isValid())
        return r.startedAt;
    const QTime at = r.plannedStart.time();
    const int past = at.second() * 1000 + at.msec();
    // A planned start of 23:59:40.000 gives past = 40000, so 20000 ms are added and the result is
    // 00:00 of the next day. A start already on the minute stays as it is.
    return past == 0 ? r.plannedStart : r.plannedStart.addMSecs(60 * 1000 - past);
}

// Expects the count with the latest failure included, as RecordingQueue::failed passes it: 1 gives
// 300 seconds, 2 gives 900, anything higher 3600.
qint64 RetryDelaySeconds(int failures) {
    if (failures <= 1)
        return 5 * 60;
    if (failures == 2)
        return 15 * 60;
    return 60 * 60;
}

QJsonObject RecordingRecord::toJson() const {
    QJsonObject object{
        {"id", id},
        {"programme", programme},
        {"name", name},
        {"plannedStart", TimeText(plannedStart)},
        {"plannedEnd", TimeText(plannedEnd)},
        {"startedAt", TimeText(startedAt)},
        {"endedAt", TimeText(endedAt)},
        {"wav", wavName},
        {"mp3", mp3Name},
        {"stage", StageName(stage)},
        {"record", recordText},
        {"upload", uploadText},
        {"failures", failures},
        {"nextTry", TimeText(nextTry)},
        {"lastError", lastError},
        {"note", note},
    };
    // Left out when no converter runs; fromJson then reads 0 and an empty name.
    if (converterPid > 0) {
        object.insert("converterPid", converterPid);
        object.insert("converterOutput", converterOutput);
    }
    if (mp3Bytes > 0)
        object.insert("mp3Bytes", mp3Bytes);
    if (stored)
        object.insert("stored", QJsonObject{{"server", stored->server},
                                            {"user", stored->user},
                                            {"dir", stored->directory},
                                            {"name", stored->name}});
    return object;
}

std::optional<RecordingRecord> RecordingRecord::fromJson(const QJsonObject& object) {
    RecordingRecord r;
    r.id = object.value("id").toString();
    const auto stage = StageFromName(object.value("stage").toString());
    // The id also names the record's file, so it must be a plain file name.
    if (r.id.isEmpty() || !IsPlainFileName(r.id) || !stage)
        return std::nullopt;
    r.stage = *stage;
    r.programme = object.value("programme").toInt(1);
    r.name = object.value("name").toString();
    r.plannedStart = TimeFrom(object, "plannedStart");
    r.plannedEnd = TimeFrom(object, "plannedEnd");
    r.startedAt = TimeFrom(object, "startedAt");
    r.endedAt = TimeFrom(object, "endedAt");
    r.wavName = object.value("wav").toString();
    r.mp3Name = object.value("mp3").toString();
    if (!FileNameOk(r.wavName) || !FileNameOk(r.mp3Name))
        return std::nullopt;
    // A stage with work left must name the file that work starts from.
    if ((r.stage == Stage::Captured && r.wavName.isEmpty()) ||
        (r.stage == Stage::Converted && r.mp3Name.isEmpty()))
        return std::nullopt;
    r.recordText = object.value("record").toString();
    r.uploadText = object.value("upload").toString();
    r.failures = object.value("failures").toInt();
    // Invalid when empty. For a record that awaits work, RecordingQueue::load takes that as
    // interrupted work and makes it due at once.
    r.nextTry = TimeFrom(object, "nextTry");
    r.lastError = object.value("lastError").toString();
    r.note = object.value("note").toString();
    r.converterPid = object.value("converterPid").toInteger();
    r.converterOutput = object.value("converterOutput").toString();
    // A negative size counts as 0, not known.
    r.mp3Bytes = std::max<qint64>(object.value("mp3Bytes").toInteger(), 0);
    if (!FileNameOk(r.converterOutput))
        return std::nullopt;
    if (const QJsonObject at = object.value("stored").toObject(); !at.isEmpty()) {
        // Filled by position, in the order ServerCopy declares its fields; all four are strings,
        // so a swap would compile unnoticed.
        ServerCopy copy{at.value("server").toString(), at.value("user").toString(),
                        at.value("dir").toString(), at.value("name").toString()};
        // A name that is not plain was not stored by us: nothing of it is
        // ever deleted.
        if (!copy.server.isEmpty() && IsPlainFileName(copy.name))
            r.stored = copy;
    }
    return r;
}
