#pragma once

#include "Mp3Tags.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class ConversionJob;
class FtpClient;

// Work left over from earlier (a recording whose conversion or upload failed,
// was stopped, or was cut off by the end of a run), done one recording at a
// time and away from the stages of the recording under way. It only does the
// work and says how it ended; which recording comes next, and what its record
// says, is the engine's.
class BackgroundWorker : public QObject {
    Q_OBJECT

public:
    // Makes a client set up for the engine's server port and timeouts.
    using ClientFactory = std::function<FtpClient*()>;
    // Logs the client in with the account of the programme `programme`.
    using Login = std::function<void(FtpClient* client, int programme)>;

    BackgroundWorker(ClientFactory makeClient, Login login, QObject* parent = nullptr);
    ~BackgroundWorker() override;

    // The record whose work is under way; empty when none is.
    const QString& busyWith() const { return id_; }
    bool isBusy() const { return !id_.isEmpty(); }
    // A finished upload's connection is still open or saying goodbye.
    bool hasOpenConnection() const;

    // Converts WaveDir()+wavName to Mp3Dir()+mp3Name for the record `id`.
    void convert(const QString& id, const QString& wavName, const QString& mp3Name,
                 std::optional<Mp3Tags> tags);
    // Stores Mp3Dir()+mp3Name in `uploadPath` on the server of `programme`.
    void upload(const QString& id, int programme, const QString& uploadPath,
                const QString& mp3Name);
    // Ends the work under way at once; nothing is reported of it, and its
    // record stays as it was, to be tried again.
    void abort();

signals:
    void converted(const QString& id);
    void stored(const QString& id);
    void failed(const QString& id, const QString& text);
    void tagsNotWritten(const QString& why);

private:
    void bindClient();
    void retireClient();
    void fail(std::exception_ptr failure);

    ClientFactory makeClient_;
    Login login_;
    ConversionJob* conversion_ = nullptr;
    FtpClient* client_ = nullptr; // the upload under way's; a fresh one for each
    QString id_;
    QString uploadPath_;
    QString mp3Path_;
};
