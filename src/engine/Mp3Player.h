#pragma once

#include <QObject>
#include <QString>

class MciInterpreter;

// Plays one MP3 through the sound layer's MCI commands, and says when the
// play has ended: the end of the file, a failed play, or a stop by hand.
class Mp3Player : public QObject {
    Q_OBJECT
public:
    explicit Mp3Player(MciInterpreter& mci, QObject* parent = nullptr);

    // Plays `path` from its start; ended() comes when it is over.
    void play(const QString& path);
    // Stops a play under way; harmless when none is.
    void stop();
    bool isPlaying() const { return playing_; }

signals:
    void ended();

protected:
    bool event(QEvent* event) override;

private:
    MciInterpreter& mci_;
    bool playing_ = false;
};
