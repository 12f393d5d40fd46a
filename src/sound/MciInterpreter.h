#pragma once

#include "RecordingSummary.h"
#include "SoundBackend.h"
#include "WavWriter.h"
#include "WaveRecording.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <vector>

// Carries out the program's MCI command texts on a capture and a playback
// backend. Understood (keywords and aliases in any letter case; a path in
// double quotes may hold blanks; "notify" and "wait" may follow any command):
//
//   open new type waveaudio alias A     a new, empty recording, captured into
//                                       WaveRecording::CaptureFileNameFor(A)
//   set A format tag pcm | time format milliseconds | alignment n |
//         bitspersample 16 | channels n | samplespersec n | bytespersec n |
//         input "source"                 the sound input to record, by the
//                                        sound server's name ("" or none:
//                                        the default input)
//   record A | stop A | save A "path" | close A
//   open "path" type mpegvideo alias A  a media file for playback; a media
//                                       file still open under A is stopped and
//                                       closed first, without a notification
//   play A [notify] | stop A | close A
//
// send() answers at once with 0 or an error code (errorText(), and
// lastErrorText() for the detail). The sound input and the disk are never
// waited for: "stop" tells the capture to stop and returns; the file is
// finished off this thread. "save" waits for that, unless it has "notify":
// then it answers at once, and its notification comes when the file is whole
// at the path (Successful) or could not be saved (Failure; the failure is
// signalled too, as for a save that waits). "close" keeps audio never saved
// aside in the same way, and unsavedRecordingKept() says where when it is
// done. Failures that cost recorded audio are also signalled with
// captureFailed(), since they may happen long after the command that started
// the capture returned. "record" never waits for the sound server
// for more than WaveRecording::kAnswerWaitMs: it answers SoundInputFailed when
// the input was refused in that time; a server that answers later, or never,
// is retried every second on the capture thread until "stop", and its failure
// arrives as captureFailed().
//
// For the window, while a recording captures:
//   inputLevel(alias, dbfs) about ten times a second of audio, the input's peak
//                           over the last tenth of a second, in dBFS (0 is full
//                           scale, RecordingSummary::kFloorDbfs is silence). It
//                           comes queued from the capture thread, a few at a
//                           time (CaptureStream::kReadMs); when the input
//                           is lost one last kFloorDbfs follows, and nothing
//                           arrives while no recording captures. Connect it
//                           before "open": a recording opened without a
//                           listener reports no levels (each one wakes the
//                           window's thread, which costs more than the capture).
//   lastRecordingSummary()  after "save" (for one with "notify", once it is
//                           notified): per-second peaks and lost spans of
//                           the recording just saved; JudgeRecording() says
//                           whether it was silent or had gaps, with the spans
//                           as offsets from the recording's start (the moment
//                           of "record").
class MciInterpreter : public QObject {
    Q_OBJECT
public:
    enum Error : quint32 {
        NoError = 0,
        UnknownCommand,
        BadSyntax,
        UnknownAlias,
        AliasInUse,
        UnsupportedDevice,
        BadFormat,
        WrongState,
        SoundInputFailed,
        FileNotFound,
        FileFailed,
        NothingRecorded,
    };

    MciInterpreter(std::shared_ptr<CaptureBackend> capture,
                   std::shared_ptr<PlaybackBackend> playback, QObject* parent = nullptr);
    ~MciInterpreter() override;

    // Runs one command. Notifications go to notifyTarget as MciNotifyEvent.
    quint32 send(const QString& command, QObject* notifyTarget = nullptr);

    static QString errorText(quint32 code);
    QString lastErrorText() const { return lastErrorText_; }

    // The recording saved by the latest "save" that found audio (also one that
    // could only be kept under another name); empty before that.
    const RecordingSummary& lastRecordingSummary() const { return lastSummary_; }

    // The capture side, for the inputs() it offers (off this thread: it may
    // wait for the sound server).
    std::shared_ptr<CaptureBackend> captureBackend() const { return capture_; }

    // The open recording under alias, or null; for figures and tests.
    const WaveRecording* recording(const QString& alias) const;

    // Waits until the files of the recordings under `alias` are finished
    // (after "save ... notify" and "close"), and delivers the notifications
    // they owe `notifyTarget` now: for the end of a run, which cannot wait
    // for the event loop.
    void waitForFiles(const QString& alias, QObject* notifyTarget = nullptr);

    // Where recordings stream while they run; the program directory unless set.
    void setCaptureDirForTesting(const QString& dir) { captureDir_ = dir; }
    void setMaxRiffDataSizeForTesting(qint64 bytes) { maxRiffDataSize_ = bytes; }

signals:
    // A recording lost audio or cannot be saved; text is for the user.
    void captureFailed(const QString& text);
    // A recording closed without a save was kept in this file.
    void unsavedRecordingKept(const QString& path);
    // The input's level while the recording under `alias` captures; see the
    // class comment.
    void inputLevel(const QString& alias, double dbfs);

private:
    struct Device;
    struct Command;

    quint32 run(Command& command, QObject* notifyTarget);
    quint32 open(Command& command);
    quint32 set(Device& device, Command& command);
    quint32 play(Device& device, Command& command, QObject* notifyTarget);
    quint32 fail(Error code, const QString& detail = {});
    quint32 captureFail(Error code, const QString& detail);
    Device* find(const QString& alias) const;
    void endPlay(Device& device, int status);
    quint32 saveAnswer(const WaveRecording::FileOutcome& outcome);
    void forgetFinishedFiles();

    std::shared_ptr<CaptureBackend> capture_;
    std::shared_ptr<PlaybackBackend> playback_;
    std::map<QString, std::unique_ptr<Device>> devices_; // by lower-case alias
    std::vector<std::unique_ptr<Device>> finishing_;     // closed, their files not yet finished
    QString lastErrorText_;
    QString captureDir_;
    RecordingSummary lastSummary_;
    qint64 maxRiffDataSize_ = WavWriter::kMaxRiffDataSize;
};

// The interpreter on this platform's sound system: PulseAudio capture, Qt playback.
std::unique_ptr<MciInterpreter> MakeSystemMci(QObject* parent = nullptr);

// `text` as one quoted argument of a command: in double quotes, with each
// double quote inside doubled.
QString MciQuoted(const QString& text);
