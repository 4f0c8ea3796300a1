/*
 * Shows the first-run screen, which checks for a motion sensor, waits for a test slap and then
 * offers to finish onboarding. Control passes through timers. Showing the view starts checkTimer,
 * whose runSensorCheck() records the sensor's availability. When a sensor is available,
 * detectionTimer starts listening through the view model, and pollTimer compares the total slap
 * count with a baseline. Each step sets flags (checkDone, available, unreadable, recordingProblem,
 * waiting, detected) and calls refresh(), which derives every row's visibility, texts and tints
 * from those flags alone. Hiding the view stops the timers and any listening it started. The Start
 * Slapping button stops listening, marks onboarding complete and starts again.
 */
#include "views/OnboardingView.h"

#include "Services/AccelerometerService.h"
#include "Services/Analytics.h"
#include "ViewModels/ThwackoViewModel.h"
#include "views/Symbols.h"
#include "views/TextLabels.h"
#include "views/Theme.h"
#include "views/Widgets.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

using theme::SystemColor;
using theme::TextStyle;
using widgets::makeText;
using widgets::SymbolView;
using widgets::TextLabel;
using widgets::Tint;

namespace {

/// A symbol and a title in one colour (a label).
QWidget* labelRow(const char* symbol, const QString& title, SystemColor color, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The symbol is 14 px and tinted in the same colour as the title.
    layout->addWidget(new SymbolView(symbol, 14, Tint::of(color), row));
    auto* label = makeText(title, theme::font(TextStyle::subheadline), Tint::of(color), row);
    label->setWrapping(true);
    layout->addWidget(label, 1);
    // The row carries the title as its accessible name, so it is announced as one item rather than
    // as a symbol and a text.
    row->setAccessibleName(title);
    return row;
}

/// A secondary line that wraps (the hint under a failed check).
TextLabel* hint(const QString& text, QWidget* parent)
{
    // Footnote size in the secondary colour, wrapping so that long instructions stay inside the
    // card.
    auto* label = makeText(text, theme::font(TextStyle::footnote), Tint::of(SystemColor::secondary), parent);
    label->setWrapping(true);
    return label;
}

/// An empty item of fixed height in the column.
QWidget* gap(QWidget* parent)
{
    auto* spacer = new QWidget(parent);
    // A widget rather than a spacer item, so the column's 28 px spacing also applies on both sides
    // of its 20 px.
    spacer->setFixedHeight(20);
    return spacer;
}

QWidget* progressRow(const QString& title, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // A spinner beside grey text marks a step still in progress.
    layout->addWidget(new widgets::Spinner(row));
    layout->addWidget(makeText(title, theme::font(TextStyle::subheadline), Tint::of(SystemColor::gray), row), 1);
    row->setAccessibleName(title);
    return row;
}

/// A card: icon, a column of texts, on white at 0.06 with 12 pt corners.
class CheckCard final : public QWidget {
public:
    CheckCard(SymbolView* icon, QWidget* parent)
        : QWidget(parent)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(12);
        // The icon may be created without a parent, as slapIcon is, so the card adopts it here.
        icon->setParent(this);
        layout->addWidget(icon, 0, Qt::AlignVCenter);
        // The column is public so that callers add the card's texts and rows to it after
        // construction.
        column = new QVBoxLayout;
        column->setSpacing(4);
        layout->addLayout(column, 1);
    }
    QVBoxLayout* column;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        // White at 6 % opacity: int(0.06 * 255) is 15 of 255.
        painter.fillPath(path, QColor(255, 255, 255, int(0.06 * 255)));
    }
};

} // namespace

/// The logo over a soft glow: pink until the test slap, then green with a wider shadow and a
/// slightly larger logo.
class HeroIcon final : public QWidget {
public:
    /// The logo's frame: at most 200 x 170 and no wider than the hero, centred.
    static constexpr qreal logoMaxWidth = 200;
    static constexpr qreal logoMaxHeight = 170;

    /// Where the logo is drawn in a hero of `w` x `h` at `scale`.
    static QRectF logoRect(int w, int h, qreal scale = 1.0)
    {
        const qreal aspect = symbols::imageAspectRatio("BonklyLogo");
        const QSizeF frame(std::min(logoMaxWidth, qreal(w)), logoMaxHeight);
        // The logo's aspect ratio is fitted into the frame, then scaled. In a hero 150 wide the
        // frame is 150 x 170, so a square logo would fit at 150 x 150 and become 156 x 156 at
        // scale 1.04, centred.
        const QSizeF logo = QSizeF(aspect, 1.0).scaled(frame, Qt::KeepAspectRatio) * scale;
        const QPointF centre(w / 2.0, h / 2.0);
        return {centre - QPointF(logo.width() / 2, logo.height() / 2), logo};
    }

    explicit HeroIcon(QWidget* parent)
        : QWidget(parent)
    {
        // 176 is twice the glow's 88 px radius, so the glow fits the hero's height.
        setFixedHeight(176);
        setMinimumWidth(176);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(tr("Bonkly"));
    }

    void show(bool detected, bool animated)
    {
        const qreal target = detected ? 1.0 : 0.0;
        // Nothing is animated when both values already sit at the target.
        if (target == glow && target == springValue) {
            return;
        }
        const qreal glowFrom = glow;
        // Both animations start from the current values, so a change of state during an animation
        // continues from where it is. A duration of 0 is passed when not animated.
        widgets::animate(this, animated ? 300 : 0, [this, glowFrom, target](qreal t) {
            glow = glowFrom + (target - glowFrom) * t;
            update();
        });
        const qreal springFrom = springValue;
        // The scale and shadow follow a spring over 720 ms, while the glow colour moves over 300
        // ms.
        widgets::animate(
            this, animated ? 720 : 0,
            [this, springFrom, target](qreal t) {
            springValue = springFrom + (target - springFrom) * t;
            update();
            },
            widgets::spring(0.45, 0.65));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPalette dark = theme::darkPalette();
        const QColor pink = theme::color(SystemColor::pink, dark);
        const QColor green = theme::color(SystemColor::green, dark);
        const QPointF centre(width() / 2.0, height() / 2.0);

        QRadialGradient gradient(centre, 88);
        // The glow colour moves from pink to green as glow goes from 0 to 1, at 28 % opacity.
        const QColor glowColor = theme::withOpacity(widgets::mix(pink, green, glow), 0.28);
        // Inside 24 of the 88 px the colour is flat; from there it fades to transparent at the
        // edge.
        gradient.setColorAt(24.0 / 88.0, glowColor);
        gradient.setColorAt(1.0, Qt::transparent);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(centre, 88, 88);

        // The logo fits its frame, scaled by 1.0 to 1.04, with a shadow of the state colour.
        const qreal s = std::clamp(springValue, -0.2, 1.4);
        // At s = 1 the logo is 4 % larger; at s = 0 it is at its frame size.
        const qreal scale = 1.0 + 0.04 * s;
        const QRectF target = logoRect(width(), height(), scale);
        // The shadow follows the artwork's rounded square: 6/120 in from its edges, corners 26/120.
        const qreal inset = target.width() * 6.0 / 120.0;
        const qreal corner = target.width() * 26.0 / 120.0;
        const QRectF body = target.adjusted(inset, inset, -inset, -inset);
        // The shadow reaches 14 px before the slap and 20 px after it.
        const qreal radius = 14 + 6 * s;
        const QColor shadow = theme::withOpacity(widgets::mix(pink, green, std::clamp(s, 0.0, 1.0)), 0.45);
        // Stacked rings, each 2 px smaller than the last. At radius 14 there are seven rings, from
        // 14 down to 2. The outermost has opacity 0.12 × (1 − 14/15) = 0.008 and the innermost
        // 0.12 × (1 − 2/15) = 0.104, and inner areas lie under more rings, so the shadow darkens
        // toward the logo.
        for (int ring = int(radius); ring > 0; ring -= 2) {
            QPainterPath path;
            path.addRoundedRect(body.adjusted(-ring * 0.5, -ring * 0.5, ring * 0.5, ring * 0.5), corner + ring * 0.5,
                                corner + ring * 0.5);
            painter.fillPath(path, theme::withOpacity(shadow, 0.12 * (1.0 - ring / (radius + 1))));
        }
        // An empty source rectangle draws the whole pixmap into the target.
        painter.drawPixmap(target, symbols::imagePixmap("BonklyLogo", target.size().toSize(), devicePixelRatioF()),
                           QRectF());
    }

private:
    qreal glow = 0.0;
    qreal springValue = 0.0;
};

OnboardingView::OnboardingView(ThwackoViewModel& vm, QWidget* parent)
    : QWidget(parent)
    , viewModel(vm)
{
    setObjectName(QStringLiteral("OnboardingView"));
    // A dark screen in any desktop palette.
    QPalette palette = theme::darkPalette();
    // A black window colour over the dark palette, filled automatically behind the view.
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    setMinimumSize(400, 620);

    // The check runs 600 ms after the view appears, detection starts 500 ms after a positive
    // check, and the slap count is read every 200 ms while waiting.
    checkTimer.setSingleShot(true);
    checkTimer.setInterval(600);
    detectionTimer.setSingleShot(true);
    detectionTimer.setInterval(500);
    pollTimer.setInterval(200);
    connect(&checkTimer, &QTimer::timeout, this, &OnboardingView::runSensorCheck);
    connect(&detectionTimer, &QTimer::timeout, this, &OnboardingView::startSlapDetection);
    connect(&pollTimer, &QTimer::timeout, this, &OnboardingView::pollSlapCount);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width, and with no horizontal scroll bar its texts wrap
    // instead of widening it.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    widgets::useSlimScrollBars(scroll);
    // Without its own fill the viewport lets the view's black background show through.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* columnWidget = new QWidget;
    columnWidget->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(32, 0, 32, 0);
    column->setSpacing(28);
    // The gaps are items of the column, so its spacing lies on both sides of them too (a layout
    // adds no spacing next to a plain spacer).
    column->addWidget(gap(columnWidget));

    hero = new HeroIcon(columnWidget);
    hero->setObjectName(QStringLiteral("heroIcon"));
    column->addWidget(hero);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(8);
    QFont titleFont = theme::font(TextStyle::body, QFont::Bold);
    titleFont.setPixelSize(28);
    // The title's line break is explicit; wrapping only applies when the width cannot fit a line.
    auto* title = makeText(tr("So... you want to\nslap your laptop?"), titleFont, Tint::rgb(Qt::white), columnWidget);
    title->setWrapping(true);
    title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    titles->addWidget(title);
    auto* subtitle = makeText(tr("This won't end well for your laptop."), theme::font(TextStyle::subheadline),
                              Tint::of(SystemColor::gray), columnWidget);
    subtitle->setAlignment(Qt::AlignCenter);
    titles->addWidget(subtitle);
    column->addLayout(titles);

    auto* sensorCard =
        new CheckCard(new SymbolView("magnifyingglass.circle.fill", 24, Tint::of(SystemColor::blue)), columnWidget);
    sensorCard->setObjectName(QStringLiteral("sensorCheckSection"));
    sensorCard->column->addWidget(
        makeText(tr("Can your laptop feel pain?"), theme::font(TextStyle::headline), Tint::rgb(Qt::white), sensorCard));
    // Every possible result row is built now; refresh() decides which ones are visible.
    checkingRow = progressRow(tr("Checking..."), sensorCard);
    sensorFoundRow =
        labelRow("checkmark.circle.fill", tr("Your laptop can feel. Sorry, laptop."), SystemColor::green, sensorCard);
    sensorMissingRow = labelRow("xmark.circle.fill", tr("No accelerometer found."), SystemColor::red, sensorCard);
    sensorMissingHint = hint(tr("This machine may have no motion sensor. To try Bonkly anyway, choose \u201cTry with a "
                                "recorded sensor\u201d from its menu entry, or start it with --sensor replay."),
                             sensorCard);
    sensorUnreadableRow = labelRow("xmark.circle.fill", tr("Found a motion sensor, but this user may not read it."),
                                   SystemColor::red, sensorCard);
    sensorUnreadableHint =
        hint(tr("Install 70-thwacko-sensors.rules (see the README), then open this window again."), sensorCard);
    // Its text is the recording's own error, known only once the check has run.
    recordingRow = labelRow("xmark.circle.fill", QString(), SystemColor::red, sensorCard);
    // runSensorCheck() writes the recording's error through this pointer once the check has run.
    recordingText = recordingRow->findChild<TextLabel*>();
    // The order of addition is the order on screen, with each result's hint directly under its
    // row.
    for (QWidget* row : {checkingRow, sensorFoundRow, sensorMissingRow, static_cast<QWidget*>(sensorMissingHint),
                         sensorUnreadableRow, static_cast<QWidget*>(sensorUnreadableHint), recordingRow}) {
        sensorCard->column->addWidget(row);
    }
    column->addWidget(sensorCard);

    slapIcon = new SymbolView("hand.wave.fill", 24, Tint::of(SystemColor::yellow));
    auto* slapCard = new CheckCard(slapIcon, columnWidget);
    slapCard->setObjectName(QStringLiteral("slapTestSection"));
    // Heading and detail start empty; refresh() gives them their text and tint.
    slapHeading = makeText(QString(), theme::font(TextStyle::headline), Tint::of(SystemColor::gray), slapCard);
    slapDetail = makeText(QString(), theme::font(TextStyle::subheadline), Tint::of(SystemColor::gray), slapCard);
    slapDetail->setWrapping(true);
    waitingRow = progressRow(tr("Waiting for a slap..."), slapCard);
    slapCard->column->addWidget(slapHeading);
    slapCard->column->addWidget(slapDetail);
    slapCard->column->addWidget(waitingRow);
    column->addWidget(slapCard);

    // The button stays hidden until refresh() sees a detected slap.
    goButton = new widgets::PillButton(true, columnWidget);
    goButton->setObjectName(QStringLiteral("goButton"));
    goButton->setContent(tr("Start Slapping"), {});
    goButton->setTint(Tint::of(SystemColor::pink));
    goButton->setVerticalPadding(12);
    connect(goButton, &QAbstractButton::clicked, this, &OnboardingView::goButtonAction);
    // The button comes in on top of the bottom gap, which moves down to make room, with no
    // spacing between the two: so the column with the button still fits the default 440 x 640
    // without a scroll bar.
    auto* end = new QVBoxLayout;
    end->setSpacing(0);
    end->addWidget(goButton);
    QWidget* bottomGap = gap(columnWidget);
    bottomGap->setObjectName(QStringLiteral("bottomGap"));
    end->addWidget(bottomGap);
    column->addLayout(end);
    column->addStretch(1);
    scroll->setWidget(columnWidget);

    // Before the check has run, only the checking row and the slap card's idle texts show.
    refresh(false);
}

// The frame at scale 1, ignoring the spring's enlargement.
QRectF OnboardingView::logoFrame() const { return HeroIcon::logoRect(hero->width(), hero->height()); }

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as a window being restored; only a show
    // by the application runs the check again.
    if (!event->spontaneous()) {
        appear();
    }
}

void OnboardingView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // In the same way, only a hide by the application stops the check and the listening.
    if (!event->spontaneous()) {
        disappear();
    }
}

void OnboardingView::appear()
{
    // Counted on each appearance, not once per program run.
    Analytics::track("onboarding_shown");
    checkTimer.start();
}

void OnboardingView::disappear()
{
    // Delayed steps belong to the view: none runs once it has left the window.
    checkTimer.stop();
    detectionTimer.stop();
    // The model is stopped only when this view started it, so listening begun elsewhere keeps
    // running.
    if (waiting) {
        viewModel.stop();
        waiting = false;
    }
    pollTimer.stop();
}

void OnboardingView::runSensorCheck()
{
    // Availability is read once per appearance; a sensor that appears later is only seen after the
    // view is shown again.
    const SensorAvailability found = viewModel.accelerometer().availability();
    available = found == SensorAvailability::available;
    unreadable = found == SensorAvailability::notReadable;
    // A recording error is read only when no sensor was found; value_or keeps the text empty when
    // no error is given.
    recordingProblem =
        found == SensorAvailability::notFound
            ? QString::fromStdString(viewModel.accelerometer().unreadableRecording().value_or(std::string()))
            : QString();
    recordingText->setText(recordingProblem);
    recordingRow->setAccessibleName(recordingProblem);
    checkDone = true;
    refresh(true);
    // A found sensor leads on to slap detection; the other outcomes stop here.
    if (available) {
        detectionTimer.start();
    }
}

void OnboardingView::startSlapDetection()
{
    // The guard keeps a second timeout from starting the model twice.
    if (waiting) {
        return;
    }
    waiting = true;
    // refresh() runs first, so the waiting row is shown before listening begins.
    refresh(false);
    viewModel.start();
    // The baseline is taken after start(), so only slaps counted after listening began raise the
    // total above it.
    baseline = viewModel.totalSlaps();
    pollTimer.start();
}

void OnboardingView::pollSlapCount()
{
    // Strictly greater: the first slap after the baseline counts as a detection.
    if (viewModel.totalSlaps() > baseline) {
        pollTimer.stop();
        // Detection is recorded once, so the animated refresh plays only on the first slap.
        if (!detected) {
            detected = true;
            refresh(true);
        }
    }
    // Polling also ends when waiting was cleared elsewhere, by disappear() or the button.
    if (!waiting) {
        pollTimer.stop();
    }
}

void OnboardingView::goButtonAction()
{
    // Listening stops before the onboarding flag is set and starts again after it, so the run that
    // follows begins with the flag already true.
    viewModel.stop();
    waiting = false;
    pollTimer.stop();
    viewModel.setHasCompletedOnboarding(true);
    viewModel.start();
}

void OnboardingView::refresh(bool animated)
{
    checkingRow->setVisible(!checkDone);
    sensorFoundRow->setVisible(checkDone && available);
    // A recording that cannot be read is named as such: the no-sensor hint would send the user
    // to the recording already chosen.
    const bool badRecording = checkDone && !available && !recordingProblem.isEmpty();
    const bool missing = checkDone && !available && !unreadable && !badRecording;
    const bool refused = checkDone && !available && unreadable;
    sensorMissingRow->setVisible(missing);
    sensorMissingHint->setVisible(missing);
    sensorUnreadableRow->setVisible(refused);
    sensorUnreadableHint->setVisible(refused);
    recordingRow->setVisible(badRecording);
    // Only the row that shows the result is animated. Its labels' tint goes from 0 to 1 in green
    // or red over 400 ms.
    if (animated && checkDone) {
        QWidget* result = available      ? sensorFoundRow
                          : unreadable   ? sensorUnreadableRow
                          : badRecording ? recordingRow
                                         : sensorMissingRow;
        const auto labels = result->findChildren<TextLabel*>();
        const SystemColor color = available ? SystemColor::green : SystemColor::red;
        widgets::animate(result, 400, [labels, color](qreal t) {
            for (TextLabel* label : labels) {
                label->setTint(Tint::of(color, t));
            }
        });
    }

    slapIcon->setSymbol(detected ? "checkmark.circle.fill" : "hand.wave.fill",
                        Tint::of(detected ? SystemColor::green : SystemColor::yellow));
    // After detection the heading is green and the detail mocks the user; with animation the green
    // tint goes from 0 to 1 over 300 ms.
    if (detected) {
        slapHeading->setText(tr("Ouch! That hurt."));
        slapHeading->setTint(Tint::of(SystemColor::green));
        slapDetail->setText(tr("Your laptop felt that. You monster."));
        if (animated) {
            widgets::animate(slapHeading, 300,
                             [this](qreal t) { slapHeading->setTint(Tint::of(SystemColor::green, t)); });
        }
    } else if (waiting) {
        slapHeading->setText(tr("Go ahead. Hit it."));
        slapHeading->setTint(Tint::of(SystemColor::orange));
    } else {
        slapHeading->setText(tr("Go ahead. Hit it."));
        // The idle heading is green when a sensor was found and grey when not.
        slapHeading->setTint(Tint::of(available ? SystemColor::green : SystemColor::gray));
        slapDetail->setText(tr("Your laptop is waiting. Nervously."));
    }
    slapDetail->setVisible(detected || !waiting);
    waitingRow->setVisible(waiting && !detected);
    // The hero turns green and springs larger only once a slap is detected.
    hero->show(detected, animated);
    goButton->setVisible(detected);
    // The button rises 36 px from below while fading in, over 640 ms on its own spring.
    if (animated && detected) {
        // Fades in while it rises from the bottom edge, on the spring of the detection.
        widgets::animate(
            goButton, 640, [this](qreal t) { goButton->setEntrance(t, QPointF(0, 36)); }, widgets::spring(0.4, 0.6));
    }
}
