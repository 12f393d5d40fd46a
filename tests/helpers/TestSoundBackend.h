#pragma once

#include "SoundBackend.h"

#include <QPointer>
#include <QStringList>
#include <memory>

class Clock;

// A sound platform without a sound server, for tests and simulations.
//
// Capture produces a sine tone at the requested format, but only as much as
// the caller feeds with feedMs(), or, given a clock, as much time as that clock
// moved between the record and the stop (capped, so that a simulated year of
// long recordings stays small). It never reads the wall clock.
//
// Playback "plays" an existing file until the test ends it with
// finishPlayback() or failPlayback().
class TestSoundBackend final : public CaptureBackend, public PlaybackBackend {
public:
    explicit TestSoundBackend(const Clock* clock = nullptr, qint64 maxClockFedMs = 2000);
    ~TestSoundBackend() override;

    // Capture side; all callable from the test's thread at any time.
    void feedMs(qint64 ms);                 // more tone for the current recording
    void setInputAvailable(bool available); // false: opening the input fails
    // false: opening the input waits (until answering again or cancelled), as
    // with a sound server that is stopped
    void setInputAnswers(bool answers);
    void loseInput(); // the running capture fails on its next read
    // While held, a read that has audio to give waits (also after a stop),
    // as a capture thread does that is busy with a slow disk.
    void holdReads(bool hold);
    bool isAReadHeld() const; // a read waits now
    void setToneHz(int hz);
    void setToneAmplitude(int amplitude); // peak sample value; 0 is digital silence
    // The amplitude of one named input (a stream that asked for `source`).
    void setToneAmplitude(int amplitude, const QString& source);
    int openCount() const;                // inputs opened so far

    // Playback side.
    bool isPlaying() const;
    QString openedFile() const; // path of the open player, empty when none
    void finishPlayback();      // the file plays to its end
    void failPlayback(const QString& text = QStringLiteral("The file cannot be decoded."));

    // The sources asked for so far, in order ("" for the default input).
    QStringList sourcesAskedFor() const;
    // What inputs() answers; nothing: a sound server that does not answer.
    void setInputs(std::optional<QList<SoundInput>> inputs);
    std::optional<QList<SoundInput>> inputs() override;

    std::unique_ptr<CaptureStream> newStream(const WaveFormat& format,
                                             const QString& source = {}) override;
    std::unique_ptr<Player> open(const QString& path) override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    QPointer<Player> player_;
};
