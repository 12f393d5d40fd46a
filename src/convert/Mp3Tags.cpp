#include "Mp3Tags.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <cerrno>
#include <fcntl.h>
#include <id3v2frame.h>
#include <id3v2header.h>
#include <id3v2synchdata.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <optional>
#include <sys/stat.h>
#include <textidentificationframe.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

TagLib::String Text(const QString& text) {
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

void SetTags(TagLib::ID3v2::Tag& tag, const Mp3Tags& tags) {
    const QString day = tags.recordedAt.date().toString(QStringLiteral("yyyy-MM-dd"));
    tag.setTitle(Text(tags.programme + u' ' + day));
    tag.setAlbum(Text(tags.programme));
    tag.setArtist(Text(tags.programme));
    tag.setGenre(Text(QStringLiteral("Radio")));
    // The year field alone would lose the day and the time: the recording
    // time frame holds an ISO 8601 stamp.
    tag.removeFrames("TDRC");
    auto* recorded = new TagLib::ID3v2::TextIdentificationFrame("TDRC", TagLib::String::UTF8);
    recorded->setText(Text(tags.recordedAt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))));
    tag.addFrame(recorded); // the tag owns it from here
}

// The tag's frames as TagLib renders them for ID3v2.4, without its padding:
// read back the way a player reads them, up to the first zero byte where a
// frame would begin. Nothing when the rendering holds anything else.
std::optional<TagLib::ByteVector> RenderedFrames(const TagLib::ID3v2::Tag& tag) {
    const TagLib::ByteVector rendered = tag.render(TagLib::ID3v2::v4);
    const unsigned headerSize = TagLib::ID3v2::Header::size();
    const unsigned frameHeaderSize = TagLib::ID3v2::Frame::headerSize(4);
    unsigned end = headerSize;
    while (end + frameHeaderSize <= rendered.size() && rendered[end] != '\0')
        end += frameHeaderSize +
               TagLib::ID3v2::SynchData::toUInt(rendered.mid(end + 4, 4)); // the frame's size
    if (end > rendered.size())
        return std::nullopt;
    for (unsigned at = end; at < rendered.size(); ++at)
        if (rendered[at] != '\0')
            return std::nullopt;
    return rendered.mid(headerSize, end - headerSize);
}

bool WriteAll(int fd, const TagLib::ByteVector& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += size_t(written);
    }
    return true;
}

// Puts the tag in the room before the audio, `room` bytes from the start of
// the file (the converter's own tag), so that the audio is neither read nor
// written: a recording of hours is tens of megabytes. When the frames do not
// fit, the file system makes more room at its head (ext4 and XFS insert whole
// blocks into a file without moving its data). False, with the file as it
// was, where that cannot be done; the caller then writes the file anew.
bool WriteTagInPlace(const QString& path, const TagLib::ByteVector& frames, unsigned room) {
#ifdef FALLOC_FL_INSERT_RANGE
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    const unsigned needed = TagLib::ID3v2::Header::size() + frames.size();
    off_t inserted = 0;
    if (needed > room) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_blksize <= 0)
            return false;
        const off_t block = st.st_blksize;
        inserted = (off_t(needed - room) + block - 1) / block * block;
        if (::fallocate(fd, FALLOC_FL_INSERT_RANGE, 0, inserted) != 0)
            return false;
        // The new room is a hole: its blocks are taken now, so that a full
        // disk fails here, where the room can still be taken out again.
        if (::fallocate(fd, 0, 0, inserted) != 0) {
            ::fallocate(fd, FALLOC_FL_COLLAPSE_RANGE, 0, inserted);
            return false;
        }
        room += unsigned(inserted);
    }
    TagLib::ID3v2::Header header;
    header.setMajorVersion(4);
    header.setTagSize(room - TagLib::ID3v2::Header::size()); // the rest is padding
    TagLib::ByteVector tag = header.render();
    tag.append(frames);
    tag.resize(room, '\0');
    if (!WriteAll(fd, tag)) {
        if (inserted > 0)
            ::fallocate(fd, FALLOC_FL_COLLAPSE_RANGE, 0, inserted);
        return false;
    }
    return true;
#else
    Q_UNUSED(path);
    Q_UNUSED(frames);
    Q_UNUSED(room);
    return false;
#endif
}

// Where the file system cannot make room at a file's head (tmpfs, btrfs), or
// the disk has no block left for it: the tag and the audio from `audioFrom`
// on are written to a file beside it, which replaces it once it is whole.
// A full disk or a crash leaves the file as it was; TagLib's own save moves
// the audio within the file and cuts it short when the disk fills.
bool WriteTagAnew(const QString& path, const TagLib::ByteVector& tag, qint64 audioFrom) {
    const QByteArray from = QFile::encodeName(path);
    // A name the next run's clean-up knows for a scratch MP3's, when it is one.
    const QString part = path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)
                             ? path.chopped(4) + QStringLiteral("-tagging.mp3")
                             : path + QStringLiteral("-tagging");
    const QByteArray to = QFile::encodeName(part);
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    const auto closeIn = qScopeGuard([in] { ::close(in); });
    struct stat st {};
    if (::fstat(in, &st) != 0 || st.st_size < audioFrom)
        return false;
    ::unlink(to.constData()); // what a run that ended here left
    const int out =
        ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0)
        return false;
    auto closeOut = qScopeGuard([&] {
        ::close(out);
        ::unlink(to.constData());
    });
    const auto writeAll = [out](const char* data, size_t size) {
        while (size > 0) {
            const ssize_t written = ::write(out, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            size -= size_t(written);
        }
        return true;
    };
    if (!writeAll(tag.data(), tag.size()))
        return false;
    std::vector<char> buffer(1 << 20);
    for (off_t at = off_t(audioFrom); at < st.st_size;) {
        const ssize_t got = ::pread(in, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || !writeAll(buffer.data(), size_t(got)))
            return false;
        at += got;
    }
    // A file that changed meanwhile is not taken for the one that was read.
    struct stat now {};
    struct stat written {};
    if (::fstat(in, &now) != 0 || now.st_size != st.st_size || ::fstat(out, &written) != 0 ||
        written.st_size != off_t(tag.size()) + st.st_size - off_t(audioFrom) ||
        ::fchmod(out, st.st_mode & 07777) != 0)
        return false;
    // Renamed only once closed: a close can still report a write that failed.
    closeOut.dismiss();
    if (::close(out) == 0 && ::rename(to.constData(), from.constData()) == 0)
        return true;
    ::unlink(to.constData());
    return false;
}

bool StartsWithTag(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) &&
           file.read(3) == QByteArray(TagLib::ID3v2::Header::fileIdentifier().data(), 3);
}

} // namespace

QString WriteMp3Tags(const QString& path, const Mp3Tags& tags) {
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("The MP3 file \"%1\" cannot be tagged: it does not exist").arg(shown);
    const QByteArray localPath = QFile::encodeName(path);
    std::optional<std::pair<TagLib::ByteVector, unsigned>> inPlace; // the frames, the room
    std::optional<std::pair<TagLib::ByteVector, qint64>> anew; // the tag, where the audio begins
    {
        TagLib::MPEG::File file(localPath.constData(), false);
        // TagLib takes any file for one to put a tag on; an MP3 has an audio frame.
        const qint64 audioFrom = file.isValid() ? qint64(file.firstFrameOffset()) : -1;
        if (audioFrom < 0)
            return QStringLiteral("The MP3 file \"%1\" cannot be tagged: it cannot be read as MP3")
                .arg(shown);
        if (file.readOnly())
            return QStringLiteral("The MP3 file \"%1\" cannot be tagged: it cannot be written")
                .arg(shown);
        // A tag after other bytes is never written in place.
        const bool tagged = file.hasID3v2Tag();
        const bool atHead = !tagged || StartsWithTag(path);
        TagLib::ID3v2::Tag& tag = *file.ID3v2Tag(true);
        SetTags(tag, tags);
        // Read before the render, which sets the header to its own size.
        const unsigned room = tagged ? tag.header()->completeTagSize() : 0;
        // ID3v2 only: an ID3v1 tag would cut the texts at 30 bytes. Both
        // it and an APE tag lie at the end, and go without a move.
        const bool others = file.hasID3v1Tag() || file.hasAPETag();
        if (!others || file.strip(TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::APE)) {
            if (const std::optional<TagLib::ByteVector> frames = RenderedFrames(tag);
                frames && atHead)
                inPlace.emplace(*frames, room);
            anew.emplace(tag.render(TagLib::ID3v2::v4), audioFrom);
        }
    } // what TagLib wrote (the strip) is in the file once it closed it
    if (inPlace && WriteTagInPlace(path, inPlace->first, inPlace->second))
        return {};
    if (!anew || !WriteTagAnew(path, anew->first, anew->second))
        return QStringLiteral("The MP3 file \"%1\" cannot be tagged: writing it failed").arg(shown);
    return {};
}
