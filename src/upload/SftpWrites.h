#pragma once

#include <QString>
#include <chrono>
#include <functional>

class QIODevice;
struct sftp_file_struct;

// How a pipelined write of a whole file ended.
struct SftpWriteOutcome {
    enum Kind {
        Written,     // every byte confirmed by the server
        Refused,     // the server answered a write with an error status
        LocalFailed, // the local file could not be read
        Broken,      // the connection failed or was shut
        TimedOut,    // the server answered nothing within the idle time
        Garbled,     // the server answered something no write gets
    };
    Kind kind = Written;
    int status = 0; // the SFTP status of a refusal
    QString text;   // what the local file's reading said
};

// Writes all of `local` from its start through `file` (open for writing, at
// offset 0) with several write requests in flight, as OpenSSH's sftp does,
// so that neither side waits for the other. libssh 0.10 offers no
// asynchronous write, so the requests and their status replies are framed
// here, on the file's SFTP channel; the channel is left between messages
// whatever the outcome but Broken, TimedOut and Garbled, after which the
// session must go. `progress` gets the bytes the server confirmed.
SftpWriteOutcome WriteInFlight(sftp_file_struct* file, QIODevice& local,
                               const std::function<void(qint64)>& progress);
