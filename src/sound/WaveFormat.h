#pragma once

#include <QtGlobal>

// Signed 16-bit PCM, channels interleaved: the only sample format Tavrel records.
struct WaveFormat {
    int channels = 1;
    int samplesPerSec = 11025;

    static constexpr int bitsPerSample = 16;
    int blockAlign() const { return channels * bitsPerSample / 8; }
    int bytesPerSec() const { return samplesPerSec * blockAlign(); }
    bool isSupported() const {
        return (channels == 1 || channels == 2) && samplesPerSec >= 8000 && samplesPerSec <= 192000;
    }
    friend bool operator==(const WaveFormat&, const WaveFormat&) = default;
};
