#include "reports/PagePainter.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>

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

void paintPage(QPainter& painter, const Page& page) {
    // Names, courses and teachers repeat from row to row: each text is measured once per font.
    static QHash<QString, qreal> widths;
    painter.save();
    painter.setPen(Qt::black);
    ReportFont current;
    QFont font;
    qreal ascent = 0;
    bool haveFont = false;
    for (const PlacedItem& item : page.items) {
        if (item.text.isEmpty())
            continue;
        if (!haveFont || !(item.font == current)) {
            current = item.font;
            font = printFont(current);
            painter.setFont(font);
            ascent = QFontMetricsF(font).ascent();
            haveFont = true;
        }
        if (widths.size() > 100000)
            widths.clear();
        const QFontMetricsF metrics(font);
        const QString key = QStringLiteral("%1|%2|%3|")
                                .arg(current.family)
                                .arg(current.pointSize)
                                .arg(current.bold) +
                            item.text;
        auto it = widths.constFind(key);
        if (it == widths.constEnd())
            it = widths.insert(key, metrics.horizontalAdvance(item.text));
        QString text = item.text;
        if (*it > item.rect.width())
            text = metrics.elidedText(text, Qt::ElideRight, item.rect.width());
        // One line from the box's top left corner; drawing at a baseline skips the rectangle
        // formatter, which dominates a long export.
        painter.drawText(QPointF(item.rect.left(), item.rect.top() + ascent), text);
    }
    painter.restore();
}

} // namespace reports
