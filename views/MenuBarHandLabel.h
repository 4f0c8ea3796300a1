#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QRgb>
#include <QString>

#include <cstdint>

/// The tray item's picture: the raised hand with the slap count at its bottom-trailing corner, in
/// white on a rounded tile of the logo's pink. The tile's pink stands out by at least 3 : 1 from
/// light and dark panels alike, so the icon reads whatever the panel or palette.
///
/// Laid out in points inside a square slot of `slotSide` points, the icon's whole area. The count,
/// in heavy condensed digits `digitHeight` points tall, sits in the slot's bottom-trailing corner;
/// a count too wide for the slot is narrowed, down to 45 % of its width, never made shorter and
/// never wrapped. The hand stands above the count's band, centred, `gap` points clear of it, so
/// digits and hand never touch at any size and the hand stays put as the count grows. Past 9999
/// the icon shows "9999+"; the accessible value and tooltip keep the exact count.
class MenuBarHandLabel {
public:
    static constexpr qreal slotSide = 22;
    static constexpr qreal handSide = 17; ///< the standard symbol size, the most the hand takes
    static constexpr qreal margin = 1.5;
    static constexpr qreal gap = 1;
    static constexpr qreal digitHeight = 7.5;
    static constexpr qreal minimumScaleFactor = 0.45;
    static constexpr std::int64_t largestShown = 9999;
    static constexpr qreal tileRadius = 4.5;
    /// How much of the hand symbol's square its drawing fills.
    static constexpr qreal handInk = 0.8;
    /// The tile's gradient, top left to bottom right, and the colour of the hand and digits.
    static constexpr QRgb tileTop = 0xffec407a;
    static constexpr QRgb tileBottom = 0xffd81b60;
    static constexpr QRgb glyph = 0xffffffff;

    /// Where things go, in points inside the slot.
    struct Layout {
        QRectF hand;       ///< the symbol's box
        QRectF countFrame; ///< the box of the count's digits, as drawn
        QString text;      ///< what is drawn: the count, or "9999+" past 9999
        qreal scale = 1;   ///< how much the count is narrowed, 0.45 to 1
        qreal baselineY = 0;
        qreal textLeft = 0;
    };

    explicit MenuBarHandLabel(std::int64_t slapCount);

    std::int64_t slapCount() const { return count; }
    /// The count in decimal without grouping separators.
    QString countText() const;
    /// "Bonkly".
    static QString accessibilityLabel();
    /// The count, a blank and "slaps", for every count ("1 slaps").
    QString accessibilityValue() const;
    /// The tray's tooltip: the accessible label and value.
    QString toolTip() const;

    /// The digits' font (heavy, condensed, tabular digits), in units of the slot's points.
    static QFont countFont();
    /// The count as the icon shows it: the decimal count up to 9999, else "9999+".
    QString shownText() const;
    /// The layout; with `unit` (device pixels per point) its edges fall on whole pixels.
    Layout layout(qreal unit = 0) const;

    /// The label as an image of `side` logical pixels at `devicePixelRatio`.
    QImage image(int side, qreal devicePixelRatio) const;

private:
    std::int64_t count;
};
