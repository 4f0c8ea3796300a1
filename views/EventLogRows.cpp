/*
 * Builds the event log's row widgets and the empty states shown in place of a list. Slap rows are
 * a reusable SlapRow whose setEvent rewrites every label, so when RowList hands an old row to
 * refillSlapRow it shows a new slap without building widgets. USB and power rows are built whole
 * from one record each and have no refill, so each new record gets a new row. Every row takes its
 * margins and spacing from rowLayout and stacks its text with column. A slap's severity string
 * picks a colour and symbol through severityStyle, which SeverityBadge draws.
 */
#include "views/EventLogRows.h"

#include "Models/Events.h"
#include "views/EventLogPanel.h"
#include "views/FormattedText.h"
#include "views/TextLabels.h"
#include "views/Widgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <memory>
#include <vector>

using theme::SystemColor;
using theme::TextStyle;
using widgets::makeText;
using widgets::SymbolView;
using widgets::TextLabel;
using widgets::Tint;

// Compares the whole string against five known severities; any other string gets gray and a
// fallback symbol rather than failing.
std::pair<SystemColor, QString> severityStyle(std::string_view severity)
{
    if (severity == "CHOC_MAJEUR") {
        return {SystemColor::red, QStringLiteral("\u2605")};
    }
    if (severity == "CHOC_MOYEN") {
        return {SystemColor::orange, QStringLiteral("\u25B2")};
    }
    if (severity == "MICRO_CHOC") {
        return {SystemColor::yellow, QStringLiteral("\u25B3")};
    }
    if (severity == "VIBRATION") {
        return {SystemColor::blue, QStringLiteral("\u25CF")};
    }
    if (severity == "VIB_LEGERE") {
        return {SystemColor::cyan, QStringLiteral("\u25CB")};
    }
    return {SystemColor::gray, QStringLiteral("\u00B7")};
}

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

/// The slap's severity: its symbol on a faint circle of its colour, 24 x 24.
class SeverityBadge final : public QWidget {
public:
    explicit SeverityBadge(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(24, 24);
    }

    // The accessible name is set on every call, but the shaped symbol is dropped and a repaint
    // asked for only when the colour and symbol pair changes. A refilled row whose new slap has
    // the same severity therefore repaints nothing here.
    void setSeverity(const std::string& severity)
    {
        setAccessibleName(QString::fromStdString(severity));
        const auto next = severityStyle(severity);
        if (next != style) {
            style = next;
            symbol.reset();
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = theme::color(style.first, palette());
        painter.setPen(Qt::NoPen);
        // The circle is the severity colour at 15% opacity, with the symbol drawn on it in the
        // full colour.
        painter.setBrush(theme::withOpacity(color, 0.15));
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(color);
        painter.setFont(theme::font(TextStyle::caption, QFont::Bold));
        // Every row below a new slap moves and repaints; its symbol is shaped only once.
        if (!symbol || symbolFont != painter.font()) {
            symbolFont = painter.font();
            symbol = std::make_unique<widgets::FormattedText>(style.second, QRectF(rect()), Qt::AlignCenter, painter);
        }
        symbol->draw(painter);
    }

private:
    std::pair<SystemColor, QString> style;
    std::unique_ptr<widgets::FormattedText> symbol;
    QFont symbolFont;
};

/// The layout every log row lays its parts out in.
QHBoxLayout* rowLayout(QWidget* row)
{
    auto* layout = new QHBoxLayout(row);
    // 8 pixels above and below and 14 at each side; with the row's content these set the height
    // that RowList scrolls the rows down by when a new row arrives at the head.
    layout->setContentsMargins(14, 4 + 4, 14, 4 + 4);
    layout->setSpacing(10);
    return layout;
}

// Returns the new row and hands back its layout through the reference, for the row builders that
// add to it afterwards.
QWidget* rowFrame(QWidget* parent, QHBoxLayout*& layout)
{
    auto* row = new QWidget(parent);
    layout = rowLayout(row);
    return row;
}

// Stacks the children top to bottom, 2 pixels apart with no margins, giving each the same
// alignment.
QWidget* column(QWidget* parent, Qt::Alignment alignment, std::initializer_list<QWidget*> children)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (QWidget* child : children) {
        layout->addWidget(child, 0, alignment);
    }
    return box;
}

/// A slap's row: the badge, number and clip, amplitude and time. A row that drops off the end of
/// a full log shows the next new slap, so a slap builds and destroys no widgets.
class SlapRow final : public QWidget {
public:
    // Made without a parent: inserting it into the list's layout gives it one.
    SlapRow()
    {
        QHBoxLayout* layout = rowLayout(this);
        badge = new SeverityBadge;
        layout->addWidget(badge, 0, Qt::AlignVCenter);
        title = makeText(QString(), theme::font(TextStyle::subheadline, QFont::Medium), Tint::of(SystemColor::primary));
        file = makeText(QString(), theme::font(TextStyle::caption), Tint::of(SystemColor::secondary));
        auto* left = column(this, Qt::AlignLeft, {title, file});
        // An ignored horizontal policy lets the text column shrink below its labels' widths, so a
        // long file name cannot widen the row past the list while the amplitude and time column
        // keeps its own width.
        left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(left, 1, Qt::AlignVCenter);
        amplitude = makeText(QString(), theme::font(TextStyle::caption, std::nullopt, theme::Design::monospaced),
                             Tint::of(SystemColor::secondary));
        time = makeText(QString(), theme::font(TextStyle::caption2), Tint::of(SystemColor::tertiary));
        amplitude->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(column(this, Qt::AlignRight, {amplitude, time}), 0, Qt::AlignVCenter);
    }

    // Every label is rewritten, so a row taken over from an old slap keeps nothing of it.
    void setEvent(const SlapEvent& event)
    {
        badge->setSeverity(event.severity());
        title->setText(QObject::tr("Slap #%1").arg(theme::count(event.number())));
        file->setText(widgets::nameText(event.fileName()));
        amplitude->setText(theme::amplitude(event.amplitude()));
        time->setText(theme::timeOfDay(event.timestamp()));
    }

private:
    SeverityBadge* badge;
    TextLabel* title;
    TextLabel* file;
    TextLabel* amplitude;
    TextLabel* time;
};

} // namespace

namespace eventlog {

QWidget* slapRow(const SlapEvent& event)
{
    auto* row = new SlapRow;
    row->setEvent(event);
    return row;
}

// The row must be one that slapRow built: the cast is not checked.
void refillSlapRow(QWidget* row, const SlapEvent& event) { static_cast<SlapRow*>(row)->setEvent(event); }

// No refill exists for this row, so each new USB record builds one; the icon and colour follow
// whether the volume was mounted.
QWidget* usbRow(const VolumeMountEvent& event)
{
    QHBoxLayout* layout = nullptr;
    QWidget* row = rowFrame(nullptr, layout);
    auto* icon = new SymbolView(event.mounted() ? "arrow.down.circle.fill" : "eject.fill", 18,
                                Tint::of(event.mounted() ? SystemColor::green : SystemColor::orange));
    icon->setFrameWidth(28);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    auto* title = makeText(event.mounted() ? QObject::tr("Mounted") : QObject::tr("Unmounted"),
                           theme::font(TextStyle::subheadline, QFont::Medium), Tint::of(SystemColor::primary));
    title->setWrapping(true);
    auto* name = makeText(widgets::nameText(event.volumeName()), theme::font(TextStyle::caption),
                          Tint::of(SystemColor::secondary));
    auto* path =
        makeText(widgets::nameText(event.path()), theme::font(TextStyle::caption2), Tint::of(SystemColor::tertiary));
    // The path may wrap, unlike the volume name, which stays on one line.
    path->setWrapping(true, 2);
    auto* left = column(row, Qt::Alignment(), {title, name, path});
    left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(left, 1, Qt::AlignVCenter);
    auto* right = new QWidget(row);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(2);
    // The tag appears only for removable volumes and sits above the time in the right column.
    if (event.isRemovable()) {
        auto* tag =
            makeText(QObject::tr("Removable"), theme::font(TextStyle::caption2), Tint::of(SystemColor::secondary));
        tag->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        rightLayout->addWidget(tag, 0, Qt::AlignRight);
    }
    auto* time = makeText(theme::timeOfDay(event.timestamp()), theme::font(TextStyle::caption2),
                          Tint::of(SystemColor::tertiary));
    time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rightLayout->addWidget(time, 0, Qt::AlignRight);
    layout->addWidget(right, 0, Qt::AlignVCenter);
    return row;
}

QWidget* powerRow(const PowerSourceEvent& event)
{
    QHBoxLayout* layout = nullptr;
    QWidget* row = rowFrame(nullptr, layout);
    auto* icon = new SymbolView("powerplug.portrait.fill", 18, Tint::of(SystemColor::yellow));
    icon->setFrameWidth(28);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    auto* title = makeText(fromStd(event.title()), theme::font(TextStyle::subheadline, QFont::Medium),
                           Tint::of(SystemColor::primary));
    title->setWrapping(true);
    std::vector<QWidget*> lines{title};
    // The detail is optional; without it the text column holds the title alone.
    if (event.detail()) {
        auto* detail =
            makeText(fromStd(*event.detail()), theme::font(TextStyle::caption), Tint::of(SystemColor::secondary));
        detail->setWrapping(true);
        lines.push_back(detail);
    }
    auto* left = new QWidget(row);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(2);
    for (QWidget* line : lines) {
        leftLayout->addWidget(line);
    }
    // Ignored horizontal policy, as for slap rows, so long titles and details wrap within the row
    // instead of widening it.
    left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(left, 1, Qt::AlignVCenter);
    auto* time = makeText(theme::timeOfDay(event.timestamp()), theme::font(TextStyle::caption2),
                          Tint::of(SystemColor::tertiary));
    layout->addWidget(time, 0, Qt::AlignVCenter);
    return row;
}

/// A centred symbol, title and hint that fill the tab.
QWidget* emptyState(const char* symbol, const QString& title, const QString& hint, bool centredHint)
{
    // Made without a parent; LogPage adds it to its stack, which takes it over.
    auto* state = new QWidget;
    auto* layout = new QVBoxLayout(state);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Equal stretches above and below centre the symbol, title and hint vertically in the tab.
    layout->addStretch(1);
    layout->addWidget(new SymbolView(symbol, 34, Tint::of(SystemColor::quaternary)), 0, Qt::AlignHCenter);
    auto* titleLabel = makeText(title, theme::font(TextStyle::subheadline), Tint::of(SystemColor::tertiary));
    layout->addWidget(titleLabel, 0, Qt::AlignHCenter);
    auto* hintLabel = makeText(hint, theme::font(TextStyle::caption), Tint::of(SystemColor::quaternary));
    // A centred hint wraps within 16 pixels of padding at each side; otherwise it stays on one
    // line centred under the title.
    if (centredHint) {
        hintLabel->setWrapping(true);
        hintLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        auto* padded = new QWidget(state);
        auto* paddedLayout = new QHBoxLayout(padded);
        paddedLayout->setContentsMargins(16, 0, 16, 0);
        paddedLayout->addWidget(hintLabel);
        layout->addWidget(padded);
    } else {
        layout->addWidget(hintLabel, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    state->setObjectName(QStringLiteral("emptyState"));
    return state;
}

} // namespace eventlog
