#include "views/MenuBarHandLabel.h"

#include "views/Symbols.h"
#include "views/Theme.h"

#include <QApplication>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

MenuBarHandLabel::MenuBarHandLabel(std::int64_t slapCount)
    : count(slapCount)
{
}

QString MenuBarHandLabel::countText() const { return theme::count(count); }

QString MenuBarHandLabel::accessibilityLabel() { return QStringLiteral("Bonkly"); }

QString MenuBarHandLabel::accessibilityValue() const { return theme::count(count) + QStringLiteral(" slaps"); }

QString MenuBarHandLabel::toolTip() const
{
    return accessibilityLabel() + QStringLiteral(" \u2014 ") + accessibilityValue();
}

QString MenuBarHandLabel::shownText() const
{
    return count > largestShown ? theme::count(largestShown) + u'+' : countText();
}

QFont MenuBarHandLabel::countFont()
{
    // Heavy, condensed and with even-width digits, so the count does not jitter as it grows and
    // four digits fit the slot at full height. Sized in units of the slot; layout() scales it.
    QFont font = QApplication::font();
    font.setPixelSize(10);
    font.setWeight(QFont::Black);
    font.setStretch(QFont::Condensed);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

namespace {

/// The digits' outline at the font's own size, with its baseline at y = 0.
QPainterPath digitsPath(const QString& text)
{
    QPainterPath path;
    path.addText(0, 0, MenuBarHandLabel::countFont(), text);
    return path;
}

} // namespace

MenuBarHandLabel::Layout MenuBarHandLabel::layout(qreal unit) const
{
    // With a unit, edges fall on whole device pixels, so the digits and the hand stay crisp.
    const auto snap = [unit](qreal points) { return unit > 0 ? std::round(points * unit) / unit : points; };
    Layout result;
    result.text = shownText();
    // The digits' own outline, not the font's line box: no descenders, so the digits' bottom is
    // the baseline, and their height is that of a figure.
    const QRectF ink = digitsPath(result.text).boundingRect();
    const qreal height = std::max(snap(digitHeight), unit > 0 ? 1 / unit : 0.0);
    const qreal size = height / ink.height(); // font units to points
    const qreal available = slotSide - 2 * margin;
    const qreal natural = ink.width() * size;
    result.scale = natural > available ? std::max(minimumScaleFactor, available / natural) : 1.0;
    const qreal width = natural * result.scale;
    const qreal right = snap(slotSide - margin);
    const qreal bottom = unit > 0 ? std::floor((slotSide - margin) * unit) / unit : slotSide - margin;
    result.countFrame = QRectF(right - width, bottom - height, width, height);
    result.textLeft = result.countFrame.left() - ink.left() * size * result.scale;
    result.baselineY = bottom - ink.bottom() * size;

    // Above the count's band, clear of it, as large as the band leaves room for and centred: the
    // same for every count, so only the digits change as it grows.
    const qreal top = snap(1);
    const qreal handBottom = result.countFrame.top() - std::max(snap(gap), unit > 0 ? 1 / unit : 0.0);
    const qreal side = std::min(handSide, handBottom - top);
    result.hand = QRectF(snap((slotSide - side) / 2), top, side, side);
    return result;
}

QImage MenuBarHandLabel::image(int side, qreal devicePixelRatio) const
{
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const int devicePixels = std::max(1, static_cast<int>(std::lround(side * dpr)));
    QImage layer(devicePixels, devicePixels, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);

    const qreal unit = devicePixels / slotSide; // device pixels per point of the slot
    const Layout parts = layout(unit);
    QPainter painter(&layer);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);

    QLinearGradient pink(0, 0, devicePixels, devicePixels);
    pink.setColorAt(0, QColor::fromRgba(tileTop));
    pink.setColorAt(1, QColor::fromRgba(tileBottom));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(pink));
    const qreal radius = tileRadius * unit;
    painter.drawRoundedRect(QRectF(0, 0, devicePixels, devicePixels), radius, radius);

    // The symbol's drawing fills 80 % of its square: drawn larger, the hand itself fills its box.
    const QRectF hand(parts.hand.left() * unit, parts.hand.top() * unit, parts.hand.width() * unit,
                      parts.hand.height() * unit);
    const int symbolPixels = std::max(1, static_cast<int>(std::lround(hand.height() / handInk)));
    const QPointF symbolOrigin(std::round(hand.center().x() - symbolPixels / 2.0),
                               std::round(hand.center().y() - symbolPixels / 2.0));
    painter.save();
    painter.setClipRect(hand);
    painter.drawPixmap(symbolOrigin,
                       symbols::symbolPixmap("hand.raised.fill", symbolPixels, QColor::fromRgba(glyph), 1.0));
    painter.restore();

    const QRectF ink = digitsPath(parts.text).boundingRect();
    const qreal size = parts.countFrame.height() / ink.height();
    QTransform place;
    place.scale(unit, unit);
    place.translate(parts.textLeft, parts.baselineY);
    place.scale(size * parts.scale, size);
    painter.fillPath(place.map(digitsPath(parts.text)), QColor::fromRgba(glyph));
    painter.end();

    layer.setDevicePixelRatio(dpr);
    return layer;
}
