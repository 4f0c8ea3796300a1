/*
 * Turns named text styles into Qt fonts, system colours into colours read from a given palette,
 * and values into locale-independent number and time strings. spec() is the one table of sizes and
 * weights that font() and pointSize() both read. color() chooses each hue by the palette's window
 * lightness, and for disabled foregrounds it recomputes the enabled colour and dims it through
 * disabled() and fadedTo(), which search the opacity that reaches a contrast target.
 * lightPalette(), darkPalette() and paintMaterial() give the matching backgrounds, and
 * MaterialPanel paints that material behind its children.
 */
#include "views/Theme.h"

#include <QApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace theme {

namespace {

// A style's size in pixels and its weight when the caller gives none.
struct StyleSpec {
    int pixels;
    QFont::Weight weight;
};

StyleSpec spec(TextStyle style)
{
    // The fallback after the switch is reached only by a value cast into the enum from outside its
    // enumerators, which then reads as body.
    switch (style) {
    case TextStyle::largeTitle:
        return {28, QFont::Normal};
    case TextStyle::title:
        return {22, QFont::Normal};
    case TextStyle::title2:
        return {18, QFont::Normal};
    case TextStyle::title3:
        return {16, QFont::Normal};
    case TextStyle::headline:
        return {14, QFont::DemiBold};
    case TextStyle::body:
        return {14, QFont::Normal};
    case TextStyle::callout:
        return {13, QFont::Normal};
    case TextStyle::subheadline:
        return {13, QFont::Normal};
    case TextStyle::footnote:
        return {12, QFont::Normal};
    case TextStyle::caption:
        return {12, QFont::Normal};
    case TextStyle::caption2:
        return {11, QFont::Normal};
    }
    return {14, QFont::Normal};
}

// One system colour as a light and a dark ARGB value; pick() in color() chooses one of them with
// isDark().
struct Pair {
    QRgb light;
    QRgb dark;
};

} // namespace

int pointSize(TextStyle style) { return spec(style).pixels; }

QFont font(TextStyle style, std::optional<QFont::Weight> weight, Design design)
{
    // The monospaced design starts from the system's fixed-pitch font, the other two from the
    // application font, so both pick up their family and any other attributes from there.
    QFont font =
        design == Design::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    const StyleSpec s = spec(style);
    // The size is set in pixels, which is why pointSize() returns the same number:
    // font(TextStyle::headline) is 14 px DemiBold, and font(TextStyle::headline, QFont::Normal) is
    // 14 px Normal.
    font.setPixelSize(s.pixels);
    font.setWeight(weight.value_or(s.weight));
    if (design == Design::rounded) {
        // Rounded keeps the application font and only adds a sans-serif style hint, which Qt
        // consults when it matches a family.
        font.setStyleHint(QFont::SansSerif);
    }
    return font;
}

// darkPalette()'s window (0x26 grey) falls below 128 and lightPalette()'s (0xec grey) does not.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QColor withOpacity(QColor color, qreal opacity)
{
    // Multiplies rather than replaces: opacity 0.5 on a colour already at alpha 0.5 gives 0.25.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

double contrast(const QColor& foreground, const QColor& background)
{
    // Linearises a gamma-encoded sRGB channel in 0..1 before the channels are weighted into
    // relative luminance.
    const auto channel = [](float value) {
        return value <= 0.04045f ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const auto luminance = [&channel](float r, float g, float b) {
        return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    };
    // The foreground is blended over the background by its own alpha before its luminance is
    // taken; the background's alpha is not read, so it counts as opaque.
    const float a = foreground.alphaF();
    const auto over = [a](float front, float back) { return front * a + back * (1 - a); };
    const double front =
        luminance(over(foreground.redF(), background.redF()), over(foreground.greenF(), background.greenF()),
                  over(foreground.blueF(), background.blueF()));
    const double back = luminance(background.redF(), background.greenF(), background.blueF());
    // White on black gives (1 + 0.05) / (0 + 0.05) = 21, and any colour on itself gives 1.
    return (std::max(front, back) + 0.05) / (std::min(front, back) + 0.05);
}

QColor fadedTo(const QColor& colour, const QColor& background, double target)
{
    // A colour whose contrast is already at or below the target is never made more visible.
    if (contrast(colour, background) <= target) {
        return colour;
    }
    // The contrast grows with the opacity over a plain background: halve the range of opacities
    // until the one that reaches the target is found (to well within a step of 8-bit alpha).
    qreal low = 0;
    qreal high = 1;
    // Sixteen halvings leave a range of 2^-16. high starts at 1, whose contrast is above the
    // target, and takes only midpoints that reach it, so it always meets the target.
    for (int i = 0; i < 16; ++i) {
        const qreal mid = (low + high) / 2;
        (contrast(withOpacity(colour, mid), background) < target ? low : high) = mid;
    }
    return withOpacity(colour, high);
}

QColor disabled(const QColor& enabled, const QColor& background)
{
    // The target traced: an enabled contrast of 15 : 1 gives 10, clamped to 4.5; one of 6 gives 4;
    // one of 3 gives 2, raised to 3.3, and fadedTo() then returns the colour unchanged because 3
    // is already below 3.3.
    return fadedTo(
        enabled, background,
        std::max(disabledContrast, std::min(contrast(enabled, background) * 2.0 / 3.0, disabledContrastCeiling)));
}

namespace {

bool isForeground(SystemColor which)
{
    // Background-like colours are left out, so in the disabled group they still come from the
    // palette as given.
    return which != SystemColor::windowBackground && which != SystemColor::controlBackground &&
           which != SystemColor::separator;
}

} // namespace

QColor color(SystemColor which, const QPalette& palette)
{
    if (palette.currentColorGroup() == QPalette::Disabled && isForeground(which)) {
        // Palettes' own disabled colours (Qt's default one's among them) fade text to about
        // 1.5 : 1, where it can no longer be read; dim from the enabled colour instead.
        QPalette enabled = palette;
        // The copy is switched to the active group, so the nested color() call cannot recurse
        // again. Its window colour is the background the dimmed colour is measured against.
        enabled.setCurrentColorGroup(QPalette::Active);
        return disabled(color(which, enabled), enabled.color(QPalette::Window));
    }
    const bool dark = isDark(palette);
    // The hue depends only on the palette's window lightness, not on the palette's own accent
    // colours.
    auto pick = [dark](Pair pair) { return QColor::fromRgb(dark ? pair.dark : pair.light); };
    const QColor text = palette.color(QPalette::WindowText);
    // The platform's light orange, yellow, green and cyan are too pale to read as small symbols
    // on a light background; deeper shades keep their meaning at a contrast of 3:1 or more. The
    // light pink is deeper too (4.2 : 1 on the window), so a selected control that is disabled
    // can look dimmer and still read at 3 : 1.
    switch (which) {
    case SystemColor::red:
        return pick({0xffe0342a, 0xffff453a});
    case SystemColor::orange:
        return pick({0xffcc7000, 0xffff9f0a});
    case SystemColor::yellow:
        return pick({0xffb88a00, 0xffffd60a});
    case SystemColor::green:
        return pick({0xff1a9a32, 0xff32d74b});
    case SystemColor::blue:
        return pick({0xff007aff, 0xff0a84ff});
    case SystemColor::cyan:
        return pick({0xff1e8fc0, 0xff5ac8f5});
    case SystemColor::purple:
        return pick({0xffa445d6, 0xffbf5af2});
    case SystemColor::pink:
        return pick({0xffd81b60, 0xffff375f});
    case SystemColor::gray:
        return pick({0xff8e8e93, 0xff98989d});
    case SystemColor::primary:
        return text;
    case SystemColor::secondary:
        // The hierarchy levels scale the window text's own alpha, so a text colour that is already
        // translucent grows fainter still.
        return withOpacity(text, dark ? 0.62 : 0.6);
    case SystemColor::tertiary:
        return withOpacity(text, dark ? 0.45 : 0.5);
    case SystemColor::quaternary:
        return withOpacity(text, dark ? 0.32 : 0.34);
    case SystemColor::windowBackground:
        return palette.color(QPalette::Window);
    case SystemColor::controlBackground:
        return palette.color(QPalette::Base);
    case SystemColor::separator:
        return withOpacity(text, dark ? 0.16 : 0.12);
    }
    // Reached only by a value outside the enumerators; it reads as primary.
    return text;
}

QPalette lightPalette()
{
    // setColor() without a group sets every group, so only the three text roles set below differ
    // when disabled. color() replaces their disabled values with its own for the system foreground
    // colours.
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xec, 0xec, 0xec));
    p.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::Base, QColor(0xff, 0xff, 0xff));
    p.setColor(QPalette::AlternateBase, QColor(0xf4, 0xf4, 0xf5));
    p.setColor(QPalette::Text, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::Button, QColor(0xfb, 0xfb, 0xfb));
    p.setColor(QPalette::ButtonText, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::Highlight, QColor(0xff, 0x2d, 0x55));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xff));
    p.setColor(QPalette::ToolTipText, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::PlaceholderText, QColor(0x1d, 0x1d, 0x1f, 110));
    p.setColor(QPalette::Mid, QColor(0xc8, 0xc8, 0xcc));
    p.setColor(QPalette::Dark, QColor(0xa0, 0xa0, 0xa5));
    p.setColor(QPalette::Light, QColor(0xff, 0xff, 0xff));
    p.setColor(QPalette::Midlight, QColor(0xf0, 0xf0, 0xf0));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, 60));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(0x1d, 0x1d, 0x1f, 90));
    }
    return p;
}

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x26, 0x26, 0x28));
    p.setColor(QPalette::WindowText, QColor(0xf2, 0xf2, 0xf7));
    p.setColor(QPalette::Base, QColor(0x1c, 0x1c, 0x1e));
    p.setColor(QPalette::AlternateBase, QColor(0x24, 0x24, 0x26));
    p.setColor(QPalette::Text, QColor(0xf2, 0xf2, 0xf7));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ButtonText, QColor(0xf2, 0xf2, 0xf7));
    p.setColor(QPalette::Highlight, QColor(0xff, 0x37, 0x5f));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ToolTipText, QColor(0xf2, 0xf2, 0xf7));
    p.setColor(QPalette::PlaceholderText, QColor(0xf2, 0xf2, 0xf7, 110));
    p.setColor(QPalette::Mid, QColor(0x48, 0x48, 0x4a));
    p.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x12));
    p.setColor(QPalette::Light, QColor(0x5a, 0x5a, 0x5e));
    p.setColor(QPalette::Midlight, QColor(0x48, 0x48, 0x4a));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, 140));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(0xf2, 0xf2, 0xf7, 90));
    }
    return p;
}

void paintMaterial(QPainter& painter, const QRectF& rect, qreal radius, const QPalette& palette)
{
    const bool dark = isDark(palette);
    // save() and restore() leave the caller's render hints, pen and brush as they were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the 1-pixel outline on pixel centres inside `rect`, so it is drawn
    // neither clipped nor blurred.
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, dark ? QColor(255, 255, 255, 20) : QColor(255, 255, 255, 150));
    painter.setPen(QPen(dark ? QColor(255, 255, 255, 22) : QColor(0, 0, 0, 18), 1));
    painter.drawPath(path);
    painter.restore();
}

MaterialPanel::MaterialPanel(qreal radius, QWidget* parent)
    : QWidget(parent)
    , cornerRadius(radius)
{
}

void MaterialPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Fills the whole widget before any child paints, so the rounded corners show the parent
    // behind them.
    paintMaterial(painter, rect(), cornerRadius, palette());
}

QString fixed(double value, int decimals)
{
    std::array<char, 64> buffer{};
    // Non-finite values are spelled out here rather than left to to_chars.
    if (!std::isfinite(value)) {
        return std::isnan(value) ? QStringLiteral("nan") : (value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf"));
    }
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc{}) {
        return QString::number(value, 'f', decimals); // numbers this wide never reach a view
    }
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

QString amplitude(double g) { return fixed(g, 4) + u'g'; }

QString ratio(double value) { return fixed(value, 1) + u'x'; }

QString count(std::int64_t value) { return QString::number(value); }

QString hoursAndMinutesFormat(const QLocale& locale)
{
    // Most locales' short format has no seconds, but some (the C locale's "HH:mm:ss") do: drop
    // seconds and fractions with the separator before them, leaving quoted literals alone.
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    QString out;
    bool quoted = false;
    // Runs of s (seconds) or z (fractions) outside quotes are skipped, and the separators already
    // copied before them are chopped. "HH:mm:ss" becomes "HH:mm", and "h:mm:ss AP" becomes "h:mm
    // AP".
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
        } else if (!quoted && (c == u's' || c == u'z')) {
            while (i + 1 < format.size() && format.at(i + 1) == c) {
                ++i;
            }
            // Chopping stops at a letter or a closing quote, so the previous field and any quoted
            // literal stay whole.
            while (!out.isEmpty() && !out.back().isLetter() && out.back() != u'\'') {
                out.chop(1);
            }
            continue;
        }
        out += c;
    }
    return out.trimmed();
}

QString timeOfDay(foundation::Date date)
{
    // Seconds become rounded milliseconds. The QDateTime is in local time, so time() is the local
    // time of day.
    const auto when = QDateTime::fromMSecsSinceEpoch(std::llround(date.timeIntervalSince1970() * 1000.0));
    const QLocale locale;
    return locale.toString(when.time(), hoursAndMinutesFormat(locale));
}

} // namespace theme
