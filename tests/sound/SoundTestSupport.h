#pragma once

// Small tools shared by the sound tests: a notification receiver, a WAV header
// reader and FFmpeg's own view of a file.

#include "MciNotifyEvent.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QtEndian>
#include <csignal>
#include <sys/resource.h>

class NotifyReceiver : public QObject {
public:
    QList<MciNotifyEvent::Status> received;
    bool event(QEvent* e) override {
        if (e->type() != MciNotifyEvent::eventType())
            return QObject::event(e);
        received.append(static_cast<MciNotifyEvent*>(e)->status());
        return true;
    }
};

struct WavHeader {
    QByteArray riff;
    int formatTag = 0, channels = 0, samplesPerSec = 0, bytesPerSec = 0, blockAlign = 0,
        bitsPerSample = 0;
    quint32 dataSize = 0; // as the data chunk's own field says
    qint64 dataOffset = 0;
};

// Walks the chunks of a RIFF/RF64 WAVE file up to "data".
inline WavHeader ReadWavHeader(const QString& path) {
    WavHeader h;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return h;
    const QByteArray head = f.read(4096);
    if (head.size() < 12)
        return h;
    h.riff = head.left(4);
    qsizetype pos = 12;
    while (pos + 8 <= head.size()) {
        const QByteArray id = head.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(head.constData() + pos + 4);
        const char* body = head.constData() + pos + 8;
        if (id == "fmt " && pos + 24 <= head.size()) {
            h.formatTag = qFromLittleEndian<quint16>(body);
            h.channels = qFromLittleEndian<quint16>(body + 2);
            h.samplesPerSec = int(qFromLittleEndian<quint32>(body + 4));
            h.bytesPerSec = int(qFromLittleEndian<quint32>(body + 8));
            h.blockAlign = qFromLittleEndian<quint16>(body + 12);
            h.bitsPerSample = qFromLittleEndian<quint16>(body + 14);
        } else if (id == "data") {
            h.dataSize = size;
            h.dataOffset = pos + 8;
            break;
        }
        pos += 8 + size + (size & 1);
    }
    return h;
}

// Runs a tool and returns its standard output; a null array when it fails.
inline QByteArray RunTool(const QString& program, const QStringList& args, int timeoutMs = 30000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0)
        return {};
    const QByteArray out = p.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

// The number of sample frames FFmpeg decodes from a file (-1 when it cannot read it).
inline qint64 FramesFfmpegDecodes(const QString& path) {
    const QByteArray pcm = RunTool(QStringLiteral("ffmpeg"),
                                   {"-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-"});
    return pcm.isNull() ? -1 : pcm.size() / 2;
}

// Lets this process write files no larger than limit bytes while it lives, as
// a full disk would: writes beyond it fail (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lower = saved_;
        lower.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

// The sound server a test runs beside, as tests/helpers/with-pulse or
// with-pipewire exports it: "pulseaudio", "pipewire", or "none".
inline QString SoundServerName() {
    return qEnvironmentVariable("TAVREL_SOUND_SERVER", QStringLiteral("none"));
}

// Says in the test's output which server it ran on, so a failure names it.
inline void AnnounceSoundServer() {
    qInfo("sound server: %s", qPrintable(SoundServerName()));
}

// Asks tests/helpers/sound-server to act on the server, the same way on both
// servers; true when it did.
inline bool SoundServerRequest(const QStringList& args) {
    const QString control = qEnvironmentVariable("TAVREL_SOUND_CONTROL");
    return !control.isEmpty() && !RunTool(control, args, 70000).isNull();
}

// Ends this process's recording streams, as the server does when it drops a
// client (a restart, a crash of the server's stream handling).
inline bool EndOwnCaptureStreams() {
    return SoundServerRequest(
        {QStringLiteral("end-streams"), QString::number(QCoreApplication::applicationPid())});
}

// Stops the server, or starts it again with the same devices.
inline bool StopSoundServer() {
    return SoundServerRequest({QStringLiteral("stop")});
}
inline bool StartSoundServer() {
    return SoundServerRequest({QStringLiteral("start")});
}
inline bool RestartSoundServer() {
    return SoundServerRequest({QStringLiteral("restart")});
}
