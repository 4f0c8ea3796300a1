/*
 * Shared building blocks for the views: colour tints, animations that a global switch can turn
 * off, readable disabled text, bringing a window forward and slim scroll bars, plus the painted
 * widgets TextLabel, SymbolView, Separator and Spinner. TextLabel keeps four caches (size hints,
 * heights per width, the fitted lines for one width, and the laid-out runs), which every setter
 * drops through invalidate(). paintEvent() then rebuilds them lazily: fitted() decides the font
 * and lines for the current width, and the runs are laid out once and redrawn until their size,
 * font, direction or pixel ratio changes.
 */
#include "views/Widgets.h"

#include "views/FocusScroll.h"
#include "views/FormattedText.h"
#include "views/SlimScrollBarStyle.h"
#include "views/Symbols.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimerEvent>

#include <cmath>

namespace widgets {

namespace {
// Read by animate() and by Spinner when it is shown; changing it never stops an animation already
// running.
bool animationsOn = true;

/// `text` with a word joiner after each dash that begins a word, so a wrapped line never breaks
/// a command-line option after its dashes ("--" at one line's end, "sensor" at the next one's).
QString keepOptionsWhole(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text.at(i);
        // A dash counts as starting a word after a space, after another dash or at the very start.
        // "--sensor" gets a joiner after each dash, while "well-known" gets none.
        const bool startsWord = i == 0 || text.at(i - 1).isSpace() || text.at(i - 1) == u'-';
        if (text.at(i) == u'-' && startsWord && i + 1 < text.size() &&
            (text.at(i + 1) == u'-' || text.at(i + 1).isLetterOrNumber())) {
            out += QChar(0x2060);
        }
    }
    return out;
}
} // namespace

QColor Tint::resolve(const QPalette& palette) const
{
    // A role, when set, wins over the fixed colour and follows the palette; the opacity scales
    // either one.
    const QColor base = role ? theme::color(*role, palette) : fixed;
    return theme::withOpacity(base, opacity);
}

QColor mix(const QColor& from, const QColor& to, qreal t)
{
    // Interpolates each channel and alpha in floating point: t = 0 gives `from`, t = 1 gives `to`,
    // and halfway from black to white is a grey of 0.5.
    auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

void setAnimationsEnabled(bool enabled) { animationsOn = enabled; }
bool animationsEnabled() { return animationsOn; }

QEasingCurve spring(qreal, qreal)
{
    // A damped oscillator released from rest and settling at 1, over 1.6 of its periods. Qt's
    // custom curves take a plain function, so the damping is the views' one value (0.62, between
    // the 0.6 and 0.65 they ask for); callers give the duration from the response.
    // setCustomType() makes the curve custom; asking the constructor for the Custom type
    // instead only logs that the type is invalid.
    QEasingCurve curve;
    curve.setCustomType([](qreal t) {
        if (t >= 1.0) {
            // At t = 1 the envelope is e^(-0.62 × 2π × 1.6), about 0.002, so snapping to exactly 1
            // is an invisible jump, and the animation ends on its end value.
            return 1.0;
        }
        constexpr qreal zeta = 0.62;
        const qreal omega = 2 * M_PI;
        const qreal omegaD = omega * std::sqrt(1 - zeta * zeta);
        const qreal s = t * 1.6;
        const qreal envelope = std::exp(-zeta * omega * s);
        // The step response of an underdamped oscillator: at t = 0 it gives 1 − (1 + 0) = 0, it
        // rises with zero initial slope and overshoots 1 before settling.
        return 1 - envelope * (std::cos(omegaD * s) + zeta * omega / omegaD * std::sin(omegaD * s));
    });
    return curve;
}

QVariantAnimation* animate(QObject* owner, int ms, std::function<void(qreal)> apply, QEasingCurve curve)
{
    // With animations off or no duration, the final state is applied at once and nullptr is
    // returned, so callers must accept a null animation.
    if (!animationsOn || ms <= 0) {
        apply(1.0);
        return nullptr;
    }
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(ms);
    animation->setEasingCurve(curve);
    // The animation and the connection both belong to `owner`, so neither outlives it.
    // DeleteWhenStopped frees the animation when it finishes, so the returned pointer is good only
    // while it runs.
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [apply](const QVariant& value) { apply(value.toReal()); });
    // The start state is applied at once, before the animation's first update reaches `apply`.
    apply(0.0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

namespace {

/// Sets the disabled text colours of the control it filters from the enabled ones.
class DisabledTextFilter final : public QObject {
public:
    explicit DisabledTextFilter(QWidget* control)
        : QObject(control)
    {
        apply(control);
        control->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange) {
            apply(static_cast<QWidget*>(watched));
        }
        // Returning false lets the palette change reach the control as usual.
        return false;
    }

private:
    static void apply(QWidget* control)
    {
        QPalette palette = control->palette();
        bool changed = false;
        // Each text role is paired with the background it is drawn on, and its disabled colour is
        // derived from the two active colours by theme::disabled().
        for (const auto& [role, ground] :
             {std::pair{QPalette::ButtonText, QPalette::Button}, std::pair{QPalette::WindowText, QPalette::Window},
              std::pair{QPalette::Text, QPalette::Base}}) {
            const QColor readable =
                theme::disabled(palette.color(QPalette::Active, role), palette.color(QPalette::Active, ground));
            if (palette.color(QPalette::Disabled, role) != readable) {
                palette.setColor(QPalette::Disabled, role, readable);
                changed = true;
            }
        }
        if (changed) { // unchanged, the palette is left alone, so setting it ends the round
            control->setPalette(palette);
        }
    }
};

} // namespace

void keepDisabledTextReadable(QWidget* control) { new DisabledTextFilter(control); }

void bringForward(QWidget* window)
{
    if (window->isMinimized()) {
        // Only the minimised bit is cleared, so a maximised or full-screen state survives.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    // There raising would only draw the platform's warning.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        // A sheet comes forward together with the window it belongs to.
        if (QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr) {
            // The owner is raised first, so the window raised after it ends up above it.
            owner->raise();
        }
        window->raise();
    }
    // Activation is requested on every platform, offscreen included.
    window->activateWindow();
}

void useSlimScrollBars(QAbstractScrollArea* area)
{
    // The area draws no focus of its own, so Tab passes it by for the controls inside, which it
    // scrolls into view as they take the focus.
    area->setFocusPolicy(Qt::NoFocus);
    scrollFocusIntoView();
    QScrollBar* bar = area->verticalScrollBar();
    auto* style = new SlimScrollBarStyle;
    // setStyle() does not take ownership of the style; the parent bar does, so the style is
    // deleted with it.
    style->setParent(bar);
    bar->setStyle(style);
    // The handle follows the pointer, lighting up under it.
    bar->setMouseTracking(true);
}

// ---- TextLabel

struct TextLabel::Fit {
    // The width this fit was made for; fitted() reuses it only for the same width.
    int width = 0;
    QFont font;
    // The font after any shrinking that setMinimumScale() allows.
    QStringList lines; // on one line: the elided text; with a line limit: each line; else unused
    // Set only on the line-limited path.
    qreal lineSpacing = 0;
};

struct TextLabel::Drawing {
    // The drawing is rebuilt when any of these keys differs from the painter's at paint time.
    QSize size;
    QFont font; // the painter's, which the runs were laid out in
    Qt::LayoutDirection direction = Qt::LeftToRight;
    qreal pixelRatio = 1.0;
    std::vector<std::unique_ptr<FormattedText>> runs;
};

TextLabel::TextLabel(QWidget* parent)
    : QWidget(parent)
    , textFont(theme::font(theme::TextStyle::body))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

TextLabel::~TextLabel() = default;

void TextLabel::invalidate(bool geometry)
{
    // Every cache goes. The geometry flag decides whether the layout is told; the caller may still
    // decide that on its own, as setText() does.
    cachedSizeHint.reset();
    cachedMinimumSizeHint.reset();
    // -1 marks an empty slot, since heightForWidth() is asked for widths of 0 or more.
    cachedHeights.fill({-1, 0});
    fit.reset();
    drawing.reset();
    if (geometry) {
        updateGeometry();
    }
    update();
}

void TextLabel::setText(const QString& text)
{
    if (text == content) {
        return;
    }
    // Only one-line labels keep the old hint to compare with; a wrapped label always relayouts.
    const std::optional<QSize> hintBefore = wrap ? std::nullopt : cachedSizeHint;
    content = text;
    // Wrapping and measuring use the copy with word joiners; the size hint, one-line fitting and
    // the accessible name use the text as given.
    wrapped = keepOptionsWhole(text);
    setAccessibleName(text);
    invalidate(false);
    // On one line only the size hint depends on the text: when it stays (a count ticking up in
    // a fixed-width font), the window is spared a relayout.
    if (!hintBefore || sizeHint() != *hintBefore) {
        updateGeometry();
    }
}

void TextLabel::setTint(Tint t)
{
    if (t == tint) {
        return; // views set their whole state on every change; unchanged widgets are not repainted
    }
    // A tint changes only colour, so a repaint is enough and the layout is left alone.
    tint = t;
    update();
}

void TextLabel::setTextFont(const QFont& font)
{
    textFont = font;
    // There is no equality check here: every call drops the caches and relayouts.
    invalidate(true);
}

void TextLabel::setWrapping(bool w, int lines)
{
    wrap = w;
    maxLines = lines;
    QSizePolicy policy = sizePolicy();
    // With height-for-width set in the policy, layouts ask heightForWidth() for wrapped labels.
    policy.setHeightForWidth(w);
    setSizePolicy(policy);
    invalidate(true);
}

void TextLabel::setElide(Qt::TextElideMode mode)
{
    if (mode != elide) {
        elide = mode;
        invalidate(false);
    }
}

void TextLabel::setAlignment(Qt::Alignment a)
{
    if (a != alignment) {
        alignment = a;
        invalidate(false);
    }
}

void TextLabel::setMinimumScale(qreal factor)
{
    if (factor != minimumScale) {
        minimumScale = factor;
        invalidate(false);
    }
}

QSize TextLabel::sizeHint() const
{
    if (cachedSizeHint) {
        return *cachedSizeHint;
    }
    const QFontMetricsF metrics(textFont);
    qreal width = 0;
    for (const QString& line : content.split(u'\n')) {
        // The width is that of the widest line between newlines. One-line labels still count a
        // single line's height.
        width = std::max(width, metrics.horizontalAdvance(line));
    }
    const int lines = wrap ? int(content.count(u'\n')) + 1 : 1;
    // One pixel of slack after rounding up.
    const int w = int(std::ceil(width)) + 1;
    cachedSizeHint = QSize(w, wrap ? heightForWidth(w) : int(std::ceil(metrics.height())) * lines);
    return *cachedSizeHint;
}

QSize TextLabel::minimumSizeHint() const
{
    if (cachedMinimumSizeHint) {
        return *cachedMinimumSizeHint;
    }
    const QFontMetricsF metrics(textFont);
    if (wrap) {
        // A wrapped label may narrow to about six characters; a one-line label to two ellipses'
        // width.
        cachedMinimumSizeHint = QSize(int(std::ceil(metrics.averageCharWidth() * 6)), int(std::ceil(metrics.height())));
    } else {
        cachedMinimumSizeHint =
            QSize(int(std::ceil(metrics.horizontalAdvance(QStringLiteral("…")) * 2)), int(std::ceil(metrics.height())));
    }
    return *cachedMinimumSizeHint;
}

int TextLabel::heightForWidth(int width) const
{
    // Hits compare exact widths, newest first.
    for (const auto& [w, h] : cachedHeights) {
        if (w == width) {
            return h;
        }
    }
    const QFontMetricsF metrics(textFont);
    int height = 0;
    if (!wrap) {
        height = int(std::ceil(metrics.height()));
    } else {
        const int flags = Qt::TextWordWrap | int(alignment & Qt::AlignHorizontal_Mask);
        // The 100000-pixel height stands for unbounded. The width is at least 1, so a zero width
        // still measures.
        const QRectF bounds = metrics.boundingRect(QRectF(0, 0, std::max(width, 1), 100000), flags, wrapped);
        qreal text = bounds.height();
        if (maxLines > 0) {
            // The line limit caps the height: a line spacing of 17 and two lines give at most 34.
            text = std::min(text, metrics.lineSpacing() * maxLines);
        }
        // At least one line tall, even for empty text.
        height = int(std::ceil(std::max(text, metrics.height())));
    }
    // The layout asks for its width and the hint's by turns; two entries hold both.
    cachedHeights[1] = cachedHeights[0];
    // The newest entry goes first, pushing the older one to the second slot.
    cachedHeights[0] = {width, height};
    return height;
}

const TextLabel::Fit& TextLabel::fitted(int width) const
{
    if (fit && fit->width == width) {
        return *fit;
    }
    auto fitting = std::make_unique<Fit>();
    fitting->width = width;
    fitting->font = textFont;
    const qreal available = width;
    if (!wrap) {
        QFontMetricsF metrics(textFont);
        const qreal natural = metrics.horizontalAdvance(content);
        // The font shrinks to fit, down to minimumScale: a natural 200 in 150 at scale 0.5 gives
        // 0.75, and 14 px becomes floor(10.5) = 10 px. Text still too wide is then elided.
        if (natural > available && minimumScale < 1.0) {
            const qreal scale = std::max(minimumScale, available / natural);
            fitting->font.setPixelSize(std::max(1, int(std::floor(textFont.pixelSize() * scale))));
            metrics = QFontMetricsF(fitting->font);
        }
        fitting->lines = {metrics.elidedText(content, elide, available)};
    } else if (maxLines > 0) {
        // At most maxLines lines; the last one is cut with an ellipsis.
        const QFontMetricsF metrics(textFont);
        QTextLayout layout(wrapped, textFont);
        QTextOption option;
        // Falling back to breaking anywhere splits a word longer than the width, which would
        // otherwise overflow.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (int i = 0; i < maxLines; ++i) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) {
                break;
            }
            line.setLineWidth(available);
            QString text = wrapped.mid(line.textStart(), line.textLength());
            // On the last allowed line, when text remains, everything from that line's start is
            // elided to the width, so the ellipsis marks where text was cut.
            if (i == maxLines - 1 && line.textStart() + line.textLength() < wrapped.size()) {
                text = metrics.elidedText(wrapped.mid(line.textStart()), Qt::ElideRight, available);
            }
            // Trimming drops the space left at each break.
            fitting->lines << text.trimmed();
        }
        layout.endLayout();
        // The spacing comes from the unscaled font, because only one-line labels shrink.
        fitting->lineSpacing = metrics.lineSpacing();
    }
    fit = std::move(fitting);
    return *fit;
}

void TextLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The pen is set on every paint, so a tint or palette change shows without rebuilding the
    // runs.
    painter.setPen(tint.resolve(palette()));
    const Fit& fitting = fitted(width());
    painter.setFont(fitting.font);
    const qreal ratio = painter.device()->devicePixelRatioF();
    // Text and fit changes already cleared `drawing` through invalidate(); this catches resizing,
    // font, direction and screen ratio changes.
    if (!drawing || drawing->size != size() || drawing->font != painter.font() ||
        drawing->direction != painter.layoutDirection() || drawing->pixelRatio != ratio) {
        auto made = std::make_unique<Drawing>();
        made->size = size();
        made->font = painter.font();
        made->direction = painter.layoutDirection();
        made->pixelRatio = ratio;
        const QRectF area = rect();
        // One line takes the elided text. Unlimited wrapping lays out the whole joined text in one
        // run, and a line limit takes one run per fitted line.
        if (!wrap) {
            made->runs.push_back(std::make_unique<FormattedText>(fitting.lines.value(0), area,
                                                                 int(alignment) | Qt::TextSingleLine, painter));
        } else if (maxLines <= 0) {
            made->runs.push_back(
                std::make_unique<FormattedText>(wrapped, area, int(alignment) | Qt::TextWordWrap, painter));
        } else {
            qreal top = 0;
            for (const QString& line : fitting.lines) {
                // Each fitted line gets its own single-line run, stacked by the font's line
                // spacing and top-aligned within it.
                made->runs.push_back(std::make_unique<FormattedText>(
                    line, QRectF(0, top, area.width(), fitting.lineSpacing),
                    int(alignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextSingleLine, painter));
                top += fitting.lineSpacing;
            }
        }
        drawing = std::move(made);
    }
    for (const auto& run : drawing->runs) {
        run->draw(painter);
    }
}

// ---- SymbolView

SymbolView::SymbolView(std::string n, int px, Tint t, QWidget* parent)
    : QWidget(parent)
    , name(std::move(n))
    , pixels(px)
    , tint(t)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QString::fromStdString(name));
}

void SymbolView::setSymbol(std::string n, Tint t)
{
    // An unchanged symbol is not repainted.
    if (n == name && t == tint) {
        return;
    }
    tint = t;
    if (n != name) {
        name = std::move(n);
        setAccessibleName(QString::fromStdString(name));
    }
    update();
}

void SymbolView::setFrameWidth(int width)
{
    frameWidth = width;
    updateGeometry();
}

// The frame width can widen the widget, never shrink it below the symbol, and the symbol stays
// centred in it.
QSize SymbolView::sizeHint() const { return {std::max(frameWidth, pixels), pixels}; }

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The pixmap is requested at the device pixel ratio, so it is sharp on high-density screens.
    const QPixmap pixmap = symbols::symbolPixmap(name, pixels, tint.resolve(palette()), devicePixelRatioF());
    // A 24-pixel-wide frame around a 16-pixel symbol gives an origin x of 4.
    const QPointF origin((width() - pixels) / 2.0, (height() - pixels) / 2.0);
    painter.drawPixmap(origin, pixmap);
}

// ---- Separator

Separator::Separator(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Separator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The separator is one pixel tall and as wide as its layout allows, filled with the separator
    // colour of its own palette.
    painter.fillRect(rect(), theme::color(theme::SystemColor::separator, palette()));
}

// ---- Spinner

Spinner::Spinner(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Spinner::showEvent(QShowEvent*)
{
    // The switch is read only on show, so turning animations on while the spinner is visible does
    // not start it.
    if (animationsOn) {
        step_ = 0;
        // A tick every 100 ms over eight steps makes one turn every 800 ms.
        timer.start(100, this);
    }
}

void Spinner::hideEvent(QHideEvent*)
{
    timer.stop();
    step_ = 0;
}

void Spinner::timerEvent(QTimerEvent* event)
{
    // Timers other than the spinner's own go to the base class.
    if (event->timerId() != timer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    step_ = (step_ + 1) % 8;
    update();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int step = step_;
    const QPointF centre(width() / 2.0, height() / 2.0);
    const qreal outer = std::min(width(), height()) / 2.0 - 0.5;
    const QColor base = theme::color(theme::SystemColor::primary, palette());
    for (int i = 0; i < 8; ++i) {
        // Age 0 is the newest spoke. Opacity falls from 0.9 at age 0 to 0.27 at age 7, leaving a
        // fading trail behind the lit spoke.
        const int age = (step - i + 8) % 8;
        // Spoke 0 points straight up, and the spokes advance clockwise because screen y grows
        // downward.
        const qreal angle = i * M_PI / 4 - M_PI / 2;
        const QPointF dir(std::cos(angle), std::sin(angle));
        painter.setPen(QPen(theme::withOpacity(base, 0.9 - age * 0.09), 1.6, Qt::SolidLine, Qt::RoundCap));
        // Each spoke runs from 45 % of the radius to the rim; the half-pixel taken off the radius
        // keeps the round caps inside the widget.
        painter.drawLine(centre + dir * outer * 0.45, centre + dir * outer);
    }
}

} // namespace widgets
