#pragma once

// Hears what the test sound server plays: it records the monitor of the
// default sink ("vsink", see tests/helpers/sound-server) as 44.1 kHz mono
// samples while the test runs, and says how loud a given tone was in each
// tenth of a second of a stretch. For tests that must tell which file played.

#include <QList>
#include <QObject>
#include <QProcess>
#include <QtEndian>
#include <cmath>
#include <numbers>

class SinkListener : public QObject {
public:
    static constexpr int kRate = 44100;
    static constexpr int kBlock = kRate / 10; // one tenth of a second

    ~SinkListener() override { stop(); }

    bool start() {
        connect(&parec_, &QProcess::readyReadStandardOutput, this, [this] { take(); });
        // Without a latency pipewire-pulse hands audio over in 2 s lumps.
        parec_.start(QStringLiteral("parec"),
                     {"-d", "vsink.monitor", "--format=s16le", "--rate=44100", "--channels=1",
                      "--latency-msec=20"});
        return parec_.waitForStarted(10000);
    }
    void stop() {
        if (parec_.state() == QProcess::NotRunning)
            return;
        parec_.terminate();
        if (!parec_.waitForFinished(5000))
            parec_.kill();
        parec_.waitForFinished(5000);
    }

    // Samples heard so far; a position in the stream of what was played.
    qint64 position() const { return samples_.size(); }

    // The amplitude (1 is full scale) of a `hz` tone in each whole tenth of a
    // second of [from, to), by the Goertzel filter: about the tone's peak
    // sample value for a pure tone, near 0 for silence or another tone.
    QList<double> toneLevels(qint64 from, qint64 to, int hz) const {
        QList<double> levels;
        const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
        for (qint64 block = from; block + kBlock <= std::min(to, position()); block += kBlock) {
            double s1 = 0, s2 = 0;
            for (qint64 i = block; i < block + kBlock; ++i) {
                const double s0 = samples_[i] / 32768.0 + coeff * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            const double power = std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2);
            levels << 2 * std::sqrt(power) / kBlock;
        }
        return levels;
    }

    // How many tenths of a second of [from, to) held the tone at `atLeast`.
    int blocksWithTone(qint64 from, qint64 to, int hz, double atLeast) const {
        int count = 0;
        for (double level : toneLevels(from, to, hz))
            count += level >= atLeast;
        return count;
    }

private:
    void take() {
        pending_ += parec_.readAllStandardOutput();
        const qsizetype whole = pending_.size() / 2 * 2;
        for (qsizetype i = 0; i < whole; i += 2)
            samples_.append(qFromLittleEndian<qint16>(pending_.constData() + i));
        pending_.remove(0, whole);
    }

    QProcess parec_;
    QByteArray pending_;
    QList<qint16> samples_;
};
