/*
 * Plays a local file with QMediaPlayer and turns the player's status and error signals into
 * finished() and failed(). open() throws for an unusable path, while decoding trouble arrives
 * later as a signal.
 */
#include "QtPlayback.h"

#include "SoundFailure.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

namespace {
class QtPlayer final : public Player {
public:
    explicit QtPlayer(const QString& path) {
        player_.setAudioOutput(&output_);
        connect(&player_, &QMediaPlayer::mediaStatusChanged, this, [this](auto status) {
            if (status == QMediaPlayer::EndOfMedia)
                emit finished();
            else if (status == QMediaPlayer::InvalidMedia)
                emit failed(QStringLiteral("The file cannot be played."));
        });
        connect(&player_, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error error, const QString& text) {
                    // InvalidMedia above already reported a file that cannot be decoded.
                    if (error != QMediaPlayer::NoError &&
                        player_.mediaStatus() != QMediaPlayer::InvalidMedia)
                        emit failed(text);
                });
        // Set last, so that the handlers above are connected before loading can report anything.
        player_.setSource(QUrl::fromLocalFile(path));
    }

    void play() override {
        // Back to the start, so that a play after a stop or an earlier play begins anew.
        player_.setPosition(0);
        player_.play();
    }
    void stop() override { player_.stop(); }

private:
    // Declared before player_ and so destroyed after it, as the player points to it.
    QAudioOutput output_;
    QMediaPlayer player_;
};
} // namespace

std::unique_ptr<Player> QtPlayback::open(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        throw SoundFailure(QStringLiteral("The file %1 cannot be found.").arg(path));
    return std::make_unique<QtPlayer>(path);
}
