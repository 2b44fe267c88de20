#include "search/defaultpaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace kestrelpix {

namespace {

#ifdef Q_OS_WIN
QString embeddedBasePath(Service service)
{
    QFile file(service == Danbooru ? QStringLiteral(":/basePathNames/basePathNames/dbPathDefault.txt")
                                   : QStringLiteral(":/basePathNames/basePathNames/gbPathDefault.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}
#else
// The embedded defaults name a Windows drive; anywhere else they would turn
// into a folder literally called "D:\images\..." in the working directory.
QString picturesBasePath(Service service)
{
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        pictures = QDir::homePath();
    if (!pictures.endsWith(u'/'))
        pictures += u'/';
    return pictures + (service == Danbooru ? QStringLiteral("danboorucpp/") : QStringLiteral("gelboorucpp/"));
}
#endif

} // namespace

QString defaultBasePath(Service service)
{
#ifdef Q_OS_WIN
    return embeddedBasePath(service);
#else
    return picturesBasePath(service);
#endif
}

} // namespace kestrelpix
