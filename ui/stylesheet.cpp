#include "stylesheet.h"

#include <QByteArray>
#include <QFile>

namespace kestrelpix {

QString readStyleSheet(const QString &path)
{
    QFile file(path);
    // No Text flag: the sheet's CR LF line ends are kept as they are stored.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const qsizetype nul = bytes.indexOf('\0');
    return QString::fromLatin1(bytes.constData(), nul < 0 ? bytes.size() : nul);
}

QString embeddedStyleSheetPath()
{
    return QStringLiteral(":/stylesheets/stylesheets/ManjaroMix.qss");
}

} // namespace kestrelpix
