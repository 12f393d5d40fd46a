#include "SoundLayerNotices.h"

#include "MciInterpreter.h"
#include "Notifier.h"
#include "ProgrammeRunner.h"
#include "RecordBook.h"
#include "RecordingQueue.h"

#include <QDir>
#include <algorithm>

SoundLayerNotices::SoundLayerNotices(MciInterpreter& mci, const Programmes& programmes,
                                     RecordingQueue& queue, RecordBook& records, Notifier& notifier,
                                     QObject* parent)
    : QObject(parent)
    , mci_(mci)
    , programmes_(programmes)
    , queue_(queue)
    , records_(records)
    , notifier_(notifier) {
    // A capture that fails, at once or hours into a recording, is shown: the
    // stages do not look at command results, so this is how the user learns.
    connect(&mci_, &MciInterpreter::captureFailed, this, &SoundLayerNotices::captureFailed);
    connect(&mci_, &MciInterpreter::unsavedRecordingKept, this,
            &SoundLayerNotices::unsavedRecordingKept);
}

void SoundLayerNotices::captureFailed(const QString& text) {
    // The sound layer does not say whose capture failed; with one capture
    // running it can only be that one's.
    const RecordingRecord* r = nullptr;
    int capturing = 0;
    for (const auto& [number, runner] : programmes_)
        if (runner->capturing() && ++capturing == 1)
            r = queue_.find(runner->captureId());
    if (capturing == 1 && r)
        records_.update(r->id, [&](RecordingRecord& rec) { rec.lastError = text; });
    Notice notice = RecordBook::noticeAbout(capturing == 1 ? r : nullptr, Notice::Kind::Failed,
                                            text, Notice::Shown::ErrorBox);
    notice.stage = QStringLiteral("record");
    notifier_.tell(notice);
}

void SoundLayerNotices::unsavedRecordingKept(const QString& path) {
    Notice notice = RecordBook::noticeAbout(
        nullptr, Notice::Kind::Info,
        QStringLiteral("The recording that was not finished is kept in \"%1\".")
            .arg(QDir::toNativeSeparators(path)),
        Notice::Shown::MessageBox);
    notice.file = QDir::toNativeSeparators(path);
    notifier_.tell(notice);
}

void SoundLayerNotices::reportInputLevels() {
    connect(&mci_, &MciInterpreter::inputLevel, this, &SoundLayerNotices::showInputLevel,
            Qt::UniqueConnection);
}

bool SoundLayerNotices::capturesFrom(const QString& alias) const {
    return std::any_of(programmes_.begin(), programmes_.end(), [&](const auto& entry) {
        return entry.second->capturing() &&
               entry.second->alias().compare(alias, Qt::CaseInsensitive) == 0;
    });
}

// One meter, and several programmes may record at once, each from an input of
// its own: the meter follows the capture that began first until it ends, so
// that it never flickers between two inputs.
void SoundLayerNotices::showInputLevel(const QString& alias, double dbfs) {
    if (meteredAlias_.isEmpty() || !capturesFrom(meteredAlias_))
        meteredAlias_ = capturesFrom(alias) ? alias : QString();
    if (alias.compare(meteredAlias_, Qt::CaseInsensitive) == 0)
        emit inputLevelChanged(dbfs);
}
