// The conversion stage: the recording becomes its MP3 through the converter,
// which runs while the tick goes on.
#include "CycleEngine.h"

#include "Conversion.h"
#include "Failure.h"

void CycleEngine::EncodeRecording() {
    const RecordingRecord* r = current();
    if (!r)
        throw Failure(QStringLiteral("The recording has no record to convert from"));
    setReport(currentId_, &Report::mp3Name, r->mp3Name);
    setReport(currentId_, &Report::upload, QStringLiteral("doing"));
    // Encoding has no tick handler, so the ticks that arrive while the
    // converter runs only move the clock and cannot start it a second time.
    SetAppState(Encoding);
    convertingAfterStop_ = false;
    conversion_->start(r->wavName, r->mp3Name,
                       Mp3Tags{r->name, r->startedAt.addMSecs(DateTimeToMs(StartMargin))});
}

void CycleEngine::onConverted(const QString& failure) {
    const bool stopped = std::exchange(convertingAfterStop_, false) || setState_ != Encoding;
    if (!failure.isEmpty()) {
        // Whether or not monitoring was stopped meanwhile, the recording
        // waits in the queue and is converted again later; a stop still
        // reads as one in the row.
        const QString id = currentId_;
        StageFailed(Encoding, failure);
        if (stopped)
            setReport(id, &Report::upload, QStringLiteral("stopped"));
        return;
    }
    updateCurrent([](RecordingRecord& r) { r.stage = RecordingRecord::Stage::Converted; });
    if (stopped) {
        // Monitoring was stopped while the converter ran: the row says so,
        // and the MP3 still goes to the server, from the queue.
        leaveToTheQueue(QStringLiteral("stopped"));
        showPendingUploads();
        return;
    }
    SetAppState(FTPConnecting);
}
