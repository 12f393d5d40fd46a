#pragma once

#include "WaveFormat.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

// The two halves of the sound platform behind the MCI interpreter. Each
// backend lives in a file of its own (PulseAudio capture, Qt playback, the test
// backend), so another platform's backend does not touch the interpreter.

// One connection to the sound input, used on the capture thread: open() once,
// then read() until it returns 0. cancel() may come from any thread at any
// time, also while open() still waits for the sound server.
class CaptureStream {
public:
    // The audio read() gathers before it returns, once the first samples
    // have come. Each return wakes the capture thread, and the wake-up costs
    // more than the samples it carries: four a second instead of ten cut that
    // thread's CPU time by about a third (see bench/sound/bench_capture). A
    // quarter of a second keeps the level meter live at four updates a
    // second, each with the peaks of the tenths it holds.
    static constexpr int kReadMs = 250;

    virtual ~CaptureStream() = default;
    // Connects to its input. Returns true once samples can be read,
    // false when cancel() came first. Throws SoundFailure when the input is
    // refused or the sound server does not answer within a bounded time.
    virtual bool open() = 0;
    // Blocks until samples arrive and returns how many bytes were placed in
    // buffer (whole frames of the requested format); 0 once cancel() was
    // called and nothing it still holds is left. Throws SoundFailure when the
    // input is lost.
    virtual qint64 read(char* buffer, qint64 capacity) = 0;
    // Asks open() and read() to return soon; callable from any thread.
    virtual void cancel() = 0;
};

// A sound input as the sound server offers it.
struct SoundInput {
    QString name;        // what a stream asks for, and the settings file keeps
    QString description; // what a person reads ("Built-in Audio Analog Stereo")
    bool monitor = false; // it plays back what an output plays, not a microphone or line
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // The inputs there are now, the real ones first and monitors of outputs
    // after them; nothing when the sound server does not answer within a
    // bounded time. May block for that time: call it off the window's thread.
    virtual std::optional<QList<SoundInput>> inputs() = 0;
    // A stream for this format from `source` (a source's name as the sound
    // server knows it; empty: the default input), not yet connected; cheap,
    // never blocks. Made afresh for every connection: on the recording's own
    // thread at the record command, on the capture thread for a reconnect.
    // Throws SoundFailure when the input is known to be absent without asking
    // a server. A stream from a named source records that source or nothing:
    // when it goes, the stream is lost rather than moved to another input.
    virtual std::unique_ptr<CaptureStream> newStream(const WaveFormat& format,
                                                     const QString& source = {}) = 0;
};

// One media file opened for playback, living on the user-interface thread.
class Player : public QObject {
    Q_OBJECT
public:
    virtual void play() = 0; // from the beginning; returns at once
    virtual void stop() = 0;

signals:
    void finished();                  // reached the end of the file by itself
    void failed(const QString& text); // could not be decoded or played
};

class PlaybackBackend {
public:
    virtual ~PlaybackBackend() = default;
    // Throws SoundFailure when the file cannot be opened.
    virtual std::unique_ptr<Player> open(const QString& path) = 0;
};
