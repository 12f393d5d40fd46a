#pragma once

#include "WaveFormat.h"

#include <QObject>
#include <QString>
#include <memory>

// The two halves of the sound platform behind the MCI interpreter. Each
// backend lives in a file of its own (PulseAudio capture, Qt playback, the test
// backend), so another platform's backend does not touch the interpreter.

// One connection to the sound input, used on the capture thread: open() once,
// then read() until it returns 0. cancel() may come from any thread at any
// time, also while open() still waits for the sound server.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Connects to the default input. Returns true once samples can be read,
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

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // A stream for this format, not yet connected; cheap, never blocks. Made
    // afresh for every connection: on the recording's own thread at the record
    // command, on the capture thread for a reconnect. Throws SoundFailure when
    // the input is known to be absent without asking a server.
    virtual std::unique_ptr<CaptureStream> newStream(const WaveFormat& format) = 0;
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
