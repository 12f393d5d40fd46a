#include "PulseCapture.h"

#include "SoundFailure.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>

namespace {
struct PaSimpleDeleter {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using PaSimplePtr = std::unique_ptr<pa_simple, PaSimpleDeleter>;

// Small fragments keep the first sample close to the record command and make
// a stop take effect quickly; 25 ms costs about 40 wake-ups a second.
constexpr int kFragmentsPerSecond = 40;

class PulseStream final : public CaptureStream {
public:
    PulseStream(PaSimplePtr stream, qint64 fragmentBytes)
        : stream_(std::move(stream))
        , fragmentBytes_(fragmentBytes) {}

    qint64 read(char* buffer, qint64 capacity) override {
        if (cancelled_)
            return 0;
        const qint64 size = std::min(capacity, fragmentBytes_);
        int error = 0;
        if (pa_simple_read(stream_.get(), buffer, size_t(size), &error) < 0)
            throw SoundFailure(QStringLiteral("The sound input was lost: %1")
                                   .arg(QString::fromUtf8(pa_strerror(error))));
        return size;
    }

    void cancel() override { cancelled_ = true; }

private:
    PaSimplePtr stream_;
    qint64 fragmentBytes_;
    std::atomic<bool> cancelled_ = false;
};
} // namespace

std::unique_ptr<CaptureStream> PulseCapture::open(const WaveFormat& format) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.channels = uint8_t(format.channels);
    spec.rate = uint32_t(format.samplesPerSec);

    const qint64 fragment =
        std::max<qint64>(1, format.samplesPerSec / kFragmentsPerSecond) * format.blockAlign();
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(fragment);

    int error = 0;
    PaSimplePtr stream(pa_simple_new(nullptr, "Tavrel", PA_STREAM_RECORD, nullptr, "Recording",
                                     &spec, nullptr, &attr, &error));
    if (!stream)
        throw SoundFailure(QStringLiteral("The sound input cannot be opened: %1")
                               .arg(QString::fromUtf8(pa_strerror(error))));
    return std::make_unique<PulseStream>(std::move(stream), fragment);
}
