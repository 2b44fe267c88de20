/*
 * Flattens a QVariant to text: string lists are comma-joined, other types use toString().
 */
#include "board/initext.h"

#include <QStringList>

namespace kestrelpix {

QString iniText(const QVariant &value)
{
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(u',') : value.toString();
}

} // namespace kestrelpix
