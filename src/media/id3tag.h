#pragma once

#include <QString>

#include <optional>

class QIODevice;

namespace vexa {

// The song text of an audio file: the lead artist, " - " and the title, read
// from the ID3v2 tag at the very start of the file. "" when the file does not
// begin with a tag; " - " when the tag holds neither text. Several values in
// one text frame are joined with "/". Version-4 frame sizes are read
// synchsafe, or plainly where only that reading ends on a frame header, on
// padding or on the tag end, as several taggers write them. Nothing after the
// tag end is taken for a frame header.
//
// Only the two text frames are ever held, each cut to kMaxId3Text bytes; every
// other frame is skipped without being read, so a huge picture or a size the
// file cannot hold costs no memory.
QString GetID3V2(QIODevice &file);
// The same for a file opened read-only by path; nullopt when it cannot be read.
std::optional<QString> GetID3V2(const QString &path);

// The most bytes of one text frame that are kept: a status message is a line,
// and a title of megabytes would only swell the label and the request.
inline constexpr qint64 kMaxId3Text = 64 * 1024;

} // namespace vexa
