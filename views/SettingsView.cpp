/*
 * The settings sheet: a header with a close button above a scrolling column of cards, each filled
 * with slider, toggle or info rows. Every slider and toggle row keeps a pointer to its setting
 * descriptor, writes the mapped value to the view model when the user moves it, and then calls
 * refresh(). refresh() reads every setting back from the view model with the controls' signals
 * blocked, and it also runs on the view model's changed signal, so edits made elsewhere show here
 * too. present() creates, places and opens the sheet window-modally and deletes it once it
 * finishes; the About card is built from bundle info keys and the current sensor source.
 */
#include "views/SettingsView.h"

#include "ViewModels/ThwackoViewModel.h"
#include "platform/foundation/Bundle.h"
#include "views/FocusRing.h"
#include "views/ScreenFit.h"
#include "views/SheetStyle.h"
#include "views/SwitchButton.h"
#include "views/Symbols.h"
#include "views/TextLabels.h"
#include "views/Theme.h"
#include "views/Widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <variant>

namespace {

// Plain-text format keeps markup characters in a title or a file name from being read as rich
// text; the colour goes through the palette's WindowText role, which QLabel uses for its text.
QLabel* makeText(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// A one-pixel, unshaded horizontal rule in the theme's separator colour, used under the header and
// between the About rows and the credits.
QFrame* makeDivider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette pal = line->palette();
    pal.setColor(QPalette::WindowText, theme::color(theme::SystemColor::separator, pal));
    line->setPalette(pal);
    return line;
}

// Only a non-empty string counts: a missing key, a value of another type, or an empty string all
// give nullopt, so the caller falls back to its default.
std::optional<std::string> infoString(const foundation::Bundle& bundle, const std::string& key)
{
    const auto value = bundle.objectForInfoDictionaryKey(key);
    if (!value) {
        return std::nullopt;
    }
    if (const auto* text = std::get_if<std::string>(&value->value)) {
        if (!text->empty()) {
            return *text;
        }
    }
    return std::nullopt;
}

} // namespace

SettingsView::SettingsView(ThwackoViewModel& viewModel, QWidget* parent)
    : SettingsView(viewModel, foundation::Bundle::main(), parent)
{
}

// The fixed size makes minimum equal maximum, which is what makes screenfit::place fix the sheet
// at the size bounded by the screen's room instead of merely resizing it.
SettingsView::SettingsView(ThwackoViewModel& viewModel, const foundation::Bundle& bundle, QWidget* parent)
    : QDialog(parent, Qt::Sheet)
    , viewModel(viewModel)
{
    setObjectName(QStringLiteral("settingsSheet"));
    setWindowTitle(QStringLiteral("Settings"));
    setFixedSize(sheetWidth, sheetHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, sheetstyle::windowBackground(pal));
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(makeHeader());
    outer->addWidget(makeDivider());

    scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    widgets::useSlimScrollBars(scroll); // as the main window's
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    // An out-parameter: each makeCard call points it at that card's layout, so the rows added
    // after one makeCard go into that card, and they must be added before the next makeCard call
    // moves it on.
    QVBoxLayout* rows = nullptr;
    column->addWidget(makeCard(QStringLiteral("Detection"), QStringLiteral("waveform.path.ecg"), 12, rows));
    // The row keeps the address of the setting that sliderSetting returns, so that object must
    // live at least as long as the sheet.
    rows->addWidget(makeSliderRow(sliderSetting(QStringLiteral("Sensitivity"))));
    rows->addWidget(makeSliderRow(sliderSetting(QStringLiteral("Cooldown"))));

    column->addWidget(makeCard(QStringLiteral("Audio"), QStringLiteral("speaker.wave.3"), 12, rows));
    rows->addWidget(makeToggleRow(toggleSetting(QStringLiteral("Volume Scaling"))));
    rows->addWidget(makeSliderRow(sliderSetting(QStringLiteral("Playback Speed"))));

    column->addWidget(makeCard(QStringLiteral("Preset"), QStringLiteral("dial.low"), 12, rows));
    rows->addWidget(makeToggleRow(toggleSetting(QStringLiteral("Fast Mode"))));

    column->addWidget(makeCard(QStringLiteral("USB volumes"), QStringLiteral("externaldrive"), 12, rows));
    rows->addWidget(makeToggleRow(toggleSetting(QStringLiteral("Log mounts & unmounts"))));

    column->addWidget(makeCard(QStringLiteral("Power & charging"), QStringLiteral("bolt.fill"), 12, rows));
    rows->addWidget(makeToggleRow(toggleSetting(QStringLiteral("Log AC & charging"))));
    rows->addWidget(makeToggleRow(toggleSetting(QStringLiteral("Play sound on charger & battery"))));

    column->addWidget(makeCard(QStringLiteral("Lid creak"), QStringLiteral("laptopcomputer"), 12, rows));
    rows->addWidget(makeToggleRow(toggleSetting(QStringLiteral("Detect lid open & close"))));
    rows->addWidget(makeToggleRow(toggleSetting(QStringLiteral("Play wooden-door creak"))));

    column->addWidget(makeCard(QStringLiteral("About"), QStringLiteral("info.circle"), 8, rows));
    // The About rows reflect the sensor source at construction time; refresh() updates only
    // sliders and toggles, so these rows are not redrawn later.
    for (const InfoRow& row : aboutRows(bundle, viewModel.sensorSource())) {
        rows->addWidget(makeInfoRow(row));
    }
    rows->addWidget(makeDivider());
    for (const QString& line : credits()) {
        QLabel* caption = makeText(line, sheetstyle::caption(), sheetstyle::tertiary(palette()));
        caption->setWordWrap(true);
        rows->addWidget(caption);
    }
    // When the cards are shorter than the viewport, the stretch keeps them packed at the top
    // instead of spreading them apart.
    column->addStretch(1);

    // With widgetResizable on, the content takes the viewport's width (the horizontal bar is off)
    // and scrolls only vertically.
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // The first refresh fills every control with its signals blocked, so setting the initial
    // values writes nothing back; the connection then keeps the sheet in step with later changes.
    refresh();
    connect(&viewModel, &ThwackoViewModel::changed, this, &SettingsView::refresh);
}

SettingsView::~SettingsView() = default;

// The sheet is parented to `window`; the finished handler below owns its lifetime, so the returned
// pointer is only valid until the sheet ends.
SettingsView* SettingsView::present(QWidget* window, ThwackoViewModel& viewModel, std::function<void()> onDismiss)
{
    auto* sheet = new SettingsView(viewModel, window);
    // Window-modal blocks input to the parent window only, not to the application's other windows.
    sheet->setWindowModality(Qt::WindowModal);
    // However the sheet ends (close button, Escape, the window manager, the presenter), it goes
    // away: a rejected dialog is only hidden, whatever its delete-on-close flag says.
    connect(sheet, &QDialog::finished, sheet, [sheet, onDismiss = std::move(onDismiss)](int) {
        // deleteLater, because finished is emitted from inside the sheet's own call stack;
        // onDismiss still runs while the sheet exists.
        sheet->deleteLater();
        if (onDismiss) {
            onDismiss();
        }
    });
    // Hung from the top of the window, like a sheet, and no taller than its screen has room for:
    // the cards scroll, so the last of them can always be reached.
    screenfit::place(sheet, QSize(sheetWidth, sheetHeight), window != nullptr ? window->geometry() : QRect());
    // open() returns at once, unlike exec(); the result arrives later through finished.
    sheet->open();
    return sheet;
}

// Rejecting emits finished, so closing through the button or dismiss() runs the same cleanup as
// Escape.
void SettingsView::dismiss() { reject(); }

QWidget* SettingsView::makeHeader()
{
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("settingsHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 16, 24, 16);
    row->addWidget(makeText(QStringLiteral("Settings"), sheetstyle::title2Bold(), sheetstyle::primary(palette())));
    row->addStretch(1);

    // The close symbol is sized to one line of the title3 font so it lines up with the header
    // text.
    const int side = QFontMetrics(sheetstyle::title3()).height();
    auto* button = new widgets::SymbolButton("xmark.circle.fill", side,
                                             widgets::Tint::of(theme::SystemColor::secondary), QStringLiteral("Close"));
    button->setObjectName(QStringLiteral("settingsClose"));
    button->setToolTip(QString()); // no help text
    // Reachable with Tab but not focused by a click, so clicking it leaves no focus ring behind.
    button->setFocusPolicy(Qt::TabFocus);
    connect(button, &QAbstractButton::clicked, this, &SettingsView::dismiss);
    row->addWidget(button);
    close = button;
    return header;
}

QWidget* SettingsView::makeCard(const QString& title, const QString& symbol, int spacing, QVBoxLayout*& rows)
{
    // Records card titles in creation order, one entry per card.
    titles << title;
    auto* card = new theme::MaterialPanel(10);
    card->setObjectName(QStringLiteral("card.") + title);
    rows = new QVBoxLayout(card);
    rows->setContentsMargins(16, 16, 16, 16);
    rows->setSpacing(spacing);

    // The heading: the symbol and the title, both pink, shown verbatim.
    auto* heading = new QWidget;
    heading->setObjectName(QStringLiteral("sectionHeader"));
    auto* line = new QHBoxLayout(heading);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    const QFont font = sheetstyle::subheadlineSemibold();
    const QColor pink = sheetstyle::accent(palette());
    auto* icon = new QLabel;
    const int side = QFontMetrics(font).height();
    // The symbol is rendered at the widget's device pixel ratio, so it stays sharp on scaled
    // screens; its side matches the heading font's line height.
    icon->setPixmap(symbols::symbolPixmap(symbol.toStdString(), side, pink, devicePixelRatioF()));
    line->addWidget(icon);
    line->addWidget(makeText(title, font, pink));
    line->addStretch(1);
    rows->addWidget(heading);
    return card;
}

QWidget* SettingsView::makeSliderRow(const SliderSetting& setting)
{
    auto* row = new QWidget;
    auto* stack = new QVBoxLayout(row);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    const QPalette pal = palette();

    auto* titleLine = new QHBoxLayout;
    titleLine->addWidget(makeText(setting.title, sheetstyle::subheadline(), sheetstyle::primary(pal)));
    titleLine->addStretch(1);
    QLabel* value = makeText({}, sheetstyle::captionMonospaced(), sheetstyle::secondary(pal));
    value->setObjectName(QStringLiteral("value.") + setting.title);
    titleLine->addWidget(value);
    stack->addLayout(titleLine);

    auto* sliderLine = new QHBoxLayout;
    sliderLine->addWidget(makeText(setting.sliderLabel, font(), sheetstyle::primary(pal)));
    auto* slider = new AccentSlider;
    slider->setObjectName(QStringLiteral("slider.") + setting.title);
    slider->setAccessibleName(setting.sliderLabel);
    // Slider values are position indices from 0 to positions() − 1, mapped to setting values
    // through valueAt and positionOf. The page step is a tenth of the positions but at least 1: 5
    // positions give 5/10 = 0, raised to 1; 101 give 10.
    slider->setRange(0, setting.positions() - 1);
    slider->setSingleStep(1);
    slider->setPageStep(std::max(1, setting.positions() / 10));
    sliderLine->addWidget(slider, 1);
    stack->addLayout(sliderLine);

    auto* hints = new QHBoxLayout;
    hints->addWidget(makeText(setting.lowHint, sheetstyle::caption2(), sheetstyle::tertiary(pal)));
    hints->addStretch(1);
    hints->addWidget(makeText(setting.highHint, sheetstyle::caption2(), sheetstyle::tertiary(pal)));
    stack->addLayout(hints);

    const SliderSetting* bound = &setting;
    // Each move writes the value at that position, then refresh() sets the value label and snaps
    // the slider to positionOf of the value read back, with signals blocked so this handler does
    // not run again.
    connect(slider, &QSlider::valueChanged, this, [this, bound](int position) {
        bound->write(viewModel, bound->valueAt(position));
        refresh();
    });
    sliders.push_back({bound, slider, value});
    return row;
}

QWidget* SettingsView::makeToggleRow(const ToggleSetting& setting)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    const QPalette pal = palette();

    auto* label = new QVBoxLayout;
    label->setSpacing(2);
    label->addWidget(makeText(setting.title, sheetstyle::subheadline(), sheetstyle::primary(pal)));
    QLabel* detail = makeText(setting.detail, sheetstyle::caption(), sheetstyle::secondary(pal));
    detail->setWordWrap(true);
    label->addWidget(detail);
    line->addLayout(label, 1);

    auto* button = new SwitchButton;
    button->setObjectName(QStringLiteral("toggle.") + setting.title);
    button->setAccessibleName(setting.title);
    button->setAccessibleDescription(setting.detail);
    line->addWidget(button, 0, Qt::AlignVCenter);

    const ToggleSetting* bound = &setting;
    // Same write-then-refresh pattern as the slider rows; the switch ends up showing what the view
    // model reports after the write.
    connect(button, &SwitchButton::toggled, this, [this, bound](bool on) {
        bound->write(viewModel, on);
        refresh();
    });
    toggles.push_back({bound, button});
    return row;
}

QWidget* SettingsView::makeInfoRow(const InfoRow& info)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    const QPalette pal = palette();
    line->addWidget(makeText(info.label, sheetstyle::subheadline(), sheetstyle::secondary(pal)));
    // The value takes the room the label leaves, eliding in the middle: a recording's long file
    // name must not widen the sheet.
    auto* value = new widgets::TextLabel;
    value->setText(info.value);
    value->setTextFont(sheetstyle::subheadlineMonospaced());
    value->setTint(widgets::Tint::of(theme::SystemColor::primary));
    value->setElide(Qt::ElideMiddle);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // An Ignored horizontal policy keeps the text's width out of the layout's size calculation, so
    // the label only gets the room left over; the tooltip carries the full value that elision
    // hides.
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    value->setToolTip(widgets::plainToolTip(info.value));
    value->setObjectName(QStringLiteral("info.") + info.label);
    line->addWidget(value, 1);
    return row;
}

void SettingsView::refresh()
{
    // The QSignalBlockers matter: without them, setValue and setChecked would fire the row
    // handlers, which write to the view model and call refresh() again.
    for (const SliderRow& row : sliders) {
        const double value = row.setting->read(viewModel);
        const QSignalBlocker blocker(row.slider);
        row.slider->setValue(row.setting->positionOf(value));
        row.value->setText(row.setting->valueText(value));
    }
    for (const ToggleRow& row : toggles) {
        const QSignalBlocker blocker(row.button);
        row.button->setChecked(row.setting->read(viewModel));
    }
}

// Linear search by title; the first match wins and an unknown title gives null. valueLabel and
// toggle work the same way.
QSlider* SettingsView::slider(const QString& title) const
{
    for (const SliderRow& row : sliders) {
        if (row.setting->title == title) {
            return row.slider;
        }
    }
    return nullptr;
}

QLabel* SettingsView::valueLabel(const QString& title) const
{
    for (const SliderRow& row : sliders) {
        if (row.setting->title == title) {
            return row.value;
        }
    }
    return nullptr;
}

SwitchButton* SettingsView::toggle(const QString& title) const
{
    for (const ToggleRow& row : toggles) {
        if (row.setting->title == title) {
            return row.button;
        }
    }
    return nullptr;
}

std::vector<InfoRow> SettingsView::aboutRows(const foundation::Bundle& bundle,
                                             const ThwackoViewModel::SensorSource& sensor)
{
    // Returns the bundle's non-empty string for `key`, else `fallback`.
    auto text = [&](const std::string& key, const char* fallback) {
        return QString::fromStdString(infoString(bundle, key).value_or(fallback));
    };
    QString sensorText = text("BonklySensor", "Built-in accelerometer");
    // A recording shows its file name in parentheses, or just "Recorded sensor" when the name text
    // comes out empty; kind none shows "None"; any other kind keeps the bundle's text or its
    // fallback.
    if (sensor.kind == ThwackoViewModel::SensorSource::Kind::recording) {
        const QString name = widgets::nameText(sensor.recording.filename().string());
        sensorText =
            name.isEmpty() ? QStringLiteral("Recorded sensor") : QStringLiteral("Recorded sensor (%1)").arg(name);
    } else if (sensor.kind == ThwackoViewModel::SensorSource::Kind::none) {
        sensorText = QStringLiteral("None");
    }
    return {
        {QStringLiteral("Version"), text("CFBundleShortVersionString", "1.0")},
        {QStringLiteral("Platform"), text("BonklyPlatform", "Linux")},
        {QStringLiteral("Sensor"), sensorText},
    };
}

QStringList SettingsView::credits()
{
    // Fixed captions, each added below the About divider as its own word-wrapped line.
    return {QStringLiteral("Made with Qt, OpenAL Soft and libmpg123."),
            QStringLiteral("Sounds synthesised with espeak-ng and sox. Slap responsibly.")};
}
