#pragma once

#include "SoundBackend.h"

// Plays media files through Qt Multimedia (GStreamer on Linux) to the default
// sound output.
class QtPlayback final : public PlaybackBackend {
public:
    std::unique_ptr<Player> open(const QString& path) override;
};
