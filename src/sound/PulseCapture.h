#pragma once

#include "SoundBackend.h"

// Captures from the PulseAudio server's default source (PipeWire desktops serve
// the same protocol). A fresh connection per recording follows the user's
// current default input and survives a server that restarted in between.
class PulseCapture final : public CaptureBackend {
public:
    std::unique_ptr<CaptureStream> open(const WaveFormat& format) override;
};
