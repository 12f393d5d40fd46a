#include "Mp3Tags.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>

namespace {

TagLib::String Text(const QString& text) {
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

} // namespace

QString WriteMp3Tags(const QString& path, const Mp3Tags& tags) {
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("The MP3 file \"%1\" cannot be tagged: it does not exist").arg(shown);
    const QByteArray localPath = QFile::encodeName(path);
    TagLib::MPEG::File file(localPath.constData(), false);
    // TagLib takes any file for one to put a tag on; an MP3 has an audio frame.
    if (!file.isValid() || file.firstFrameOffset() < 0)
        return QStringLiteral("The MP3 file \"%1\" cannot be tagged: it cannot be read as MP3")
            .arg(shown);
    if (file.readOnly())
        return QStringLiteral("The MP3 file \"%1\" cannot be tagged: it cannot be written")
            .arg(shown);

    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    const QString day = tags.recordedAt.date().toString(QStringLiteral("yyyy-MM-dd"));
    tag->setTitle(Text(tags.programme + u' ' + day));
    tag->setAlbum(Text(tags.programme));
    tag->setArtist(Text(tags.programme));
    tag->setGenre(Text(QStringLiteral("Radio")));
    // The year field alone would lose the day and the time: the recording
    // time frame holds an ISO 8601 stamp.
    tag->removeFrames("TDRC");
    auto* recorded = new TagLib::ID3v2::TextIdentificationFrame("TDRC", TagLib::String::UTF8);
    recorded->setText(Text(tags.recordedAt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))));
    tag->addFrame(recorded); // the tag owns it from here

    // ID3v2 only: an ID3v1 tag would cut the texts at 30 bytes.
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4,
                   TagLib::File::DoNotDuplicate))
        return QStringLiteral("The MP3 file \"%1\" cannot be tagged: writing it failed").arg(shown);
    return {};
}
