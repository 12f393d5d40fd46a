#include "EarlierRuns.h"

#include "Capture.h"
#include "Conversion.h"
#include "ProcessRunner.h"

#include "Failure.h"
#include "FileNames.h"
#include "LogBoxes.h"
#include "MessageBoxes.h"
#include "Mp3FileName.h"
#include "OwnFiles.h"
#include "PendingUploads.h"
#include "ProgramDir.h"
#include "RecordingQueue.h"
#include "WavWriter.h"
#include "WaveRecording.h"
#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr int kNamesInOneBox = 5;
// A recording named this many days before the records began is taken for
// one of theirs without a look at its file; a retry may run for days.
constexpr int kNameSlackDays = 7;

QString NamesText(const QStringList& names) {
    QString text = names.mid(0, kNamesInOneBox).join(QStringLiteral(", "));
    if (names.size() > kNamesInOneBox)
        text += QStringLiteral(" and %1 more").arg(names.size() - kNamesInOneBox);
    return text;
}

// "yymmdd-hhnn-<name>.mp3" -> "<name>"; any other name stands for itself.
QString ProgrammeNameOf(const QString& fileName) {
    const QString stem = QFileInfo(fileName).completeBaseName();
    return stem.size() > 12 && stem.at(6) == u'-' && stem.at(11) == u'-' ? stem.mid(12) : stem;
}

// A conversion's second name for its WAV goes with the conversion; a file of
// that form that is the audio's only name is left where it is.
bool IsSecondName(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_nlink > 1;
}

// When a file named as ours ("yymmdd-hhnn-<name>") was recorded; the newest
// time there is for any other name, which is then looked at more closely.
QDateTime RecordedAtByName(const QString& fileName) {
    const auto number = [&](int from, int digits) {
        bool ok = false;
        const int n = fileName.mid(from, digits).toInt(&ok);
        return ok ? n : -1;
    };
    if (fileName.size() > 12 && fileName.at(6) == u'-' && fileName.at(11) == u'-') {
        // Our names carry two digits of the year, this century's.
        const QDate date(2000 + number(0, 2), number(2, 2), number(4, 2));
        const QTime time(number(7, 2), number(9, 2));
        if (number(0, 2) >= 0 && date.isValid() && time.isValid())
            return QDateTime(date, time);
    }
    return QDateTime(QDate(9999, 12, 31), QTime(0, 0));
}

} // namespace

EarlierRuns::EarlierRuns(RecordingQueue& queue, MessageBoxes& boxes, QDateTime now,
                         std::map<int, QString> captureFiles,
                         std::map<int, QString> programmeNames)
    : queue_(queue)
    , boxes_(boxes)
    , now_(std::move(now))
    , captureFiles_(std::move(captureFiles))
    , programmes_(std::move(programmeNames)) {
    programmes_.try_emplace(1, QString());
    for (const auto& [number, name] : programmes_)
        programmeNames_ << name;
}

std::optional<int> EarlierRuns::programmeOfFile(const QString& fileName) const {
    for (const auto& [number, name] : programmes_)
        if (IsRecordingFileName(fileName, {name}))
            return number;
    return std::nullopt;
}

bool EarlierRuns::IsRecordingFileName(const QString& fileName, const QStringList& programmeNames) {
    QString stem = fileName;
    if (!stem.endsWith(QStringLiteral(".mp3")) && !stem.endsWith(QStringLiteral(".wav")))
        return false;
    stem.chop(4);
    // "yymmdd-hhnn-": the date and time the name was made from.
    static const QRegularExpression head(
        QStringLiteral("^(\\d{2})(\\d{2})(\\d{2})-(\\d{2})(\\d{2})-"));
    const QRegularExpressionMatch at = head.match(stem);
    if (!at.hasMatch())
        return false;
    const QDate date(2000 + at.captured(1).toInt(), at.captured(2).toInt(), at.captured(3).toInt());
    const QTime time(at.captured(4).toInt(), at.captured(5).toInt());
    if (!date.isValid() || !time.isValid())
        return false;
    // The name is made again the way a recording's is, so that this stays
    // true to whatever that function does with a programme name.
    static const QRegularExpression taken(QStringLiteral("-([2-9]|[1-9]\\d+)$"));
    const QRegularExpressionMatch again = taken.match(stem);
    const auto madeFrom = [&](QString own) {
        own.chop(4);
        if (stem == own)
            return true;
        if (!again.hasMatch())
            return false;
        QString numbered = FitFileName(own, u'-' + again.captured(1) + QStringLiteral(".mp3"));
        numbered.chop(4);
        return stem == numbered;
    };
    // Files that an earlier version named under its own rule are ours too.
    const QDateTime when(date, time);
    for (const QString& programme : programmeNames) {
        if (madeFrom(Mp3FileNameFor(when, programme)) ||
            madeFrom(EarlierMp3FileNameFor(when, programme)))
            return true;
    }
    return false;
}

QString EarlierRuns::captureFileOf(int programme) const {
    // A programme no longer in the settings still had a capture file of its own.
    const auto it = captureFiles_.find(programme);
    return it != captureFiles_.end() ? it->second
                                     : WaveRecording::CaptureFileNameFor(CaptureAlias(programme));
}

// The record is kept in memory even when the disk refuses it; the writer
// tells of that, and writes it when it can.
void EarlierRuns::put(const RecordingRecord& record) {
    changed_ = true;
    queue_.put(record);
}

void EarlierRuns::attempt(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception&) {
        boxes_.showError(FailureText(std::current_exception()));
    }
}

namespace {
bool EndsWithNoCase(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(),
                      [](char a, char b) { return std::tolower(uchar(a)) == b; });
}

// "yymmddhhnn" of a name made as Tavrel names a recording ("yymmdd-hhnn-…"),
// read from its bytes; false for any other name.
bool NamedStamp(std::string_view name, char (&stamp)[10]) {
    if (name.size() <= 12 || name[6] != '-' || name[11] != '-')
        return false;
    for (const int at : {0, 1, 2, 3, 4, 5, 7, 8, 9, 10})
        if (name[at] < '0' || name[at] > '9')
            return false;
    const auto two = [&](int at) { return (name[at] - '0') * 10 + (name[at + 1] - '0'); };
    if (!QDate::isValid(2000 + two(0), two(2), two(4)) || !QTime::isValid(two(7), two(9), 0))
        return false;
    std::memcpy(stamp, name.data(), 6);
    std::memcpy(stamp + 6, name.data() + 7, 4);
    return true;
}

// Whether a name says it was made before a time, compared as text against
// one stamp of that time: years of names cost no date-time each.
class NamedBefore {
public:
    explicit NamedBefore(const QDateTime& time) {
        const QDateTime local = time.toLocalTime();
        QDate day = local.date();
        // A name tells the minute: a name of the time's own minute is older
        // only when the time is past that minute's start.
        int minutes = local.time().hour() * 60 + local.time().minute() +
                      (local.time().second() != 0 || local.time().msec() != 0 ? 1 : 0);
        if (minutes == 24 * 60) {
            day = day.addDays(1);
            minutes = 0;
        }
        // Our names carry two digits of the year, this century's.
        if (day.year() < 2000)
            std::memset(stamp_, '0', sizeof stamp_);
        else if (day.year() > 2099)
            std::memset(stamp_, '9' + 1, sizeof stamp_);
        else {
            const int parts[] = {day.year() % 100, day.month(), day.day(), minutes / 60,
                                 minutes % 60};
            for (int i = 0; i < 5; ++i) {
                stamp_[2 * i] = char('0' + parts[i] / 10);
                stamp_[2 * i + 1] = char('0' + parts[i] % 10);
            }
        }
    }
    bool operator()(const char (&named)[10]) const {
        return std::memcmp(named, stamp_, sizeof named) < 0;
    }

private:
    char stamp_[10];
};
} // namespace

// One pass over the program folder, where years of MP3 files may lie: only
// the names recovery may act on are kept, told apart by their bytes.
void EarlierRuns::listFolder() {
    const QString settings = QFileInfo(SettingsFilePath()).fileName();
    const QByteArray settingsPart = QFile::encodeName(settings) + ".part-";
    // An MP3 named days before the records began was uploaded, or not, before
    // them; without records no MP3 is taken for stray audio.
    const std::optional<NamedBefore> old =
        recordsBegan_.isValid() ? std::optional<NamedBefore>(recordsBegan_.addDays(-kNameSlackDays))
                                : std::nullopt;
    const QByteArray folder = QFile::encodeName(ProgramDir());
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const auto closeDir = qScopeGuard([dir] { ::closedir(dir); });
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        // The settings file's half-written copy, when a run ended in its save.
        if (name.starts_with(std::string_view(settingsPart.constData(), settingsPart.size()))) {
            const QString part = QFile::decodeName(entry->d_name);
            if (QFileInfo(ProgramDir() + part).isFile())
                RemoveLeftoverPart(ProgramDir(), part, settings);
            continue;
        }
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        if (name.starts_with(ScratchPrefix))
            scratchFiles_ << QFile::decodeName(entry->d_name);
        // Our own working files ("_" names) are not stray audio, save the
        // recording file of earlier versions.
        if (name.starts_with('_') && name != "_record.wav")
            continue;
        char named[10];
        if (EndsWithNoCase(name, ".wav") ||
            (EndsWithNoCase(name, ".mp3") && old && (!NamedStamp(name, named) || !(*old)(named))))
            audioFiles_ << QFile::decodeName(entry->d_name);
    }
}

void EarlierRuns::recover() {
    // A link in a capture file's place holds no audio of ours: it is set
    // aside, never kept as a recording.
    for (const auto& [programme, captureFile] : captureFiles_)
        attempt([&] { SetAsideOwnFileLink(WaveDir() + captureFile); });
    const QStringList setAside = queue_.load(now_);
    if (!setAside.isEmpty())
        boxes_.showError(QStringLiteral("Records of recordings that could not be read were "
                                         "moved aside (the files they name are still looked "
                                         "after): %1")
                              .arg(NamesText(setAside)));
    attempt([this] { takeOverPendingList(); });
    recordsBegan_ = recordsBegan();
    listFolder();
    endLeftoverConverters();
    const QList<RecordingRecord> records = queue_.all();
    // Work that never failed was cut off by the end of the last run (a crash,
    // Exit or a shutdown in the middle): the user hears where it is.
    QStringList leftUnfinished;
    for (const RecordingRecord& r : records)
        if (r.awaitsWork() && r.failures == 0)
            leftUnfinished << (r.stage == RecordingRecord::Stage::Captured ? r.wavName : r.mp3Name);
    // The newest capture of each programme owns its capture file; an older
    // one whose run ended without a save has nothing left.
    for (auto it = records.crbegin(); it != records.crend(); ++it) {
        if (it->stage == RecordingRecord::Stage::Capturing)
            attempt([&] { recoverRecord(*it); });
        // A run that ended between the upload and the removal of the WAV.
        else if (it->stage == RecordingRecord::Stage::Uploaded && !it->wavName.isEmpty() &&
                 QFileInfo::exists(WaveDir() + it->wavName))
            QFile::remove(WaveDir() + it->wavName);
    }
    // A capture file no record owns (the disk took no record, or an older
    // Tavrel made it) is kept aside as before.
    for (const auto& [programme, captureFile] : captureFiles_) {
        const QString capture = WaveDir() + captureFile;
        if (!QFile::exists(capture))
            continue;
        const QString kept = WaveRecording::KeepAsUnsaved(capture);
        if (kept.isEmpty())
            throw Failure(QStringLiteral("A recording was cut short when Tavrel last ended, and "
                                         "its audio cannot be moved out of \"%1\"; the next "
                                         "recording replaces it")
                              .arg(QDir::toNativeSeparators(capture)));
        boxes_.showMessage(QStringLiteral("A recording was cut short when Tavrel last ended. "
                                           "The audio captured until then is kept in \"%1\".")
                                .arg(QDir::toNativeSeparators(kept)));
    }
    attempt([this] { adoptStrayFiles(); });
    if (!leftUnfinished.isEmpty())
        boxes_.showMessage(QStringLiteral("Tavrel ended before it had converted and uploaded "
                                           "%1; it does so now, in the background.")
                                .arg(NamesText(leftUnfinished)));
    dropVanishedWork();
}

// A converter the last run started may still run (the program was killed,
// the converter was not): it is ended before its recording is converted
// again, and every scratch file a conversion left goes. Only one copy of
// Tavrel runs from a folder, so no conversion of this folder is under way.
void EarlierRuns::endLeftoverConverters() {
    for (RecordingRecord r : queue_.all()) {
        if (r.converterPid <= 0)
            continue;
        EndLeftoverConverter(r.converterPid, Mp3Dir() + r.converterOutput);
        r.converterPid = 0;
        r.converterOutput.clear();
        attempt([&] { put(r); });
    }
    const QString prefix = QLatin1String(ScratchPrefix);
    for (const QString& name : scratchFiles_)
        if (name.startsWith(prefix) &&
            (name.endsWith(QStringLiteral(".bat")) ||
             (name.startsWith(prefix + QStringLiteral("ing")) && name.endsWith(QStringLiteral(".mp3")))))
            QFile::remove(ProgramDir() + name);
        else if (name.startsWith(prefix + u'-') && name.endsWith(QStringLiteral(".wav")) &&
                 IsSecondName(ProgramDir() + name))
            QFile::remove(ProgramDir() + name); // the WAV keeps its own name
}

// Work whose file is gone (deleted by hand, a disk swapped) cannot be done:
// its records say so, and one box names them all, however many they are.
void EarlierRuns::dropVanishedWork() {
    QStringList gone;
    for (RecordingRecord r : queue_.all()) {
        if (!r.awaitsWork())
            continue;
        const QString file = r.stage == RecordingRecord::Stage::Captured ? r.wavName : r.mp3Name;
        if (QFileInfo::exists(ProgramDir() + file))
            continue;
        r.stage = RecordingRecord::Stage::Failed;
        r.uploadText = QStringLiteral("failed");
        r.note = QStringLiteral("the file %1 is gone").arg(file);
        attempt([&] { put(r); });
        gone << file;
    }
    if (!gone.isEmpty())
        boxes_.showError(QStringLiteral("%1 waiting to be converted or uploaded %2 gone, and %3 "
                                         "dropped: %4")
                              .arg(gone.size() == 1 ? QStringLiteral("A file")
                                                    : QStringLiteral("%1 files").arg(gone.size()),
                                   gone.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                                   gone.size() == 1 ? QStringLiteral("it is")
                                                    : QStringLiteral("they are"),
                                   NamesText(gone)));
}

// A recording that was capturing when its run ended: what the capture file
// holds becomes its WAV, to be converted and uploaded like any other.
void EarlierRuns::recoverRecord(RecordingRecord r) {
    const QString capture = WaveDir() + captureFileOf(r.programme);
    // The run ended after the audio took the recording's name and before the
    // record said so: the WAV is whole, and only the record is behind.
    if (!QFile::exists(capture) && QFile::exists(WaveDir() + r.wavName)) {
        r.stage = RecordingRecord::Stage::Captured;
        r.recordText = QStringLiteral("done");
        r.nextTry = now_;
        put(r);
        return;
    }
    if (!QFile::exists(capture)) {
        r.stage = RecordingRecord::Stage::Failed;
        r.recordText = QStringLiteral("failed");
        r.uploadText = QStringLiteral("none");
        r.note = QStringLiteral("Tavrel ended during the recording, and no audio was left");
        put(r);
        return;
    }
    const QDateTime cutAt = QFileInfo(capture).lastModified();
    if (QFile::exists(WaveDir() + r.wavName)) {
        const QString stem = queue_.unusedStem(QFileInfo(r.mp3Name).completeBaseName());
        r.wavName = stem + QStringLiteral(".wav");
        r.mp3Name = stem + QStringLiteral(".mp3");
    }
    // The header of a capture the run left unfinished stops up to a second
    // short of the audio on disk; readers would drop that second. The file's
    // time, read above as the moment the capture ended, stays as it was.
    WavWriter::MendHeader(capture);
    if (!QFile::rename(capture, WaveDir() + r.wavName))
        throw Failure(QStringLiteral("The audio of a recording cut short cannot be moved from "
                                     "\"%1\" to \"%2\"")
                          .arg(QDir::toNativeSeparators(capture),
                               QDir::toNativeSeparators(WaveDir() + r.wavName)));
    r.stage = RecordingRecord::Stage::Captured;
    r.endedAt = cutAt;
    r.recordText = QStringLiteral("gaps");
    const QString cut = QStringLiteral("cut short when Tavrel ended at %1")
                            .arg(cutAt.toString(QStringLiteral("HH:mm:ss")));
    r.note = r.note.isEmpty() ? cut : r.note + QStringLiteral("; ") + cut;
    r.nextTry = now_;
    put(r);
    boxes_.showMessage(QStringLiteral("A recording was cut short when Tavrel last ended. The "
                                       "audio captured until then is kept in \"%1\" and is "
                                       "converted and uploaded.")
                            .arg(QDir::toNativeSeparators(WaveDir() + r.wavName)));
}

// An MP3 that waits for its upload, as the pending list of an earlier
// version knew it.
RecordingRecord EarlierRuns::pendingUploadRecord(const QString& mp3Name, int failures,
                                                 const QDateTime& nextTry,
                                                 const QString& lastError) {
    const QFileInfo mp3(Mp3Dir() + mp3Name);
    RecordingRecord r;
    r.programme = programmeOfFile(mp3Name).value_or(1);
    r.id = queue_.newId(mp3.exists() ? mp3.lastModified() : nextTry, r.programme);
    r.name = ProgrammeNameOf(mp3Name);
    r.mp3Name = mp3Name;
    r.stage = RecordingRecord::Stage::Converted;
    r.recordText = QStringLiteral("done");
    r.uploadText = QStringLiteral("failed");
    r.failures = failures;
    r.nextTry = nextTry;
    r.lastError = lastError;
    return r;
}

// The list of pending uploads that earlier versions kept: each entry becomes
// a record, once, and the list goes. A damaged list is moved aside, and the
// MP3 files whose names can still be read in it wait for their upload.
void EarlierRuns::takeOverPendingList() {
    const QString path = ProgramDir() + QStringLiteral("_pending_uploads.json");
    // A link in the list's place names no uploads of ours: set aside, unread.
    if (SetAsideOwnFileLink(path) || !QFileInfo(path).isFile())
        return;
    const PendingUploads list(path);
    if (list.isDamaged()) {
        // Whatever of it can still be read is not lost with it: every MP3 it
        // names that is here and that no record accounts for waits for its
        // upload, however old it is.
        QStringList salvaged;
        for (const QString& name : list.salvagedNames()) {
            // A link named like a recording would send whatever it points at.
            const QFileInfo mp3(Mp3Dir() + name);
            if (queue_.findByFile(name) || !mp3.isFile() || mp3.isSymLink())
                continue;
            attempt([&] { put(pendingUploadRecord(name, 1, now_, QString())); });
            salvaged << name;
        }
        const QString aside = UnusedFilePath(ProgramDir(), QStringLiteral("_pending_uploads"),
                                             QStringLiteral(".damaged.json"));
        // Moved aside only once the records of what it named are on disk: a
        // crash before then leaves it here to be salvaged again.
        const bool moved = queue_.flush() && QFile::rename(path, aside);
        QString text = list.loadError();
        if (moved)
            text += QStringLiteral("; it is kept as \"%1\"").arg(QDir::toNativeSeparators(aside));
        text +=
            salvaged.isEmpty()
                ? QStringLiteral(", and the MP3 files in the folder are looked after without it")
                : QStringLiteral(", and the MP3 files it names are uploaded: %1")
                      .arg(NamesText(salvaged));
        throw Failure(text);
    }
    if (!list.loadError().isEmpty())
        boxes_.showError(list.loadError());
    for (const PendingUploads::Item& item : list.items()) {
        if (queue_.findByFile(item.mp3Name))
            continue;
        put(pendingUploadRecord(item.mp3Name, item.failures, item.nextTry, item.lastError));
    }
    // The list goes only once the records that replace it are on disk.
    if (queue_.flush())
        QFile::remove(path);
}

// Audio that no record accounts for is never left to be forgotten: a WAV is
// converted and uploaded, and so is an MP3 made since the records began. Our
// own working files ("_" names) are not such audio, save the recording file
// of earlier versions.
QDateTime EarlierRuns::recordsBegan() const {
    QDateTime began;
    for (const RecordingRecord& r : queue_.all())
        if (r.startedAt.isValid() && (!began.isValid() || r.startedAt < began))
            began = r.startedAt;
    // A missed programme in the archive has no start of its own, only the
    // planned one.
    const RecordingArchive& archive = queue_.archive();
    if (const auto newest = archive.at(archive.size() - 1); newest && !began.isValid())
        began = newest->startedAt.isValid() ? newest->startedAt : newest->plannedStart;
    return began;
}

void EarlierRuns::adoptStrayFiles() {
    const QList<RecordingRecord> records = queue_.all();
    QSet<QString> owned;
    const QDateTime& recordsBegan = recordsBegan_;
    const auto began = [](const RecordingRecord& r) {
        return r.startedAt.isValid() ? r.startedAt : r.plannedStart;
    };
    for (const RecordingRecord& r : records)
        owned << r.wavName << r.mp3Name;
    // The archive holds what finished before the working set began. Its MP3
    // files are named older than that (a folder copied elsewhere may give
    // them all new times), save those of the last days, which it names.
    const RecordingArchive& archive = queue_.archive();
    if (archive.at(archive.size() - 1)) {
        const QDateTime lookBackTo =
            recordsBegan.isValid() ? recordsBegan.addDays(-kNameSlackDays - 1) : QDateTime();
        archive.visitNewestFirst([&](const RecordingRecord& r) {
            owned << r.wavName << r.mp3Name;
            return lookBackTo.isValid() && (!began(r).isValid() || began(r) >= lookBackTo);
        });
    }
    const QDir dir(ProgramDir());
    QStringList adopted;
    // The folder's WAV files, and its MP3 files not named older than the
    // records (see listFolder()).
    QStringList names = audioFiles_;
    names.sort();
    QStringList usersOwn;
    for (const QString& name : names) {
        const bool wav = name.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive);
        if (owned.contains(name) || !IsPlainFileName(name))
            continue;
        const QFileInfo file(dir.filePath(name));
        // The folder is the user's too: a jingle or notes kept beside the
        // recordings are never converted, uploaded, moved or deleted. A file
        // goes to the programme whose name it carries, with that programme's
        // server, account and feed.
        const std::optional<int> programme =
            name == QStringLiteral("_record.wav") ? 1 : programmeOfFile(name);
        if (!programme) {
            usersOwn << name;
            continue;
        }
        if (!wav && (!recordsBegan.isValid() || file.lastModified() < recordsBegan))
            continue; // older than the records: uploaded, or not, before them
        RecordingRecord r;
        r.id = queue_.newId(file.lastModified(), *programme);
        r.programme = *programme;
        r.name = ProgrammeNameOf(name);
        r.recordText = QStringLiteral("done");
        r.uploadText = QStringLiteral("yet");
        r.nextTry = now_;
        // The programme's start, as its name says: the date of its row, its
        // feed item and its tags.
        if (const QDateTime named = RecordedAtByName(name); named.date().year() < 9999)
            r.plannedStart = named;
        if (wav) {
            QString stem = file.completeBaseName();
            if (name == QStringLiteral("_record.wav")) {
                r.name = programmeNames_.first();
                stem = Mp3FileNameFor(file.lastModified(), r.name);
                stem.chop(4);
            }
            r.wavName = name;
            r.mp3Name = stem + QStringLiteral(".mp3");
            if (QFile::exists(Mp3Dir() + r.mp3Name) || owned.contains(r.mp3Name))
                r.mp3Name = queue_.unusedStem(stem) + QStringLiteral(".mp3");
            r.stage = RecordingRecord::Stage::Captured;
        } else {
            r.mp3Name = name;
            r.stage = RecordingRecord::Stage::Converted;
        }
        owned << r.wavName << r.mp3Name;
        put(r);
        adopted << name;
    }
    if (!adopted.isEmpty())
        boxes_.showMessage(QStringLiteral("Tavrel found audio that none of its records "
                                           "accounts for, and converts and uploads it: %1.")
                                .arg(NamesText(adopted)));
    if (!usersOwn.isEmpty())
        LogBoxes::log("notice", QStringLiteral("Left alone in the program folder, as Tavrel did "
                                               "not make them: %1")
                                    .arg(NamesText(usersOwn)));
}
