#pragma once

#include "RecordingSummary.h"
#include "SoundBackend.h"
#include "WavWriter.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// One waveform-audio recording: from the first record to save or close.
//
// While it captures, a thread of its own reads the sound input and streams the
// samples into the capture file kCaptureFileName in the capture directory (see
// WavWriter for why that file survives a crash). save() finishes that file and
// moves it to its final place. Audio that is never saved is not thrown away: a
// recording closed or destroyed without a save, and a capture file left behind
// by a crash, are kept as "_unsaved-yyyyMMdd-hhmmss.wav" beside it.
//
// The input is opened on the capture thread, never on the owner's: a sound
// server that is missing or does not answer is tried again every second until
// the recording stops, and the owner only hears about it through onFailure.
//
// Nor does the owner wait for the disk when the capture stops: the capture
// thread may be in the middle of a sync, which a busy disk makes last. stop()
// only tells that thread, which writes what the input still holds and ends;
// the file's end (its final header, and the move to where it is saved or kept)
// follows on a thread of its own, and the owner hears of it through the event
// loop (saveInTheBackground, discardInTheBackground).
class WaveRecording {
public:
    static inline const QString kCaptureFileName = QStringLiteral("_capture.wav");
    // The capture file of a recording opened under an MCI alias: the usual
    // alias keeps kCaptureFileName, and each other alias has a file of its
    // own, so that two recordings can capture side by side.
    static QString CaptureFileNameFor(const QString& alias);
    static inline const QString kUnsavedPrefix = QStringLiteral("_unsaved-");
    // Moves a capture file that was never saved to "_unsaved-<its time>.wav"
    // beside it (with "-2", "-3", ... when taken). Returns the new path, or an
    // empty text when the file could not be moved.
    static QString KeepAsUnsaved(const QString& captureFile);

    // onFailure is called on the owner's thread (through the event loop) when
    // the capture fails after record() returned: input lost, disk full.
    WaveRecording(std::shared_ptr<CaptureBackend> backend, QString captureDir,
                  std::function<void(const QString&)> onFailure,
                  qint64 maxRiffDataSize = WavWriter::kMaxRiffDataSize,
                  QString captureFileName = kCaptureFileName);
    // Stops and keeps unsaved audio; waits for a file's end under way.
    ~WaveRecording();
    WaveRecording(const WaveRecording&) = delete;
    WaveRecording& operator=(const WaveRecording&) = delete;

    // Called on the owner's thread (through the event loop) about ten times a
    // second of audio while samples arrive, with their peak in dBFS, and once
    // with RecordingSummary::kFloorDbfs when the input is lost.
    void setLevelListener(std::function<void(double)> onLevel) { onLevel_ = std::move(onLevel); }

    const WaveFormat& format() const { return format_; }
    // Throws SoundFailure once samples in another format have been captured.
    void setFormat(const WaveFormat& format);
    // The input to record: a source's name; empty (the default) for the
    // default input. Taken at the next record().
    void setSource(const QString& source) { source_ = source; }
    const QString& source() const { return source_; }

    bool isCapturing() const { return capturing_; }
    // Starts capturing, appending to what was captured before. Waits at most
    // kAnswerWaitMs for the input to open; throws SoundFailure when it was
    // refused in that time (the capture goes on trying). An input that has not
    // answered by then is reported through onFailure if it fails later.
    void record();
    static constexpr int kAnswerWaitMs = 80;
    // Tells the capture thread to stop, and returns at once (see the class
    // comment); what the input still holds goes into the file.
    void stop();

    // What became of the file once it was finished.
    struct FileOutcome {
        bool saved = false;           // the WAV is whole where it was to be saved
        bool nothingRecorded = false; // no audio was captured
        QString failure;              // why it was not saved, for the user
        bool captureFailed = false;   // the capture's own failure was reported already
        QString kept;                 // where audio that was not saved is kept
        RecordingSummary summary;     // of everything captured
    };
    // Stops, and once the capture thread has ended, finishes the file on a
    // thread of its own: saved as a WAV at `path` (replacing an older file),
    // or kept aside as unsaved audio. `done` is called on the owner's thread
    // through the event loop, never after the recording is destroyed. The
    // file is not synced: the caller does that off the event thread (the
    // engine, before the record that says the WAV is whole). Returns false
    // when there was no file to finish (`done` is not called).
    bool saveInTheBackground(const QString& path, std::function<void(const FileOutcome&)> done);
    bool discardInTheBackground(std::function<void(const FileOutcome&)> done);
    // The same, waiting for it. save() throws SoundFailure when nothing was
    // captured or the file fails; discard() returns the kept file's path, or
    // empty when there was nothing to keep.
    void save(const QString& path);
    QString discard();
    // A file's end is under way; waitForTheFile() waits for it and calls its
    // `done` now, unless it was called already.
    bool isFinishingTheFile() const;
    void waitForTheFile();

    qint64 capturedBytes() const;
    // Peaks and lost spans of everything captured since the first record();
    // still there after save().
    RecordingSummary summary() const;
    // Microseconds from the last record() call to the first samples, or -1.
    qint64 firstSampleDelayUs() const;
    QString captureFilePath() const { return captureDir_ + captureFileName_; }

private:
    struct Worker;
    struct Meter;
    struct FileEnd;
    QString keepAsUnsaved(const QString& file);
    static void FinishTheFile(std::shared_ptr<FileEnd> end, std::shared_ptr<Worker> worker,
                              std::shared_ptr<WavWriter> writer, std::shared_ptr<Meter> meter,
                              QString captureFile, std::optional<QString> saveAs,
                              QString captureFailure);
    bool finishInTheBackground(std::optional<QString> saveAs,
                               std::function<void(const FileOutcome&)> done);

    std::shared_ptr<CaptureBackend> backend_;
    QString captureDir_;
    QString captureFileName_;
    std::function<void(const QString&)> onFailure_;
    std::function<void(double)> onLevel_;
    qint64 maxRiffDataSize_;
    WaveFormat format_;
    QString source_;
    std::shared_ptr<WavWriter> writer_;
    std::shared_ptr<Meter> meter_;
    std::shared_ptr<Worker> worker_; // the latest capture thread, running or stopped
    bool capturing_ = false;
    std::shared_ptr<FileEnd> fileEnd_; // the latest file's end, under way or done
    QString failure_;                  // the latest capture failure, for the file's end to report
    QObject context_; // queued failure reports die with the recording
};
