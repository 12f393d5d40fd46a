#pragma once

#include "SoundBackend.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <thread>

// "Test input": listens to one input for a few seconds of audio and reports
// its level as it goes, so that a user choosing between two tuners sees
// which one is live before a programme depends on it. Nothing is written to
// disk and nothing is played. The length is counted in audio, not on the
// wall clock, so a test backend that makes audio on demand runs it at once.
class InputTest : public QObject {
    Q_OBJECT
public:
    static constexpr int kSeconds = 10;

    // `input`: a sound server's source name; empty: the default input.
    InputTest(std::shared_ptr<CaptureBackend> backend, QString input, QObject* parent = nullptr);
    // Stops listening; nothing more is reported.
    ~InputTest() override;

    void start();
    const QString& input() const { return input_; }

    // The verdict as the user reads it.
    static QString VerdictText(double peakDbfs);

signals:
    // The peak of the last piece of audio, in dBFS.
    void level(double dbfs);
    // The test is over: the loudest peak it met (kFloorDbfs for none), and
    // what it means; `failure` when the input could not be listened to.
    void finished(double peakDbfs, const QString& verdict);
    void failed(const QString& failure);

private:
    void listen();

    std::shared_ptr<CaptureBackend> backend_;
    QString input_;
    std::unique_ptr<CaptureStream> stream_;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};
