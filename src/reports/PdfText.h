#pragma once

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QPointer>

// Qt maps each embedded glyph back to the lowest code point the font gives it. The Chinese
// faces also give many common characters' glyphs to radicals and strokes (生 to ⽣ U+2F63,
// 民 to ⺠ U+2EA0), so a PDF read back, searched or copied from would hold radicals. These
// helpers put the ordinary character back in the PDF's text maps.
namespace reports {

// Radical or stroke code point -> the unified ideograph the same printing face draws with the
// same glyph, over the faces the reports print Chinese in.
const QHash<char16_t, char16_t>& preferredCodePoints();

// Rewrites the targets of a ToUnicode map in place (same length, so the PDF's offsets stay
// right); data without a map is returned unchanged.
QByteArray fixToUnicodeMaps(QByteArray data, const QHash<char16_t, char16_t>& preferred);

// Passes everything written to it on to target, fixing the text maps on the way. Qt's PDF
// engine takes no notice of a write that fails (its painter's end() is true all the same), so
// the device remembers one.
class PdfTextFixDevice : public QIODevice {
public:
    explicit PdfTextFixDevice(QIODevice* target);
    bool isSequential() const override { return true; }
    // Whether any write did not reach target whole.
    bool writeFailed() const { return m_writeFailed; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override;

private:
    QIODevice* m_target;
    bool m_writeFailed = false;
};

} // namespace reports
