#include "platform/XlsxExport.h"

#include "data/Values.h"
#include "platform/RecordsetModel.h"
#include "platform/TableText.h"
#include "schema/Schema.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <minizip/unzip.h>

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace platform {

namespace {

// Excel's limit of the characters a cell holds.
constexpr qsizetype CellCharacters = 32767;
// The rows whose texts set the widths; a width is never wider than this many digits.
constexpr int FittedRows = 256;
constexpr int MaxWidth = 80;

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString failureText(lxw_error error) {
    switch (error) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        return QStringLiteral("写入时出错,请检查磁盘空间和目录的写权限");
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
        return QStringLiteral("不能使用临时文件,请检查临时目录 %1 的空间和写权限")
            .arg(shown(QDir::tempPath()));
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return QStringLiteral("内存不足");
    default:
        return QString::fromUtf8(lxw_strerror(error));
    }
}

// Removes the temporary file unless the work reached its end.
struct RemoveUnlessKept {
    QString path;
    bool keep = false;
    ~RemoveUnlessKept() {
        if (!keep && !path.isEmpty())
            QFile::remove(path);
    }
};

// Frees a workbook that is not closed, as on an exception from a value.
struct WorkbookOwner {
    lxw_workbook* workbook = nullptr;
    ~WorkbookOwner() {
        if (workbook)
            lxw_workbook_free(workbook);
    }
};

// The name of the XML document's root element, from its first bytes; empty if none is there.
QByteArray rootName(const QByteArray& head) {
    qsizetype at = 0;
    while ((at = head.indexOf('<', at)) >= 0) {
        if (at + 1 < head.size() && head[at + 1] != '?' && head[at + 1] != '!') {
            qsizetype end = at + 1;
            while (end < head.size() && !QByteArrayView(" \t\r\n/>").contains(head[end]))
                ++end;
            return end < head.size() ? head.mid(at + 1, end - at - 1) : QByteArray();
        }
        ++at;
    }
    return QByteArray();
}

// Whether the workbook at path reads back whole: a package whose every part inflates with its
// checksum right and ends with its root element's end tag. libxlsxwriter 1.1.4 does not look
// at what its writes return: a part it writes into a temporary file first (every part, the
// sheets' rows too), or the package's last bytes (its close is not checked either), can be cut
// short by a full disk while workbook_close() answers LXW_NO_ERROR. A part is inflated a piece
// at a time and only its first and last bytes kept, so a large sheet costs little to check.
bool readsBackWhole(const QString& path) {
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return false;
    bool whole = true;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (int at = unzGoToFirstFile(zip); whole && at == UNZ_OK; at = unzGoToNextFile(zip)) {
        if (unzOpenCurrentFile(zip) != UNZ_OK) {
            whole = false;
            break;
        }
        QByteArray head;
        QByteArray tail;
        int n = 0;
        while ((n = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()))) > 0) {
            const qsizetype toHead = std::min<qsizetype>(n, 1024 - head.size());
            if (toHead > 0)
                head.append(buffer.constData(), toHead);
            tail.append(buffer.constData(), n);
            if (tail.size() > 256)
                tail.remove(0, tail.size() - 256);
        }
        const QByteArray root = rootName(head);
        const QByteArray last = tail.trimmed();
        whole = n == 0 && !root.isEmpty() &&
                (last.endsWith("</" + root + '>') || (last.endsWith("/>") && !last.contains("</")));
        // Closing checks the part's checksum, now that it is read through.
        if (unzCloseCurrentFile(zip) != UNZ_OK)
            whole = false;
    }
    unzClose(zip);
    return whole;
}

// Excel refuses these in a sheet's name, and a name longer than 31 characters.
QString sheetTitle(const QString& name, int index) {
    QString base = name;
    for (QChar& c : base)
        if (QStringView(u"[]:*?/\\").contains(c))
            c = u'_';
    while (base.startsWith(u'\''))
        base.remove(0, 1);
    while (base.endsWith(u'\''))
        base.chop(1);
    if (base.isEmpty())
        base = QStringLiteral("Sheet");
    const QString suffix = index == 0 ? QString() : QStringLiteral(" (%1)").arg(index + 1);
    qsizetype keep = 31 - suffix.size();
    if (base.size() > keep) {
        if (base.at(keep - 1).isHighSurrogate())
            --keep;
        base.truncate(keep);
    }
    return base + suffix;
}

// A date text the column's dates are written from; nothing for a text that is no date Excel shows.
std::optional<lxw_datetime> excelDate(const QVariant& value) {
    QDate date;
    if (value.typeId() == QMetaType::QDate) {
        date = value.toDate();
    } else {
        const std::optional<QString> text = data::parseDate(value.toString());
        if (!text)
            return std::nullopt;
        date = QDate::fromString(*text, QStringLiteral("yyyy-MM-dd"));
    }
    if (!date.isValid() || date.year() < 1900 || date.year() > 9999)
        return std::nullopt;
    return lxw_datetime{date.year(), date.month(), date.day(), 0, 0, 0};
}

// What a cell shows, for its width.
QString cellText(const QVariant& value) {
    if (isNumber(value))
        return data::displayText(value.toDouble());
    return data::displayText(value);
}

} // namespace

int xlsxTextWidth(const QString& text) {
    int width = 0;
    int line = 0;
    for (const char32_t c : text.toUcs4()) {
        if (c == U'\n') {
            width = std::max(width, line);
            line = 0;
            continue;
        }
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
                          (c >= 0x20000 && c <= 0x3FFFD);
        line += wide ? 2 : 1;
    }
    return std::max(width, line);
}

QList<XlsxColumn> xlsxColumns(const QAbstractItemModel& model) {
    QStringList dateColumns;
    for (const data::schema::Table& table : data::schema::tables())
        for (const data::schema::Column& column : table.columns)
            if (data::columnTypeFromDeclared(column.declaredType) == data::ColumnType::Date)
                dateColumns << column.name;
    QList<XlsxColumn> columns;
    for (int c = 0; c < model.columnCount(); ++c) {
        const QString heading = model.headerData(c, Qt::Horizontal).toString();
        columns.append({heading, dateColumns.contains(heading)});
    }
    return columns;
}

XlsxSummary writeXlsx(const QString& path, const QString& sheetName,
                      const QList<XlsxColumn>& columns, int rows,
                      const std::function<QVariant(int row, int column)>& value, int rowsPerSheet) {
    rowsPerSheet = std::clamp(rowsPerSheet, 2, ExcelRowsPerSheet);
    const QFileInfo target(path);
    const QString absolute = target.absoluteFilePath();
    // Written aside and renamed over the target at the end: a failure leaves what was there.
    QTemporaryFile reserved(
        QDir(target.absolutePath()).filePath(QStringLiteral(".%1-XXXXXX").arg(target.fileName())));
    if (!reserved.open())
        throw XlsxError(
            QStringLiteral("不能写入文件 %1:%2").arg(shown(absolute), reserved.errorString()));
    reserved.setAutoRemove(false);
    RemoveUnlessKept cleanup{reserved.fileName()};
    reserved.close();

    // libxlsxwriter keeps each sheet's rows in a temporary file until the workbook is closed.
    QByteArray temporaryDirectory = QFile::encodeName(QDir::tempPath());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = temporaryDirectory.data();
    WorkbookOwner owner{workbook_new_opt(QFile::encodeName(cleanup.path).constData(), &options)};
    lxw_workbook* const book = owner.workbook;
    if (!book)
        throw XlsxError(QStringLiteral("不能写入文件 %1:内存不足").arg(shown(absolute)));
    lxw_format* const bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* const dateFormat = workbook_add_format(book);
    format_set_num_format(dateFormat, "yyyy-mm-dd");

    // Widths from the headings and the first rows, before any row is written: the sheet's rows
    // go to the file as they come.
    const int columnCount = int(columns.size());
    QList<int> widths;
    for (const XlsxColumn& column : columns)
        widths << xlsxTextWidth(column.heading) + 2;
    for (int r = 0; r < std::min(rows, FittedRows); ++r)
        for (int c = 0; c < columnCount; ++c)
            widths[c] =
                std::max(widths[c], xlsxTextWidth(cellText(value(r, c)).left(MaxWidth)) + 2);

    XlsxSummary summary;
    QList<lxw_worksheet*> sheets;
    lxw_worksheet* sheet = nullptr;
    int sheetRow = 0;
    auto startSheet = [&] {
        const QByteArray title = sheetTitle(sheetName, summary.sheets).toUtf8();
        sheet = workbook_add_worksheet(book, title.constData());
        if (!sheet)
            throw XlsxError(QStringLiteral("不能写入文件 %1:工作表名“%2”无效")
                                .arg(shown(absolute), QString::fromUtf8(title)));
        ++summary.sheets;
        sheets << sheet;
        for (int c = 0; c < columnCount; ++c)
            worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c),
                                 std::min(widths[c], MaxWidth) + (columns[c].dates ? 2 : 0),
                                 nullptr);
        worksheet_freeze_panes(sheet, 1, 0);
        for (int c = 0; c < columnCount; ++c)
            worksheet_write_string(sheet, 0, lxw_col_t(c), columns[c].heading.toUtf8().constData(),
                                   bold);
        sheetRow = 1;
    };
    startSheet();

    for (int r = 0; r < rows; ++r) {
        if (sheetRow == rowsPerSheet)
            startSheet();
        for (int c = 0; c < columnCount; ++c) {
            const QVariant v = value(r, c);
            if (v.isNull())
                continue;
            const auto row = lxw_row_t(sheetRow);
            const auto col = lxw_col_t(c);
            if (isNumber(v)) {
                worksheet_write_number(sheet, row, col, v.toDouble(), nullptr);
                continue;
            }
            if (columns[c].dates) {
                if (std::optional<lxw_datetime> date = excelDate(v)) {
                    worksheet_write_datetime(sheet, row, col, &*date, dateFormat);
                    continue;
                }
            }
            QString text = v.toString();
            if (text.isEmpty())
                continue;
            if (text.size() > CellCharacters) {
                qsizetype cut = CellCharacters;
                if (text.at(cut - 1).isHighSurrogate())
                    --cut;
                text.truncate(cut);
                ++summary.cutCells;
            }
            // libxlsxwriter writes a control character as _xHHHH_, as Excel does; a text that
            // holds such a sequence itself has its underscore escaped, or Excel would decode it.
            // Each such underscore, also one that ends the sequence before it (_x005F_x0041_).
            if (text.contains(QLatin1String("_x"))) {
                static const QRegularExpression escapeLike(QStringLiteral("_(?=x[0-9A-Fa-f]{4}_)"));
                text.replace(escapeLike, QStringLiteral("_x005F_"));
            }
            // A string cell is never a formula, whatever it begins with.
            worksheet_write_string(sheet, row, col, text.toUtf8().constData(), nullptr);
        }
        ++sheetRow;
        ++summary.rows;
    }

    // A sheet's rows wait in a temporary file that libxlsxwriter writes without looking at the
    // result: a full disk there would leave rows out of a workbook that closes well. The last
    // row goes out now (closing then writes nothing more to it) and the file's error state tells.
    for (lxw_worksheet* written : std::as_const(sheets)) {
        lxw_worksheet_write_single_row(written);
        FILE* rows = written->optimize_tmpfile;
        if (rows && (std::fflush(rows) != 0 || std::ferror(rows)))
            throw XlsxError(QStringLiteral("不能写入文件 %1:%2")
                                .arg(shown(absolute), failureText(LXW_ERROR_CREATING_TMPFILE)));
    }
    owner.workbook = nullptr; // closing frees it
    const lxw_error closed = workbook_close(book);
    if (closed != LXW_NO_ERROR)
        throw XlsxError(
            QStringLiteral("不能写入文件 %1:%2").arg(shown(absolute), failureText(closed)));
    if (!readsBackWhole(cleanup.path))
        throw XlsxError(QStringLiteral("不能写入文件 %1:%2")
                            .arg(shown(absolute), failureText(LXW_ERROR_ZIP_CLOSE)));

    // The permissions a new file gets (or those of the file it replaces), not the temporary
    // file's owner-only ones.
    struct stat existing {};
    mode_t mode = 0;
    if (::stat(QFile::encodeName(absolute).constData(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::chmod(QFile::encodeName(cleanup.path).constData(), mode);
    if (std::rename(QFile::encodeName(cleanup.path).constData(),
                    QFile::encodeName(absolute).constData()) != 0)
        throw XlsxError(QStringLiteral("不能写入文件 %1:%2")
                            .arg(shown(absolute), QString::fromLocal8Bit(std::strerror(errno))));
    cleanup.keep = true;
    return summary;
}

} // namespace platform
