#pragma once

#include "WaveFormat.h"

#include <QFile>
#include <QString>

// Streams PCM samples into a WAV file as they arrive, so that memory stays flat
// however long the recording.
//
// The file stays playable while it grows: once per second of audio the header
// is rewritten with the sizes so far, so after the program crashes everything
// but the last second can be read; every kSyncSeconds of audio the file is
// synced to disk, so a power cut loses at most that much. A sync costs about
// as much CPU as a whole second of capture, and a few more seconds lost when
// the power fails, which ends the recording anyway, cost nobody a programme.
//
// Layout: "RIFF" header, a 28-byte "JUNK" chunk, "fmt " (PCM, tag 1), "data".
// When the data outgrows what a 32-bit RIFF size can describe (4 GiB), the
// JUNK chunk becomes the "ds64" chunk of an RF64 file in place (EBU Tech 3306),
// so no sample is ever lost to the size field.
class WavWriter {
public:
    // Largest data chunk a plain RIFF file can describe: the RIFF size field
    // (file size less 8) must fit in 32 bits.
    static constexpr qint64 kHeaderSize = 80;
    static constexpr qint64 kMaxRiffDataSize = 0xFFFFFFFFLL - (kHeaderSize - 8);
    static constexpr int kSyncSeconds = 5;

    // How the file reaches the disk; a test puts in a sync that it holds, as
    // a busy disk would. Null: the system's.
    using SyncFunction = int (*)(int fd);
    static void SetSyncForTesting(SyncFunction sync);

    // Brings the header of a file written here that was never finished (the
    // program was killed) up to the whole frames it holds, so that readers
    // take the last second too; cuts off a frame the crash left half written,
    // and leaves the file's time as it was. False, with the file untouched,
    // for a file of any other layout.
    static bool MendHeader(const QString& path);

    // Creates (truncates) the file and writes an empty header.
    // Throws SoundFailure when the file cannot be created.
    WavWriter(const QString& path, const WaveFormat& format,
              qint64 maxRiffDataSize = kMaxRiffDataSize);
    ~WavWriter(); // finishes the file when finish() was not called
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends samples (whole frames, as the capture delivers them).
    // Throws SoundFailure on a write error (disk full, file gone).
    void write(const char* data, qint64 size);

    // Writes the final header, syncs and closes the file. Throws on failure.
    // `syncNow` false leaves the last seconds to the page cache, for a
    // caller that syncs the file off its own thread (it must, before it
    // counts on the file after a power cut).
    void finish(bool syncNow = true);

    qint64 dataBytes() const { return dataBytes_; }
    qint64 frames() const { return dataBytes_ / format_.blockAlign(); }
    const WaveFormat& format() const { return format_; }
    const QString& path() const { return path_; }
    bool isRf64() const { return dataBytes_ > maxRiffDataSize_; }

private:
    void writeHeader();
    static void RenderHeader(char* header, const WaveFormat& format, qint64 dataBytes, bool rf64);
    void syncToDisk();
    [[noreturn]] void fail(const QString& what);

    QString path_;
    WaveFormat format_;
    qint64 maxRiffDataSize_;
    QFile file_;
    qint64 dataBytes_ = 0;
    qint64 bytesSinceHeader_ = 0;
    int headersSinceSync_ = 0;
    bool finished_ = false;
};
