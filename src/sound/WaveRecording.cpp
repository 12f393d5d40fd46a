#include "WaveRecording.h"

#include "FileNames.h"
#include "SoundFailure.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {
using SteadyClock = std::chrono::steady_clock;

// Bounds on how long the user-interface thread waits for the capture thread.
// Opening a local sound server takes milliseconds; these only catch a server
// that hangs, so that the program reports it instead of freezing.
constexpr auto kOpenTimeout = std::chrono::seconds(5);
constexpr auto kStopTimeout = std::chrono::seconds(3);
constexpr auto kReconnectPause = std::chrono::seconds(1);

const QString kNothingRecorded = QStringLiteral("Nothing was recorded.");
} // namespace

// State shared between the owner and one capture thread (record to stop).
struct WaveRecording::Worker {
    std::shared_ptr<CaptureBackend> backend;
    std::shared_ptr<WavWriter> writer;
    WaveFormat format;
    std::function<void(const QString&)> onFailure;
    SteadyClock::time_point recordAt = SteadyClock::now();
    std::thread thread;

    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    QObject* context = nullptr; // null once the owner stopped listening
    CaptureStream* stream = nullptr;
    bool opened = false;
    QString openError;
    bool stopping = false;
    bool abandoned = false; // the owner gave up waiting: touch the file no more
    bool done = false;
    QString failure;
    qint64 firstSampleUs = -1;

    void report(const QString& text) {
        std::lock_guard lock(mutex);
        failure = text;
        if (context)
            QMetaObject::invokeMethod(
                context, [cb = onFailure, text] { cb(text); }, Qt::QueuedConnection);
    }

    // Opens the input again after a loss, once a second, until it works or the
    // recording is stopped: a sound server that restarts must not end the day's
    // recording.
    std::unique_ptr<CaptureStream> reconnect() {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                if (changed.wait_for(lock, kReconnectPause, [&] { return stopping; }))
                    return nullptr;
            }
            try {
                auto stream = backend->open(format);
                std::lock_guard lock(mutex);
                if (stopping)
                    return nullptr;
                this->stream = stream.get();
                return stream;
            } catch (const SoundFailure&) {
                // still gone; try again
            }
        }
    }

    void run() {
        std::unique_ptr<CaptureStream> input;
        try {
            input = backend->open(format);
        } catch (const SoundFailure& e) {
            // Tell the caller at once, then keep trying for the rest of the
            // window: a sound server that comes up late must not cost the
            // whole day's recording.
            {
                std::lock_guard lock(mutex);
                openError = e.text();
                opened = true;
                changed.notify_all();
            }
            input = reconnect();
            if (!input) {
                std::lock_guard lock(mutex);
                done = true;
                changed.notify_all();
                return;
            }
        }
        {
            std::lock_guard lock(mutex);
            stream = input.get();
            opened = true;
            if (stopping)
                input->cancel();
            changed.notify_all();
        }

        // A tenth of a second per read keeps the loop cheap; the stream may return less.
        std::vector<char> buffer(std::max(1, format.samplesPerSec / 10) *
                                 std::size_t(format.blockAlign()));
        while (input) {
            qint64 size = 0;
            try {
                size = input->read(buffer.data(), qint64(buffer.size()));
            } catch (const SoundFailure& e) {
                {
                    std::lock_guard lock(mutex);
                    stream = nullptr;
                }
                input.reset();
                report(e.text());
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
            try {
                writer->write(buffer.data(), size);
            } catch (const SoundFailure& e) {
                failure = e.text();
                if (context)
                    QMetaObject::invokeMethod(
                        context, [cb = onFailure, text = e.text()] { cb(text); },
                        Qt::QueuedConnection);
                break;
            }
        }
        std::lock_guard lock(mutex);
        stream = nullptr;
        done = true;
        changed.notify_all();
    }
};

WaveRecording::WaveRecording(std::shared_ptr<CaptureBackend> backend, QString captureDir,
                             std::function<void(const QString&)> onFailure, qint64 maxRiffDataSize)
    : backend_(std::move(backend))
    , captureDir_(std::move(captureDir))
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
        failure_.clear();
    }

    auto worker = std::make_shared<Worker>();
    worker->backend = backend_;
    worker->writer = writer_;
    worker->format = format_;
    worker->onFailure = onFailure_;
    worker->context = &context_;
    worker->thread = std::thread([worker] { worker->run(); });

    std::unique_lock lock(worker->mutex);
    const bool answered = worker->changed.wait_for(lock, kOpenTimeout,
                                                   [&] { return worker->opened || worker->done; });
    if (answered && worker->opened) {
        const QString openError = worker->openError;
        worker_ = std::move(worker);
        if (!openError.isEmpty()) {
            failure_ = openError;
            throw SoundFailure(openError); // the capture goes on trying
        }
        return;
    }
    QString text = worker->openError;
    if (answered) {
        lock.unlock();
        worker->thread.join();
    } else {
        worker->stopping = worker->abandoned = true;
        worker->context = nullptr;
        lock.unlock();
        worker->thread.detach();
        text = QStringLiteral("The sound input does not answer.");
    }
    failure_ = text;
    if (writer_->dataBytes() == 0) {
        writer_.reset();
        QFile::remove(captureFilePath());
    }
    throw SoundFailure(text);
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
        writer->finish();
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
        writer_->finish();
    } catch (const SoundFailure&) {
        // keep whatever reached the disk
    }
    writer_.reset();
    if (bytes == 0) {
        QFile::remove(captureFilePath());
        return {};
    }
    return keepAsUnsaved(captureFilePath());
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
