#include "WaveRecording.h"

#include "FileNames.h"
#include "SoundFailure.h"
#include "WholeFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {
using SteadyClock = std::chrono::steady_clock;

// Stopping only cancels what the capture thread waits on, so it ends at once;
// the bound catches a backend that does not, so that the window never freezes.
constexpr auto kStopTimeout = std::chrono::seconds(3);
constexpr auto kReconnectPause = std::chrono::seconds(1);

const QString kNothingRecorded = QStringLiteral("Nothing was recorded.");

qint64 msSince(SteadyClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since)
        .count();
}

// The largest magnitude among count signed 16-bit little-endian samples.
int peakOf(const char* data, qint64 count) {
    int peak = 0;
    for (qint64 i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(data + 2 * i))));
    return peak;
}
} // namespace

// Levels and lost spans of one recording, updated as the audio passes by.
// Only the running capture thread changes it, under its worker's mutex.
struct WaveRecording::Meter {
    explicit Meter(const WaveFormat& f)
        : format(f)
        , framesPerTick(std::max(1, f.samplesPerSec / 10)) {}

    WaveFormat format;
    qint64 framesPerTick;
    qint64 frames = 0; // measured so far
    int tickPeak = 0;
    int secondPeak = 0;
    std::vector<quint16> secondPeaks; // whole seconds, sample magnitudes 0..32768
    QList<RecordingSummary::LostSpan> lost;
    std::optional<SteadyClock::time_point> lostSince;
    qint64 lostAtMs = 0;
    QString cutShortBy;
    qint64 cutShortAtMs = -1;

    qint64 audioMs() const { return frames * 1000 / format.samplesPerSec; }

    // Calls onTick with the peak of every tenth of a second completed.
    template <typename OnTick> void add(const char* data, qint64 bytes, OnTick&& onTick) {
        qint64 left = bytes / format.blockAlign();
        while (left > 0) {
            const qint64 toTick = framesPerTick - frames % framesPerTick;
            const qint64 toSecond = format.samplesPerSec - frames % format.samplesPerSec;
            const qint64 n = std::min({left, toTick, toSecond});
            const int peak = peakOf(data, n * format.channels);
            tickPeak = std::max(tickPeak, peak);
            secondPeak = std::max(secondPeak, peak);
            data += n * format.blockAlign();
            left -= n;
            frames += n;
            if (n == toTick) {
                onTick(tickPeak);
                tickPeak = 0;
            }
            if (n == toSecond) {
                secondPeaks.push_back(quint16(secondPeak));
                secondPeak = 0;
            }
        }
    }

    void inputLost(SteadyClock::time_point since) {
        if (lostSince)
            return;
        lostSince = since;
        lostAtMs = audioMs();
    }
    void inputBack() {
        if (!lostSince)
            return;
        lost.append({lostAtMs, msSince(*lostSince)});
        lostSince.reset();
    }

    RecordingSummary summary() const {
        RecordingSummary result;
        result.secondPeaksDbfs.reserve(qsizetype(secondPeaks.size()) + 1);
        for (quint16 peak : secondPeaks)
            result.secondPeaksDbfs.append(float(RecordingSummary::peakToDbfs(peak)));
        if (frames % format.samplesPerSec != 0)
            result.secondPeaksDbfs.append(float(RecordingSummary::peakToDbfs(secondPeak)));
        result.lost = lost;
        result.cutShortBy = cutShortBy;
        result.cutShortAtMs = cutShortAtMs;
        if (lostSince)
            result.lost.append({lostAtMs, msSince(*lostSince)});
        return result;
    }
};

// State shared between the owner and one capture thread (record to stop).
struct WaveRecording::Worker {
    std::shared_ptr<CaptureBackend> backend;
    std::shared_ptr<WavWriter> writer;
    std::shared_ptr<Meter> meter;
    WaveFormat format;
    QString source;
    std::function<void(const QString&)> onFailure;
    std::function<void(double)> onLevel;
    SteadyClock::time_point recordAt = SteadyClock::now();
    std::thread thread;

    std::mutex mutex; // guards everything below, and writer and meter
    std::condition_variable changed;
    QObject* context = nullptr; // null once the owner stopped listening
    CaptureStream* stream = nullptr;
    bool opened = false;       // the first open has an outcome
    QString openError;         // ... and this was it
    bool callerGaveUp = false; // record() returned before that outcome
    bool stopping = false;
    bool abandoned = false; // the owner gave up waiting: touch the file no more
    bool done = false;
    QString failure;
    qint64 firstSampleUs = -1;

    // Hands a failure to the owner; called with the mutex held.
    void report(const QString& text) {
        failure = text;
        if (context)
            QMetaObject::invokeMethod(
                context, [cb = onFailure, text] { cb(text); }, Qt::QueuedConnection);
    }
    void reportLevel(double dbfs) {
        if (context && onLevel)
            QMetaObject::invokeMethod(
                context, [cb = onLevel, dbfs] { cb(dbfs); }, Qt::QueuedConnection);
    }

    // One connection attempt; null when the recording stopped meanwhile. The
    // stream is published before it opens, so that stop() can cancel the wait
    // for a sound server that does not answer. Throws SoundFailure.
    std::unique_ptr<CaptureStream> openOnce(std::unique_ptr<CaptureStream> input = nullptr) {
        if (!input)
            input = backend->newStream(format, source);
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return nullptr;
            stream = input.get();
        }
        bool open = false;
        try {
            open = input->open();
        } catch (const SoundFailure&) {
            std::lock_guard lock(mutex);
            stream = nullptr;
            throw;
        }
        std::lock_guard lock(mutex);
        if (!open || stopping) {
            stream = nullptr;
            return nullptr;
        }
        return input;
    }

    // Opens the input again, once a second, until it works or the recording
    // is stopped: a sound server that restarts, starts late or hangs for a
    // while must not end the day's recording.
    std::unique_ptr<CaptureStream> reconnect() {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                if (changed.wait_for(lock, kReconnectPause, [&] { return stopping; }))
                    return nullptr;
            }
            try {
                return openOnce();
            } catch (const SoundFailure&) {
                // still gone; try again
            }
        }
    }

    void finish() {
        std::lock_guard lock(mutex);
        if (!abandoned)
            meter->inputBack(); // a loss that lasted to the stop
        stream = nullptr;
        opened = done = true;
        changed.notify_all();
    }

    void run(std::unique_ptr<CaptureStream> first) {
        std::unique_ptr<CaptureStream> input;
        try {
            if (!first) { // refused before the thread began; record() has said so
                input = reconnect();
                return input ? capture(std::move(input)) : finish();
            }
            input = openOnce(std::move(first));
        } catch (const SoundFailure& e) {
            {
                std::lock_guard lock(mutex);
                meter->inputLost(recordAt);
                openError = e.text();
                opened = true;
                if (callerGaveUp)
                    report(e.text());
                changed.notify_all();
            }
            input = reconnect();
        }
        if (!input)
            return finish();
        {
            std::lock_guard lock(mutex);
            opened = true;
            changed.notify_all();
        }
        capture(std::move(input));
    }

    void capture(std::unique_ptr<CaptureStream> input) {

        // What the stream gathers for one read (CaptureStream::kReadMs); it may return less.
        std::vector<char> buffer(std::max(1, format.samplesPerSec * CaptureStream::kReadMs / 1000) *
                                 std::size_t(format.blockAlign()));
        while (input) {
            qint64 size = 0;
            try {
                size = input->read(buffer.data(), qint64(buffer.size()));
            } catch (const SoundFailure& e) {
                {
                    std::lock_guard lock(mutex);
                    stream = nullptr;
                    meter->inputLost(SteadyClock::now());
                    report(e.text());
                    reportLevel(RecordingSummary::kFloorDbfs);
                }
                input.reset();
                input = reconnect();
                continue;
            }
            if (size == 0)
                break;
            std::lock_guard lock(mutex);
            if (abandoned)
                break;
            if (firstSampleUs < 0)
                firstSampleUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                    SteadyClock::now() - recordAt)
                                    .count();
            meter->inputBack();
            meter->add(buffer.data(), size,
                       [this](int peak) { reportLevel(RecordingSummary::peakToDbfs(peak)); });
            try {
                writer->write(buffer.data(), size);
            } catch (const SoundFailure& e) {
                meter->cutShortBy = e.text();
                meter->cutShortAtMs = writer->dataBytes() * 1000 / format.bytesPerSec();
                report(e.text());
                break;
            }
        }
        {
            std::lock_guard lock(mutex);
            stream = nullptr; // stop() must not cancel a stream that is gone
        }
        input.reset();
        finish();
    }
};

// The file, then the folder that names it, reach the disk on a thread of the
// pool; nothing waits for it, and the pool is drained before the program ends.
void WaveRecording::SyncInTheBackground(const QString& path) {
    QThreadPool::globalInstance()->start([path] { SyncFileAndFolder(path); });
}

QString WaveRecording::CaptureFileNameFor(const QString& alias) {
    if (alias.compare(QLatin1String("wavefile"), Qt::CaseInsensitive) == 0)
        return kCaptureFileName;
    return QStringLiteral("_capture-%1.wav").arg(alias.toLower());
}

WaveRecording::WaveRecording(std::shared_ptr<CaptureBackend> backend, QString captureDir,
                             std::function<void(const QString&)> onFailure, qint64 maxRiffDataSize,
                             QString captureFileName)
    : backend_(std::move(backend))
    , captureDir_(std::move(captureDir))
    , captureFileName_(std::move(captureFileName))
    , onFailure_(std::move(onFailure))
    , maxRiffDataSize_(maxRiffDataSize) {}

WaveRecording::~WaveRecording() {
    discard();
}

void WaveRecording::setFormat(const WaveFormat& format) {
    if (format == format_)
        return;
    if (writer_)
        throw SoundFailure(
            QStringLiteral("The sound format cannot change once a recording has begun."));
    format_ = format;
}

bool WaveRecording::isCapturing() const {
    return worker_ != nullptr;
}

void WaveRecording::record() {
    if (worker_)
        return;
    if (!writer_) {
        // A capture file still here was left by a crash: keep it, start afresh.
        if (QFileInfo(captureFilePath()).isFile())
            keepAsUnsaved(captureFilePath());
        writer_ = std::make_shared<WavWriter>(captureFilePath(), format_, maxRiffDataSize_);
        meter_ = std::make_shared<Meter>(format_);
        failure_.clear();
    }

    auto worker = std::make_shared<Worker>();
    worker->backend = backend_;
    worker->writer = writer_;
    worker->meter = meter_;
    worker->format = format_;
    worker->source = source_;
    worker->onFailure = onFailure_;
    worker->onLevel = onLevel_;
    worker->context = &context_;
    // The first stream is made here: cheap, and a backend that knows at once
    // that there is no input says so now, not whenever the thread gets to it.
    std::unique_ptr<CaptureStream> first;
    try {
        first = backend_->newStream(format_, source_);
    } catch (const SoundFailure& e) {
        worker->meter->inputLost(worker->recordAt);
        worker->openError = e.text();
        worker->opened = true;
    }
    worker->thread = std::thread(
        [worker, stream = std::move(first)]() mutable { worker->run(std::move(stream)); });
    worker_ = worker;

    // A local sound server opens in milliseconds: wait that long, so that a
    // refusal is the record command's own answer, and never longer.
    std::unique_lock lock(worker->mutex);
    worker->changed.wait_for(lock, std::chrono::milliseconds(kAnswerWaitMs),
                             [&] { return worker->opened; });
    if (!worker->opened) {
        worker->callerGaveUp = true;
        return;
    }
    if (!worker->openError.isEmpty()) {
        failure_ = worker->openError;
        throw SoundFailure(worker->openError); // the capture goes on trying
    }
}

void WaveRecording::stop() {
    if (!worker_)
        return;
    auto worker = std::move(worker_);
    std::unique_lock lock(worker->mutex);
    worker->stopping = true;
    if (worker->stream)
        worker->stream->cancel();
    worker->changed.notify_all();
    if (worker->changed.wait_for(lock, kStopTimeout, [&] { return worker->done; })) {
        if (!worker->failure.isEmpty())
            failure_ = worker->failure;
        lock.unlock();
        worker->thread.join();
        return;
    }
    // The input hangs: leave the thread to end on its own, never to write again.
    worker->abandoned = true;
    worker->context = nullptr;
    failure_ = QStringLiteral("The sound input did not stop when asked.");
    lock.unlock();
    worker->thread.detach();
    onFailure_(failure_);
}

RecordingSummary WaveRecording::summary() const {
    if (!meter_)
        return {};
    if (!worker_)
        return meter_->summary();
    std::lock_guard lock(worker_->mutex); // the capture thread measures under it
    return meter_->summary();
}

void WaveRecording::save(const QString& path) {
    stop();
    if (!writer_ || writer_->dataBytes() == 0) {
        if (writer_) {
            writer_.reset();
            QFile::remove(captureFilePath());
        }
        // An older recording at the path must not pass for this one.
        QFile::remove(path);
        throw SoundFailure(failure_.isEmpty() ? kNothingRecorded
                                              : kNothingRecorded + QLatin1Char(' ') + failure_);
    }
    auto writer = std::move(writer_);
    try {
        writer->finish(false);
    } catch (const SoundFailure&) {
        keepAsUnsaved(captureFilePath());
        throw;
    }

    namespace fs = std::filesystem;
    const fs::path from = captureFilePath().toStdU16String();
    const fs::path to = path.toStdU16String();
    std::error_code error;
    fs::rename(from, to, error);
    if (error == std::errc::cross_device_link) {
        // Another file system: copy beside the target, then replace it in one step.
        const fs::path part = (path + QStringLiteral(".part")).toStdU16String();
        error.clear();
        if (fs::copy_file(from, part, fs::copy_options::overwrite_existing, error))
            fs::rename(part, to, error);
        if (error)
            fs::remove(part);
        else
            fs::remove(from);
    }
    if (error) {
        const QString kept = keepAsUnsaved(captureFilePath());
        throw SoundFailure(
            QStringLiteral("The recording cannot be saved as %1: %2. It is kept as %3.")
                .arg(path, QString::fromStdString(error.message()), kept));
    }
}

QString WaveRecording::discard() {
    stop();
    if (!writer_)
        return {};
    const qint64 bytes = writer_->dataBytes();
    try {
        // Synced below, off the caller's thread: Monitor Stop comes from the
        // window, and a slow disk would hold it.
        writer_->finish(false);
    } catch (const SoundFailure&) {
        // keep whatever reached the disk
    }
    writer_.reset();
    if (bytes == 0) {
        QFile::remove(captureFilePath());
        return {};
    }
    const QString kept = keepAsUnsaved(captureFilePath());
    SyncInTheBackground(kept);
    return kept;
}

qint64 WaveRecording::capturedBytes() const {
    if (!writer_)
        return 0;
    if (!worker_)
        return writer_->dataBytes();
    std::lock_guard lock(worker_->mutex); // the capture thread writes under it
    return writer_->dataBytes();
}

qint64 WaveRecording::firstSampleDelayUs() const {
    if (!worker_)
        return -1;
    std::lock_guard lock(worker_->mutex);
    return worker_->firstSampleUs;
}

QString WaveRecording::keepAsUnsaved(const QString& file) {
    const QString kept = KeepAsUnsaved(file);
    return kept.isEmpty() ? file : kept;
}

QString WaveRecording::KeepAsUnsaved(const QString& captureFile) {
    const QFileInfo capture(captureFile);
    const QString kept = UnusedFilePath(
        capture.path() + u'/',
        kUnsavedPrefix + capture.lastModified().toString(QStringLiteral("yyyyMMdd-HHmmss")),
        QStringLiteral(".wav"));
    return QFile::rename(captureFile, kept) ? kept : QString();
}
