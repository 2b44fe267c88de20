#pragma once

#include <QByteArray>
#include <QString>

namespace kestrelpix {

// The media type of a Content-Type value, lower-case, without parameters:
// "text/html; charset=utf-8" is "text/html".
QByteArray mediaType(const QByteArray &contentType);

// The media extension for a reply's content type, for an address without
// one of its own; ".bin" for every type that is no image, video or zip.
QString extensionForContentType(const QByteArray &contentType);

} // namespace kestrelpix
