#include "reports/PagePainter.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>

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
    static QHash<QString, QStringList> cache;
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

// One font as the painter uses it, with the widths of the texts it has measured: names,
// courses and teachers repeat from row to row, so each is measured once.
struct FontState {
    ReportFont reportFont;
    QFont font;
    QFontMetricsF metrics;
    qreal ascent;
    QHash<QString, qreal> widths;

    explicit FontState(const ReportFont& f)
        : reportFont(f), font(printFont(f)), metrics(font), ascent(metrics.ascent()) {}
};

FontState& fontState(const ReportFont& wanted) {
    // A report uses a handful of fonts; a list searched in order beats hashing every item.
    static std::vector<std::unique_ptr<FontState>> states;
    for (const auto& state : states)
        if (state->reportFont == wanted)
            return *state;
    states.push_back(std::make_unique<FontState>(wanted));
    return *states.back();
}

} // namespace

void paintPage(QPainter& painter, const Page& page) {
    painter.save();
    painter.setPen(Qt::black);
    FontState* current = nullptr;
    for (const PlacedItem& item : page.items) {
        if (item.text.isEmpty())
            continue;
        if (!current || !(item.font == current->reportFont)) {
            current = &fontState(item.font);
            painter.setFont(current->font);
        }
        if (current->widths.size() > 100000)
            current->widths.clear();
        auto it = current->widths.constFind(item.text);
        if (it == current->widths.constEnd())
            it = current->widths.insert(item.text, current->metrics.horizontalAdvance(item.text));
        // One line from the box's top left corner; drawing at a baseline skips the rectangle
        // formatter, which dominates a long export.
        const QPointF baseline(item.rect.left(), item.rect.top() + current->ascent);
        if (*it > item.rect.width())
            painter.drawText(baseline, current->metrics.elidedText(item.text, Qt::ElideRight,
                                                                   item.rect.width()));
        else
            painter.drawText(baseline, item.text);
    }
    painter.restore();
}

} // namespace reports
