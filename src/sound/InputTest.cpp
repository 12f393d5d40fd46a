/*
 * Measures how loud one sound input is over ten seconds of audio and turns the loudest peak into a
 * verdict. start() makes the capture stream on the caller's thread and hands it to a worker
 * thread, where listen() reads it piece by piece; signals from there are queued to the object's
 * own thread. The destructor and the worker share the stream and an atomic stop flag.
 */
#include "InputTest.h"

#include "RecordingSummary.h"
#include "SoundFailure.h"

#include <QMetaObject>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {
// A level meter's rate is enough: the input is not recorded.
constexpr WaveFormat kFormat{1, 11025};
} // namespace

InputTest::InputTest(std::shared_ptr<CaptureBackend> backend, QString input, QObject* parent)
    : QObject(parent)
    , backend_(std::move(backend))
    , input_(std::move(input)) {}

InputTest::~InputTest() {
    // The flag goes up before cancel(), so that a read which then returns finds it set. The join
    // must come before the members the thread uses are destroyed.
    stopping_ = true;
    if (stream_)
        stream_->cancel();
    if (thread_.joinable())
        thread_.join();
}

void InputTest::start() {
    // A finished thread stays joinable until the destructor, so once one has started, further
    // calls do nothing.
    if (thread_.joinable())
        return;
    try {
        stream_ = backend_->newStream(kFormat, input_);
    } catch (const SoundFailure& failure) {
        emit failed(failure.text());
        return;
    }
    thread_ = std::thread([this] { listen(); });
}

QString InputTest::VerdictText(double peakDbfs) {
    if (peakDbfs < kSilenceThresholdDbfs)
        return QStringLiteral("The input is silent: nothing above %1 dBFS in %2 seconds. Choose "
                              "another input, or check the tuner and its cable.")
            .arg(int(kSilenceThresholdDbfs))
            .arg(kSeconds);
    return QStringLiteral("The input is live: its loudest moment in %1 seconds reached %2 dBFS.")
        .arg(kSeconds)
        .arg(peakDbfs, 0, 'f', 0);
}

// On a thread of its own: the stream blocks until audio comes.
void InputTest::listen() {
    const auto post = [this](auto call) {
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    };
    double loudest = RecordingSummary::kFloorDbfs;
    try {
        if (!stream_->open())
            return;
        const qint64 wanted = qint64(kFormat.bytesPerSec()) * kSeconds;
        // A quarter second: 22050 bytes a second give pieces of up to 5512 bytes, until 220500 are
        // heard.
        std::vector<char> buffer(size_t(kFormat.bytesPerSec() / 4));
        for (qint64 heard = 0; heard < wanted && !stopping_;) {
            const qint64 n = stream_->read(buffer.data(), qint64(buffer.size()));
            if (n <= 0)
                return;
            // An odd last byte is skipped; widening to int first lets -32768 count as 32768.
            int peak = 0;
            for (qint64 i = 0; i + 1 < n; i += 2)
                peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(buffer.data() + i))));
            const double dbfs = RecordingSummary::peakToDbfs(peak);
            loudest = std::max(loudest, dbfs);
            heard += n;
            post([this, dbfs] { emit level(dbfs); });
        }
    } catch (const SoundFailure& failure) {
        post([this, text = failure.text()] { emit failed(text); });
        return;
    }
    if (!stopping_)
        post([this, loudest] { emit finished(loudest, VerdictText(loudest)); });
}
