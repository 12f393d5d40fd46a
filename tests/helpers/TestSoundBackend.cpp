/*
 * Plays the part of a sound server with one block of state that the test's thread and the
 * capturing thread share under a mutex and a condition variable. The test's calls change that
 * state and, where a stream may be waiting on it, wake the stream, which blocks until audio is
 * owed, the input is lost or it is cancelled. Streams hold the state by shared pointer, so it
 * outlives the backend if a stream does. Playback stands apart: it takes no lock and watches the
 * last opened player through a weak pointer, so its calls belong on that player's thread.
 */
#include "TestSoundBackend.h"

#include "Clock.h"
#include "SoundFailure.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMap>
#include <QtEndian>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>

// The clock and its cap are set once in the backend's constructor, before a stream can exist; the
// members after the mutex are read and written with it held.
struct TestSoundBackend::Shared {
    const Clock* clock = nullptr;
    qint64 maxClockFedMs = 0;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool available = true;
    bool answers = true;
    int amplitude = 16000;
    // One-shot: the read that reports the loss clears it, and so does the making of a new stream.
    bool lost = false;
    bool held = false;
    bool readHeld = false;
    int toneHz = 440;
    int opens = 0;
    // A running total that reads never reduce; the stream subtracts what it has delivered. Making
    // another stream zeroes it.
    qint64 fedMs = 0; // for the current stream
    QStringList sources; // asked for by each new stream
    QMap<QString, int> sourceAmplitudes;
    std::optional<QList<SoundInput>> inputs = QList<SoundInput>{{"test-input", "Test Input", false}};
};

namespace {
class ToneStream final : public CaptureStream {
public:
    // Made with the lock held. Audio is owed from here on, so that what a test
    // feeds right after the record command belongs to this stream.
    ToneStream(std::shared_ptr<TestSoundBackend::Shared> shared, const WaveFormat& format,
               const QString& source)
        : shared_(std::move(shared))
        , format_(format)
        , source_(source)
        , openedAt_(shared_->clock ? shared_->clock->now() : QDateTime()) {
        // No lock is taken here because newStream() already holds it, and std::mutex cannot be
        // locked twice by one thread.
        shared_->fedMs = 0;
        shared_->lost = false;
    }

    bool open() override {
        std::unique_lock lock(shared_->mutex);
        // cancel() must be able to end this wait, or a stop during a silent server would hang. A
        // stream cancelled beforehand returns false even if the server answers.
        shared_->changed.wait(lock, [&] { return shared_->answers || cancelled_; });
        if (cancelled_)
            return false;
        ++shared_->opens;
        return true;
    }

    qint64 read(char* buffer, qint64 capacity) override {
        std::unique_lock lock(shared_->mutex);
        // A cancelled stream still passes through here, so audio owed at the stop is handed out
        // before read() returns 0.
        shared_->changed.wait(lock, [&] { return shared_->lost || cancelled_ || owed() > 0; });
        if (shared_->held && owed() > 0) {
            shared_->readHeld = true;
            shared_->changed.notify_all();
            // Neither cancel() nor loseInput() ends this wait, only holdReads(false); a test that
            // holds reads has to release them before it joins the capturing thread.
            shared_->changed.wait(lock, [&] { return !shared_->held; });
            shared_->readHeld = false;
        }
        if (shared_->lost) {
            shared_->lost = false;
            throw SoundFailure(QStringLiteral("The sound input was lost: test input removed"));
        }
        // Whole frames only. With 100 ms fed at 44100 Hz mono, 4410 frames are owed; a 4096-byte
        // buffer takes 2048, then 2048, then the last 314.
        const qint64 frames = std::min(owed(), capacity / format_.blockAlign());
        if (frames <= 0)
            return 0; // cancelled and drained
        const int amplitude = shared_->sourceAmplitudes.value(source_, shared_->amplitude);
        // The phase comes from delivered_, not from i, so the sine runs on without a jump from one
        // read to the next.
        for (qint64 i = 0; i < frames; ++i, ++delivered_) {
            const double t = double(delivered_) / format_.samplesPerSec;
            const auto sample = qint16(std::lround(
                amplitude * std::sin(2 * std::numbers::pi * shared_->toneHz * t)));
            // Each channel gets the same sample in two bytes, so the format asked for has to be
            // 16-bit.
            for (int c = 0; c < format_.channels; ++c, buffer += 2)
                qToLittleEndian(sample, buffer);
        }
        return frames * format_.blockAlign();
    }

    void cancel() override {
        std::lock_guard lock(shared_->mutex);
        cancelled_ = true;
        // With a clock, the recording's audio falls due only now. Opened at 09:29:50 and stopped
        // at 09:30:10, 20000 ms have passed, and the default cap leaves 2000; a clock set back
        // adds 0.
        if (shared_->clock) {
            const qint64 elapsed = openedAt_.msecsTo(shared_->clock->now());
            shared_->fedMs += std::clamp<qint64>(elapsed, 0, shared_->maxClockFedMs);
        }
        shared_->changed.notify_all();
    }

private:
    // Call with the lock held. Rounding down applies to the total, not to each feed: 1 ms at 44100
    // Hz gives 44 frames, but ten such feeds give 441.
    qint64 owed() const { return shared_->fedMs * format_.samplesPerSec / 1000 - delivered_; }

    std::shared_ptr<TestSoundBackend::Shared> shared_;
    WaveFormat format_;
    QString source_;
    QDateTime openedAt_;
    qint64 delivered_ = 0;
    bool cancelled_ = false;
};

class TestPlayer final : public Player {
public:
    void play() override { playing_ = true; }
    void stop() override { playing_ = false; }
    bool playing_ = false;
};
} // namespace

TestSoundBackend::TestSoundBackend(const Clock* clock, qint64 maxClockFedMs)
    : shared_(std::make_shared<Shared>()) {
    shared_->clock = clock;
    shared_->maxClockFedMs = maxClockFedMs;
}

TestSoundBackend::~TestSoundBackend() = default;

void TestSoundBackend::feedMs(qint64 ms) {
    std::lock_guard lock(shared_->mutex);
    shared_->fedMs += ms;
    shared_->changed.notify_all();
}

void TestSoundBackend::setInputAvailable(bool available) {
    std::lock_guard lock(shared_->mutex);
    // Nobody is woken, since only newStream() looks at this; streams already made go on.
    shared_->available = available;
}

void TestSoundBackend::setInputAnswers(bool answers) {
    std::lock_guard lock(shared_->mutex);
    shared_->answers = answers;
    shared_->changed.notify_all();
}

void TestSoundBackend::setToneAmplitude(int amplitude) {
    std::lock_guard lock(shared_->mutex);
    shared_->amplitude = amplitude;
}

void TestSoundBackend::setToneAmplitude(int amplitude, const QString& source) {
    std::lock_guard lock(shared_->mutex);
    shared_->sourceAmplitudes.insert(source, amplitude);
}

void TestSoundBackend::loseInput() {
    std::lock_guard lock(shared_->mutex);
    shared_->lost = true;
    shared_->changed.notify_all();
}

void TestSoundBackend::holdReads(bool hold) {
    std::lock_guard lock(shared_->mutex);
    shared_->held = hold;
    shared_->changed.notify_all();
}

bool TestSoundBackend::isAReadHeld() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->readHeld;
}

void TestSoundBackend::setToneHz(int hz) {
    std::lock_guard lock(shared_->mutex);
    shared_->toneHz = hz;
}

int TestSoundBackend::openCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->opens;
}

void TestSoundBackend::setInputs(std::optional<QList<SoundInput>> inputs) {
    std::lock_guard lock(shared_->mutex);
    shared_->inputs = std::move(inputs);
}

std::optional<QList<SoundInput>> TestSoundBackend::inputs() {
    std::lock_guard lock(shared_->mutex);
    return shared_->inputs;
}

QStringList TestSoundBackend::sourcesAskedFor() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->sources;
}

std::unique_ptr<CaptureStream> TestSoundBackend::newStream(const WaveFormat& format,
                                                           const QString& source) {
    std::lock_guard lock(shared_->mutex);
    // Noted before the availability check, so a request that fails is listed as well.
    shared_->sources << source;
    if (!shared_->available)
        throw SoundFailure(QStringLiteral("The sound input cannot be opened: test input absent"));
    return std::make_unique<ToneStream>(shared_, format, source);
}

std::unique_ptr<Player> TestSoundBackend::open(const QString& path) {
    if (!QFileInfo(path).isFile())
        throw SoundFailure(QStringLiteral("The file %1 cannot be found.").arg(path));
    auto player = std::make_unique<TestPlayer>();
    // The object name carries the path, which is where openedFile() finds it.
    player->setObjectName(path);
    // The caller owns the player; this pointer turns null when the player is destroyed, and
    // isPlaying() then answers false.
    player_ = player.get();
    return player;
}

bool TestSoundBackend::isPlaying() const {
    return player_ && static_cast<TestPlayer*>(player_.data())->playing_;
}

QString TestSoundBackend::openedFile() const {
    return player_ ? player_->objectName() : QString();
}

void TestSoundBackend::finishPlayback() {
    if (isPlaying()) {
        // Cleared before the signal, so that a slot asking isPlaying() sees false and one that
        // calls play() again is not overruled.
        static_cast<TestPlayer*>(player_.data())->playing_ = false;
        emit player_->finished();
    }
}

void TestSoundBackend::failPlayback(const QString& text) {
    // Unlike finishPlayback(), this also reaches a player that was opened but is not playing.
    if (player_) {
        static_cast<TestPlayer*>(player_.data())->playing_ = false;
        emit player_->failed(text);
    }
}
