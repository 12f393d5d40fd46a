/*
 * Carries out text commands such as open, record, save and play on sound devices named by an
 * alias. send() splits the text into words, takes out notify and wait, and hands the rest to
 * run(), which acts on the device or passes on to open(), set() or play(). Open devices sit in
 * devices_; a closed recording whose file is still being written moves to finishing_ until a later
 * command clears it out. A failing command returns a code and leaves its text in lastErrorText_,
 * and notifications reach the receiver as posted events.
 */
#include "MciInterpreter.h"

#include "MciNotifyEvent.h"
#include "ProgramDir.h"
#include "PulseCapture.h"
#include "QtPlayback.h"
#include "SoundFailure.h"
#include "WaveRecording.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <optional>

namespace {
// Quoting is remembered because is() never matches a quoted word: "notify" in quotes is a name or
// a path, while notify without them is a keyword in whatever case.
struct Token {
    QString text;
    bool quoted = false;
    bool is(QLatin1StringView word) const {
        return !quoted && text.compare(word, Qt::CaseInsensitive) == 0;
    }
};

// Splits at blanks; a double-quoted stretch is one token and may hold blanks,
// and "" inside it is one double quote.
std::optional<QList<Token>> tokenize(const QString& text) {
    // For example, save Rec1 "My ""best"" take.wav" gives three tokens: save, Rec1 and the quoted
    // My "best" take.wav. Blank text gives an empty list; nullopt means that a quote was left
    // open.
    QList<Token> tokens;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text[i].isSpace()) {
            ++i;
            continue;
        }
        if (text[i] == u'"') {
            // Inside quotes a doubled quote stands for one, so that any path
            // a user can make (a folder named with a quote) fits.
            QString quoted;
            for (++i;; ++i) {
                if (i >= n)
                    return std::nullopt;
                if (text[i] != u'"') {
                    quoted += text[i];
                } else if (i + 1 < n && text[i + 1] == u'"') {
                    quoted += u'"';
                    ++i;
                } else {
                    break;
                }
            }
            tokens.append({quoted, true});
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < n && !text[i].isSpace() && text[i] != u'"')
            ++i;
        tokens.append({text.mid(start, i - start), false});
    }
    return tokens;
}

std::optional<int> positiveNumber(const Token& token) {
    bool ok = false;
    const int value = token.text.toInt(&ok);
    if (token.quoted || !ok || value <= 0)
        return std::nullopt;
    return value;
}
} // namespace

struct MciInterpreter::Command {
    QString verb;       // lower case
    QList<Token> words; // after the verb, without "notify" and "wait"
    bool notify = false;
    bool notifiesLater = false; // its notification comes when its work is done
};

// Holds either a recording or a player: open() sets exactly one before the device enters devices_,
// so code that finds no wave may use the player unchecked. The receiver may be destroyed during a
// play, hence the QPointer.
struct MciInterpreter::Device {
    QString alias; // as opened
    std::unique_ptr<WaveRecording> wave;
    std::unique_ptr<Player> player;
    QPointer<QObject> notifyTarget;
    bool notifyPending = false;
};

MciInterpreter::MciInterpreter(std::shared_ptr<CaptureBackend> capture,
                               std::shared_ptr<PlaybackBackend> playback, QObject* parent)
    : QObject(parent)
    , capture_(std::move(capture))
    , playback_(std::move(playback)) {}

// The containers are emptied in the body, while every member still exists, since the devices hold
// callbacks that capture this interpreter and use its members.
MciInterpreter::~MciInterpreter() {
    // Recordings left open keep their audio, and files still being finished
    // are waited for; see WaveRecording.
    devices_.clear();
    finishing_.clear();
}

QString MciInterpreter::errorText(quint32 code) {
    switch (code) {
    case NoError:
        return QStringLiteral("The command succeeded.");
    case UnknownCommand:
        return QStringLiteral("The command is not recognised.");
    case BadSyntax:
        return QStringLiteral("The command has a missing, unknown or misplaced word.");
    case UnknownAlias:
        return QStringLiteral("No device is open under this alias.");
    case AliasInUse:
        return QStringLiteral("A device is already open under this alias.");
    case UnsupportedDevice:
        return QStringLiteral("The device type is not supported for this command.");
    case BadFormat:
        return QStringLiteral("The sound format is not supported or does not add up.");
    case WrongState:
        return QStringLiteral("The device cannot do this now.");
    case SoundInputFailed:
        return QStringLiteral("The sound input cannot be used.");
    case FileNotFound:
        return QStringLiteral("The file cannot be found.");
    case FileFailed:
        return QStringLiteral("The file cannot be written.");
    case NothingRecorded:
        return QStringLiteral("Nothing was recorded.");
    }
    return QStringLiteral("Unknown error.");
}

quint32 MciInterpreter::fail(Error code, const QString& detail) {
    lastErrorText_ = detail.isEmpty() ? errorText(code) : detail;
    return code;
}

quint32 MciInterpreter::captureFail(Error code, const QString& detail) {
    fail(code, detail);
    emit captureFailed(lastErrorText_);
    return code;
}

// Aliases match in any case: the map is keyed by the lower-case form, so whatever adds to, looks
// up or removes from devices_ must use toLower().
MciInterpreter::Device* MciInterpreter::find(const QString& alias) const {
    const auto it = devices_.find(alias.toLower());
    return it == devices_.end() ? nullptr : it->second.get();
}

// Null when the alias is not open or plays a file. The device owns the recording, so the pointer
// must not be kept across a command that may close it.
const WaveRecording* MciInterpreter::recording(const QString& alias) const {
    const Device* device = find(alias);
    return device ? device->wave.get() : nullptr;
}

// A closed recording lives on until its file is finished.
void MciInterpreter::forgetFinishedFiles() {
    // Only recordings are put into finishing_, so wave is never null here. Erasing an entry
    // destroys its device.
    std::erase_if(finishing_, [](const std::unique_ptr<Device>& device) {
        return !device->wave->isFinishingTheFile();
    });
}

void MciInterpreter::waitForFiles(const QString& alias, QObject* notifyTarget) {
    std::vector<WaveRecording*> waves;
    if (const Device* open = find(alias); open && open->wave)
        waves.push_back(open->wave.get());
    for (const std::unique_ptr<Device>& closed : finishing_)
        if (closed->alias.compare(alias, Qt::CaseInsensitive) == 0)
            waves.push_back(closed->wave.get());
    for (WaveRecording* wave : waves)
        wave->waitForTheFile();
    // The notifications they owed, now; a receiver may send commands that
    // close what was waited for.
    if (notifyTarget)
        QCoreApplication::sendPostedEvents(notifyTarget, MciNotifyEvent::eventType());
}

// Runs within the save command, or later from the callback of a background save, when lastSummary_
// changes without a new command. If nothing was recorded the summary is emptied, so that an older
// one is not taken for this recording's.
quint32 MciInterpreter::saveAnswer(const WaveRecording::FileOutcome& outcome) {
    lastSummary_ = outcome.nothingRecorded ? RecordingSummary() : outcome.summary;
    if (outcome.saved)
        return NoError;
    const Error code = outcome.nothingRecorded ? NothingRecorded : FileFailed;
    // The capture's own failure was signalled when it happened; a save that
    // then finds nothing only answers its caller: one box, not two.
    if (code == NothingRecorded && outcome.captureFailed)
        return fail(code, outcome.failure);
    return captureFail(code, outcome.failure);
}

quint32 MciInterpreter::send(const QString& text, QObject* notifyTarget) {
    lastErrorText_.clear();
    forgetFinishedFiles();
    const auto tokens = tokenize(text);
    if (!tokens)
        return fail(BadSyntax, QStringLiteral("A double quote is not closed."));
    if (tokens->isEmpty() || tokens->front().quoted)
        return fail(UnknownCommand);

    Command command;
    command.verb = tokens->front().text.toLower();
    // The unquoted words notify and wait may stand anywhere after the verb: record Rec1 notify
    // becomes the verb record, the single word Rec1 and the notify flag. Nothing remembers wait,
    // as a save without notify waits in any case.
    for (qsizetype i = 1; i < tokens->size(); ++i) {
        const Token& token = (*tokens)[i];
        if (token.is(QLatin1StringView("notify")))
            command.notify = true;
        else if (!token.is(QLatin1StringView("wait")))
            command.words.append(token);
    }

    const quint32 result = run(command, notifyTarget);
    // Confirms commands that are done when run() returns. A play is left out because endPlay()
    // delivers its notification, and a background save because its callback does; confirming them
    // here would announce an end that has not come.
    if (result == NoError && command.notify && command.verb != u"play" && !command.notifiesLater &&
        notifyTarget)
        QCoreApplication::postEvent(notifyTarget, new MciNotifyEvent(MciNotifyEvent::Successful,
                                                                     command.words.value(0).text));
    return result;
}

quint32 MciInterpreter::run(Command& command, QObject* notifyTarget) {
    static const QStringList verbs = {u"open"_qs, u"set"_qs,   u"record"_qs, u"stop"_qs,
                                      u"save"_qs, u"close"_qs, u"play"_qs};
    if (!verbs.contains(command.verb))
        return fail(UnknownCommand);
    // open goes first because its first word is the thing to open, not the alias of an open
    // device.
    if (command.verb == u"open")
        return open(command);

    if (command.words.isEmpty() || command.words.front().quoted)
        return fail(BadSyntax, QStringLiteral("The command names no device."));
    const QString alias = command.words.takeFirst().text;
    Device* device = find(alias);
    if (!device) {
        // A play that asked to be told when it ends is told that it failed, so
        // that its caller does not wait for an end that never comes.
        if (command.verb == u"play" && command.notify && notifyTarget)
            QCoreApplication::postEvent(notifyTarget,
                                        new MciNotifyEvent(MciNotifyEvent::Failure, alias));
        return fail(UnknownAlias,
                    QStringLiteral("No device is open under the alias %1.").arg(alias));
    }

    if (command.verb == u"set")
        return set(*device, command);
    if (command.verb == u"play")
        return play(*device, command, notifyTarget);

    if (command.verb == u"save") {
        if (!device->wave)
            return fail(UnsupportedDevice);
        if (command.words.size() != 1 || command.words.front().text.isEmpty())
            return fail(BadSyntax, QStringLiteral("The save command needs one file path."));
        const QString path = command.words.front().text;
        if (command.notify && notifyTarget) {
            // Finished off this thread: the notification says when, and how.
            command.notifiesLater = true;
            // The callback may run after the device is closed or the receiver destroyed, so it
            // holds a copy of the alias and a QPointer. The NoError below only says that the save
            // has begun; a failure shows in the notification.
            device->wave->saveInTheBackground(path, [this, alias = device->alias,
                                                     target = QPointer<QObject>(notifyTarget)](
                                                        const WaveRecording::FileOutcome& outcome) {
                const bool saved = saveAnswer(outcome) == NoError;
                if (target)
                    QCoreApplication::postEvent(
                        target,
                        new MciNotifyEvent(
                            saved ? MciNotifyEvent::Successful : MciNotifyEvent::Failure, alias));
            });
            return NoError;
        }
        // The same save, waited for: the callback writes into a local variable, so
        // waitForTheFile() must have returned before the outcome is read or goes out of scope.
        WaveRecording::FileOutcome outcome;
        device->wave->saveInTheBackground(
            path, [&outcome](const WaveRecording::FileOutcome& o) { outcome = o; });
        device->wave->waitForTheFile();
        return saveAnswer(outcome);
    }

    if (!command.words.isEmpty())
        return fail(BadSyntax);

    if (command.verb == u"record") {
        if (!device->wave)
            return fail(UnsupportedDevice);
        try {
            device->wave->record();
        } catch (const RecordingFileFailure& e) {
            return captureFail(FileFailed, e.text());
        } catch (const SoundFailure& e) {
            return captureFail(SoundInputFailed, e.text());
        }
        return NoError;
    }
    if (command.verb == u"stop") {
        if (device->wave)
            device->wave->stop();
        else {
            device->player->stop();
            endPlay(*device, MciNotifyEvent::Aborted);
        }
        return NoError;
    }
    // close
    auto node = devices_.extract(alias.toLower());
    // The device is off the map by now, so the alias is free, and it is destroyed on return unless
    // it is moved to finishing_.
    if (node.mapped()->player)
        endPlay(*node.mapped(), MciNotifyEvent::Aborted);
    if (WaveRecording* wave = node.mapped()->wave.get()) {
        // Audio never saved is kept aside off this thread, and said; a file
        // still being saved is let finish.
        if (!wave->isFinishingTheFile())
            wave->discardInTheBackground([this](const WaveRecording::FileOutcome& outcome) {
                if (!outcome.kept.isEmpty())
                    emit unsavedRecordingKept(outcome.kept);
            });
        // Asked a second time because discardInTheBackground() may just have begun work on the
        // file. A recording still busy must outlive this function, so its device moves to
        // finishing_.
        if (wave->isFinishingTheFile())
            finishing_.push_back(std::move(node.mapped()));
    }
    return NoError;
}

quint32 MciInterpreter::open(Command& command) {
    const QList<Token>& words = command.words;
    if (words.isEmpty())
        return fail(BadSyntax, QStringLiteral("The open command names nothing to open."));
    const Token element = words.front();
    QString type;
    QString alias;
    // The words after the element come in pairs: with open new type waveaudio alias Rec1, i is 1
    // for the type and 3 for the alias. A key without a value is refused, and of a repeated key
    // the last value holds.
    for (qsizetype i = 1; i < words.size(); i += 2) {
        if (i + 1 >= words.size())
            return fail(BadSyntax);
        if (words[i].is(QLatin1StringView("type")))
            type = words[i + 1].text.toLower();
        else if (words[i].is(QLatin1StringView("alias")))
            alias = words[i + 1].text;
        else
            return fail(BadSyntax);
    }
    if (alias.isEmpty() || type.isEmpty())
        return fail(BadSyntax, QStringLiteral("The open command needs a type and an alias."));
    // Only an alias that plays a file can be taken over, and only by another file to play; a
    // recording is never replaced.
    if (Device* open = find(alias)) {
        if (!open->player || type != u"mpegvideo")
            return fail(AliasInUse,
                        QStringLiteral("A device is already open under the alias %1.").arg(alias));
        // A file that played on while the window went monitoring is still open
        // under the alias. Whoever opens the alias again wants the new file:
        // the old one is stopped and closed first, as its own stop and close
        // would have done, so that the next play cannot restart the old file.
        // The notification its play was owed is dropped: the receiver knows the
        // alias only, and would take the old play's end for the new one's.
        open->notifyPending = false;
        open->player->stop();
        devices_.erase(alias.toLower());
    }

    auto device = std::make_unique<Device>();
    device->alias = alias;
    if (type == u"waveaudio") {
        if (!element.is(QLatin1StringView("new")))
            return fail(UnsupportedDevice,
                        QStringLiteral("Only a new recording can be opened as waveaudio."));
        // The alias names the capture file: one closed under it that is still
        // being finished is out of the way first.
        waitForFiles(alias);
        // Waiting leaves the finished recording in finishing_; this destroys it before a new one
        // is made with the same capture file name.
        forgetFinishedFiles();
        const QString dir = captureDir_.isEmpty() ? WaveDir() : captureDir_;
        // Whether levels are reported is settled when the device is opened: a receiver that
        // connects to inputLevel afterwards gets none from this recording.
        device->wave = std::make_unique<WaveRecording>(
            capture_, dir, [this](const QString& text) { emit captureFailed(text); },
            maxRiffDataSize_, WaveRecording::CaptureFileNameFor(alias));
        // Each level wakes this thread; without a listener that is all it does.
        if (isSignalConnected(QMetaMethod::fromSignal(&MciInterpreter::inputLevel)))
            device->wave->setLevelListener(
                [this, alias](double dbfs) { emit inputLevel(alias, dbfs); });
    } else if (type == u"mpegvideo") {
        if (element.is(QLatin1StringView("new")) || element.text.isEmpty())
            return fail(BadSyntax, QStringLiteral("The open command needs a file to play."));
        try {
            device->player = playback_->open(element.text);
        } catch (const SoundFailure& e) {
            return fail(FileNotFound, e.text());
        }
        // The raw pointer stays good after the move into devices_, since moving a unique_ptr
        // leaves the Device where it is, and the Device owns the player that sends these signals.
        Device* raw = device.get();
        connect(device->player.get(), &Player::finished, this,
                [this, raw] { endPlay(*raw, MciNotifyEvent::Successful); });
        connect(device->player.get(), &Player::failed, this,
                [this, raw](const QString&) { endPlay(*raw, MciNotifyEvent::Failure); });
    } else {
        return fail(UnsupportedDevice,
                    QStringLiteral("The device type %1 is not supported.").arg(type));
    }
    devices_.emplace(alias.toLower(), std::move(device));
    return NoError;
}

// The format is edited as a copy and handed over after the whole command has been checked, so a
// bad word anywhere leaves the recording as it was. Settings not named keep their present values.
quint32 MciInterpreter::set(Device& device, Command& command) {
    if (!device.wave)
        return fail(UnsupportedDevice);
    const QList<Token>& w = command.words;
    WaveFormat format = device.wave->format();
    std::optional<int> alignment, bytesPerSec;
    std::optional<QString> source;
    if (w.isEmpty())
        return fail(BadSyntax);
    for (qsizetype i = 0; i < w.size();) {
        // Looks ahead without running off the end. With format tag and no third word, the first
        // test fails and the pair branch is reached, where tag is not a number: BadSyntax.
        const auto next = [&](qsizetype k) -> const Token* {
            return i + k < w.size() ? &w[i + k] : nullptr;
        };
        if (w[i].is(QLatin1StringView("format")) && next(1) &&
            next(1)->is(QLatin1StringView("tag")) && next(2)) {
            if (!next(2)->is(QLatin1StringView("pcm")) && next(2)->text != u"1")
                return fail(BadFormat, QStringLiteral("Only PCM can be recorded."));
            i += 3;
        } else if (w[i].is(QLatin1StringView("time")) && next(1) &&
                   next(1)->is(QLatin1StringView("format")) && next(2)) {
            if (!next(2)->is(QLatin1StringView("milliseconds")) &&
                !next(2)->is(QLatin1StringView("ms")))
                return fail(BadFormat, QStringLiteral("Only milliseconds are supported."));
            i += 3;
        } else if (w[i].is(QLatin1StringView("input")) && next(1)) {
            source = next(1)->text;
            i += 2;
        } else if (next(1)) {
            // The number is checked before the name, so volume high answers that volume needs a
            // number, and volume 5 that the setting is unknown.
            const auto value = positiveNumber(*next(1));
            if (!value)
                return fail(BadSyntax, QStringLiteral("%1 needs a number.").arg(w[i].text));
            if (w[i].is(QLatin1StringView("alignment")))
                alignment = value;
            else if (w[i].is(QLatin1StringView("bytespersec")))
                bytesPerSec = value;
            else if (w[i].is(QLatin1StringView("channels")))
                format.channels = *value;
            else if (w[i].is(QLatin1StringView("samplespersec")))
                format.samplesPerSec = *value;
            else if (w[i].is(QLatin1StringView("bitspersample"))) {
                if (*value != WaveFormat::bitsPerSample)
                    return fail(BadFormat,
                                QStringLiteral("Only 16 bits per sample are supported."));
            } else
                return fail(BadSyntax, QStringLiteral("Unknown setting %1.").arg(w[i].text));
            i += 2;
        } else {
            return fail(BadSyntax);
        }
    }
    // alignment and bytespersec set nothing; they are checked against the final format, and only
    // here because they may come before the channels or the rate. Two channels of 16 bits need
    // alignment 4, and at 44100 samples a second bytespersec 176400.
    if (!format.isSupported() || (alignment && *alignment != format.blockAlign()) ||
        (bytesPerSec && *bytesPerSec != format.bytesPerSec()))
        return fail(BadFormat);
    try {
        device.wave->setFormat(format);
    } catch (const SoundFailure& e) {
        return fail(WrongState, e.text());
    }
    if (source)
        device.wave->setSource(*source);
    return NoError;
}

quint32 MciInterpreter::play(Device& device, Command& command, QObject* notifyTarget) {
    if (!device.player) {
        if (command.notify && notifyTarget)
            QCoreApplication::postEvent(notifyTarget,
                                        new MciNotifyEvent(MciNotifyEvent::Failure, device.alias));
        return fail(UnsupportedDevice);
    }
    if (!command.words.isEmpty())
        return fail(BadSyntax);
    // An earlier play still owed its notification gets it first, as Superseded, because the next
    // two lines overwrite the flag and the target. play() comes last, so that a player that ends
    // at once finds them set.
    endPlay(device, MciNotifyEvent::Superseded);
    device.notifyPending = command.notify && notifyTarget;
    device.notifyTarget = notifyTarget;
    device.player->play();
    return NoError;
}

// Delivers the one notification a notifying play is owed, if it is still owed.
void MciInterpreter::endPlay(Device& device, int status) {
    // The flag is cleared before posting, so the end of a play is told once even if a stop, a
    // close and the player's own signal all arrive. Posting instead of sending keeps the receiver
    // from running inside a command.
    if (!device.notifyPending)
        return;
    device.notifyPending = false;
    if (device.notifyTarget)
        QCoreApplication::postEvent(
            device.notifyTarget, new MciNotifyEvent(MciNotifyEvent::Status(status), device.alias));
}

// The result belongs to the caller; a parent passed in must outlive it, since a QObject deletes
// the children it still has.
std::unique_ptr<MciInterpreter> MakeSystemMci(QObject* parent) {
    return std::make_unique<MciInterpreter>(std::make_shared<PulseCapture>(),
                                            std::make_shared<QtPlayback>(), parent);
}

// The counterpart of tokenize(): a"b becomes "a""b" and is read back as a"b. It suits paths and
// other free text, but not the device name right after a verb, as run() refuses a quoted one.
QString MciQuoted(const QString& text) {
    QString doubled = text;
    doubled.replace(u'"', QStringLiteral("\"\""));
    return u'"' + doubled + u'"';
}
