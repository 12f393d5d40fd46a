#include "WaveRecording.h"

#include "FileNames.h"
#include "SoundFailure.h"
#include "WholeFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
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

// Stopping only cancels what the capture thread waits on, so it ends soon;
// the bound catches a backend that does not, so that its file is still
// finished. No bound is put on a disk that takes its time.
constexpr auto kStopTimeout = std::chrono::seconds(3);
constexpr auto kReconnectPause = std::chrono::seconds(1);

const QString kNothingRecorded = QStringLiteral("Nothing was recorded.");
const QString kDidNotStop = QStringLiteral("The sound input did not stop when asked.");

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

    // Guards the stop and the stream it cancels, and nothing else: the
    // capture thread holds `mutex` while it writes and syncs the file, which
    // a busy disk makes last, and a stop must not wait for that.
    std::mutex stopMutex;
    std::condition_variable stopped;
    bool stopping = false;
    CaptureStream* stream = nullptr;

    std::mutex mutex; // guards everything below, and writer and meter
    std::condition_variable changed;
    QObject* context = nullptr; // null once the owner stopped listening
    bool opened = false;       // the first open has an outcome
    QString openError;         // ... and this was it
    bool callerGaveUp = false; // record() returned before that outcome
    bool abandoned = false; // the owner gave up waiting: touch the file no more
    bool done = false;
    // The thread last read or wrote: one that stopped doing either is stuck
    // in the input, not busy with the disk.
    SteadyClock::time_point lastProgress = SteadyClock::now();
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
            std::lock_guard lock(stopMutex);
            if (stopping)
                return nullptr;
            stream = input.get();
        }
        bool open = false;
        try {
            open = input->open();
        } catch (const SoundFailure&) {
            std::lock_guard lock(stopMutex);
            stream = nullptr;
            throw;
        }
        std::lock_guard lock(stopMutex);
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
                std::unique_lock lock(stopMutex);
                if (stopped.wait_for(lock, kReconnectPause, [&] { return stopping; }))
                    return nullptr;
            }
            try {
                return openOnce();
            } catch (const SoundFailure&) {
                // still gone; try again
            }
        }
    }

    void forgetTheStream() {
        std::lock_guard lock(stopMutex);
        stream = nullptr; // a stop must not cancel a stream that is gone
    }

    void finish() {
        forgetTheStream();
        std::lock_guard lock(mutex);
        if (!abandoned)
            meter->inputBack(); // a loss that lasted to the stop
        opened = done = true;
        changed.notify_all();
    }

    // Stopping only cancels what the thread waits on; it returns at once.
    void tellToStop() {
        std::lock_guard lock(stopMutex);
        stopping = true;
        if (stream)
            stream->cancel();
        stopped.notify_all();
    }

    // Once told to stop: waits for the thread to write what the input still
    // held and end. One that neither ends nor writes for kStopTimeout is left
    // to end on its own, never to write again (`hung`). Returns the failure the
    // capture ended with, if any. Called by one thread at a time.
    QString awaitTheEnd(bool* hung = nullptr) {
        std::unique_lock lock(mutex);
        if (!thread.joinable()) // awaited already
            return failure;
        // A sync that takes long is waited for: the disk answers in the end.
        const SteadyClock::time_point askedAt = SteadyClock::now();
        const auto deadline = [&] { return std::max(lastProgress, askedAt) + kStopTimeout; };
        while (!changed.wait_until(lock, deadline(), [&] { return done; }))
            if (SteadyClock::now() >= deadline())
                break;
        if (done) {
            lock.unlock();
            thread.join();
            return failure;
        }
        abandoned = true;
        context = nullptr;
        failure = kDidNotStop;
        lock.unlock();
        thread.detach();
        if (hung)
            *hung = true;
        return kDidNotStop;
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
                forgetTheStream();
                {
                    std::lock_guard lock(mutex);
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
            lastProgress = SteadyClock::now();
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
            lastProgress = SteadyClock::now(); // a sync may have taken a while
        }
        forgetTheStream();
        input.reset();
        finish();
    }
};

// A recording file's end, on a thread of its own, and what came of it.
struct WaveRecording::FileEnd {
    std::mutex mutex; // guards everything but `thread`, which only the owner touches
    std::condition_variable changed;
    bool finished = false;
    bool delivered = false;
    FileOutcome outcome;
    QString stopFailure; // the input did not stop: said before the outcome
    std::function<void(const FileOutcome&)> done;
    std::function<void(const QString&)> onFailure;
    QObject* context = nullptr; // null once the owner stopped listening
    std::thread thread;

    // On the owner's thread, once finished: the outcome, told once.
    void deliver() {
        std::unique_lock lock(mutex);
        if (!finished)
            return;
        lock.unlock();
        if (thread.joinable())
            thread.join(); // it has only to return
        lock.lock();
        if (std::exchange(delivered, true))
            return;
        const auto then = std::move(done);
        const auto tell = std::move(onFailure);
        const FileOutcome result = outcome;
        const QString stop = stopFailure;
        lock.unlock();
        if (!stop.isEmpty() && tell)
            tell(stop);
        if (then)
            then(result);
    }

    void waitUntilFinished() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return finished; });
    }
};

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

// Audio not saved is kept; a file's end under way is waited for, and told
// to no one.
WaveRecording::~WaveRecording() {
    if (fileEnd_) {
        std::lock_guard lock(fileEnd_->mutex);
        fileEnd_->done = nullptr;
        fileEnd_->onFailure = nullptr;
        fileEnd_->context = nullptr;
    }
    onFailure_ = nullptr;
    discard();
    if (worker_) {
        std::lock_guard lock(worker_->mutex);
        worker_->context = nullptr;
    }
}

void WaveRecording::setFormat(const WaveFormat& format) {
    if (format == format_)
        return;
    if (writer_)
        throw SoundFailure(
            QStringLiteral("The sound format cannot change once a recording has begun."));
    format_ = format;
}

void WaveRecording::record() {
    if (capturing_)
        return;
    // The file of an earlier save or discard is out of the way first, and a
    // capture stopped without either has written its last before this one
    // appends.
    waitForTheFile();
    if (worker_) {
        bool hung = false;
        if (const QString failure = worker_->awaitTheEnd(&hung); !failure.isEmpty())
            failure_ = failure;
        if (hung && onFailure_)
            onFailure_(failure_);
    }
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
    capturing_ = true;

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
    if (!std::exchange(capturing_, false))
        return;
    worker_->tellToStop();
}

RecordingSummary WaveRecording::summary() const {
    if (!meter_)
        return {};
    if (!worker_)
        return meter_->summary();
    std::lock_guard lock(worker_->mutex); // the capture thread measures under it
    return meter_->summary();
}

bool WaveRecording::saveInTheBackground(const QString& path,
                                        std::function<void(const FileOutcome&)> done) {
    return finishInTheBackground(path, std::move(done));
}

bool WaveRecording::discardInTheBackground(std::function<void(const FileOutcome&)> done) {
    return finishInTheBackground(std::nullopt, std::move(done));
}

bool WaveRecording::finishInTheBackground(std::optional<QString> saveAs,
                                          std::function<void(const FileOutcome&)> done) {
    stop();
    waitForTheFile(); // one end at a time
    if (!saveAs && !writer_)
        return false; // nothing to keep
    auto end = std::make_shared<FileEnd>();
    end->done = std::move(done);
    end->onFailure = onFailure_;
    end->context = &context_;
    // The worker's thread is the file end's to await from here on.
    end->thread = std::thread(&WaveRecording::FinishTheFile, end, worker_, std::move(writer_),
                              meter_, captureFilePath(), std::move(saveAs), failure_);
    fileEnd_ = std::move(end);
    return true;
}

void WaveRecording::FinishTheFile(std::shared_ptr<FileEnd> end, std::shared_ptr<Worker> worker,
                                  std::shared_ptr<WavWriter> writer, std::shared_ptr<Meter> meter,
                                  QString captureFile, std::optional<QString> saveAs,
                                  QString captureFailure) {
    FileOutcome outcome;
    QString stopFailure;
    if (worker) {
        bool hung = false;
        if (const QString failure = worker->awaitTheEnd(&hung); !failure.isEmpty())
            captureFailure = failure;
        if (hung)
            stopFailure = captureFailure;
        std::lock_guard lock(worker->mutex); // a thread that hung may still note a loss
        outcome.summary = meter ? meter->summary() : RecordingSummary();
    } else if (meter) {
        outcome.summary = meter->summary();
    }
    outcome.captureFailed = !captureFailure.isEmpty();
    const qint64 bytes = writer ? writer->dataBytes() : 0;
    QString finishFailure;
    if (writer) {
        try {
            // Not synced here: whoever counts on the file syncs it (see save()).
            writer->finish(false);
        } catch (const SoundFailure& e) {
            finishFailure = e.text();
        }
        writer.reset();
    }
    if (!saveAs) {
        if (bytes == 0) {
            QFile::remove(captureFile);
        } else {
            const QString kept = KeepAsUnsaved(captureFile);
            outcome.kept = kept.isEmpty() ? captureFile : kept;
            SyncFileAndFolder(outcome.kept);
        }
    } else if (bytes == 0) {
        QFile::remove(captureFile);
        // An older recording at the path must not pass for this one.
        QFile::remove(*saveAs);
        outcome.nothingRecorded = true;
        outcome.failure = captureFailure.isEmpty()
                              ? kNothingRecorded
                              : kNothingRecorded + QLatin1Char(' ') + captureFailure;
    } else if (!finishFailure.isEmpty()) {
        const QString kept = KeepAsUnsaved(captureFile);
        outcome.kept = kept.isEmpty() ? captureFile : kept;
        outcome.failure = finishFailure;
    } else {
        namespace fs = std::filesystem;
        const fs::path from = captureFile.toStdU16String();
        const fs::path to = saveAs->toStdU16String();
        std::error_code error;
        fs::rename(from, to, error);
        if (error == std::errc::cross_device_link) {
            // Another file system: copy beside the target, then replace it in one step.
            const fs::path part = (*saveAs + QStringLiteral(".part")).toStdU16String();
            error.clear();
            if (fs::copy_file(from, part, fs::copy_options::overwrite_existing, error))
                fs::rename(part, to, error);
            if (error)
                fs::remove(part);
            else
                fs::remove(from);
        }
        if (error) {
            const QString kept = KeepAsUnsaved(captureFile);
            outcome.kept = kept.isEmpty() ? captureFile : kept;
            outcome.failure =
                QStringLiteral("The recording cannot be saved as %1: %2. It is kept as %3.")
                    .arg(*saveAs, QString::fromStdString(error.message()), outcome.kept);
        } else {
            outcome.saved = true;
        }
    }
    std::lock_guard lock(end->mutex);
    end->outcome = std::move(outcome);
    end->stopFailure = stopFailure;
    end->finished = true;
    end->changed.notify_all();
    if (end->context)
        QMetaObject::invokeMethod(
            end->context, [end] { end->deliver(); }, Qt::QueuedConnection);
}

bool WaveRecording::isFinishingTheFile() const {
    if (!fileEnd_)
        return false;
    std::lock_guard lock(fileEnd_->mutex);
    return !fileEnd_->delivered;
}

void WaveRecording::waitForTheFile() {
    if (!fileEnd_)
        return;
    fileEnd_->waitUntilFinished();
    fileEnd_->deliver();
}

void WaveRecording::save(const QString& path) {
    FileOutcome outcome;
    saveInTheBackground(path, [&outcome](const FileOutcome& o) { outcome = o; });
    waitForTheFile();
    if (!outcome.saved)
        throw SoundFailure(outcome.failure);
}

QString WaveRecording::discard() {
    QString kept;
    if (discardInTheBackground([&kept](const FileOutcome& o) { kept = o.kept; }))
        waitForTheFile();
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
    // A crash left its header behind the audio by up to a second.
    WavWriter::MendHeader(captureFile);
    const QFileInfo capture(captureFile);
    const QString kept = UnusedFilePath(
        capture.path() + u'/',
        kUnsavedPrefix + capture.lastModified().toString(QStringLiteral("yyyyMMdd-HHmmss")),
        QStringLiteral(".wav"));
    return QFile::rename(captureFile, kept) ? kept : QString();
}
