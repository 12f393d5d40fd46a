/*
 * Streams audio behind a fixed 80-byte header and keeps that header in step with the data. Writing
 * advances the byte count, and after about a second of audio the header is rendered again from
 * that count and written over the old one; after several such rewrites the file is synced.
 * Finishing writes the header a last time and closes the file. Errors while writing meet in one
 * routine that closes the file and throws, and a separate repair path rebuilds the header from the
 * file's size.
 */
#include "WavWriter.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QStorageInfo>

#include "OwnFiles.h"
#include "SoundFailure.h"

#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {
// Two 64-bit sizes, a 64-bit frame count and a 32-bit table length: 3 * 8 + 4 = 28.
constexpr qint64 kJunkBodySize = 28; // exactly the body of a ds64 chunk without a table

std::atomic<WavWriter::SyncFunction> syncForTesting{nullptr};

void put16(char*& p, quint16 v) {
    qToLittleEndian(v, p);
    p += 2;
}
void put32(char*& p, quint32 v) {
    qToLittleEndian(v, p);
    p += 4;
}
void put64(char*& p, quint64 v) {
    qToLittleEndian(v, p);
    p += 8;
}
// The array of five is four characters and the terminator, which is not copied; a tag of another
// length does not compile.
void putTag(char*& p, const char (&tag)[5]) {
    std::memcpy(p, tag, 4);
    p += 4;
}
} // namespace

WavWriter::WavWriter(const QString& path, const WaveFormat& format, qint64 maxRiffDataSize)
    : path_(path)
    , format_(format)
    , maxRiffDataSize_(maxRiffDataSize)
    , file_(path) {
    int fd = -1;
    try {
        fd = OpenOwnFile(path, O_WRONLY | O_TRUNC);
    } catch (const Failure& failure) {
        throw RecordingFileFailure(failure.text());
    }
    if (fd < 0)
        throw RecordingFileFailure(QStringLiteral("The recording file %1 cannot be created: %2")
                                       .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // The file object owns the descriptor only once this succeeds, so the failure branch has to
    // close it.
    if (!file_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw RecordingFileFailure(QStringLiteral("The recording file %1 cannot be created: %2")
                                       .arg(path, file_.errorString()));
    }
    try {
        writeHeader();
    } catch (...) {
        finished_ = true; // nothing worth finishing
        throw;
    }
}

// A failure must not leave a destructor, so a caller that needs to know whether the end was
// written calls finish() itself.
WavWriter::~WavWriter() {
    if (finished_)
        return;
    try {
        finish();
    } catch (const SoundFailure&) {
        // The header was last good at the previous sync; nothing more to do here.
    }
}

void WavWriter::write(const char* data, qint64 size) {
    if (size <= 0)
        return;
    if (file_.write(data, size) != size)
        fail(QStringLiteral("writing"));
    // Counted only after the whole block was accepted, so a header never claims bytes of a failed
    // write.
    dataBytes_ += size;
    bytesSinceHeader_ += size;
    // At 11025 Hz mono this is reached at 22050 bytes. The count restarts at zero, so what goes
    // beyond is not carried into the next interval.
    if (bytesSinceHeader_ >= format_.bytesPerSec()) {
        bytesSinceHeader_ = 0;
        writeHeader();
        if (++headersSinceSync_ >= kSyncSeconds) {
            headersSinceSync_ = 0;
            syncToDisk();
        }
    }
}

void WavWriter::finish(bool syncNow) {
    if (finished_)
        return;
    // Set before the work, so that a failure below is not followed by a second attempt from the
    // destructor.
    finished_ = true;
    writeHeader();
    if (syncNow)
        syncToDisk();
    else if (!file_.flush())
        fail(QStringLiteral("writing"));
    file_.close();
    if (file_.error() != QFileDevice::NoError)
        fail(QStringLiteral("closing"));
}

void WavWriter::writeHeader() {
    char header[kHeaderSize];
    RenderHeader(header, format_, dataBytes_, isRf64());
    const qint64 end = kHeaderSize + dataBytes_;
    // The last seek puts the position back behind the audio; without it the next samples would
    // overwrite the start of the data.
    if (!file_.seek(0) || file_.write(header, kHeaderSize) != kHeaderSize || !file_.seek(end))
        fail(QStringLiteral("updating the header of"));
}

void WavWriter::RenderHeader(char* header, const WaveFormat& format, qint64 dataBytes, bool rf64) {
    char* p = header;
    // The RIFF size leaves out its own tag and size field: 22050 bytes of audio give 80 - 8 +
    // 22050 = 22122.
    const quint64 riffSize = quint64(kHeaderSize - 8 + dataBytes);
    const quint64 frames = quint64(dataBytes / format.blockAlign());

    putTag(p, rf64 ? "RF64" : "RIFF");
    // In RF64 all ones means that the real size stands in the ds64 chunk; the data size below does
    // the same.
    put32(p, rf64 ? 0xFFFFFFFFu : quint32(riffSize));
    putTag(p, "WAVE");
    putTag(p, rf64 ? "ds64" : "JUNK");
    put32(p, quint32(kJunkBodySize));
    put64(p, rf64 ? riffSize : 0);
    put64(p, rf64 ? quint64(dataBytes) : 0);
    put64(p, rf64 ? frames : 0);
    put32(p, 0); // no table entries
    putTag(p, "fmt ");
    put32(p, 16);
    put16(p, 1); // PCM
    put16(p, quint16(format.channels));
    put32(p, quint32(format.samplesPerSec));
    put32(p, quint32(format.bytesPerSec()));
    put16(p, quint16(format.blockAlign()));
    put16(p, quint16(WaveFormat::bitsPerSample));
    putTag(p, "data");
    put32(p, rf64 ? 0xFFFFFFFFu : quint32(dataBytes));
    Q_ASSERT(p - header == kHeaderSize);
}

// Checks the fixed layout, cuts the data to whole frames and renders the header anew from the
// file's size, ignoring the sizes stored in it.
bool WavWriter::MendHeader(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    char header[kHeaderSize];
    struct stat st {};
    if (::pread(fd, header, kHeaderSize, 0) != kHeaderSize || ::fstat(fd, &st) != 0)
        return false;
    const auto at = [&](qint64 offset, const char* tag) {
        return std::memcmp(header + offset, tag, 4) == 0;
    };
    // Only the layout written here: another file is not ours to change.
    const bool rf64 = at(0, "RF64") && at(12, "ds64");
    if (!(rf64 || (at(0, "RIFF") && at(12, "JUNK"))) || !at(8, "WAVE") || !at(48, "fmt ") ||
        !at(72, "data") || qFromLittleEndian<quint16>(header + 56) != 1 ||
        qFromLittleEndian<quint16>(header + 70) != WaveFormat::bitsPerSample)
        return false;
    const WaveFormat format{qFromLittleEndian<quint16>(header + 58),
                            int(qFromLittleEndian<quint32>(header + 60))};
    // Zero channels would make the frame size zero and the division below fail; a rate too large
    // for an int turns negative and is refused here too.
    if (format.channels < 1 || format.samplesPerSec < 1 ||
        qFromLittleEndian<quint16>(header + 68) != format.blockAlign())
        return false;
    // Whole frames only: a crash may have cut the last one.
    const qint64 dataBytes =
        std::max<qint64>(0, st.st_size - kHeaderSize) / format.blockAlign() * format.blockAlign();
    // With 4-byte frames, 1003 bytes of data become 1000 and the last 3 are cut off.
    if (kHeaderSize + dataBytes < st.st_size && ::ftruncate(fd, kHeaderSize + dataBytes) != 0)
        return false;
    RenderHeader(header, format, dataBytes, rf64 || dataBytes > kMaxRiffDataSize);
    if (::pwrite(fd, header, kHeaderSize, 0) != kHeaderSize)
        return false;
    // The file's time still says when its capture ended, as its keepers read it.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
    return true;
}

void WavWriter::SetSyncForTesting(SyncFunction sync) {
    syncForTesting = sync;
}

void WavWriter::syncToDisk() {
    // Qt's own buffer must reach the descriptor first, since the sync covers only what the system
    // has been given.
    if (!file_.flush())
        fail(QStringLiteral("writing"));
    if (const SyncFunction sync = syncForTesting) {
        if (sync(file_.handle()) != 0)
            fail(QStringLiteral("syncing"));
        return;
    }
#ifdef Q_OS_WIN
    const int rc = ::_commit(file_.handle());
#elif defined(Q_OS_MACOS)
    const int rc = ::fsync(file_.handle());
#else
    const int rc = ::fdatasync(file_.handle());
#endif
    if (rc != 0)
        fail(QStringLiteral("syncing"));
}

void WavWriter::fail(const QString& what) {
    // Taken before the file is closed, which may reset the error.
    QString reason = file_.errorString();
    // A write the disk refuses often comes back without a reason; a full or
    // read-only disk is what the user has to act on.
    const QStorageInfo disk(QFileInfo(path_).absolutePath());
    if (disk.isValid() && disk.isReadOnly())
        reason = QStringLiteral("the disk is read-only");
    else if (disk.isValid() && disk.bytesAvailable() < 1024 * 1024)
        reason = QStringLiteral("the disk is full (%1 bytes free)").arg(disk.bytesAvailable());
    // Keeps the destructor from trying to finish a file that is already closed.
    finished_ = true;
    file_.close();
    throw RecordingFileFailure(
        QStringLiteral("Error %1 the recording file %2: %3").arg(what, path_, reason));
}
