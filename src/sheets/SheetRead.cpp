#include "sheets/SheetRead.h"

#include "data/OpenFiles.h"
#include "toolcore/AdminError.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <minizip/unzip.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace admin {

namespace {

// What a number cell holds beside the text it shows, for both workbook formats: a number that
// lost digits in the text is flagged, and a number column takes the number itself (a score of
// 1E-07, a padded 0085).
void noteNumberCell(SheetRow& row, int column, const QString& stored, const NumberFormat& format,
                    const QString& text, bool lostDigits) {
    if (lostDigits) {
        row.flags.append({column, CellFlag::LostDigits});
        if (const std::optional<QString> plain = plainDecimal(text))
            row.numbers.append({column, *plain});
    }
    if (format.kind == NumberFormat::Padded) {
        bool ignored = false;
        const QString number = numberCellText(stored, NumberFormat(), &ignored);
        if (number != text)
            row.numbers.append({column, number});
    }
}

QString shownPath(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// Excel's limits; a reference past them is damage, and must not make a row of a million cells.
constexpr int MaxColumns = 16384;
constexpr int MaxRows = 1048576;

bool hasData(const QStringList& cells) {
    for (const QString& cell : cells)
        if (!cell.isEmpty())
            return true;
    return false;
}

// ---- CSV --------------------------------------------------------------------------------------

QString decodeCsv(const QByteArray& bytes, QString* encoding) {
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        *encoding = QStringLiteral("UTF-8");
        return QString::fromUtf8(bytes.mid(3));
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // Excel's and WPS's "Unicode 文本": UTF-16 with its mark, as a rule tab-separated.
        QStringDecoder utf16(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE
                                                          : QStringDecoder::Utf16BE);
        const QString text = utf16(bytes.mid(2));
        // The decoder passes a lone half of a surrogate pair, and an odd last byte, over in
        // silence: neither is a character.
        bool whole = (bytes.size() % 2) == 0;
        for (qsizetype i = 0; whole && i < text.size(); ++i) {
            if (text.at(i).isHighSurrogate() && i + 1 < text.size() &&
                text.at(i + 1).isLowSurrogate())
                ++i;
            else if (text.at(i).isSurrogate())
                whole = false;
        }
        if (utf16.hasError() || !whole)
            throw AdminError(QStringLiteral("这个文件以 UTF-16 的标记开头,但其中的文本不是完好的 "
                                            "UTF-16,无法读取。请在表格程序中另存为“CSV UTF-8(逗号"
                                            "分隔)”或 .xlsx 工作簿后再导入。"));
        *encoding = QStringLiteral("UTF-16");
        return text;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (!utf8.hasError()) {
        *encoding = QStringLiteral("UTF-8");
        return text;
    }
    // Not UTF-8, so the ANSI code page of a Chinese Windows: GB18030, of which GBK and GB2312
    // are parts.
    QStringDecoder gb18030("GB18030");
    if (!gb18030.isValid())
        throw AdminError(QStringLiteral("这个文件不是 UTF-8 编码的,而本机的 Qt 不能解码 GB18030。"
                                        "请把文件另存为“CSV UTF-8(逗号分隔)”后再导入。"));
    text = gb18030(bytes);
    if (gb18030.hasError())
        throw AdminError(
            QStringLiteral("这个文件既不是 UTF-8 也不是 GB18030 编码的文本,无法读取。"
                           "请在 Excel 中另存为“CSV UTF-8(逗号分隔)”或 .xlsx 工作簿。"));
    *encoding = QStringLiteral("GB18030");
    return text;
}

// A CSV field as a spreadsheet program writes a number cell that lost digits (2.02300100012346E+17,
// 1E+15: the exponent's sign is always written) or an error value; nothing for any other field.
std::optional<CellFlag> csvFlag(const QString& field) {
    if (field.isEmpty())
        return std::nullopt;
    const QChar first = field.front();
    if (first == u'#' || first == u'E') {
        static const QStringList errors = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                           "#NAME?", "#NUM!",   "#N/A",    "#GETTING_DATA"};
        static const QRegularExpression libreOffice(QStringLiteral("^Err:[0-9]{3}\\z"));
        if (errors.contains(field) || libreOffice.match(field).hasMatch())
            return CellFlag::ErrorValue;
        return std::nullopt;
    }
    if (!first.isDigit() && first != u'-' && first != u'+')
        return std::nullopt;
    if (!field.contains(u'E') && !field.contains(u'e'))
        return std::nullopt;
    static const QRegularExpression exponent(
        QStringLiteral("^[+-]?[0-9]+(?:[.,][0-9]+)?[eE][+-][0-9]+\\z"));
    if (exponent.match(field).hasMatch())
        return CellFlag::LostDigits;
    return std::nullopt;
}

// ---- XLSX -------------------------------------------------------------------------------------

// A text of an Office file may carry characters that XML cannot hold written as _xHHHH_ (and
// a literal "_x" as _x005F_x).
QString unescapeOfficeText(const QString& text) {
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    const auto isHex = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'_' && i + 6 < text.size() && text.at(i + 1) == u'x' &&
            text.at(i + 6) == u'_' && isHex(text.at(i + 2)) && isHex(text.at(i + 3)) &&
            isHex(text.at(i + 4)) && isHex(text.at(i + 5))) {
            out += QChar(char16_t(text.mid(i + 2, 4).toUShort(nullptr, 16)));
            i += 6;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

// The text of a shared string or an inline string: its runs put together, without the phonetic
// guides (furigana) a Japanese or Chinese Excel may keep beside it.
QString readRichText(QXmlStreamReader& xml) {
    QString text;
    int phonetic = 0;
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("rPh")) {
                ++phonetic;
                ++depth;
            } else if (xml.name() == QLatin1String("t")) {
                const QString part = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                if (phonetic == 0)
                    text += part;
            } else {
                ++depth;
            }
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("rPh"))
                --phonetic;
            --depth;
        }
    }
    return unescapeOfficeText(text);
}

// The built-in number formats a workbook names by id alone: dates and times (with those of the
// East Asian editions, 27 to 36 and 50 to 58) and the zero-padded ones; the rest show the value.
NumberFormat builtInFormat(int id) {
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
        (id >= 50 && id <= 58))
        return {NumberFormat::Date, 0, {}, {}};
    return {};
}

// A section of a format code (the part before the first ';' outside quotes, which shows
// positive numbers) is zero padding when it is nothing but zeros, two or more, or one or more
// between texts it writes as they are (in quotes or escaped): 0000000 shows 12345 as 0012345,
// "S"0000000 as S0012345, 0"分" as 12345分.
std::optional<NumberFormat> paddedFormat(const QString& code) {
    QStringView section(code);
    bool inQuotes = false;
    for (qsizetype i = 0; i < section.size(); ++i) {
        if (section.at(i) == u'"')
            inQuotes = !inQuotes;
        else if (section.at(i) == u'\\' && !inQuotes)
            ++i;
        else if (section.at(i) == u';' && !inQuotes) {
            section = section.left(i);
            break;
        }
    }
    // A leading [$-804] or colour says nothing about the digits.
    while (section.startsWith(u'[')) {
        const qsizetype close = section.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        section = section.mid(close + 1);
    }
    NumberFormat format{NumberFormat::Padded, 0, {}, {}};
    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar c = section.at(i);
        QString literal;
        if (c == u'0') {
            if (!format.suffix.isEmpty())
                return std::nullopt; // zeros on both sides of a text: not a plain padding
            ++format.digits;
            continue;
        }
        if (c == u'"') {
            const qsizetype close = section.indexOf(u'"', i + 1);
            if (close < 0)
                return std::nullopt;
            literal = section.mid(i + 1, close - i - 1).toString();
            i = close;
        } else if (c == u'\\' && i + 1 < section.size()) {
            literal = section.at(++i);
        } else {
            return std::nullopt;
        }
        (format.digits == 0 ? format.prefix : format.suffix) += literal;
    }
    const bool literals = !format.prefix.isEmpty() || !format.suffix.isEmpty();
    if (format.digits < (literals ? 1 : 2))
        return std::nullopt;
    return format;
}

QString generalText(double value) {
    if (value == std::floor(value) && std::abs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', 15).toUpper();
}

int columnFromReference(QStringView reference) {
    int column = 0;
    qsizetype i = 0;
    for (; i < reference.size(); ++i) {
        const QChar c = reference.at(i).toUpper();
        if (c < u'A' || c > u'Z')
            break;
        column = column * 26 + (c.unicode() - u'A' + 1);
        if (column > MaxColumns)
            return -1;
    }
    return i == 0 ? -1 : column - 1;
}

// One part of the package, read as it is inflated: a sheet of 50,000 rows is never held whole.
class PartDevice final : public QIODevice {
public:
    explicit PartDevice(unzFile zip) : m_zip(zip) { QIODevice::open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    bool failed() const { return m_failed; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const int n = unzReadCurrentFile(m_zip, data, unsigned(std::min<qint64>(maxSize, 1 << 20)));
        if (n < 0) {
            m_failed = true;
            return -1;
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    unzFile m_zip;
    bool m_failed = false;
};

// The workbook's ZIP package, through minizip (Debian's libminizip), the ZIP library that
// libxlsxwriter, which writes the program's exports, is built on; a second copy of minizip's
// functions in the process (QuaZip bundles one) would take the place of libxlsxwriter's.
class Workbook {
public:
    // The kind of package, for the messages: Excel's .xlsx or LibreOffice's .ods.
    enum class Kind { Xlsx, Ods };
    explicit Workbook(const QString& path, Kind kind = Kind::Xlsx) : m_path(path), m_kind(kind) {
        m_zip = unzOpen64(QFile::encodeName(path).constData());
        if (!m_zip)
            throw AdminError(QStringLiteral("不能打开 %1:它不是完好的 %2 工作簿(ZIP 格式有误)。%3")
                                 .arg(shownPath(path), suffix(), saveAgain()));
    }
    ~Workbook() { unzClose(m_zip); }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Part names are compared without regard to letter case, as Office does.
    bool has(const QString& entry) {
        return unzLocateFile(m_zip, entry.toUtf8().constData(), 2) == UNZ_OK;
    }

    AdminError damaged(const QString& detail) const {
        return AdminError(QStringLiteral("%1 不是完好的 %2 工作簿(%3)。%4")
                              .arg(shownPath(m_path), suffix(), detail, saveAgain()));
    }
    QString suffix() const {
        return m_kind == Kind::Ods ? QStringLiteral(".ods") : QStringLiteral(".xlsx");
    }
    QString saveAgain() const {
        return m_kind == Kind::Ods
                   ? QStringLiteral("请在 LibreOffice 中打开它并重新保存后再导入。")
                   : QStringLiteral("请在 Excel 中打开它并重新保存为 .xlsx 后再导入。");
    }

    // Reads an XML part through to its end; fails on damaged XML or a damaged compressed part.
    template <typename Handler> void readXml(const QString& entry, Handler&& handler) {
        if (!has(entry))
            throw damaged(QStringLiteral("缺少 %1").arg(entry));
        if (unzOpenCurrentFile(m_zip) != UNZ_OK)
            throw damaged(QStringLiteral("不能读出 %1").arg(entry));
        struct CloseEntry {
            unzFile zip;
            bool open = true;
            ~CloseEntry() {
                if (open)
                    unzCloseCurrentFile(zip);
            }
        } closeEntry{m_zip};
        PartDevice device(m_zip);
        QXmlStreamReader xml(&device);
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement())
                handler(xml);
        }
        if (device.failed())
            throw damaged(QStringLiteral("%1 的压缩数据有误").arg(entry));
        if (xml.hasError())
            throw damaged(QStringLiteral("%1 第 %2 行:%3")
                              .arg(entry)
                              .arg(xml.lineNumber())
                              .arg(xml.errorString()));
        closeEntry.open = false;
        if (unzCloseCurrentFile(m_zip) != UNZ_OK)
            throw damaged(QStringLiteral("%1 的校验和不符").arg(entry));
    }

    // The relationships of a part: id → the target's path in the package, and type → path.
    struct Relationships {
        QHash<QString, QString> byId;
        QHash<QString, QString> byType; // the type's last word: worksheet, sharedStrings, styles
    };
    Relationships relationships(const QString& part) {
        const QString directory = QFileInfo(part).path();
        const QString relsPath = (directory == QLatin1String(".") ? QString() : directory + u'/') +
                                 QStringLiteral("_rels/") + QFileInfo(part).fileName() +
                                 QStringLiteral(".rels");
        Relationships rels;
        if (!has(relsPath))
            return rels;
        readXml(relsPath, [&](QXmlStreamReader& xml) {
            if (xml.name() != QLatin1String("Relationship"))
                return;
            const auto attributes = xml.attributes();
            if (attributes.value(QLatin1String("TargetMode")) == QLatin1String("External"))
                return;
            QString target = attributes.value(QLatin1String("Target")).toString();
            target = target.startsWith(u'/')
                         ? target.mid(1)
                         : QDir::cleanPath(
                               (directory == QLatin1String(".") ? QString() : directory + u'/') +
                               target);
            const QString type = attributes.value(QLatin1String("Type")).toString();
            rels.byId.insert(attributes.value(QLatin1String("Id")).toString(), target);
            rels.byType.insert(type.section(u'/', -1), target);
        });
        return rels;
    }

private:
    QString m_path;
    Kind m_kind;
    unzFile m_zip = nullptr;
};

struct SheetEntry {
    QString name;
    QString part;
    bool hidden = false; // hidden or very hidden: the spreadsheet program shows no tab for it
    quint32 offset = 0;  // .xls: where the sheet's records start in the Workbook stream
};

// The sheet to read: the one named, hidden or not, or else the first the spreadsheet program
// shows a tab for (a hidden one, last year's list or a sheet of look-ups, is never read unless it
// is named; only when every sheet is hidden, the first). hiddenPassed: the hidden sheets before
// the one chosen by default.
SheetEntry chooseSheet(const QList<SheetEntry>& sheets, const QString& sheetName,
                       const QString& path, QStringList* hiddenPassed) {
    if (!sheetName.isEmpty()) {
        auto found = std::find_if(sheets.begin(), sheets.end(),
                                  [&](const SheetEntry& s) { return s.name == sheetName; });
        if (found == sheets.end()) {
            QStringList names;
            for (const SheetEntry& s : sheets)
                names << QStringLiteral("“%1”").arg(s.name);
            throw AdminError(QStringLiteral("工作簿 %1 中没有名为“%2”的工作表。其中的工作表有:%3。")
                                 .arg(shownPath(path), sheetName, names.join(u'、')));
        }
        return *found;
    }
    const auto firstShown =
        std::find_if(sheets.begin(), sheets.end(), [](const SheetEntry& s) { return !s.hidden; });
    if (firstShown == sheets.end())
        return sheets.first();
    for (auto s = sheets.begin(); s != firstShown; ++s)
        *hiddenPassed << s->name;
    return *firstShown;
}

// A cell reference ("M12") as its 0-based column and its row number.
std::optional<std::pair<int, int>> cellPosition(QStringView reference) {
    const int column = columnFromReference(reference);
    if (column < 0)
        return std::nullopt;
    qsizetype digits = 0;
    while (digits < reference.size() && reference.at(digits).isLetter())
        ++digits;
    bool ok = false;
    const int row = reference.mid(digits).toInt(&ok);
    if (!ok || row < 1 || row > MaxRows)
        return std::nullopt;
    return std::pair{column, row};
}

// Whether the package's extended properties name LibreOffice as the program that saved it.
bool savedByLibreOffice(Workbook& book) {
    const QString part = book.relationships(QString()).byType.value(
        QStringLiteral("extended-properties"), QStringLiteral("docProps/app.xml"));
    if (!book.has(part))
        return false;
    bool found = false;
    book.readXml(part, [&](QXmlStreamReader& xml) {
        if (xml.name() == QLatin1String("Application"))
            found = xml.readElementText().startsWith(QLatin1String("LibreOffice"));
    });
    return found;
}

SheetData readXlsx(const QString& path, const QString& sheetName) {
    Workbook book(path);

    QString workbookPart = book.relationships(QString()).byType.value(
        QStringLiteral("officeDocument"), QStringLiteral("xl/workbook.xml"));
    const Workbook::Relationships rels = book.relationships(workbookPart);

    QList<SheetEntry> sheets;
    bool system1904 = false;
    book.readXml(workbookPart, [&](QXmlStreamReader& xml) {
        if (xml.name() == QLatin1String("workbookPr")) {
            const QStringView v = xml.attributes().value(QLatin1String("date1904"));
            system1904 = v == QLatin1String("1") || v == QLatin1String("true");
        } else if (xml.name() == QLatin1String("sheet")) {
            QString id;
            for (const QXmlStreamAttribute& a : xml.attributes())
                if (a.name() == QLatin1String("id"))
                    id = a.value().toString();
            const QString part = rels.byId.value(id);
            const QStringView state = xml.attributes().value(QLatin1String("state"));
            // Chart sheets hold no cells.
            if (!part.isEmpty() && !part.contains(QLatin1String("chartsheets/")))
                sheets.append(
                    {xml.attributes().value(QLatin1String("name")).toString(), part,
                     state == QLatin1String("hidden") || state == QLatin1String("veryHidden")});
        }
    });
    if (sheets.isEmpty())
        throw book.damaged(QStringLiteral("其中没有工作表"));
    // A workbook's serials count days in the calendar of the program that saved it: LibreOffice
    // has no phantom 29 February 1900, and counts back before 1900 (as it reads its files back).
    SerialCalendar calendar = system1904 ? SerialCalendar::Excel1904 : SerialCalendar::Excel1900;
    if (!system1904 && savedByLibreOffice(book))
        calendar = SerialCalendar::LibreOffice;
    QStringList hiddenPassed;
    const SheetEntry chosen = chooseSheet(sheets, sheetName, path, &hiddenPassed);

    QStringList shared;
    const QString sharedPart = rels.byType.value(QStringLiteral("sharedStrings"));
    if (!sharedPart.isEmpty() && book.has(sharedPart)) {
        book.readXml(sharedPart, [&](QXmlStreamReader& xml) {
            if (xml.name() == QLatin1String("sst")) {
                const int count = xml.attributes().value(QLatin1String("uniqueCount")).toInt();
                if (count > 0 && count < 10'000'000)
                    shared.reserve(count);
            } else if (xml.name() == QLatin1String("si")) {
                shared << readRichText(xml);
            }
        });
    }

    // Per cell style, how it shows a number.
    QList<NumberFormat> cellFormats;
    const QString stylesPart = rels.byType.value(QStringLiteral("styles"));
    if (!stylesPart.isEmpty() && book.has(stylesPart)) {
        QHash<int, QString> formats;
        bool inCellFormats = false;
        book.readXml(stylesPart, [&](QXmlStreamReader& xml) {
            const auto attributes = xml.attributes();
            if (xml.name() == QLatin1String("numFmt")) {
                formats.insert(attributes.value(QLatin1String("numFmtId")).toInt(),
                               attributes.value(QLatin1String("formatCode")).toString());
            } else if (xml.name() == QLatin1String("cellXfs")) {
                inCellFormats = true;
            } else if (xml.name() == QLatin1String("cellStyleXfs") ||
                       xml.name() == QLatin1String("dxfs")) {
                inCellFormats = false;
            } else if (xml.name() == QLatin1String("xf") && inCellFormats) {
                const int id = attributes.value(QLatin1String("numFmtId")).toInt();
                cellFormats << classifyNumberFormat(id, formats.value(id));
            }
        });
    }

    SheetData sheet;
    sheet.name = chosen.name;
    sheet.hidden = chosen.hidden;
    sheet.otherSheets = int(sheets.size()) - 1;
    sheet.hiddenPassed = hiddenPassed;
    for (const SheetEntry& entry : sheets)
        sheet.sheetNames << entry.name;
    SheetRow row;
    int lastRow = 0;
    int nextColumn = 0;
    book.readXml(chosen.part, [&](QXmlStreamReader& xml) {
        if (xml.name() == QLatin1String("row")) {
            // Rows come in order, each at most once, as Excel writes and requires them: the
            // messages name rows by these numbers.
            const QStringView given = xml.attributes().value(QLatin1String("r"));
            bool numbered = true;
            const int r = given.isEmpty() ? lastRow + 1 : given.toInt(&numbered);
            if (!numbered || r <= lastRow || r > MaxRows)
                throw book.damaged(
                    QStringLiteral("工作表“%1”的行号“%2”有误:行号应从 1 到 %3 依次递增")
                        .arg(chosen.name, given.isEmpty() ? QString::number(r) : given.toString())
                        .arg(MaxRows));
            row = SheetRow();
            row.number = r;
            const QStringView hidden = xml.attributes().value(QLatin1String("hidden"));
            row.hidden = hidden == QLatin1String("1") || hidden == QLatin1String("true");
            lastRow = row.number;
            nextColumn = 0;
            // The row's cells, to the end of the row.
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isEndElement() && xml.name() == QLatin1String("row"))
                    break;
                if (!xml.isStartElement() || xml.name() != QLatin1String("c"))
                    continue;
                const QXmlStreamAttributes attributes = xml.attributes();
                const QStringView reference = attributes.value(QLatin1String("r"));
                int column = reference.isEmpty() ? nextColumn : columnFromReference(reference);
                const QStringView type = attributes.value(QLatin1String("t"));
                const int style = attributes.value(QLatin1String("s")).toInt();
                QString value;
                bool haveValue = false;
                QString inlineText;
                bool haveInline = false;
                std::optional<QString> formula;
                while (!xml.atEnd()) {
                    xml.readNext();
                    if (xml.isEndElement() && xml.name() == QLatin1String("c"))
                        break;
                    if (!xml.isStartElement())
                        continue;
                    if (xml.name() == QLatin1String("v")) {
                        value = xml.readElementText();
                        haveValue = true;
                    } else if (xml.name() == QLatin1String("is")) {
                        inlineText = readRichText(xml);
                        haveInline = true;
                    } else if (xml.name() == QLatin1String("f")) {
                        // A formula: its last result is in <v>.
                        formula = xml.readElementText(QXmlStreamReader::SkipChildElements);
                    } else {
                        xml.skipCurrentElement();
                    }
                }
                if (column < 0 || column >= MaxColumns)
                    continue;
                // A program that writes a workbook (openpyxl, a script) leaves a formula's result
                // out, or empty, until a spreadsheet program calculates and saves it; read as
                // empty, its row would be checked and stored without the value the clerk sees.
                // Only a text result is ever empty.
                if (formula && !haveInline &&
                    (!haveValue || (value.isEmpty() && type != QLatin1String("str"))))
                    throw AdminError(
                        QStringLiteral("工作表“%1”的单元格 %2%3%4是公式,但工作簿中没有保存它的"
                                       "计算结果:这个文件是由程序生成的,还没有在 Excel 或 WPS "
                                       "中打开并保存过。请在 Excel 或 WPS 中打开它,保存后再导入。")
                            .arg(chosen.name, columnLetters(column))
                            .arg(row.number)
                            .arg(formula->isEmpty() || formula->size() > 40
                                     ? QStringLiteral(" ")
                                     : QStringLiteral("(=%1)").arg(*formula)));
                nextColumn = column + 1;
                QString text;
                if (type == QLatin1String("s")) {
                    bool ok = false;
                    const int index = value.toInt(&ok);
                    if (haveValue && (!ok || index < 0 || index >= shared.size()))
                        throw book.damaged(QStringLiteral("单元格 %1 指向不存在的共享文本 %2")
                                               .arg(reference.toString(), value));
                    if (haveValue)
                        text = shared.at(index);
                } else if (type == QLatin1String("inlineStr")) {
                    text = haveInline ? inlineText : unescapeOfficeText(value);
                } else if (type == QLatin1String("str")) {
                    text = unescapeOfficeText(value);
                } else if (type == QLatin1String("e")) {
                    text = value;
                    row.flags.append({column, CellFlag::ErrorValue});
                } else if (type == QLatin1String("b")) {
                    text = value == QLatin1String("1") ? QStringLiteral("TRUE")
                                                       : QStringLiteral("FALSE");
                } else if (type == QLatin1String("d")) {
                    // An ISO 8601 date (and time): the date part.
                    text = value.left(10);
                } else if (haveValue) {
                    const NumberFormat format = style >= 0 && style < cellFormats.size()
                                                    ? cellFormats.at(style)
                                                    : NumberFormat();
                    std::optional<QString> date;
                    if (format.kind == NumberFormat::Date) {
                        bool ok = false;
                        const double number = value.toDouble(&ok);
                        if (ok)
                            date = excelSerialDate(number, calendar);
                    }
                    bool lostDigits = false;
                    text = date ? *date : numberCellText(value, format, &lostDigits);
                    noteNumberCell(row, column, value, format, text, lostDigits);
                }
                if (text.isEmpty())
                    continue;
                while (row.cells.size() <= column)
                    row.cells << QString();
                row.cells[column] = text;
            }
            if (xml.hasError())
                return;
            if (hasData(row.cells))
                sheet.rows.append(std::move(row));
            else
                row = SheetRow();
        } else if (xml.name() == QLatin1String("mergeCell")) {
            const QStringView ref = xml.attributes().value(QLatin1String("ref"));
            const qsizetype colon = ref.indexOf(u':');
            if (colon < 0)
                return;
            const auto first = cellPosition(ref.left(colon));
            const auto last = cellPosition(ref.mid(colon + 1));
            if (first && last)
                sheet.merged.append({first->second, last->second, first->first, last->first});
        }
    });
    return sheet;
}

// ---- ODS --------------------------------------------------------------------------------------

// OpenDocument's namespaces, by which its elements are told from others of the same name.
const QString OdsTable = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
const QString OdsText = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0");
const QString OdsOffice = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
const QString OdsStyle = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:style:1.0");
const QString OdsCalcExt =
    QStringLiteral("urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0");
// The most spaces one text:s stands for (a cell of Excel's holds at most this many characters).
constexpr int MaxRunOfSpaces = 32767;
// The most cells a sheet's repeat counts may stand for: a file of a few kilobytes can claim a
// million rows of 16,384 cells each, which no list of a school holds (200,000 students of 13
// columns are 2.6 million).
constexpr qint64 MaxRepeatedCells = 16'000'000;

bool isOds(const QXmlStreamReader& xml, const QString& ns, QLatin1String name) {
    return xml.namespaceUri() == ns && xml.name() == name;
}

int repeatCount(QStringView value, int limit) {
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok && n > 0 ? std::min(n, limit) : 1;
}

// The text of one paragraph (text:p) as LibreOffice shows it: its spans, its runs of spaces
// (text:s), tabs and line breaks; notes (office:annotation) are none of it.
QString odsParagraph(QXmlStreamReader& xml) {
    QString text;
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isCharacters()) {
            text += xml.text();
        } else if (xml.isStartElement()) {
            if (isOds(xml, OdsText, QLatin1String("s"))) {
                text += QString(repeatCount(xml.attributes().value(OdsText, QLatin1String("c")),
                                            MaxRunOfSpaces),
                                u' ');
                xml.skipCurrentElement();
            } else if (isOds(xml, OdsText, QLatin1String("tab"))) {
                text += u'\t';
                xml.skipCurrentElement();
            } else if (isOds(xml, OdsText, QLatin1String("line-break"))) {
                text += u'\n';
                xml.skipCurrentElement();
            } else if (isOds(xml, OdsOffice, QLatin1String("annotation"))) {
                xml.skipCurrentElement();
            } else {
                ++depth;
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    return text;
}

// A number cell's text: what the cell shows where its format pads a whole number or writes
// texts around it (0012345, S0012345, 85分), which a number column takes as the number itself;
// else the value by the General rule, as a workbook's number cell reads (a fixed number of
// decimals, a percentage or a currency shows the value).
QString odsNumber(const QString& value, const QString& shown, SheetRow& row, int column) {
    bool lostDigits = false;
    const QString general = numberCellText(value, NumberFormat(), &lostDigits);
    if (lostDigits) {
        row.flags.append({column, CellFlag::LostDigits});
        if (const std::optional<QString> plain = plainDecimal(general))
            row.numbers.append({column, *plain});
        return general;
    }
    static const QRegularExpression padded(QStringLiteral("^([^0-9%-]*)([0-9]+)([^0-9%]*)\\z"));
    const QRegularExpressionMatch m = padded.match(shown);
    const bool whole = !general.startsWith(u'-') && !general.contains(u'.');
    if (shown == general || !whole || !m.hasMatch() ||
        m.captured(2).toLongLong() != general.toLongLong() ||
        (!m.captured(2).startsWith(u'0') && m.captured(1).isEmpty() && m.captured(3).isEmpty()))
        return general;
    row.numbers.append({column, general});
    return shown;
}

// One cell of a row, at column (repeated across repeat columns): its text into the row. Whether
// it holds anything.
bool odsCell(QXmlStreamReader& xml, bool covered, int column, int repeat, SheetRow& row) {
    const QXmlStreamAttributes a = xml.attributes();
    const QStringView type = a.value(OdsOffice, QLatin1String("value-type"));
    QStringList paragraphs;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement())
            break;
        if (!xml.isStartElement())
            continue;
        if (isOds(xml, OdsText, QLatin1String("p")))
            paragraphs << odsParagraph(xml);
        else
            xml.skipCurrentElement();
    }
    if (covered) // under a merged cell: it holds nothing
        return false;
    const QString shown = paragraphs.join(u'\n');
    const qsizetype flagsBefore = row.flags.size();
    const qsizetype numbersBefore = row.numbers.size();
    QString text;
    if (a.value(OdsCalcExt, QLatin1String("value-type")) == QLatin1String("error")) {
        text = shown;
        row.flags.append({column, CellFlag::ErrorValue});
    } else if (type == QLatin1String("float") || type == QLatin1String("percentage") ||
               type == QLatin1String("currency")) {
        text = odsNumber(a.value(OdsOffice, QLatin1String("value")).toString(), shown, row, column);
    } else if (type == QLatin1String("date")) {
        text = a.value(OdsOffice, QLatin1String("date-value")).left(10).toString();
    } else if (type == QLatin1String("boolean")) {
        text = a.value(OdsOffice, QLatin1String("boolean-value")) == QLatin1String("true")
                   ? QStringLiteral("TRUE")
                   : QStringLiteral("FALSE");
    } else {
        text = shown;
    }
    if (text.isEmpty() || repeat == 0) {
        row.flags.resize(flagsBefore);
        row.numbers.resize(numbersBefore);
        return !text.isEmpty();
    }
    while (row.cells.size() < column + repeat)
        row.cells << QString();
    for (int k = 0; k < repeat; ++k) {
        row.cells[column + k] = text;
        // A repeated cell's flag and number hold for each of its columns.
        if (k > 0 && row.flags.size() > flagsBefore)
            row.flags.append({column + k, row.flags.at(flagsBefore).second});
        if (k > 0 && row.numbers.size() > numbersBefore)
            row.numbers.append({column + k, row.numbers.at(numbersBefore).second});
    }
    return true;
}

// The rows of the table:table the reader stands on, to its end, into sheet.
void odsRows(QXmlStreamReader& xml, const Workbook& book, SheetData& sheet) {
    int rowNumber = 0;
    qint64 cells = 0;
    const auto tooMany = [&] {
        return book.damaged(QStringLiteral("工作表“%1”的重复行和重复单元格代表超过 %2 个单元格")
                                .arg(sheet.name)
                                .arg(MaxRepeatedCells));
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && isOds(xml, OdsTable, QLatin1String("table")))
            break;
        if (!xml.isStartElement())
            continue;
        if (!isOds(xml, OdsTable, QLatin1String("table-row"))) {
            // Row groups and header rows hold rows, read as they come; columns, shapes and
            // names hold no cells.
            if (isOds(xml, OdsTable, QLatin1String("table-column")) ||
                isOds(xml, OdsTable, QLatin1String("shapes")) ||
                isOds(xml, OdsTable, QLatin1String("named-expressions")))
                xml.skipCurrentElement();
            continue;
        }
        const int rows = repeatCount(
            xml.attributes().value(OdsTable, QLatin1String("number-rows-repeated")), MaxRows);
        const QStringView visibility =
            xml.attributes().value(OdsTable, QLatin1String("visibility"));
        SheetRow row;
        row.hidden =
            visibility == QLatin1String("collapse") || visibility == QLatin1String("filter");
        int column = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && isOds(xml, OdsTable, QLatin1String("table-row")))
                break;
            if (!xml.isStartElement())
                continue;
            const bool covered = isOds(xml, OdsTable, QLatin1String("covered-table-cell"));
            if (!covered && !isOds(xml, OdsTable, QLatin1String("table-cell"))) {
                xml.skipCurrentElement();
                continue;
            }
            const QXmlStreamAttributes a = xml.attributes();
            const int repeat = repeatCount(
                a.value(OdsTable, QLatin1String("number-columns-repeated")), MaxColumns);
            const int across =
                repeatCount(a.value(OdsTable, QLatin1String("number-columns-spanned")), MaxColumns);
            const int down =
                repeatCount(a.value(OdsTable, QLatin1String("number-rows-spanned")), MaxRows);
            if (!covered && column < MaxColumns && (across > 1 || down > 1))
                sheet.merged.append({rowNumber + 1, std::min(rowNumber + down, MaxRows), column,
                                     std::min(column + across, MaxColumns) - 1});
            // Empty cells past the last column (a row's rest, as writers fill it) are none; a
            // cell that holds something there is damage.
            const int room = std::max(0, MaxColumns - column);
            if (odsCell(xml, covered, column, std::min(repeat, room), row) && repeat > room)
                throw book.damaged(QStringLiteral("工作表“%1”第 %2 行的单元格超过 %3 列")
                                       .arg(sheet.name)
                                       .arg(rowNumber + 1)
                                       .arg(MaxColumns));
            column = std::min(column + repeat, MaxColumns);
            if (cells + row.cells.size() > MaxRepeatedCells)
                throw tooMany();
        }
        if (hasData(row.cells)) {
            if (rowNumber + rows > MaxRows)
                throw book.damaged(
                    QStringLiteral("工作表“%1”的行超过 %2 行").arg(sheet.name).arg(MaxRows));
            cells += qint64(rows) * row.cells.size();
            if (cells > MaxRepeatedCells)
                throw tooMany();
            for (int k = 0; k < rows; ++k) {
                row.number = rowNumber + 1 + k;
                sheet.rows.append(row);
            }
        }
        rowNumber = std::min(rowNumber + rows, MaxRows);
    }
}

// LibreOffice's own workbook (.ods): its content.xml read as it is inflated, the tables' styles
// (whether a sheet is shown) first, then the one table chosen, the others passed over.
SheetData readOds(const QString& path, const QString& sheetName) {
    Workbook book(path, Workbook::Kind::Ods);
    QSet<QString> hiddenStyles;
    QString tableStyle;
    QStringList names;
    QStringList hiddenPassed;
    QString firstHidden;
    bool read = false;
    SheetData sheet;
    book.readXml(QStringLiteral("content.xml"), [&](QXmlStreamReader& xml) {
        if (isOds(xml, OdsStyle, QLatin1String("style"))) {
            const bool table =
                xml.attributes().value(OdsStyle, QLatin1String("family")) == QLatin1String("table");
            tableStyle = table ? xml.attributes().value(OdsStyle, QLatin1String("name")).toString()
                               : QString();
            return;
        }
        if (isOds(xml, OdsStyle, QLatin1String("table-properties"))) {
            if (!tableStyle.isEmpty() &&
                xml.attributes().value(OdsTable, QLatin1String("display")) ==
                    QLatin1String("false"))
                hiddenStyles.insert(tableStyle);
            return;
        }
        if (!isOds(xml, OdsTable, QLatin1String("table")))
            return;
        const QString name = xml.attributes().value(OdsTable, QLatin1String("name")).toString();
        const bool hidden = hiddenStyles.contains(
            xml.attributes().value(OdsTable, QLatin1String("style-name")).toString());
        names << name;
        // The sheet LibreOffice opens on is the first it shows a tab for, unless one is named.
        if (read || (sheetName.isEmpty() ? hidden : name != sheetName)) {
            if (!read && hidden && sheetName.isEmpty())
                hiddenPassed << name;
            xml.skipCurrentElement();
            return;
        }
        read = true;
        sheet.name = name;
        sheet.hidden = hidden;
        sheet.hiddenPassed = hiddenPassed;
        odsRows(xml, book, sheet);
    });
    if (names.isEmpty())
        throw book.damaged(QStringLiteral("其中没有工作表"));
    if (!read && !sheetName.isEmpty()) {
        QStringList quotedNames;
        for (const QString& n : std::as_const(names))
            quotedNames << QStringLiteral("“%1”").arg(n);
        throw AdminError(QStringLiteral("工作簿 %1 中没有名为“%2”的工作表。其中的工作表有:%3。")
                             .arg(shownPath(path), sheetName, quotedNames.join(u'、')));
    }
    if (!read) // every sheet hidden: the first, as the workbook holds it
        return readOds(path, names.first());
    sheet.otherSheets = int(names.size()) - 1;
    sheet.sheetNames = names;
    return sheet;
}

// ---- XLS --------------------------------------------------------------------------------------

// Excel 97-2003's workbook (.xls): a BIFF8 record stream named "Workbook" inside an OLE compound
// file. Read by our own code rather than a library (docs/spreadsheets.md): the import needs each
// cell's number format, the sheets' visibility, hidden rows and merged cells, which a library such
// as libfreexl does not give.
class XlsFile {
public:
    explicit XlsFile(const QString& path) : m_path(path) {}

    AdminError damaged(const QString& detail) const {
        return AdminError(QStringLiteral("%1 不是完好的 .xls 工作簿(%2)。请在 Excel 或 WPS 中打开它"
                                         "并另存为 .xlsx 工作簿后再导入。")
                              .arg(shownPath(m_path), detail));
    }

    // The compound file's "Workbook" stream, put together from its sectors.
    QByteArray workbookStream(const QByteArray& file) const {
        const auto u16 = [&](qsizetype at) {
            return quint16(quint8(file[at]) | quint8(file[at + 1]) << 8);
        };
        const auto u32 = [&](qsizetype at) {
            return quint32(u16(at)) | quint32(u16(at + 2)) << 16;
        };
        if (file.size() < 512)
            throw damaged(QStringLiteral("文件头不完整"));
        const int shift = u16(0x1E);
        const int miniShift = u16(0x20);
        if ((shift != 9 && shift != 12) || miniShift != 6)
            throw damaged(QStringLiteral("扇区大小有误"));
        const qsizetype sectorSize = qsizetype(1) << shift;
        const qsizetype sectors = (file.size() - 512 + sectorSize - 1) / sectorSize;
        const auto sectorAt = [&](quint32 n) -> qsizetype {
            if (n >= quint32(sectors))
                throw damaged(QStringLiteral("扇区 %1 在文件之外").arg(n));
            return 512 + qsizetype(n) * sectorSize;
        };
        // The sector allocation table, from the header's list of its sectors and the chain of
        // further lists.
        QList<quint32> fatSectors;
        const quint32 fatCount = u32(0x2C);
        if (fatCount > quint32(sectors))
            throw damaged(QStringLiteral("分配表的扇区数有误"));
        for (int i = 0; i < 109 && quint32(fatSectors.size()) < fatCount; ++i)
            fatSectors << u32(0x4C + 4 * i);
        quint32 difat = u32(0x44);
        for (int guard = 0; quint32(fatSectors.size()) < fatCount; ++guard) {
            if (guard > sectors)
                throw damaged(QStringLiteral("分配表的扇区链有误"));
            const qsizetype at = sectorAt(difat);
            const qsizetype entries = sectorSize / 4 - 1;
            for (qsizetype i = 0; i < entries && quint32(fatSectors.size()) < fatCount; ++i)
                fatSectors << u32(at + 4 * i);
            difat = u32(at + 4 * entries);
        }
        QList<quint32> fat;
        fat.reserve(fatSectors.size() * sectorSize / 4);
        for (const quint32 s : std::as_const(fatSectors)) {
            const qsizetype at = sectorAt(s);
            if (at + sectorSize > file.size())
                throw damaged(QStringLiteral("分配表不完整"));
            for (qsizetype i = 0; i < sectorSize / 4; ++i)
                fat << u32(at + 4 * i);
        }
        // A chain of sectors (of the file, or of the mini stream) as one stream of size bytes.
        const auto chain = [&](quint32 first, qint64 size, const QList<quint32>& table,
                               const auto& sectorBytes) {
            // Every stream lies in the file, each sector of its chain once.
            if (size < 0 || size > file.size())
                throw damaged(QStringLiteral("流的长度有误"));
            QByteArray out;
            out.reserve(qsizetype(size));
            quint32 n = first;
            QList<bool> visited(table.size(), false);
            while (out.size() < size) {
                if (n >= quint32(table.size()) || visited.at(n))
                    throw damaged(QStringLiteral("流的扇区链有误"));
                visited[n] = true;
                out += sectorBytes(n).left(qsizetype(size) - out.size());
                n = table.at(n);
            }
            return out;
        };
        const auto fileSector = [&](quint32 n) {
            const qsizetype at = sectorAt(n);
            return file.mid(at, sectorSize);
        };
        // The directory: the root (whose stream is the mini stream) and the streams, found by
        // name; the tree of siblings is not needed for that.
        QByteArray directory;
        {
            quint32 n = u32(0x30);
            for (int guard = 0; n != 0xFFFFFFFE; ++guard) {
                if (guard > sectors || n >= quint32(fat.size()))
                    throw damaged(QStringLiteral("目录的扇区链有误"));
                directory += fileSector(n);
                n = fat.at(n);
            }
        }
        struct Entry {
            quint32 start = 0;
            qint64 size = -1;
        };
        Entry root;
        Entry workbook;
        bool biff5 = false;
        for (qsizetype at = 0; at + 128 <= directory.size(); at += 128) {
            const int nameBytes =
                std::min<int>(quint8(directory[at + 64]) | quint8(directory[at + 65]) << 8, 64);
            QString name;
            for (int i = 0; i + 1 < nameBytes - 1; i += 2)
                name +=
                    QChar(char16_t(quint8(directory[at + i]) | quint8(directory[at + i + 1]) << 8));
            const int type = quint8(directory[at + 66]);
            const auto dirU32 = [&](qsizetype o) {
                return quint32(quint8(directory[at + o])) |
                       quint32(quint8(directory[at + o + 1])) << 8 |
                       quint32(quint8(directory[at + o + 2])) << 16 |
                       quint32(quint8(directory[at + o + 3])) << 24;
            };
            // A version 3 file's sizes are 32 bits, the high half undefined.
            const Entry entry{
                dirU32(116),
                qint64(shift == 9 ? dirU32(120) : (quint64(dirU32(124)) << 32 | dirU32(120)))};
            if (type == 5 && root.size < 0)
                root = entry;
            else if (type == 2 && name.compare(QLatin1String("Workbook"), Qt::CaseInsensitive) == 0)
                workbook = entry;
            else if (type == 2 && name.compare(QLatin1String("Book"), Qt::CaseInsensitive) == 0)
                biff5 = true;
        }
        if (workbook.size < 0 && biff5)
            throw AdminError(QStringLiteral("%1 是 Excel 5.0/95 工作簿,不能直接导入。请在 Excel 或 "
                                            "WPS 中另存为 .xlsx 工作簿后再导入。")
                                 .arg(shownPath(m_path)));
        if (workbook.size < 0)
            throw damaged(QStringLiteral("其中没有 Workbook 流"));
        if (workbook.size >= qint64(u32(0x38)))
            return chain(workbook.start, workbook.size, fat, fileSector);
        // A small stream lies in the mini stream, in 64-byte sectors.
        if (root.size < 0)
            throw damaged(QStringLiteral("缺少根目录"));
        const QByteArray mini = chain(root.start, root.size, fat, fileSector);
        QList<quint32> miniFat;
        {
            quint32 n = u32(0x3C);
            for (int guard = 0; n != 0xFFFFFFFE && u32(0x40) > 0; ++guard) {
                if (guard > sectors || n >= quint32(fat.size()))
                    throw damaged(QStringLiteral("小流分配表的扇区链有误"));
                const QByteArray bytes = fileSector(n);
                for (qsizetype i = 0; i + 4 <= bytes.size(); i += 4)
                    miniFat << (quint32(quint8(bytes[i])) | quint32(quint8(bytes[i + 1])) << 8 |
                                quint32(quint8(bytes[i + 2])) << 16 |
                                quint32(quint8(bytes[i + 3])) << 24);
                n = fat.at(n);
            }
        }
        const auto miniSector = [&](quint32 n) {
            if (qint64(n) * 64 >= mini.size())
                throw damaged(QStringLiteral("小流扇区 %1 在小流之外").arg(n));
            return mini.mid(qsizetype(n) * 64, 64);
        };
        return chain(workbook.start, workbook.size, miniFat, miniSector);
    }

private:
    QString m_path;
};

// BIFF8 record types the reader uses.
enum : quint16 {
    XlsBof = 0x0809,
    XlsEof = 0x000A,
    XlsContinue = 0x003C,
    XlsFilePass = 0x002F,
    XlsDateMode = 0x0022,
    XlsFormat = 0x041E,
    XlsXf = 0x00E0,
    XlsSst = 0x00FC,
    XlsBoundSheet = 0x0085,
    XlsRow = 0x0208,
    XlsLabelSst = 0x00FD,
    XlsNumber = 0x0203,
    XlsRk = 0x027E,
    XlsMulRk = 0x00BD,
    XlsLabel = 0x0204,
    XlsRString = 0x00D6,
    XlsFormula = 0x0006,
    XlsString = 0x0207,
    XlsBoolErr = 0x0205,
    XlsMergedCells = 0x00E5,
};

// One record with the CONTINUE records after it, read across their boundaries: a string's
// characters that go on in the next part start there with a new byte saying how they are stored.
class XlsRecord {
public:
    XlsRecord(const XlsFile& file, const QByteArray& stream) : m_file(file), m_stream(stream) {}

    // Reads the record at offset (and its continuations); the offset after them.
    qsizetype read(qsizetype offset) {
        m_parts.clear();
        m_part = 0;
        m_at = 0;
        if (offset + 4 > m_stream.size())
            throw m_file.damaged(QStringLiteral("记录在第 %1 字节处被截断").arg(offset));
        type = header(offset, 0);
        const quint16 length = header(offset, 2);
        if (offset + 4 + length > m_stream.size())
            throw m_file.damaged(QStringLiteral("记录在第 %1 字节处被截断").arg(offset));
        m_parts.append({offset + 4, length});
        offset += 4 + length;
        while (offset + 4 <= m_stream.size() && header(offset, 0) == XlsContinue) {
            const quint16 more = header(offset, 2);
            if (offset + 4 + more > m_stream.size())
                throw m_file.damaged(QStringLiteral("记录在第 %1 字节处被截断").arg(offset));
            m_parts.append({offset + 4, more});
            offset += 4 + more;
        }
        return offset;
    }

    quint16 type = 0;
    // The first part's size, which fixed-size records are checked against.
    int size() const { return m_parts.isEmpty() ? 0 : m_parts.first().second; }

    quint8 u8() {
        while (m_at >= m_parts.at(m_part).second) {
            if (m_part + 1 >= m_parts.size())
                throw m_file.damaged(
                    QStringLiteral("记录 0x%1 比它的内容短").arg(type, 4, 16, QLatin1Char('0')));
            ++m_part;
            m_at = 0;
        }
        return quint8(m_stream[m_parts.at(m_part).first + m_at++]);
    }
    quint16 u16() {
        const quint16 low = u8();
        return quint16(low | u8() << 8);
    }
    quint32 u32() {
        const quint32 low = u16();
        return low | quint32(u16()) << 16;
    }
    double f64() {
        quint64 bits = u32();
        bits |= quint64(u32()) << 32;
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    void skip(qint64 n) {
        while (n > 0) {
            if (m_at >= m_parts.at(m_part).second) {
                if (m_part + 1 >= m_parts.size())
                    throw m_file.damaged(QStringLiteral("记录 0x%1 比它的内容短")
                                             .arg(type, 4, 16, QLatin1Char('0')));
                ++m_part;
                m_at = 0;
                continue;
            }
            const qint64 step = std::min<qint64>(n, m_parts.at(m_part).second - m_at);
            m_at += int(step);
            n -= step;
        }
    }

    // A Unicode string: its count of characters (two bytes, or one for a sheet's name), a byte
    // of flags, then the characters, one byte each (the low half of UTF-16) or two; rich-text
    // runs and phonetic guides after them are passed over.
    QString text(bool shortCount = false) {
        const int count = shortCount ? u8() : u16();
        const quint8 flags = u8();
        const int runs = (flags & 0x08) ? u16() : 0;
        const quint32 phonetic = (flags & 0x04) ? u32() : 0;
        bool wide = flags & 0x01;
        QString out;
        out.reserve(count);
        for (int i = 0; i < count; ++i) {
            if (m_at >= m_parts.at(m_part).second) {
                // The characters go on in the next part, which says again how they are stored.
                if (m_part + 1 >= m_parts.size())
                    throw m_file.damaged(QStringLiteral("文本比记录长"));
                ++m_part;
                m_at = 0;
                wide = u8() & 0x01;
            }
            out += QChar(char16_t(wide ? u16() : u8()));
        }
        skip(qint64(runs) * 4 + phonetic);
        return out;
    }

private:
    quint16 header(qsizetype at, int field) const {
        return quint16(quint8(m_stream[at + field]) | quint8(m_stream[at + field + 1]) << 8);
    }

    const XlsFile& m_file;
    const QByteArray& m_stream;
    QList<std::pair<qsizetype, int>> m_parts; // offset and size of the record and each CONTINUE
    qsizetype m_part = 0;
    int m_at = 0;
};

// An RK value: a number in 30 bits, an integer or the high half of a double, perhaps
// divided by 100.
double rkValue(quint32 rk) {
    double value;
    if (rk & 0x02) {
        value = double(qint32(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x01) ? value / 100 : value;
}

// The text of an error value by its code.
QString xlsError(quint8 code) {
    switch (code) {
    case 0x00:
        return QStringLiteral("#NULL!");
    case 0x07:
        return QStringLiteral("#DIV/0!");
    case 0x0F:
        return QStringLiteral("#VALUE!");
    case 0x17:
        return QStringLiteral("#REF!");
    case 0x1D:
        return QStringLiteral("#NAME?");
    case 0x24:
        return QStringLiteral("#NUM!");
    case 0x2B:
        return QStringLiteral("#GETTING_DATA");
    default:
        return QStringLiteral("#N/A");
    }
}

SheetData readXls(const QString& path, const QString& sheetName, const QByteArray& file) {
    const XlsFile xls(path);
    const QByteArray stream = xls.workbookStream(file);
    XlsRecord record(xls, stream);

    // The workbook's globals: its sheets, shared strings, formats and calendar.
    qsizetype at = record.read(0);
    if (record.type != XlsBof || record.size() < 4)
        throw xls.damaged(QStringLiteral("Workbook 流不以 BOF 记录开头"));
    if (record.u16() != 0x0600)
        throw AdminError(
            QStringLiteral("%1 是更早的 Excel 版本(Excel 5.0/95 或以前)保存的工作簿,不能"
                           "直接导入。请在 Excel 或 WPS 中另存为 .xlsx 工作簿后再导入。")
                .arg(shownPath(path)));
    QList<SheetEntry> sheets;
    QStringList shared;
    QHash<int, QString> formatCodes;
    QList<int> xfFormats; // per XF, its number format's id
    bool system1904 = false;
    for (;;) {
        at = record.read(at);
        if (record.type == XlsEof)
            break;
        switch (record.type) {
        case XlsFilePass:
            throw AdminError(QStringLiteral("文件 %1 有密码保护,请先在表格程序中去掉密码(另存时不设"
                                            "密码),再导入。")
                                 .arg(shownPath(path)));
        case XlsDateMode:
            system1904 = record.u16() == 1;
            break;
        case XlsFormat: {
            const int id = record.u16();
            formatCodes.insert(id, record.text());
            break;
        }
        case XlsXf:
            record.skip(2);
            xfFormats << record.u16();
            break;
        case XlsBoundSheet: {
            SheetEntry sheet;
            sheet.offset = record.u32();
            sheet.hidden = (record.u8() & 0x03) != 0;
            const quint8 kind = record.u8();
            sheet.name = record.text(true);
            // Chart sheets, macro sheets and modules hold no cells to import.
            if (kind == 0)
                sheets << sheet;
            break;
        }
        case XlsSst: {
            record.skip(4);
            const quint32 unique = record.u32();
            shared.reserve(qsizetype(std::min<quint32>(unique, quint32(stream.size()) / 3)));
            for (quint32 i = 0; i < unique; ++i)
                shared << record.text();
            break;
        }
        default:
            break;
        }
    }
    if (sheets.isEmpty())
        throw xls.damaged(QStringLiteral("其中没有工作表"));
    QList<NumberFormat> cellFormats;
    QList<bool> formatKnown;
    for (const int id : std::as_const(xfFormats)) {
        const auto code = formatCodes.constFind(id);
        cellFormats << classifyNumberFormat(id, code == formatCodes.cend() ? QString() : *code);
        // Excel's built-in formats are 0 to 58 (the East Asian ones included); another id is
        // shown by a FORMAT record of the workbook's own.
        formatKnown << (code != formatCodes.cend() || id <= 58);
    }

    QStringList hiddenPassed;
    const SheetEntry chosen = chooseSheet(sheets, sheetName, path, &hiddenPassed);
    const SerialCalendar calendar =
        system1904 ? SerialCalendar::Excel1904 : SerialCalendar::Excel1900;

    SheetData sheet;
    sheet.name = chosen.name;
    sheet.hidden = chosen.hidden;
    sheet.otherSheets = int(sheets.size()) - 1;
    sheet.hiddenPassed = hiddenPassed;
    for (const SheetEntry& entry : sheets)
        sheet.sheetNames << entry.name;

    // Cells come row by row as Excel writes them, but BIFF does not require it: rows are kept by
    // number and put in order at the end.
    std::map<int, SheetRow> rows;
    QSet<int> hiddenRows;
    const auto rowOf = [&](int r) -> SheetRow& {
        SheetRow& row = rows[r];
        row.number = r + 1;
        return row;
    };
    const auto put = [&](int r, int column, const QString& text) {
        if (column >= 256)
            throw xls.damaged(
                QStringLiteral("工作表“%1”第 %2 行的单元格超过 256 列").arg(sheet.name).arg(r + 1));
        SheetRow& row = rowOf(r);
        // A second record for the same cell takes its place, with what was said of the first.
        const auto sameColumn = [&](const auto& entry) { return entry.first == column; };
        row.flags.removeIf(sameColumn);
        row.numbers.removeIf(sameColumn);
        if (text.isEmpty()) {
            if (column < row.cells.size())
                row.cells[column].clear();
            return;
        }
        while (row.cells.size() <= column)
            row.cells << QString();
        row.cells[column] = text;
    };
    const auto putNumber = [&](int r, int column, int xf, double value) {
        if (xf >= cellFormats.size())
            throw xls.damaged(QStringLiteral("单元格 %1%2 的格式 %3 不存在")
                                  .arg(columnLetters(column))
                                  .arg(r + 1)
                                  .arg(xf));
        // A format the workbook does not define could pad the number (0012345) or write text
        // around it; read by the General rule, the cell would silently be another value.
        if (!formatKnown.at(xf))
            throw AdminError(QStringLiteral("工作表“%1”的单元格 %2%3 的数字格式(编号 %4)在工作簿中"
                                            "没有定义,无法知道单元格显示的内容。请在 Excel 或 WPS "
                                            "中打开它并另存为 .xlsx 工作簿后再导入。")
                                 .arg(sheet.name, columnLetters(column))
                                 .arg(r + 1)
                                 .arg(xfFormats.at(xf)));
        const NumberFormat& format = cellFormats.at(xf);
        std::optional<QString> date;
        if (format.kind == NumberFormat::Date)
            date = excelSerialDate(value, calendar);
        bool lostDigits = false;
        const QString stored = QString::number(value, 'g', 17);
        const QString text = date ? *date : numberCellText(stored, format, &lostDigits);
        put(r, column, text);
        if (text.isEmpty())
            return;
        noteNumberCell(rowOf(r), column, stored, format, text, lostDigits);
    };

    at = record.read(qsizetype(chosen.offset));
    if (record.type != XlsBof)
        throw xls.damaged(QStringLiteral("工作表“%1”不以 BOF 记录开头").arg(sheet.name));
    // A formula whose result is a text: the text is in the STRING record after it.
    int formulaRow = -1; // -1: none waits
    int formulaColumn = 0;
    for (;;) {
        at = record.read(at);
        if (record.type == XlsEof)
            break;
        if (record.type == XlsBof)
            throw xls.damaged(QStringLiteral("工作表“%1”没有结束记录").arg(sheet.name));
        switch (record.type) {
        case XlsRow: {
            const int r = record.u16();
            record.skip(10);
            if (record.u16() & 0x20)
                hiddenRows.insert(r);
            break;
        }
        case XlsLabelSst: {
            const int r = record.u16();
            const int c = record.u16();
            record.skip(2);
            const quint32 index = record.u32();
            if (index >= quint32(shared.size()))
                throw xls.damaged(QStringLiteral("单元格 %1%2 指向不存在的共享文本 %3")
                                      .arg(columnLetters(c))
                                      .arg(r + 1)
                                      .arg(index));
            put(r, c, shared.at(index));
            break;
        }
        case XlsLabel:
        case XlsRString: {
            const int r = record.u16();
            const int c = record.u16();
            record.skip(2);
            put(r, c, record.text());
            break;
        }
        case XlsNumber: {
            const int r = record.u16();
            const int c = record.u16();
            const int xf = record.u16();
            putNumber(r, c, xf, record.f64());
            break;
        }
        case XlsRk: {
            const int r = record.u16();
            const int c = record.u16();
            const int xf = record.u16();
            putNumber(r, c, xf, rkValue(record.u32()));
            break;
        }
        case XlsMulRk: {
            const int r = record.u16();
            const int first = record.u16();
            const int count = (record.size() - 6) / 6;
            if (record.size() < 6 || (record.size() - 6) % 6 != 0)
                throw xls.damaged(QStringLiteral("第 %1 行的 MULRK 记录长度有误").arg(r + 1));
            for (int k = 0; k < count; ++k) {
                const int xf = record.u16();
                putNumber(r, first + k, xf, rkValue(record.u32()));
            }
            break;
        }
        case XlsBoolErr: {
            const int r = record.u16();
            const int c = record.u16();
            record.skip(2);
            const quint8 value = record.u8();
            if (record.u8()) {
                put(r, c, xlsError(value));
                if (c < 256)
                    rowOf(r).flags.append({c, CellFlag::ErrorValue});
            } else {
                put(r, c, value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
            }
            break;
        }
        case XlsFormula: {
            const int r = record.u16();
            const int c = record.u16();
            const int xf = record.u16();
            quint8 result[8];
            for (quint8& b : result)
                b = record.u8();
            if (result[6] != 0xFF || result[7] != 0xFF) {
                double value;
                std::memcpy(&value, result, sizeof value);
                putNumber(r, c, xf, value);
            } else if (result[0] == 0) {
                formulaRow = r;
                formulaColumn = c;
            } else if (result[0] == 1) {
                put(r, c, result[2] ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
            } else if (result[0] == 2) {
                put(r, c, xlsError(result[2]));
                if (c < 256)
                    rowOf(r).flags.append({c, CellFlag::ErrorValue});
            }
            break;
        }
        case XlsString:
            if (formulaRow >= 0) {
                put(formulaRow, formulaColumn, record.text());
                formulaRow = -1;
            }
            break;
        case XlsMergedCells: {
            const int count = record.u16();
            for (int k = 0; k < count; ++k) {
                const int firstRow = record.u16();
                const int lastRow = record.u16();
                const int firstColumn = record.u16();
                const int lastColumn = record.u16();
                sheet.merged.append({firstRow + 1, lastRow + 1, firstColumn, lastColumn});
            }
            break;
        }
        default:
            break;
        }
    }
    sheet.rows.reserve(qsizetype(rows.size()));
    for (auto& [r, row] : rows) {
        if (!hasData(row.cells))
            continue;
        row.hidden = hiddenRows.contains(r);
        sheet.rows.append(std::move(row));
    }
    return sheet;
}

} // namespace

QString columnLetters(int column) {
    QString letters;
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + (n - 1) % 26));
    return letters;
}

std::optional<QString> excelSerialDate(double serial, SerialCalendar calendar) {
    // 9999-12-31 is serial 2958465 in both 1900 calendars; 0001-01-01 is LibreOffice's -693593
    // (and a serial far below it must not overflow the day count).
    if (!std::isfinite(serial) || serial >= 2958466 || serial < -693594)
        return std::nullopt;
    const qint64 days = qint64(std::floor(serial));
    QDate date;
    switch (calendar) {
    case SerialCalendar::Excel1904:
        if (days < 0)
            return std::nullopt;
        date = QDate(1904, 1, 1).addDays(days);
        break;
    case SerialCalendar::Excel1900:
        // Excel counts a 29 February 1900 that never was (serial 60), as Lotus 1-2-3 did.
        if (days < 1 || days == 60)
            return std::nullopt;
        date = days < 60 ? QDate(1899, 12, 31).addDays(days) : QDate(1899, 12, 30).addDays(days);
        break;
    case SerialCalendar::LibreOffice:
        date = QDate(1899, 12, 30).addDays(days);
        break;
    }
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return std::nullopt;
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

NumberFormat classifyNumberFormat(int id, const QString& code) {
    if (code.isEmpty())
        return builtInFormat(id);
    // The code's letters once its quoted texts, escaped characters, padding and bracketed parts
    // (colours, conditions, locales, [DBNum1]) are left out; an elapsed time ([h], [mm], [ss])
    // is a time.
    QString plain;
    bool quoted = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (quoted) {
            quoted = c != u'"';
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i; // the next character is shown as it is (or is padding)
        } else if (c == u'[') {
            const qsizetype close = code.indexOf(u']', i);
            const QString inside =
                code.mid(i + 1, (close < 0 ? code.size() : close) - i - 1).toLower();
            if (!inside.isEmpty() &&
                std::all_of(inside.cbegin(), inside.cend(),
                            [&](QChar x) { return x == inside.front(); }) &&
                (inside.front() == u'h' || inside.front() == u'm' || inside.front() == u's'))
                plain += u'h';
            i = close < 0 ? code.size() : close;
        } else {
            plain += c.toLower();
        }
    }
    // General, and an exponent (0.00E+00), are no date however many e's they hold; AM/PM is
    // a time's.
    plain.replace(QLatin1String("general"), QLatin1String(" "));
    plain.replace(QLatin1String("e+"), QLatin1String(" "));
    plain.replace(QLatin1String("e-"), QLatin1String(" "));
    plain.replace(QLatin1String("am/pm"), QLatin1String("h"));
    plain.replace(QLatin1String("a/p"), QLatin1String("h"));
    bool hasMonth = false;
    bool hasEraYear = false;
    for (const QChar c : std::as_const(plain)) {
        switch (c.unicode()) {
        case u'y':
        case u'd':
        case u'h':
        case u's':
        case u'g': // the East Asian era's name
        case u'年':
        case u'月':
        case u'日':
            return {NumberFormat::Date, 0, {}, {}};
        case u'm':
            hasMonth = true;
            break;
        case u'e': // the East Asian era's year, with its month
            hasEraYear = true;
            break;
        default:
            break;
        }
    }
    if (hasMonth && hasEraYear)
        return {NumberFormat::Date, 0, {}, {}};
    if (const std::optional<NumberFormat> padded = paddedFormat(code))
        return *padded;
    return {};
}

QString numberCellText(const QString& stored, const NumberFormat& format, bool* lostDigits) {
    *lostDigits = false;
    bool ok = false;
    const double value = stored.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return stored;
    if (format.kind == NumberFormat::Padded && value == std::floor(value) &&
        std::abs(value) < 1e15) {
        const QString digits = QString::number(qint64(std::abs(value)));
        return (value < 0 ? QStringLiteral("-") : QString()) + format.prefix +
               QString(std::max<qsizetype>(0, format.digits - digits.size()), u'0') + digits +
               format.suffix;
    }
    // General: whole numbers without a fraction or an exponent (a student number typed as
    // 20230101), others with 15 significant digits, the precision a spreadsheet keeps; so
    // Excel's raw 85.599999999999994 is the 85.6 the cell shows.
    QString text = generalText(value);
    *lostDigits = text.contains(u'E');
    return text;
}

namespace {

// Tabs and no comma between the fields of the first line that holds anything (the heading
// row), quoted fields aside: a text file of tab-separated fields, as Excel's and WPS's 文本文件
// and a copy out of a spreadsheet are.
bool separatedByTabs(const QString& text) {
    bool inQuotes = false;
    bool tabs = false;
    bool started = false;
    for (const QChar c : text) {
        if (c == u'"')
            inQuotes = !inQuotes;
        else if (inQuotes)
            continue;
        else if (c == u',')
            return false;
        else if (c == u'\t')
            tabs = true;
        else if (c == u'\r' || c == u'\n') {
            if (started)
                break;
            continue;
        }
        started = true;
    }
    return tabs;
}

} // namespace

std::optional<QString> plainDecimal(const QString& exponentForm) {
    static const QRegularExpression exponent(
        QStringLiteral("^([+-]?)([0-9]+)(?:[.,]([0-9]+))?[eE]([+-][0-9]{1,3})\\z"));
    const QRegularExpressionMatch m = exponent.match(exponentForm);
    if (!m.hasMatch())
        return std::nullopt;
    QString digits = m.captured(2) + m.captured(3);
    // Where the decimal point stands in digits once the exponent has moved it.
    qsizetype point = m.captured(2).size() + m.captured(4).toInt();
    if (point <= 0) {
        digits.prepend(QString(-point, u'0'));
        point = 0;
    } else if (point > digits.size()) {
        digits.append(QString(point - digits.size(), u'0'));
    }
    QString whole = digits.left(point);
    QString fraction = digits.mid(point);
    while (whole.size() > 1 && whole.startsWith(u'0'))
        whole.remove(0, 1);
    if (whole.isEmpty())
        whole = QStringLiteral("0");
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    const QString sign = m.captured(1) == QLatin1String("-") ? QStringLiteral("-") : QString();
    return sign + whole + (fraction.isEmpty() ? QString() : QStringLiteral(".") + fraction);
}

int significantDigits(const QString& exponentForm) {
    static const QRegularExpression exponent(
        QStringLiteral("^[+-]?([0-9]+)(?:[.,]([0-9]+))?[eE][+-][0-9]+\\z"));
    const QRegularExpressionMatch m = exponent.match(exponentForm);
    if (!m.hasMatch())
        return 0;
    QString digits = m.captured(1) + m.captured(2);
    while (digits.startsWith(u'0'))
        digits.remove(0, 1);
    while (digits.endsWith(u'0'))
        digits.chop(1);
    return int(digits.size());
}

SheetData readCsv(const QByteArray& bytes, const QString& name) {
    SheetData sheet;
    sheet.name = name;
    const QString text = decodeCsv(bytes, &sheet.encoding);
    sheet.tabSeparated = separatedByTabs(text);
    const QChar separator = sheet.tabSeparated ? u'\t' : u',';

    QStringList cells;
    QString field;
    bool inQuotes = false;
    int record = 1;
    int quoteOpenedIn = 0;
    auto endField = [&] {
        cells << field;
        field.clear();
    };
    auto endRecord = [&] {
        endField();
        if (hasData(cells)) {
            SheetRow row;
            row.number = record;
            row.cells = cells;
            for (qsizetype c = 0; c < cells.size(); ++c)
                if (const std::optional<CellFlag> flag = csvFlag(cells.at(c))) {
                    row.flags.append({int(c), *flag});
                    if (*flag == CellFlag::LostDigits)
                        if (const std::optional<QString> plain = plainDecimal(cells.at(c)))
                            row.numbers.append({int(c), *plain});
                }
            sheet.rows.append(std::move(row));
        }
        cells.clear();
        ++record;
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == u'"') {
                if (i + 1 < n && text.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
        } else if (c == separator) {
            endField();
        } else if (c == u'"' && field.isEmpty()) {
            inQuotes = true;
            quoteOpenedIn = record;
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
                ++i;
            endRecord();
        } else {
            field += c;
        }
    }
    if (inQuotes)
        throw AdminError(QStringLiteral("CSV 文件第 %1 行有一个引号没有闭合:从那里起到文件末尾都"
                                        "会被当作同一个单元格。请检查这一行的引号。")
                             .arg(quoteOpenedIn));
    if (!field.isEmpty() || !cells.isEmpty())
        endRecord();
    return sheet;
}

namespace {

// A workbook saved with a password is not a ZIP package but an OLE compound file, like an
// old .xls, that holds the encrypted package in a stream of that name.
bool isEncryptedWorkbook(QByteArrayView bytes) {
    // The stream's name as the file's directory holds it, in UTF-16LE.
    static const QByteArray stream = [] {
        QByteArray name;
        for (const char c : QByteArrayView("EncryptedPackage"))
            name.append(c).append('\0');
        return name;
    }();
    return bytes.contains(stream);
}

} // namespace

SheetData readSheet(const QString& path, const QString& sheetName) {
    const QFileInfo info(path);
    if (!info.exists())
        throw AdminError(QStringLiteral("找不到文件 %1。").arg(shownPath(path)));
    if (info.isDir())
        throw AdminError(QStringLiteral("%1 是目录,不是表格文件。").arg(shownPath(path)));
    // Opening and closing the database here would drop the engine's locks on it
    // (docs/durability.md).
    if (data::isOpenDatabaseFile(path))
        throw AdminError(QStringLiteral("%1 是正在使用的数据库文件,不是表格文件。请给出要导入的 "
                                        ".xlsx 或 .csv 文件。")
                             .arg(shownPath(path)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AdminError(
            QStringLiteral("不能读取文件 %1:%2").arg(shownPath(path), file.errorString()));
    if (file.size() == 0)
        throw AdminError(
            QStringLiteral("文件 %1 是空的,其中没有可导入的行。").arg(shownPath(path)));
    const QByteArray head = file.peek(8);
    const QString suffix = info.suffix().toLower();
    if (head.startsWith("\xD0\xCF\x11\xE0")) {
        // An OLE compound file: Excel 97-2003's workbook, or a workbook saved with a password.
        // Mapped rather than read, so that only the Workbook stream is copied.
        const uchar* mapped = file.map(0, file.size());
        const QByteArray bytes =
            mapped ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), file.size())
                   : file.readAll();
        if (isEncryptedWorkbook(bytes))
            throw AdminError(QStringLiteral("文件 %1 有密码保护,请先在表格程序中去掉密码(另存时"
                                            "不设密码),再导入。")
                                 .arg(shownPath(path)));
        return readXls(path, sheetName, bytes);
    }
    if (head.startsWith("PK\x03\x04") || (suffix == QLatin1String("xlsx") && !head.isEmpty()) ||
        suffix == QLatin1String("ods")) {
        // An OpenDocument package names its kind in its first entry, stored as it is.
        const bool ods =
            file.peek(128).contains("application/vnd.oasis.opendocument.spreadsheet") ||
            suffix == QLatin1String("ods");
        file.close();
        return ods ? readOds(path, sheetName) : readXlsx(path, sheetName);
    }
    if (suffix == QLatin1String("xls"))
        throw AdminError(QStringLiteral("%1 的内容不是 Excel 97-2003 工作簿(.xls),可能是网页或文本"
                                        "改成了 .xls 的名字。请在 Excel 或 WPS 中打开它,另存为 "
                                        ".xlsx 工作簿后再导入。")
                             .arg(shownPath(path)));
    if (suffix != QLatin1String("csv") && suffix != QLatin1String("txt"))
        throw AdminError(
            QStringLiteral("不认识文件 %1 的格式:只能导入 .xlsx、.xls 和 .ods 工作簿、.csv "
                           "和 .txt 文件。")
                .arg(shownPath(path)));
    if (!sheetName.isEmpty())
        throw AdminError(QStringLiteral("CSV 文件只有一张表,不能用 --sheet 选择工作表。"));
    return readCsv(file.readAll(), info.completeBaseName());
}

} // namespace admin
