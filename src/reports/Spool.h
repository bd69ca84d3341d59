#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryFile>

namespace reports {

// Opens a document's spool, the temporary file its rows are written to as they are read and
// laid out from, and a second handle that reads it back; the name tells whose file it is. The
// error of the one that failed, or the empty text.
inline QString openSpool(QTemporaryFile& spool, QFile& reader, const QString& name) {
    spool.setFileTemplate(QDir::tempPath() + QStringLiteral("/taruvio-%1-XXXXXX").arg(name));
    if (!spool.open())
        return spool.errorString();
    reader.setFileName(spool.fileName());
    if (!reader.open(QIODevice::ReadOnly))
        return reader.errorString();
    return QString();
}

} // namespace reports
