/*
 * Builds the main window's view: a splitter holding a scrolling main panel (header, status card,
 * sound-mode buttons, custom folder row, start/stop and pause buttons, three statistic cards)
 * beside an event log panel. The constructor runs the make* helpers, which store the widgets they
 * create in members, and only then calls refresh, which reads those members. refresh is tied to
 * the view model's changed signal and rewrites every widget from the model's state on each call.
 * It compares the running flag and mode with what it last drew, and animates only those changes.
 * StatusIndicator, ModeButton and StatCard are drawing widgets used only by this view.
 */
#include "views/ContentView.h"

#include "ViewModels/ThwackoViewModel.h"
#include "views/FocusRing.h"
#include "views/Symbols.h"
#include "views/TextLabels.h"
#include "views/Widgets.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>

using theme::SystemColor;
using theme::TextStyle;
using widgets::makeText;
using widgets::SymbolView;
using widgets::TextLabel;
using widgets::Tint;

namespace {

// The length is passed explicitly because a string_view need not end in a null character.
QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QWidget* divider(QWidget* parent) { return new widgets::Separator(parent); }

} // namespace

/// A 12 pt dot in the status colour under a 24 pt halo of it; the colour fades when asked.
class StatusIndicator final : public QWidget {
public:
    explicit StatusIndicator(QWidget* parent)
        : QWidget(parent)
    {
        // 24 is the halo's diameter, so the whole painting fills the widget exactly.
        setFixedSize(24, 24);
    }

    // Changes the colour the dot shows. The first call always gets through, because shown starts
    // false; after that, asking for the colour already targeted does nothing. The colour on screen
    // is read before target changes, so a fade starts from what is visible, even when another fade
    // is still running.
    void show(SystemColor role, bool fade)
    {
        if (role == target && shown) {
            return;
        }
        const QColor from = current();
        target = role;
        shown = true;
        if (!fade) {
            // Without a fade, progress 1 makes current() return the target colour straight away.
            progress = 1.0;
            update();
            return;
        }
        start = from;
        widgets::animate(this, 300, [this](qreal t) {
            progress = t;
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = current();
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::withOpacity(color, 0.3));
        // The halo fills the whole 24 pt square at 30% opacity; the 12 pt dot is inset by 6 on
        // each side, so both share one centre.
        painter.drawEllipse(QRectF(0, 0, 24, 24));
        painter.setBrush(color);
        painter.drawEllipse(QRectF(6, 6, 12, 12));
    }

private:
    // The end colour is looked up in the palette on every paint, so a palette change takes effect.
    // A fade blends from start by progress; at 0.5 it gives the midpoint of the two colours.
    // Before any fade, start is invalid and the end colour is used.
    QColor current() const
    {
        const QColor end = theme::color(target, palette());
        return progress >= 1.0 || !start.isValid() ? end : widgets::mix(start, end, progress);
    }

    SystemColor target = SystemColor::gray;
    QColor start;
    qreal progress = 1.0;
    bool shown = false;
};

/// One sound mode: its symbol over its label, pink and outlined while selected.
class ModeButton final : public QAbstractButton {
public:
    ModeButton(SoundPackType type, QWidget* parent)
        : QAbstractButton(parent)
        , type(type)
    {
        setText(fromView(label(type)));
        setAccessibleName(text());
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        // The buttons share the row's width equally and keep a fixed height.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        focusring::follow();
    }

    SoundPackType mode() const { return type; }

    // The checked state changes at once, while selection, a 0 to 1 value that paintEvent reads,
    // moves toward the target. Going from 0 to 1, it is 0.5 halfway through. A duration of 0 is
    // used when no animation is wanted. If selection already equals the target, nothing runs.
    void showSelected(bool selected, bool animated)
    {
        setChecked(selected);
        const qreal target = selected ? 1.0 : 0.0;
        if (target == selection) {
            return;
        }
        const qreal from = selection;
        widgets::animate(
            this, animated ? 200 : 0,
            [this, from, target](qreal t) {
            selection = from + (target - from) * t;
            update();
            },
            QEasingCurve::InOutQuad);
    }

    // Height is the 18 pt icon, a 4 pt gap, one label line and 20 pt of padding; with a 13 px line
    // that is 55.
    QSize sizeHint() const override { return {56, 18 + 4 + QFontMetrics(labelFont()).height() + 20}; }
    // The width can fall to 40 because the label is elided to fit in paintEvent.
    QSize minimumSizeHint() const override { return {40, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Disabled, the palette's colours come dimmed, the outline's too (it marks the mode that
        // listening plays). The symbol and label are dimmed against the fill they lie on; the
        // selected one's pink, already near 3 : 1 there, turns half grey instead.
        const QColor pink = theme::color(SystemColor::pink, palette());
        // At selection 0 the fill is fully transparent, so an unselected button shows only the
        // panel behind it.
        const QColor fill = theme::withOpacity(pink, 0.15 * selection);
        QPalette enabled = palette();
        // The Active group gives the undimmed colours even while disabled, so the colours of the
        // enabled look can be worked out here.
        enabled.setCurrentColorGroup(QPalette::Active);
        const QColor secondary = theme::color(SystemColor::secondary, enabled);
        const QColor enabledPink = theme::color(SystemColor::pink, enabled);
        QColor foreground = widgets::mix(secondary, enabledPink, selection);
        if (!isEnabled()) {
            const QColor panel = enabled.color(QPalette::Window);
            // Lays a translucent colour over the panel colour and returns the opaque result, so
            // contrast is measured against the colour actually seen.
            const auto onPanel = [&panel](const QColor& paint) {
                return widgets::mix(panel, paint, paint.alphaF()).rgb();
            };
            // The contrast the label would have if the button were enabled. The larger of this and
            // the standard disabled contrast is passed to theme::fadedTo below.
            const double enabledContrast =
                theme::contrast(foreground, onPanel(theme::withOpacity(enabledPink, 0.15 * selection)));
            const QColor back = onPanel(fill);
            // Halving selection means a selected button's foreground goes only halfway from
            // secondary to pink.
            const QColor muted = widgets::mix(secondary, enabledPink, selection / 2);
            foreground =
                theme::fadedTo(theme::disabled(muted, back), back, std::max(theme::disabledContrast, enabledContrast));
        }
        QPainterPath path;
        // The 0.75 inset is half of the 1.5 pt pen, so the outline stays inside the widget's rect.
        path.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
        painter.fillPath(path, fill);
        if (selection > 0) {
            // The outline's opacity follows selection, so it fades in and out with the fill.
            painter.setPen(QPen(theme::withOpacity(pink, selection), 1.5));
            painter.drawPath(path);
        }
        if (focusring::shows(this)) {
            focusring::paint(painter, path, palette());
        }
        const int icon = 18;
        const QFont font = labelFont();
        const int textHeight = QFontMetrics(font).height();
        // Centres the block of icon, gap and text vertically; it can go negative if the button is
        // shorter than the block.
        const qreal top = (height() - (icon + 4 + textHeight)) / 2.0;
        painter.drawPixmap(QPointF((width() - icon) / 2.0, top),
                           symbols::symbolPixmap(std::string(::icon(type)), icon, foreground, devicePixelRatioF()));
        painter.setFont(font);
        painter.setPen(foreground);
        painter.drawText(QRectF(0, top + icon + 4, width(), textHeight), Qt::AlignHCenter | Qt::AlignTop,
                         QFontMetrics(font).elidedText(text(), Qt::ElideRight, width() - 4));
    }

private:
    static QFont labelFont() { return theme::font(TextStyle::caption2, QFont::Medium); }

    SoundPackType type;
    qreal selection = 0.0;
};

/// A statistic: symbol, value and title on the material.
class StatCard final : public theme::MaterialPanel {
public:
    StatCard(const QString& title, QWidget* parent)
        : theme::MaterialPanel(10, parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(4, 12, 4, 12);
        layout->setSpacing(6);
        // The hand symbol is a placeholder; show() replaces the symbol and its tint on every
        // refresh.
        icon = new SymbolView("hand.raised", 20, Tint::of(SystemColor::pink), this);
        layout->addWidget(icon, 0, Qt::AlignHCenter);
        value = makeText(QString(), theme::font(TextStyle::title3, QFont::Bold, theme::Design::monospaced),
                         Tint::of(SystemColor::primary), this);
        value->setAlignment(Qt::AlignCenter);
        value->setMinimumScale(0.7);
        layout->addWidget(value);
        titleLabel = makeText(title, theme::font(TextStyle::caption2), Tint::of(SystemColor::secondary), this);
        titleLabel->setAlignment(Qt::AlignCenter);
        layout->addWidget(titleLabel);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(title);
    }

    void show(const QString& shown, std::string symbol, SystemColor color)
    {
        value->setText(shown);
        icon->setSymbol(std::move(symbol), Tint::of(color));
        // The value goes into the accessible description, so assistive tools read it along with
        // the title set as the name.
        setAccessibleDescription(shown);
    }

    QString valueText() const { return value->text(); }

private:
    SymbolView* icon;
    TextLabel* value;
    TextLabel* titleLabel;
};

// Parenting the main panel to split needs split to exist first. Nothing can collapse, and the log
// has stretch 0, so extra width all goes to the main panel. The starting sizes 380 + 340 add up to
// the 720 minimum width.
ContentView::ContentView(ThwackoViewModel& vm, QWidget* parent)
    : QWidget(parent)
    , viewModel(vm)
{
    setObjectName(QStringLiteral("ContentView"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    QWidget* main = makeMainPanel();
    main->setMinimumWidth(340);
    logPanel = new EventLogPanel(viewModel, split);
    logPanel->setMinimumWidth(300);
    split->addWidget(main);
    split->addWidget(logPanel);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    split->setSizes({380, 340});
    layout->addWidget(split);
    setMinimumSize(720, 480);

    connect(&viewModel, &ThwackoViewModel::changed, this, &ContentView::refresh);
    // This first call finds drawn false, so the initial state appears without animation.
    refresh();
}

void ContentView::setShowSettings(bool shown)
{
    // Emits only when the value really changes.
    if (shown == settingsShown) {
        return;
    }
    settingsShown = shown;
    emit showSettingsChanged(shown);
}

EventLogTab ContentView::eventLogTab() const { return logPanel->tab(); }

void ContentView::setEventLogTab(EventLogTab tab) { logPanel->setTab(tab); }

// Green when running and not paused. Paused gives yellow whether or not running is set. Gray
// covers every other case.
SystemColor ContentView::statusColor() const
{
    if (viewModel.isRunning() && !viewModel.isPaused()) {
        return SystemColor::green;
    }
    if (viewModel.isPaused()) {
        return SystemColor::yellow;
    }
    return SystemColor::gray;
}

QWidget* ContentView::makeMainPanel()
{
    auto* panel = new QWidget(split);
    panel->setObjectName(QStringLiteral("mainPanel"));
    panel->setBackgroundRole(QPalette::Window);
    panel->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeaderBar());
    layout->addWidget(divider(panel));

    auto* scroll = new QScrollArea(panel);
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget makes the column follow the viewport's width, and with no horizontal
    // scroll bar the sections wrap or elide instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    widgets::useSlimScrollBars(scroll);
    // Not filling the viewport lets the panel's Window background show through behind the
    // sections.
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QWidget;
    column->setAutoFillBackground(false);
    auto* sections = new QVBoxLayout(column);
    sections->setContentsMargins(20, 20, 20, 20);
    sections->setSpacing(20);
    sections->addWidget(makeStatusCard());
    sections->addWidget(makeModeSelector());
    sections->addWidget(makeCustomDirectoryPicker());
    sections->addWidget(makeControlButtons());
    sections->addWidget(makeStatsCards());
    // The trailing stretch keeps the sections packed at the top when the window is taller than
    // they are.
    sections->addStretch(1);
    scroll->setWidget(column);
    layout->addWidget(scroll, 1);
    return panel;
}

QWidget* ContentView::makeHeaderBar()
{
    auto* bar = new QWidget;
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(20, 12, 20, 12);
    layout->setSpacing(8);
    auto* logo = new QLabel(bar);
    logo->setFixedSize(32, 32);
    logo->setAlignment(Qt::AlignCenter);
    // Rendered at the widget's device pixel ratio so the logo is sharp on high-density screens.
    logo->setPixmap(symbols::imagePixmap("BonklyLogo", QSize(32, 32), devicePixelRatioF()));
    logo->setAccessibleName(tr("Bonkly"));
    auto* title =
        makeText(tr("Bonkly"), theme::font(TextStyle::title2, QFont::Bold), Tint::of(SystemColor::primary), bar);
    auto* group = new QHBoxLayout;
    group->setSpacing(10);
    group->addWidget(logo);
    group->addWidget(title);
    layout->addLayout(group);
    layout->addStretch(1);
    auto* gear = new widgets::SymbolButton("gearshape", 18, Tint::of(SystemColor::secondary), tr("Settings"), bar);
    gear->setObjectName(QStringLiteral("settingsButton"));
    // The gear only sets the flag; the listeners of showSettingsChanged decide what to show.
    connect(gear, &QAbstractButton::clicked, this, [this] { setShowSettings(true); });
    layout->addWidget(gear);
    return bar;
}

QWidget* ContentView::makeStatusCard()
{
    auto* card = new theme::MaterialPanel(12);
    statusCard = card;
    card->setObjectName(QStringLiteral("statusCard"));
    auto* layout = new QVBoxLayout(card);
    // The indicator's halo reaches 6 pt past its 12 pt dot and takes no part in the layout.
    const int top = 20 - 6;
    const int bottom = 20;
    layout->setContentsMargins(20, top, 20, bottom);
    layout->setSpacing(0);
    // The rows are centred in a card of fixed height, so the controls below stay where they are
    // while an error comes and goes.
    layout->addStretch(1);
    indicator = new StatusIndicator(card);
    layout->addWidget(indicator, 0, Qt::AlignHCenter);
    const int indicatorGap = 12 - 6;
    // Part of the halo's 6 pt overhang counts toward this gap, so the visible space between the
    // dot and the text is 12.
    layout->addSpacing(indicatorGap);
    statusText = makeText(QString(), theme::font(TextStyle::headline), Tint::of(SystemColor::secondary), card);
    statusText->setAlignment(Qt::AlignCenter);
    layout->addWidget(statusText);
    errorRow = new QWidget(card);
    auto* errorLayout = new QHBoxLayout(errorRow);
    const int errorGap = 12;
    errorLayout->setContentsMargins(0, errorGap, 0, 0);
    errorLayout->setSpacing(4);
    errorLayout->addStretch(1);
    auto* errorIcon = new SymbolView("xmark.circle.fill", 13, Tint::of(SystemColor::red), errorRow);
    errorLayout->addWidget(errorIcon, 0, Qt::AlignTop);
    const QFont errorFont = theme::font(TextStyle::caption);
    errorText = makeText(QString(), errorFont, Tint::of(SystemColor::red), errorRow);
    // The error text wraps, but never to more than errorLines lines, which is the room saved for
    // it below.
    errorText->setWrapping(true, errorLines);
    errorText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    errorLayout->addWidget(errorText, 0);
    errorLayout->addStretch(1);
    layout->addWidget(errorRow);
    layout->addStretch(1);
    // The space an error can take: the 12 pt gap plus whole lines at the font's spacing, rounded
    // up. If errorLines were 2 with a spacing of 15.5, it would be 12 + 31 = 43.
    const int errorRoom = errorGap + int(std::ceil(QFontMetricsF(errorFont).lineSpacing() * errorLines));
    // The height is fixed from the parts even when there is no error, so it is the sum of margins,
    // indicator, gap, status line and error room.
    card->setFixedHeight(top + indicator->height() + indicatorGap + statusText->sizeHint().height() + errorRoom +
                         bottom);
    return card;
}

QWidget* ContentView::makeModeSelector()
{
    modeSelector = new QWidget;
    modeSelector->setObjectName(QStringLiteral("modeSelector"));
    auto* layout = new QVBoxLayout(modeSelector);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(makeText(tr("Sound Mode"), theme::font(TextStyle::subheadline, QFont::Medium),
                               Tint::of(SystemColor::secondary), modeSelector));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    std::size_t slot = 0;
    // slot fills modeButtons in creation order, so that array needs one entry for each case. The
    // custom mode is added last, which puts it at the end of the row. A click only passes the mode
    // to the view model; the highlight comes from refresh through showSelected.
    auto add = [&](SoundPackType type) {
        auto* button = new ModeButton(type, modeSelector);
        connect(button, &QAbstractButton::clicked, this, [this, type] { viewModel.setSelectedMode(type); });
        modeButtons[slot++] = button;
        row->addWidget(button);
    };
    for (SoundPackType type : allCases<SoundPackType>) {
        if (type != SoundPackType::custom) {
            add(type);
        }
    }
    add(SoundPackType::custom);
    layout->addLayout(row);
    modeDescription =
        makeText(QString(), theme::font(TextStyle::caption), Tint::of(SystemColor::tertiary), modeSelector);
    modeDescription->setWrapping(true);
    layout->addWidget(modeDescription);
    return modeSelector;
}

QWidget* ContentView::makeCustomDirectoryPicker()
{
    auto* row = new theme::MaterialPanel(8);
    // Kept so that refresh can show this row only in custom mode.
    folderRow = row;
    row->setObjectName(QStringLiteral("customDirectoryPicker"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeText(tr("Custom Audio Directory"), theme::font(TextStyle::subheadline, QFont::Medium),
                              Tint::of(SystemColor::primary), row));
    folderPath = makeText(QString(), theme::font(TextStyle::caption), Tint::of(SystemColor::secondary), row);
    folderPath->setElide(Qt::ElideMiddle);
    // An Ignored horizontal policy stops a long path from widening the panel; the middle of the
    // path is elided instead.
    folderPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(folderPath);
    layout->addLayout(texts, 1);
    browseButton = new QPushButton(tr("Browse..."), row);
    browseButton->setAccessibleName(tr("Browse..."));
    widgets::keepDisabledTextReadable(browseButton);
    connect(browseButton, &QPushButton::clicked, this, [this] { viewModel.selectCustomDirectory(); });
    layout->addWidget(browseButton);
    return row;
}

QWidget* ContentView::makeControlButtons()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    startStopButton = new widgets::PillButton(true, row);
    startStopButton->setObjectName(QStringLiteral("startStopButton"));
    // Chooses stop or start from the model's state at the moment of the click, not from the
    // button's label.
    connect(startStopButton, &QAbstractButton::clicked, this, [this] {
        if (viewModel.isRunning()) {
            viewModel.stop();
        } else {
            viewModel.start();
        }
    });
    pauseButton = new widgets::PillButton(false, row);
    pauseButton->setObjectName(QStringLiteral("pauseButton"));
    connect(pauseButton, &QAbstractButton::clicked, this, [this] { viewModel.togglePause(); });
    layout->addWidget(startStopButton, 1);
    layout->addWidget(pauseButton, 1);
    return row;
}

QWidget* ContentView::makeStatsCards()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The order is fixed: refresh uses index 0 for slaps, 1 for amplitude and 2 for mode.
    statCards[0] = new StatCard(tr("Total Slaps"), row);
    statCards[1] = new StatCard(tr("Last Amplitude"), row);
    statCards[2] = new StatCard(tr("Mode"), row);
    for (StatCard* card : statCards) {
        layout->addWidget(card, 1);
    }
    return row;
}

void ContentView::refresh()
{
    const bool running = viewModel.isRunning();
    const bool paused = viewModel.isPaused();
    const SoundPackType mode = viewModel.selectedMode();
    // Both flags are false until the first refresh has finished, so nothing animates on the first
    // draw.
    const bool runningChanged = drawn && running != shownRunning;
    const bool modeChanged = drawn && mode != shownMode;

    // Status card.
    indicator->show(statusColor(), runningChanged);
    const QString status = QString::fromStdString(viewModel.statusMessage());
    statusText->setText(status);
    const auto& error = viewModel.errorMessage();
    // The row is hidden when there is no error, but the card keeps its fixed height, so the layout
    // below does not move.
    errorRow->setVisible(error.has_value());
    errorText->setText(error ? QString::fromStdString(*error) : QString());
    // A message longer than the room kept for it is cut; the whole of it is a hover away.
    errorText->setToolTip(error ? widgets::plainToolTip(QString::fromStdString(*error)) : QString());
    statusCard->setAccessibleName(status);
    statusCard->setAccessibleDescription(error ? QString::fromStdString(*error) : QString());

    // Mode selector and folder row.
    for (ModeButton* button : modeButtons) {
        // Only a change of mode animates; otherwise the highlight jumps to its new state.
        button->showSelected(button->mode() == mode, modeChanged);
    }
    // The mode and its folder can't be changed while running.
    modeSelector->setEnabled(!running);
    modeDescription->setText(fromView(description(mode)));
    if (modeChanged) {
        // The new description fades in by moving its tint from transparent to full tertiary over
        // 200 ms.
        widgets::animate(modeDescription, 200,
                         [this](qreal t) { modeDescription->setTint(Tint::of(SystemColor::tertiary, t)); });
    }
    folderRow->setVisible(mode == SoundPackType::custom);
    const auto& folder = viewModel.customDirectory();
    if (folder) {
        folderPath->setText(widgets::nameText(folder->string()));
        folderPath->setTint(Tint::of(SystemColor::secondary));
    } else {
        folderPath->setText(tr("No directory selected"));
        folderPath->setTint(Tint::of(SystemColor::tertiary));
    }
    // Disabled for the same reason as the mode selector.
    browseButton->setEnabled(!running);

    // Controls.
    startStopButton->setContent(running ? tr("Stop") : tr("Start"), running ? "stop.fill" : "play.fill");
    // The colour animates over 200 ms only when running has just changed.
    startStopButton->setTint(Tint::of(running ? SystemColor::red : SystemColor::pink), runningChanged ? 200 : 0);
    pauseButton->setContent(paused ? tr("Resume") : tr("Pause"), paused ? "play.fill" : "pause.fill");
    pauseButton->setVisible(running);
    if (runningChanged && running) {
        // The second button slides in from the trailing edge while the first narrows.
        const int full = std::max(1, (startStopButton->parentWidget()->width() - 12) / 2);
        widgets::animate(pauseButton, 200, [this, full](qreal t) {
            // The width limit grows from 1 up to the full share. At the end it is lifted, so the
            // layout can split the row evenly again.
            pauseButton->setMaximumWidth(t >= 1.0 ? QWIDGETSIZE_MAX : std::max(1, int(full * t)));
            pauseButton->setEntrance(t, QPointF(full * 0.5, 0));
        });
    }

    // Statistics.
    statCards[0]->show(theme::count(viewModel.totalSlaps()), "hand.raised", SystemColor::pink);
    statCards[1]->show(theme::amplitude(viewModel.lastAmplitude()), "waveform.path", SystemColor::orange);
    statCards[2]->show(fromView(label(mode)), std::string(icon(mode)), SystemColor::purple);

    // Recorded after all drawing so the next call can compare against what is on screen now.
    logPanel->refresh();
    shownRunning = running;
    shownMode = mode;
    drawn = true;
}
