#pragma once

#include "Failure.h"

// The sound input, the sound output or a recording file let us down.
class SoundFailure : public Failure {
public:
    using Failure::Failure;
};

// The recording file cannot be created or written (disk full, no permission).
class RecordingFileFailure : public SoundFailure {
public:
    using SoundFailure::SoundFailure;
};
