// Connection texts: any text either parses to a file name or raises DbError, and a parsed name
// resolves, matching without regard to letter case, inside a directory made for the run.
#include "Check.h"

#include "data/ConnectionText.h"
#include "data/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

// db5.mdb and a sub-directory holding DB5.MDB and a file of another name.
QString makeDirectory() {
    static QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    const QDir root(dir.path());
    FUZZ_CHECK(root.mkpath(QStringLiteral("sub")));
    for (const char* name : {"db5.mdb", "sub/DB5.MDB", "sub/other.txt"}) {
        QFile file(root.filePath(QString::fromLatin1(name)));
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
    }
    return dir.path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString directory = makeDirectory();
    data::setDatabaseDirectory(directory);

    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    data::ConnectionTarget target;
    try {
        target = data::parseConnectionText(text);
    } catch (const data::DbError& error) {
        FUZZ_CHECK(error.number() == data::ErrorCode::CantOpen && !error.description().isEmpty());
        return 0;
    }
    // A text that does not throw names a file, and the name holds no directory part.
    FUZZ_CHECK(!target.fileName.isEmpty());
    FUZZ_CHECK(!target.fileName.contains(QLatin1Char('/')));
    FUZZ_CHECK(!target.fileName.contains(QLatin1Char('\\')));

    // An absolute directory would send the fuzzer through the machine's file system.
    if (QDir::isAbsolutePath(target.directory))
        return 0;
    try {
        const QString path = data::resolveDatabaseFile(target);
        const QFileInfo info(path);
        FUZZ_CHECK(info.isAbsolute() && info.exists());
        if (target.fileName != QLatin1String(".") && target.fileName != QLatin1String(".."))
            FUZZ_CHECK(info.fileName().compare(target.fileName, Qt::CaseInsensitive) == 0);
    } catch (const data::DbError& error) {
        FUZZ_CHECK(error.number() == data::ErrorCode::CantOpen && !error.description().isEmpty());
    }
    return 0;
}
