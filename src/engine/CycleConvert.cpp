// The conversion stage: the recording becomes its MP3 through the converter.
#include "CycleEngine.h"

#include "Conversion.h"
#include "Failure.h"
#include "ProgramDir.h"

#include <QDir>
#include <QFile>

void CycleEngine::EncodeRecording() {
    setReport(&Report::mp3Name, MainSession->Mp3FileName);
    setReport(&Report::upload, QStringLiteral("doing"));
    // Encoding has no tick handler, so the ticks that arrive while the
    // converter runs only move the clock and cannot start it a second time.
    SetAppState(Encoding);
    LastConverterExitCode = ConvertToMp3(MainSession->WavFileName, MainSession->Mp3FileName);
    const QString mp3 = Mp3Dir() + MainSession->Mp3FileName;

    if (LastConverterExitCode != 0 || !QFile::exists(mp3)) {
        // Whether or not monitoring was stopped meanwhile, the recovery keeps
        // the recording where the next one does not replace it.
        const QString why =
            LastConverterExitCode < 0
                ? QStringLiteral("the converter \"%1\" could not be started")
                      .arg(QDir::toNativeSeparators(ConverterDir() + ConverterFileName))
            : LastConverterExitCode == 0
                ? QStringLiteral("the converter ended without writing the MP3 file")
                : QStringLiteral("the converter ended with exit code %1")
                      .arg(LastConverterExitCode);
        throw Failure(QStringLiteral("The recording was not converted to \"%1\": %2")
                          .arg(QDir::toNativeSeparators(mp3), why));
    }
    if (AppState != Encoding) {
        // Monitoring was stopped while the converter ran: the window says so,
        // and the MP3 still goes to the server, from the pending uploads.
        setReport(&Report::upload, QStringLiteral("stopped"));
        RunHandler([this] { pending_->enqueue(MainSession->Mp3FileName, clock().now()); });
        showPendingUploads();
        return;
    }
    SetAppState(FTPConnecting);
}
