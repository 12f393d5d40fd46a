#include "SftpWrites.h"

#include <QIODevice>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Bytes per write request, as OpenSSH's sftp sends them, and requests in
// flight: 1 MiB on the way, half the window OpenSSH's server opens and tops
// up as each half is taken, so that a write never waits for the window (with
// the whole window on the way, as OpenSSH's sftp has it, a store over
// loopback took a tenth longer). 1 MiB keeps a link of 20 MiB/s busy at a
// round trip of 50 ms.
constexpr qint64 kRequestData = 32 * 1024;
constexpr int kInFlight = 32;
// Progress goes to the client's thread, whose idle watchdog it feeds, about
// as often as it did when one request of 192 KiB was answered at a time.
constexpr qint64 kProgressStep = 256 * 1024;
// A status reply is a few dozen bytes; a longer message is not one.
constexpr quint32 kLongestReply = 64 * 1024;
// Our request ids, apart from those libssh counts up from 1 for its own
// requests (none of which is open while this runs).
constexpr quint32 kFirstId = 0x80000000u;

void putU32(char* at, quint32 value) {
    at[0] = char(value >> 24);
    at[1] = char(value >> 16);
    at[2] = char(value >> 8);
    at[3] = char(value);
}

void putU64(char* at, quint64 value) {
    putU32(at, quint32(value >> 32));
    putU32(at + 4, quint32(value));
}

quint32 getU32(const char* at) {
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

struct InFlight {
    quint32 id;
    qint64 length;
};

class Pipeline {
public:
    Pipeline(sftp_file file, QIODevice& local)
        : channel_(file->sftp->channel)
        , local_(local) {
        const ssh_string handle = file->handle;
        handle_.assign(static_cast<const char*>(ssh_string_data(handle)),
                       static_cast<const char*>(ssh_string_data(handle)) + ssh_string_len(handle));
        // length, type, id, handle, offset, data length; then the data.
        header_ = 4 + 1 + 4 + 4 + qint64(handle_.size()) + 8 + 4;
        request_.resize(size_t(header_ + kRequestData));
    }

    SftpWriteOutcome run(const std::function<void(qint64)>& progress) {
        bool eof = false;
        qint64 confirmed = 0;
        qint64 reported = 0;
        SftpWriteOutcome firstFailure;
        for (;;) {
            // After a firstFailure nothing more goes out; the answers still owed
            // are read, so that the channel is left between messages.
            while (!eof && firstFailure.kind == SftpWriteOutcome::Written &&
                   int(inFlight_.size()) < kInFlight) {
                const qint64 read = local_.read(request_.data() + header_, kRequestData);
                if (read < 0) {
                    firstFailure = {SftpWriteOutcome::LocalFailed, 0, local_.errorString()};
                    break;
                }
                if (read == 0) {
                    eof = true;
                    break;
                }
                if (!send(read))
                    return {SftpWriteOutcome::Broken, 0, {}};
            }
            if (inFlight_.empty())
                break;
            SftpWriteOutcome answer = awaitAnswer(confirmed);
            if (answer.kind == SftpWriteOutcome::Refused) {
                if (firstFailure.kind == SftpWriteOutcome::Written)
                    firstFailure = answer;
            } else if (answer.kind != SftpWriteOutcome::Written) {
                return answer;
            } else if (firstFailure.kind == SftpWriteOutcome::Written &&
                       confirmed - reported >= kProgressStep) {
                reported = confirmed;
                progress(confirmed);
            }
        }
        if (firstFailure.kind == SftpWriteOutcome::Written && confirmed != reported)
            progress(confirmed);
        return firstFailure;
    }

private:
    bool send(qint64 length) {
        const quint32 id = nextId_++;
        char* at = request_.data();
        putU32(at, quint32(header_ - 4 + length));
        at[4] = char(SSH_FXP_WRITE);
        putU32(at + 5, id);
        putU32(at + 9, quint32(handle_.size()));
        std::memcpy(at + 13, handle_.data(), handle_.size());
        putU64(at + 13 + handle_.size(), quint64(offset_));
        putU32(at + 21 + handle_.size(), quint32(length));
        const qint64 total = header_ + length;
        if (ssh_channel_write(channel_, request_.data(), quint32(total)) != total)
            return false;
        inFlight_.push_back({id, length});
        offset_ += length;
        return true;
    }

    // Reads `count` bytes of the channel; false with the outcome otherwise.
    bool readExactly(char* into, quint32 count, SftpWriteOutcome& failure) {
        while (count > 0) {
            const int got = ssh_channel_read(channel_, into, count, 0);
            if (got < 0) {
                failure = {SftpWriteOutcome::Broken, 0, {}};
                return false;
            }
            if (got == 0) {
                // Nothing within the session's timeout, or the server's end.
                const bool ended = ssh_channel_is_eof(channel_) ||
                                   !ssh_is_connected(ssh_channel_get_session(channel_));
                failure = {ended ? SftpWriteOutcome::Broken : SftpWriteOutcome::TimedOut, 0, {}};
                return false;
            }
            into += got;
            count -= quint32(got);
        }
        return true;
    }

    // One status reply to a request in flight. A refusal is returned with
    // its status (the server's own words are not shown); `confirmed` grows
    // by what an OK confirmed.
    SftpWriteOutcome awaitAnswer(qint64& confirmed) {
        SftpWriteOutcome failure;
        char lengthBytes[4];
        if (!readExactly(lengthBytes, 4, failure))
            return failure;
        const quint32 length = getU32(lengthBytes);
        // type, id and status at least
        if (length < 9 || length > kLongestReply)
            return {SftpWriteOutcome::Garbled, 0, {}};
        reply_.resize(length);
        if (!readExactly(reply_.data(), length, failure))
            return failure;
        const quint32 id = getU32(reply_.data() + 1);
        const auto request = std::find_if(inFlight_.begin(), inFlight_.end(),
                                          [id](const InFlight& r) { return r.id == id; });
        if (quint8(reply_[0]) != SSH_FXP_STATUS || request == inFlight_.end())
            return {SftpWriteOutcome::Garbled, 0, {}};
        const qint64 written = request->length;
        inFlight_.erase(request);
        const quint32 status = getU32(reply_.data() + 5);
        if (status != SSH_FX_OK)
            return {SftpWriteOutcome::Refused, int(status), {}};
        confirmed += written;
        return {};
    }

    ssh_channel channel_;
    QIODevice& local_;
    std::vector<char> handle_;
    qint64 header_ = 0;
    std::vector<char> request_;
    std::vector<char> reply_;
    std::vector<InFlight> inFlight_;
    quint32 nextId_ = kFirstId;
    qint64 offset_ = 0;
};

} // namespace

SftpWriteOutcome WriteInFlight(sftp_file file, QIODevice& local,
                               const std::function<void(qint64)>& progress) {
    Pipeline pipeline(file, local);
    return pipeline.run(progress);
}
