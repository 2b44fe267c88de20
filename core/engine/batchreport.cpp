/*
 * Formats bytes in units of 1024 * 1024: 1572864 gives "1.5".
 */
#include "engine/batchreport.h"

namespace kestrelpix {

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

} // namespace kestrelpix
