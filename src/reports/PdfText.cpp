/*
 * Finds which radicals and strokes share a glyph with an ordinary ideograph in the printing faces,
 * and rewrites those codes in a PDF's text maps as the bytes pass through. preferredCodePoints
 * builds the table once from the fonts, fixToUnicodeMaps applies it to the bfrange blocks of a
 * chunk, and PdfTextFixDevice calls both for chunks that hold a map and hands other chunks on as
 * they are.
 */
#include "reports/PdfText.h"

#include "reports/PagePainter.h"

#include <QFont>
#include <QFontDatabase>
#include <QRawFont>

namespace reports {

namespace {

void addFace(QHash<char16_t, char16_t>& map, const QString& family, bool bold) {
    QFont font(family);
    font.setPixelSize(100);
    font.setBold(bold);
    const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
    // Font matching may substitute another family, whose glyph numbers would say nothing about the
    // face asked for.
    if (!raw.isValid() || raw.familyName() != family)
        return;
    QHash<quint32, char16_t> ideographOfGlyph;
    QString unified;
    for (char16_t c = 0x4E00; c <= 0x9FFF; ++c)
        unified.append(QChar(c));
    const QList<quint32> glyphs = raw.glyphIndexesForString(unified);
    // Glyph 0 stands for a missing character and would tie unrelated codes together. Where several
    // ideographs share a glyph, the lowest code is kept.
    for (qsizetype i = 0; i < glyphs.size() && i < unified.size(); ++i)
        if (glyphs[i] && !ideographOfGlyph.contains(glyphs[i]))
            ideographOfGlyph.insert(glyphs[i], unified.at(i).unicode());
    QString low;
    for (char16_t c = 0x2E80; c < 0x4E00; ++c)
        low.append(QChar(c));
    const QList<quint32> lowGlyphs = raw.glyphIndexesForString(low);
    for (qsizetype i = 0; i < lowGlyphs.size() && i < low.size(); ++i) {
        const auto it = ideographOfGlyph.constFind(lowGlyphs[i]);
        // If U+2F63 and U+751F both give glyph 812, the map gets 2F63 -> 751F. A face added later
        // overwrites an earlier entry for the same code.
        if (lowGlyphs[i] && it != ideographOfGlyph.constEnd())
            map.insert(low.at(i).unicode(), *it);
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Replaces the 4-digit code in "<XXXX>" at position at when the map names it.
void fixCode(QByteArray& data, qsizetype at, const QHash<char16_t, char16_t>& preferred) {
    // The caller has checked with isCode that the four digits lie within the data. A character
    // that is not hexadecimal leaves the code as it is.
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hexValue(data.at(at + 1 + i));
        if (h < 0)
            return;
        value = value * 16 + h;
    }
    const auto it = preferred.constFind(char16_t(value));
    if (it == preferred.constEnd())
        return;
    // Padding to four digits keeps the length: "2F63" becomes "751F", and a shorter number would
    // get leading zeros.
    const QByteArray replacement =
        QByteArray::number(uint(*it), 16).toUpper().rightJustified(4, '0');
    data.replace(at + 1, 4, replacement);
}

// Checks the bounds and the two brackets only; the digits are left to fixCode.
bool isCode(const QByteArray& data, qsizetype at) {
    return at + 5 < data.size() && data.at(at) == '<' && data.at(at + 5) == '>';
}

} // namespace

const QHash<char16_t, char16_t>& preferredCodePoints() {
    // Built on the first call and kept for the life of the process, so fonts added later are not
    // considered.
    static const QHash<char16_t, char16_t> map = [] {
        QHash<char16_t, char16_t> m;
        QStringList faces;
        for (const QString& f :
             printFamilies(QStringLiteral("宋体")) + printFamilies(QStringLiteral("Arial")))
            if (!faces.contains(f))
                faces << f;
        for (const QString& f : faces)
            for (bool bold : {false, true})
                addFace(m, f, bold);
        return m;
    }();
    return map;
}

QByteArray fixToUnicodeMaps(QByteArray data, const QHash<char16_t, char16_t>& preferred) {
    qsizetype from = 0;
    while ((from = data.indexOf("beginbfrange", from)) >= 0) {
        const qsizetype end = data.indexOf("endbfrange", from);
        if (end < 0)
            break;
        // Without a line break indexOf gives -1 and line becomes 0, which skips the loop.
        qsizetype line = data.indexOf('\n', from) + 1;
        while (line > 0 && line < end) {
            qsizetype stop = data.indexOf('\n', line);
            if (stop < 0 || stop > end)
                stop = end;
            // "<first> <last> <code>" or "<first> <last> [<code> <code> ...]"
            if (isCode(data, line) && isCode(data, line + 7)) {
                // Each code takes six characters and a space follows it: in "<0003> <0003> <2F63>"
                // the codes start at 0, 7 and 14.
                const qsizetype third = line + 14;
                if (third < stop && data.at(third) == '[') {
                    for (qsizetype at = third + 1; at + 5 < stop; ++at)
                        if (isCode(data, at)) {
                            fixCode(data, at, preferred);
                            // Together with the loop's own step this lands just behind the closing
                            // bracket.
                            at += 5;
                        }
                } else if (isCode(data, third) && data.mid(line + 1, 4) == data.mid(line + 8, 4)) {
                    // A range of one glyph; a longer range maps consecutive codes and stays.
                    fixCode(data, third, preferred);
                }
            }
            line = stop + 1;
        }
        // Still a valid position, because replacements never change the length of the data.
        from = end;
    }
    return data;
}

PdfTextFixDevice::PdfTextFixDevice(QIODevice* target) : m_target(target) {}

qint64 PdfTextFixDevice::writeData(const char* data, qint64 length) {
    // Wraps the caller's buffer without copying it, so chunk may not be kept beyond this call.
    // Only a chunk with a map is copied, to be changed.
    QByteArray chunk = QByteArray::fromRawData(data, qsizetype(length));
    // Qt writes each text map in one piece.
    if (chunk.contains("begincmap"))
        chunk = fixToUnicodeMaps(QByteArray(data, qsizetype(length)), preferredCodePoints());
    // A short write counts as a failure: 60 of 100 bytes taken sets the flag. After that nothing
    // more goes to the target, so no later bytes follow a gap.
    if (m_writeFailed || m_target->write(chunk) != chunk.size()) {
        m_writeFailed = true;
        return -1;
    }
    return length;
}

} // namespace reports
