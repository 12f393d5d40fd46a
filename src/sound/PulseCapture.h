#pragma once

#include "SoundBackend.h"

// Captures from a source of the PulseAudio server, the default one unless
// named (PipeWire desktops serve the same protocol). A fresh connection per
// recording follows the user's current default input and survives a server
// that restarted in between.
//
// Each stream runs on a PulseAudio main loop thread of its own, so nothing
// here ever waits on the server without a deadline or a way to cancel. A
// one-channel recording is captured in stereo and averaged here: servers
// differ in how they mix down (PulseAudio averages, PipeWire sums at -3 dB and
// clips a loud input), and the level of a recording must not depend on that.
class PulseCapture final : public CaptureBackend {
public:
    // The server hands over audio in blocks of this length: short enough for
    // the audio to follow the input closely, long enough to wake rarely (the
    // reader wakes less often still; see CaptureStream::kReadMs).
    static constexpr int kFragmentMs = 50;
    // An open that gets no answer within this time counts as a missing server.
    static constexpr int kOpenDeadlineMs = 2000;

    std::unique_ptr<CaptureStream> newStream(const WaveFormat& format,
                                             const QString& source = {}) override;
    std::optional<QList<SoundInput>> inputs() override;
};
