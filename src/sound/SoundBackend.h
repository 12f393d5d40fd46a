#pragma once

#include "WaveFormat.h"

#include <QObject>
#include <QString>
#include <memory>

// The two halves of the sound platform behind the MCI interpreter. Each
// backend lives in a file of its own (PulseAudio capture, Qt playback, the test
// backend), so another platform's backend does not touch the interpreter.

// One connection to the sound input, read on the capture thread.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Blocks until samples arrive and returns how many bytes were placed in
    // buffer (whole frames); 0 once cancel() was called and nothing is left.
    // Throws SoundFailure when the input is lost.
    virtual qint64 read(char* buffer, qint64 capacity) = 0;
    // Asks read() to return 0 soon; callable from any thread.
    virtual void cancel() = 0;
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // Connects to the default sound input with this format. Called on the
    // capture thread, afresh for every recording. Throws SoundFailure.
    virtual std::unique_ptr<CaptureStream> open(const WaveFormat& format) = 0;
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
