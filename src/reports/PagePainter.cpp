#include "reports/PagePainter.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QPen>
#include <QRawFont>
#include <QTextLayout>

#include <limits>
#include <memory>
#include <vector>

namespace reports {

namespace {

QString firstInstalled(std::initializer_list<const char*> candidates) {
    const QStringList installed = QFontDatabase::families();
    for (const char* c : candidates)
        if (installed.contains(QLatin1String(c)))
            return QLatin1String(c);
    return QString();
}

struct Faces {
    QString serifChinese = firstInstalled({"Noto Serif CJK SC", "Noto Sans CJK SC"});
    QString sansChinese = firstInstalled({"Noto Sans CJK SC", "Noto Serif CJK SC"});
    QString sansLatin = firstInstalled({"Liberation Sans", "DejaVu Sans"});
    QString serifLatin = firstInstalled({"Liberation Serif", "DejaVu Serif"});
};

const Faces& faces() {
    static const Faces f;
    return f;
}

} // namespace

QStringList printFamilies(const QString& family) {
    const Faces& f = faces();
    QStringList families;
    auto add = [&](const QString& name) {
        if (!name.isEmpty() && !families.contains(name))
            families << name;
    };
    if (family == QStringLiteral("宋体") ||
        family.compare(QLatin1String("SimSun"), Qt::CaseInsensitive) == 0) {
        add(f.serifLatin);
        add(f.serifChinese);
    } else if (family.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0) {
        add(f.sansLatin);
        add(f.sansChinese);
    } else {
        add(family);
    }
    add(f.sansChinese);
    if (families.isEmpty())
        families << family;
    return families;
}

QFont printFont(const ReportFont& font) {
    // Per thread: an export paints on a thread of its own while the preview paints too.
    thread_local QHash<QString, QStringList> cache;
    auto it = cache.find(font.family);
    if (it == cache.end())
        it = cache.insert(font.family, printFamilies(font.family));
    QFont f;
    f.setFamilies(*it);
    // One point is 20 twips.
    f.setPixelSize(qMax(1, qRound(font.pointSize * 20)));
    f.setBold(font.bold);
    f.setStyleStrategy(QFont::PreferOutline);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

namespace {

// A text as the painter has met it: its width, and once it has come back (if it is plain), its
// glyph runs in the order drawText() paints them, placed from the start of its baseline.
struct ShapedText {
    qreal width = 0; // decides the eliding
    bool again = false;
    bool shaped = false;
    QList<QGlyphRun> runs;
};

// A text too wide for its box, cut with "…", and the cut's runs once it has come back.
struct ElidedText {
    int boxWidth = 0;
    QString cut;
    bool again = false;
    bool shaped = false;
    QList<QGlyphRun> runs;
};

// Control characters, separators and tabs take paths of their own in drawText(); such texts
// are drawn by it as they always were.
bool plainText(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029 || c.isSurrogate())
            return false;
    }
    return true;
}

// Shapes text as QPainter::drawText() does (one line from the baseline, its direction taken
// from the text), so the runs paint the same glyphs at the same places, split at the same font
// changes.
QList<QGlyphRun> shapeLine(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LayoutDirectionAuto);
    // drawText() paints trailing blanks too.
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return {};
    }
    line.setLineWidth(std::numeric_limits<int>::max() / 256);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    QList<QGlyphRun> runs = line.glyphRuns();
    const QPointF baseline(0, line.ascent());
    for (QGlyphRun& run : runs) {
        QList<QPointF> positions = run.positions();
        for (QPointF& p : positions)
            p -= baseline;
        run.setPositions(positions);
    }
    return runs;
}

// One font as the painter uses it, with the texts it has met. Most texts of a report repeat:
// courses and teachers on many rows, a student's number and name on each of the student's
// rows. Each is measured once and shaped once it comes back; one met once is drawn as it
// comes, which costs less than shaping it for later.
struct FontState {
    ReportFont reportFont;
    QFont font;
    QFontMetricsF metrics;
    qreal ascent;
    QHash<QString, ShapedText> texts;
    QHash<QString, ElidedText> elided; // by the whole text

    explicit FontState(const ReportFont& f)
        : reportFont(f), font(printFont(f)), metrics(font), ascent(metrics.ascent()) {}

    const ShapedText& text(const QString& text) {
        // Numbers and names change every few rows: a bounded cache keeps memory flat.
        if (texts.size() > 5000)
            texts.clear();
        auto it = texts.find(text);
        if (it == texts.end()) {
            ShapedText met;
            met.width = metrics.horizontalAdvance(text);
            it = texts.insert(text, std::move(met));
        } else if (!it->again) {
            it->again = true;
            if (plainText(text)) {
                it->runs = shapeLine(text, font);
                it->shaped = true;
            }
        }
        return *it;
    }

    const ElidedText& elidedText(const QString& text, int boxWidth) {
        if (elided.size() > 2000)
            elided.clear();
        auto it = elided.find(text);
        if (it == elided.end() || it->boxWidth != boxWidth) {
            ElidedText met;
            met.boxWidth = boxWidth;
            met.cut = metrics.elidedText(text, Qt::ElideRight, boxWidth);
            it = elided.insert(text, std::move(met));
        } else if (!it->again) {
            it->again = true;
            if (plainText(it->cut)) {
                it->runs = shapeLine(it->cut, font);
                it->shaped = true;
            }
        }
        return *it;
    }
};

// Each thread that paints keeps its own states: shaped glyph runs hold font engines, which
// are not shared between threads.
FontState& fontState(const ReportFont& wanted) {
    // A report uses a handful of fonts; a list searched in order beats hashing every item.
    thread_local std::vector<std::unique_ptr<FontState>> states;
    for (const auto& state : states)
        if (state->reportFont == wanted)
            return *state;
    states.push_back(std::make_unique<FontState>(wanted));
    return *states.back();
}

// Glyph runs drawn one after another in the same face go to the painter as one: the PDF engine
// writes the colour, the font and a text object for every run it is given, and neighbouring
// cells of a row often share a face. The glyphs, their places and their order stay the same.
class RunBatch {
public:
    explicit RunBatch(QPainter& painter) : m_painter(painter) {}
    ~RunBatch() { flush(); }
    RunBatch(const RunBatch&) = delete;
    RunBatch& operator=(const RunBatch&) = delete;

    void add(const QPointF& baseline, const QList<QGlyphRun>& runs) {
        for (const QGlyphRun& run : runs) {
            if (m_glyphs.isEmpty() || !(run.rawFont() == m_font) || run.flags() != m_flags) {
                flush();
                m_font = run.rawFont();
                m_flags = run.flags();
            }
            m_glyphs.append(run.glyphIndexes());
            // The sum drawGlyphRun() would form from the baseline, so the places are exact.
            for (const QPointF& p : run.positions())
                m_positions.append(baseline + p);
        }
    }
    // Before anything else is drawn, so the page keeps its order.
    void flush() {
        if (m_glyphs.isEmpty())
            return;
        QGlyphRun run;
        run.setRawFont(m_font);
        run.setFlags(m_flags);
        run.setGlyphIndexes(m_glyphs);
        run.setPositions(m_positions);
        m_painter.drawGlyphRun(QPointF(), run);
        m_glyphs.clear();
        m_positions.clear();
    }

private:
    QPainter& m_painter;
    QRawFont m_font;
    QGlyphRun::GlyphRunFlags m_flags;
    QList<quint32> m_glyphs;
    QList<QPointF> m_positions;
};

} // namespace

void paintPage(QPainter& painter, const Page& page) {
    painter.save();
    painter.setPen(Qt::black);
    // Runs are shaped with the direction taken from each text, the painter's default; a painter
    // told otherwise draws every text with drawText().
    const bool runsFit = painter.layoutDirection() == Qt::LayoutDirectionAuto;
    FontState* current = nullptr;
    bool fontSet = false;
    RunBatch batch(painter);
    for (const PlacedItem& item : page.items) {
        if (item.text.isEmpty())
            continue;
        if (!current || !(item.font == current->reportFont)) {
            current = &fontState(item.font);
            fontSet = false;
        }
        // One line from the box's top left corner; drawing at a baseline skips the rectangle
        // formatter, which dominates a long export.
        const QPointF baseline(item.rect.left(), item.rect.top() + current->ascent);
        const QString* drawn = &item.text;
        const QList<QGlyphRun>* runs = nullptr;
        const ShapedText& whole = current->text(item.text);
        if (whole.width <= item.rect.width()) {
            if (whole.shaped)
                runs = &whole.runs;
        } else {
            const ElidedText& cut = current->elidedText(item.text, item.rect.width());
            if (cut.shaped)
                runs = &cut.runs;
            drawn = &cut.cut;
        }
        if (runs && runsFit) {
            batch.add(baseline, *runs);
            continue;
        }
        batch.flush();
        if (!fontSet) {
            painter.setFont(current->font);
            fontSet = true;
        }
        painter.drawText(baseline, *drawn);
    }
    batch.flush();
    if (!page.lines.isEmpty()) {
        // A hairline of a point's twentieth would vanish in print: a quarter point.
        painter.setPen(QPen(Qt::black, 5));
        painter.drawLines(page.lines);
        painter.setPen(Qt::black);
    }
    for (const PlacedChart& chart : page.charts) {
        painter.setFont(printFont(chart.font));
        paintChart(painter, chart.figures, chart.kind, chart.rect, chart.className);
    }
    painter.restore();
}

} // namespace reports
