#pragma once

#include "EngineConfig.h"
#include "RecordingSummary.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class MciInterpreter;
class QObject;

// When a capture ran, and the window it was for.
struct CaptureTimes {
    QDateTime startedAt;
    QDateTime endedAt;
    QDateTime plannedStart;
    QDateTime plannedEnd;
};

// What a finished capture turned out to be.
struct CaptureOutcome {
    QString recordText; // "done", "silent" or "gaps"
    QString note;       // why it is not whole, for the user; empty when it is
    RecordingVerdict verdict;
};

// Judges a saved capture from what the sound layer measured while it ran and
// what the clock saw. `earlierNote` is what was known at its start (a late
// start); `pauses` are the pauses of the ticks it lived through, as the user
// reads them ("the computer was asleep from 09:31:02 to 09:58:40").
//
// Hours of silence reported as "done" is what users of unattended recorders
// dread most, so silence and lost input are said; so is audio that a pause
// of the computer or of Tavrel cost, and a file that took no more audio (a
// full disk). Any of these makes it "gaps" (or "silent"), never "done".
// The MCI alias of programme `programme`'s capture, whose capture file is
// its own: "WAVEFILE" for programme 1, "WAVEFILE<N>" for programme N.
QString CaptureAlias(int programme);

CaptureOutcome JudgeCapture(const RecordingSummary& summary, const CaptureTimes& times,
                            const QString& earlierNote, const QStringList& pauses);

// One programme's capture, from the record command to the saved WAV: the
// sound layer's commands for its own alias (each programme captures into a
// file of its own), the record it belongs to, and the pauses it lived
// through. What the recording means (its record, its report row, the next
// job) stays with the engine.
class Capture {
public:
    // `notifyTarget` receives the sound layer's notices for this capture.
    Capture(MciInterpreter& mci, QObject* notifyTarget, QString alias);
    ~Capture();

    const QString& alias() const { return alias_; }
    bool isRunning() const { return !recordId_.isEmpty(); }
    // The record of the recording it captures; empty when none.
    const QString& recordId() const { return recordId_; }

    // Opens the input (a sound server's source name; empty: the default
    // input) and records in `format`, for the record `recordId`. Failures
    // reach the user through the sound layer's signals, and the input is
    // tried again until the capture ends: an input that is not there yet is
    // recorded from when it comes, never another in its place.
    void begin(const QString& recordId, const RecordingFormat& format,
               const QString& input = {});
    void notePause(const QString& text) { pauses_ << text; }
    const QStringList& pauses() const { return pauses_; }

    // Stops and saves the audio as `wavPath`, without waiting for the disk:
    // the sound layer finishes the file off this thread, and `saved` follows
    // through the event loop once the WAV is whole there (false: nothing
    // could be saved; the sound layer has said why). The capture is running,
    // and ending, until then; it is over when `saved` is called.
    void endAndSave(const QString& wavPath, std::function<void(bool saved)> saved);
    bool isEnding() const { return bool(saved_); }
    // Waits for the end under way, and calls its `saved` now: for the end of
    // a run, and a Monitor Stop that meets it.
    void finishEnding();
    // The same, waiting for the disk: for the end of a run.
    bool endAndSave(const QString& wavPath);
    // What the sound layer measured of the capture that endAndSave() saved.
    const RecordingSummary& summary() const { return summary_; }
    // Stops without a save: the sound layer keeps the audio aside.
    void abandon();

private:
    class Listener;
    void send(const QString& command);
    void ended(bool saved);

    MciInterpreter& mci_;
    QObject* notifyTarget_;
    QString alias_;
    QString recordId_;
    QStringList pauses_;
    RecordingSummary summary_;
    std::function<void(bool)> saved_;   // the end under way, if any
    std::unique_ptr<QObject> listener_; // receives the sound layer's word on the save
};
