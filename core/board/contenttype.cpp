/*
 * Reduces a Content-Type value to its bare media type and looks that up in a fixed table to choose
 * a file extension. Matching is exact, so names in the table must be lower-case and carry no
 * parameters.
 */
#include "board/contenttype.h"

#include <utility>

namespace kestrelpix {

namespace {

// Content types and the media extension each is saved under.
const std::pair<const char *, const char *> kMediaContentTypes[] = {
    {"image/jpeg", ".jpg"},     {"image/pjpeg", ".jpg"},      {"image/png", ".png"},
    {"image/apng", ".apng"},    {"image/gif", ".gif"},        {"image/webp", ".webp"},
    {"image/avif", ".avif"},    {"image/jxl", ".jxl"},        {"image/bmp", ".bmp"},
    {"image/x-ms-bmp", ".bmp"}, {"image/tiff", ".tiff"},      {"image/heic", ".heic"},
    {"image/heif", ".heif"},    {"video/webm", ".webm"},      {"video/mp4", ".mp4"},
    {"video/x-m4v", ".m4v"},    {"video/quicktime", ".mov"},  {"video/x-matroska", ".mkv"},
    {"video/x-msvideo", ".avi"}, {"video/avi", ".avi"},       {"application/zip", ".zip"},
    {"application/x-zip-compressed", ".zip"},
};

} // namespace

QByteArray mediaType(const QByteArray &contentType)
{
    // indexOf gives -1 when there is no semicolon, and first() must not be given a negative
    // length.
    const qsizetype semicolon = contentType.indexOf(';');
    return (semicolon < 0 ? contentType : contentType.first(semicolon)).trimmed().toLower();
}

QString extensionForContentType(const QByteArray &contentType)
{
    // Without this step "Image/PNG; q=1" would miss the table; as "image/png" it yields ".png".
    const QByteArray type = mediaType(contentType);
    for (const auto &[name, extension] : kMediaContentTypes) {
        if (type == name)
            return QString::fromLatin1(extension);
    }
    return QStringLiteral(".bin");
}

} // namespace kestrelpix
