#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryFile>

namespace reports {

// Opens a document's spool, the temporary file its rows are written to as they are read and
// laid out from, and a second handle that reads it back; the name tells whose file it is. Once
// both are open the file loses its name, so that a program killed in the middle leaves nothing
// behind in the temporary folder. The error of the one that failed, or the empty text.
QString openSpool(QTemporaryFile& spool, QFile& reader, const QString& name);

// Removes the spools that programs of this account left when they were killed before a spool
// lost its name (this version's, whose process is gone, and older versions' nameless ones of a
// day or more). Run at start; how many went.
int removeStaleSpools();

} // namespace reports
