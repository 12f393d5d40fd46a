#include "PulseCapture.h"

#include "SoundFailure.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <QStringList>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {
const QString kCannotOpen = QStringLiteral("The sound input cannot be opened: %1");

// Holds the main loop's lock for one scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop)
        : loop_(loop) {
        // Must not run on the loop's own thread; the callbacks there already hold the lock.
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

class PulseStream final : public CaptureStream {
public:
    PulseStream(const WaveFormat& format, const QString& source)
        : format_(format)
        , source_(source.toUtf8())
        , loop_(pa_threaded_mainloop_new()) {
        deliverBytes_ = size_t(std::max(1, format_.samplesPerSec * CaptureStream::kReadMs / 1000) *
                               format_.blockAlign());
        gathered_.reserve(deliverBytes_ * 2);
        if (!loop_ || pa_threaded_mainloop_start(loop_) < 0)
            throw SoundFailure(kCannotOpen.arg(QStringLiteral("no main loop")));
    }

    ~PulseStream() override {
        {
            // The inner scope drops the lock before the loop is stopped: stopping joins the loop's
            // thread, which may still need the lock to finish.
            LoopLock lock(loop_);
            release();
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    bool open() override {
        LoopLock lock(loop_);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        pa_time_event* deadline = nullptr;
        const auto dropDeadline = [&] {
            if (deadline)
                api->time_free(deadline);
            deadline = nullptr;
        };
        try {
            if (const int outcome = connectContext(deadline); outcome != 0) {
                dropDeadline();
                return expire(outcome);
            }
        } catch (const SoundFailure&) {
            dropDeadline();
            throw;
        }

        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = uint32_t(format_.samplesPerSec);
        spec.channels = uint8_t(capturedChannels());
        pa_channel_map map{};
        if (spec.channels == 2)
            pa_channel_map_init_stereo(&map);
        else
            pa_channel_map_init_mono(&map);
        stream_ = pa_stream_new(context_, "Recording", &spec, &map);
        if (!stream_) {
            dropDeadline();
            throw SoundFailure(kCannotOpen.arg(contextError()));
        }
        pa_stream_set_state_callback(stream_, &PulseStream::streamWake, this);
        pa_stream_set_read_callback(stream_, &PulseStream::dataArrived, this);

        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        // One block length for the whole stream. A short first block and the
        // usual one after it (for an earlier first sample) made PipeWire move
        // its whole graph to short periods and back at every record command:
        // until the change back took hold, the input's audio broke at every
        // period, and the stream got some 40 ms more audio than time went by.
        // The first block of the usual length comes within about 50 ms.
        attr.fragsize =
            uint32_t(pa_usec_to_bytes(pa_usec_t(PulseCapture::kFragmentMs) * 1000, &spec));
        // No automatic timing updates: nothing here needs the latency, and
        // they would wake both ends several times a second for nothing. A
        // named input is that input or none: the server would otherwise move
        // the stream to the default input when it goes (a USB tuner pulled
        // out), and another input would be recorded in its place unsaid.
        auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
        if (!source_.isEmpty())
            flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, source_.isEmpty() ? nullptr : source_.constData(),
                                     &attr, flags) < 0) {
            dropDeadline();
            throw SoundFailure(kCannotOpen.arg(contextError()));
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY)
                break;
            if (!PA_STREAM_IS_GOOD(state)) {
                const bool absent =
                    !source_.isEmpty() && pa_context_errno(context_) == PA_ERR_NOENTITY;
                const QString why = absent ? absentSourceText() : kCannotOpen.arg(contextError());
                dropDeadline();
                throw SoundFailure(why);
            }
            if (const int outcome = waitOutcome(); outcome != 0) {
                dropDeadline();
                return expire(outcome);
            }
        }
        dropDeadline();
        return true;
    }

    // Gathered audio is looked at before a cancel or a loss, so after cancel() the remaining audio
    // still comes out, over several calls if the buffer is small, and only then the 0.
    qint64 read(char* buffer, qint64 capacity) override {
        LoopLock lock(loop_);
        for (;;) {
            const bool enough =
                gathered_.size() >= deliverBytes_ || (!delivered_ && !gathered_.empty());
            if (enough || (cancelled_ && !gathered_.empty())) {
                // Rounded down to whole frames: a capacity of 1001 with 4-byte frames yields at
                // most 1000. The buffer must hold at least one frame, or the 0 returned would read
                // as the end.
                const qint64 bytes =
                    std::min(capacity - capacity % format_.blockAlign(), qint64(gathered_.size()));
                std::memcpy(buffer, gathered_.data(), size_t(bytes));
                gathered_.erase(gathered_.begin(), gathered_.begin() + bytes);
                delivered_ = true;
                return bytes;
            }
            // A cancelled stream has nothing left to hand over at this point. Without a stream no
            // callback would ever signal, so waiting would never end.
            if (cancelled_ || !stream_)
                return 0;
            if (lost_)
                throw SoundFailure(
                    QStringLiteral("The sound input was lost: %1").arg(contextError()));
            pa_threaded_mainloop_wait(loop_);
        }
    }

    // The flag is never reset: a cancel that comes before open() makes the first wait there end at
    // once, and open() returns false.
    void cancel() override {
        LoopLock lock(loop_);
        cancelled_ = true;
        pa_threaded_mainloop_signal(loop_, 0);
    }

    // The server's sources, for a person to choose from; nothing when the
    // server cannot be reached or does not answer in time.
    std::optional<QList<SoundInput>> listInputs() {
        LoopLock lock(loop_);
        pa_time_event* deadline = nullptr;
        std::optional<QList<SoundInput>> found;
        try {
            if (connectContext(deadline) == 0)
                found = listSources();
        } catch (const SoundFailure&) {
        }
        if (deadline)
            pa_threaded_mainloop_get_api(loop_)->time_free(deadline);
        release();
        return found;
    }

private:
    // Connects to the server, under a deadline that it leaves in `deadline`
    // for what follows: a server that accepted the connection but is stopped
    // never answers, and the deadline turns that into a failure the caller
    // retries. 0 once connected, else waitOutcome()'s. Throws SoundFailure.
    int connectContext(pa_time_event*& deadline) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        context_ = pa_context_new(api, "Tavrel");
        if (!context_)
            throw SoundFailure(kCannotOpen.arg(QStringLiteral("out of memory")));
        pa_context_set_state_callback(context_, &PulseStream::wake, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            throw SoundFailure(kCannotOpen.arg(contextError()));
        deadline = pa_context_rttime_new(
            context_, pa_rtclock_now() + pa_usec_t(PulseCapture::kOpenDeadlineMs) * 1000,
            &PulseStream::deadlinePassed, this);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY)
                return 0;
            if (!PA_CONTEXT_IS_GOOD(state))
                throw SoundFailure(kCannotOpen.arg(contextError()));
            if (const int outcome = waitOutcome(); outcome != 0)
                return outcome;
        }
    }

    // The sources of the connected server, monitors of outputs last; nothing
    // when the answer does not come before the deadline.
    std::optional<QList<SoundInput>> listSources() {
        struct Listing {
            PulseStream* self;
            QList<SoundInput> inputs;
            QList<SoundInput> monitors;
            bool done = false;
        } listing{this, {}, {}};
        pa_operation* op = pa_context_get_source_info_list(
            context_,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto* l = static_cast<Listing*>(data);
                if (eol != 0 || !info) {
                    l->done = true;
                    pa_threaded_mainloop_signal(l->self->loop_, 0);
                    return;
                }
                const bool monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                (monitor ? l->monitors : l->inputs)
                    << SoundInput{QString::fromUtf8(info->name),
                                  QString::fromUtf8(info->description), monitor};
            },
            &listing);
        while (op && !listing.done && waitOutcome() == 0) {
        }
        if (op) {
            if (!listing.done)
                pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        if (!listing.done)
            return std::nullopt;
        return listing.inputs + listing.monitors;
    }

    // The named input is not there: which inputs are, so that the user can
    // tell a tuner unplugged from a name mistyped. Asked of the server under
    // the open's deadline; an answer that does not come leaves the list out.
    QString absentSourceText() {
        const QString name = QString::fromUtf8(source_);
        const auto inputs = listSources();
        if (!inputs)
            return QStringLiteral("The sound input \"%1\" is not there.").arg(name);
        if (inputs->isEmpty())
            return QStringLiteral("The sound input \"%1\" is not there, nor any other.")
                .arg(name);
        QStringList there;
        for (const SoundInput& input : *inputs)
            there << QStringLiteral("\"%1\" (%2%3)")
                         .arg(input.name, input.description,
                              input.monitor ? QStringLiteral(", a monitor of an output")
                                            : QString());
        return QStringLiteral("The sound input \"%1\" is not there. The inputs there are: %2.")
            .arg(name, there.join(QStringLiteral("; ")));
    }

    // Mono is captured as stereo and averaged in copyFrames().
    int capturedChannels() const { return format_.channels == 1 ? 2 : format_.channels; }

    // For one channel, each 4-byte stereo frame becomes one 2-byte sample. The sum is formed in
    // int, so 32767 + 32767 does not overflow and halves to 32767. The shift rounds downwards:
    // 1000 and -1001 give -1.
    void copyFrames(const char* from, char* to, qint64 frames) const {
        if (format_.channels != 1) {
            std::memcpy(to, from, size_t(frames * format_.blockAlign()));
            return;
        }
        for (qint64 i = 0; i < frames; ++i, from += 4, to += 2) {
            const int left = qFromLittleEndian<qint16>(from);
            const int right = qFromLittleEndian<qint16>(from + 2);
            qToLittleEndian(qint16((left + right) >> 1), to);
        }
    }

    // On the main loop thread: moves what the server sent into gathered_,
    // mixed down where needed, and wakes the reader once kReadMs of audio is
    // there (the first block at once, for a prompt start). The server sends
    // many small blocks; waking the reader for each would cost more than the
    // capture itself.
    void gather() {
        const qint64 frameBytes = qint64(capturedChannels()) * 2;
        for (;;) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_readable_size(stream_) == 0 ||
                pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0)
                break;
            const qint64 frames = qint64(bytes) / frameBytes;
            const size_t at = gathered_.size();
            gathered_.resize(at + size_t(frames * format_.blockAlign()));
            if (data)
                copyFrames(static_cast<const char*>(data), gathered_.data() + at, frames);
            else
                std::memset(gathered_.data() + at, 0,
                            size_t(frames * format_.blockAlign())); // a hole
            pa_stream_drop(stream_);
        }
        if (gathered_.size() >= deliverBytes_ || (!delivered_ && !gathered_.empty()))
            pa_threaded_mainloop_signal(loop_, 0);
    }

    // 0 while still waiting; 1 when cancelled; 2 when the deadline passed.
    int waitOutcome() {
        // Tested before the wait as well, since a signal sent while nobody waits is not kept for
        // later.
        if (cancelled_)
            return 1;
        if (timedOut_)
            return 2;
        pa_threaded_mainloop_wait(loop_);
        return cancelled_ ? 1 : timedOut_ ? 2 : 0;
    }

    // Gives up the half-made connection and turns waitOutcome()'s code into open()'s result. With
    // stream_ null again, a later read() returns 0.
    bool expire(int outcome) {
        release();
        if (outcome == 1)
            return false;
        throw SoundFailure(kCannotOpen.arg(QStringLiteral("the sound server does not answer")));
    }

    // Needs context_, so it has to be called before release(); afterwards only the text for an
    // unknown error is left.
    QString contextError() const {
        return QString::fromUtf8(
            pa_strerror(context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN));
    }

    // Call with the lock held. The callbacks are removed first because disconnecting changes the
    // states and would call them during the teardown. The stream goes before the context it
    // belongs to, and the nulled pointers let the destructor call this again after expire().
    void release() {
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            if (pa_stream_get_state(stream_) == PA_STREAM_READY)
                pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }

    static void wake(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->loop_, 0);
    }
    static void streamWake(pa_stream* stream, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        // True for a failed or a terminated stream. Only read() acts on it; open() judges the
        // stream's state itself.
        me->lost_ = !PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
        pa_threaded_mainloop_signal(me->loop_, 0);
    }
    static void dataArrived(pa_stream*, size_t, void* self) {
        static_cast<PulseStream*>(self)->gather();
    }
    static void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                               void* self) {
        auto* stream = static_cast<PulseStream*>(self);
        stream->timedOut_ = true;
        pa_threaded_mainloop_signal(stream->loop_, 0);
    }

    WaveFormat format_;
    QByteArray source_; // empty: the default input
    pa_threaded_mainloop* loop_ = nullptr;
    // Everything below is guarded by the main loop's lock.
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::vector<char> gathered_; // captured, in the requested format, not yet read
    size_t deliverBytes_ = 0;
    bool delivered_ = false;
    bool lost_ = false;
    bool cancelled_ = false;
    bool timedOut_ = false;
};
} // namespace

std::optional<QList<SoundInput>> PulseCapture::inputs() {
    try {
        return PulseStream(WaveFormat{}, {}).listInputs();
    } catch (const SoundFailure&) {
        return std::nullopt;
    }
}

std::unique_ptr<CaptureStream> PulseCapture::newStream(const WaveFormat& format,
                                                      const QString& source) {
    return std::make_unique<PulseStream>(format, source);
}
