#include "search/defaultpaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace kestrelpix {

namespace {

// A folder name from the board's own, or from its name: letters and digits only.
QString folderNameOf(const Board &board)
{
    if (!board.folderName.isEmpty())
        return board.folderName;
    QString name;
    for (const QChar c : board.name.toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            name += c;
    }
    return name.isEmpty() ? QStringLiteral("board") : name;
}

#ifdef Q_OS_WIN
// The built-in boards' folders have their text; any other board's folder is
// named after it beside them.
QString embeddedBasePath(const Board &board)
{
    QFile file(board.folderName == u"danboorucpp" ? QStringLiteral(":/basePathNames/basePathNames/dbPathDefault.txt")
                                                  : QStringLiteral(":/basePathNames/basePathNames/gbPathDefault.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    if (board.folderName == u"danboorucpp" || board.folderName == u"gelboorucpp")
        return text;
    QString parent = text.left(text.lastIndexOf(u'\\', text.size() - 2) + 1);
    return parent + folderNameOf(board) + u'\\';
}
#else
// The embedded defaults name a Windows drive; anywhere else they would turn
// into a folder literally called "D:\images\..." in the working directory.
QString picturesBasePath(const Board &board)
{
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        pictures = QDir::homePath();
    if (!pictures.endsWith(u'/'))
        pictures += u'/';
    return pictures + folderNameOf(board) + u'/';
}
#endif

} // namespace

QString defaultBasePath(const Board &board)
{
    if (!board.folder.isEmpty()) {
        const QString folder = QDir::toNativeSeparators(board.folder);
        return folder.endsWith(QDir::separator()) ? folder : folder + QDir::separator();
    }
#ifdef Q_OS_WIN
    return embeddedBasePath(board);
#else
    return picturesBasePath(board);
#endif
}

} // namespace kestrelpix
