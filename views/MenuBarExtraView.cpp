/*
 * Builds the tray's context menu from the view model's running and paused state, and carries out
 * what its items ask for. menuBarMenuItems() turns the two flags into an ordered list of item
 * descriptions. rebuild() turns that list into actions; it runs on every model change and again
 * just before the menu opens, and skips the work when the flags match the last build. Each
 * choosable action passes its kind to perform(), which calls the model, the window-opening
 * callback or the terminate callback. The static window tests decide which top-level widgets count
 * as the application's own windows, for openBonklyWindow() here and for MenuBarExtra.
 */
#include "views/MenuBarExtraView.h"

#include "ViewModels/ThwackoViewModel.h"
#include "views/Symbols.h"
#include "views/Theme.h"
#include "views/Widgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QWidget>
#include <QWidgetAction>
#include <QWindow>

#include <algorithm>

using Kind = MenuBarMenuItem::Kind;

// The status row comes first, then start/stop, then pause/resume only while running, then a
// divider, the window item and quit. Stopped gives five items; running gives six, for example
// Paused, Stop listening, Resume, divider, Open, Quit.
std::vector<MenuBarMenuItem> menuBarMenuItems(bool isRunning, bool isPaused)
{
    std::vector<MenuBarMenuItem> items;
    if (!isRunning) {
        items.push_back({Kind::status, QStringLiteral("Stopped"), QStringLiteral("moon.zzz")});
        items.push_back({Kind::startStop, QStringLiteral("Start listening"), QStringLiteral("play.circle")});
    } else {
        if (isPaused) {
            items.push_back({Kind::status, QStringLiteral("Paused"), QStringLiteral("pause.circle")});
        } else {
            items.push_back({Kind::status, QStringLiteral("Listening \u2014 slap away"),
                             QStringLiteral("dot.radiowaves.left.and.right")});
        }
        items.push_back({Kind::startStop, QStringLiteral("Stop listening"), QStringLiteral("stop.circle")});
        if (isPaused) {
            items.push_back({Kind::pauseResume, QStringLiteral("Resume"), QStringLiteral("play.fill")});
        } else {
            items.push_back({Kind::pauseResume, QStringLiteral("Pause"), QStringLiteral("pause.fill")});
        }
    }
    items.push_back({Kind::divider, {}, {}});
    items.push_back({Kind::openWindow, QStringLiteral("Open Bonkly window"), QStringLiteral("macwindow")});
    // The trailing true marks quit as destructive, which rebuild() tints red instead of the
    // primary colour.
    items.push_back({Kind::quit, QStringLiteral("Quit Bonkly"), QStringLiteral("power"), true});
    return items;
}

namespace {

/// The status row: a symbol and a text in the secondary style, which choosing does nothing to.
/// Its text and icon are what an exported menu shows of it.
QWidgetAction* makeStatusAction(const MenuBarMenuItem& item, QMenu* menu, bool exported)
{
    auto* action = new QWidgetAction(menu);
    action->setText(item.title);
    const QColor secondary = theme::color(theme::SystemColor::secondary, menu->palette());
    // The action's own icon is drawn in the same secondary colour as the row widget's.
    action->setIcon(symbols::symbolIcon(item.symbol.toStdString(), secondary));
    // Disabling the action greys its row, so only the exported menu has it disabled.
    action->setEnabled(!exported);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("menuStatusRow"));
    auto* layout = new QHBoxLayout(row);
    // The row's side margins follow the current style's menu margin plus 8, so the row's indent
    // tracks whichever style draws the menu.
    const int indent = menu->style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, menu) + 8;
    layout->setContentsMargins(indent, 4, indent, 4);
    layout->setSpacing(6);
    const QFont font = theme::font(theme::TextStyle::subheadline);
    // The symbol's side equals the subheadline font's line height, so icon and text are the same
    // height; the pixmap is made at the menu's device pixel ratio.
    const int side = QFontMetrics(font).height();
    auto* icon = new QLabel;
    icon->setPixmap(symbols::symbolPixmap(item.symbol.toStdString(), side, secondary, menu->devicePixelRatioF()));
    auto* text = new QLabel(item.title);
    text->setObjectName(QStringLiteral("menuStatusText"));
    text->setFont(font);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, secondary);
    text->setPalette(palette);
    layout->addWidget(icon);
    layout->addWidget(text, 1);
    action->setDefaultWidget(row);
    return action;
}

} // namespace

MenuBarExtraView::MenuBarExtraView(ThwackoViewModel& viewModel, OpenWindowAction openWindow, TerminateAction terminate,
                                   QObject* parent)
    : QObject(parent)
    , viewModel(viewModel)
    , openWindow(std::move(openWindow))
    , terminate(std::move(terminate))
    , menu_(std::make_unique<QMenu>())
{
    // The fallback quits the application, so perform() always has a terminate callback to call for
    // the quit item.
    if (!this->terminate) {
        this->terminate = [] { QCoreApplication::quit(); };
    }
    menu_->setObjectName(QStringLiteral("menuBarExtraMenu"));
    // The first call always builds, because built is still false; the connections after it keep
    // the menu current.
    rebuild();
    connect(&viewModel, &ThwackoViewModel::changed, this, &MenuBarExtraView::rebuild);
    // A menu opened right after a change must not show the state before it.
    connect(menu_.get(), &QMenu::aboutToShow, this, &MenuBarExtraView::rebuild);
}

MenuBarExtraView::~MenuBarExtraView()
{
    // An exported menu's items go only with their actions' removal, not with the menu itself.
    menu_->clear();
}

QAction* MenuBarExtraView::action(MenuBarMenuItem::Kind kind) const
{
    // A linear search over the current build's actions; it returns nullptr for a kind not shown,
    // such as pauseResume while stopped.
    const auto it =
        std::find_if(actions.begin(), actions.end(), [kind](const auto& entry) { return entry.first == kind; });
    return it == actions.end() ? nullptr : it->second;
}

void MenuBarExtraView::setExported(bool exported)
{
    // The flag is stored for later builds, and the existing status row is updated at once because
    // rebuild() skips the work while the state is unchanged.
    this->exported = exported;
    if (QAction* status = action(Kind::status)) {
        status->setEnabled(!exported);
    }
}

void MenuBarExtraView::rebuild()
{
    const bool running = viewModel.isRunning();
    // Paused counts only while running, so a paused flag on a stopped model compares equal to a
    // plain stop and causes no rebuild.
    const bool paused = running && viewModel.isPaused();
    if (built && running == builtRunning && paused == builtPaused) {
        return;
    }
    built = true;
    builtRunning = running;
    builtPaused = paused;

    shown = menuBarMenuItems(running, paused);
    // Actions go away with the menu's next rebuild; a triggered one may still be on the stack.
    for (QAction* old : menu_->actions()) {
        menu_->removeAction(old);
        old->deleteLater();
    }
    // The list is cleared along with the menu, so action() never returns an action from an earlier
    // build.
    actions.clear();

    const QColor tint = theme::color(theme::SystemColor::primary, menu_->palette());
    const QColor red = theme::color(theme::SystemColor::red, menu_->palette());
    for (const MenuBarMenuItem& item : shown) {
        QAction* action = nullptr;
        switch (item.kind) {
        case Kind::divider:
            action = menu_->addSeparator();
            break;
        case Kind::status:
            action = makeStatusAction(item, menu_.get(), exported);
            menu_->addAction(action);
            break;
        default: {
            action = menu_->addAction(symbols::symbolIcon(item.symbol.toStdString(), item.destructive ? red : tint),
                                      item.title);
            const Kind kind = item.kind;
            // The kind is captured by value, and this view is the connection's context, so the
            // connection ends when the view is destroyed.
            connect(action, &QAction::triggered, this, [this, kind] { perform(kind); });
            break;
        }
        }
        // Names come from the enum's integer value, for example "menuItem" followed by the quit
        // kind's number, so each kind has a stable object name.
        action->setObjectName(QStringLiteral("menuItem%1").arg(static_cast<int>(item.kind)));
        actions.emplace_back(item.kind, action);
    }
}

void MenuBarExtraView::perform(MenuBarMenuItem::Kind kind)
{
    switch (kind) {
    case Kind::startStop:
        // The choice follows the model's state at the time of the click, not the state the menu
        // was built from.
        viewModel.isRunning() ? viewModel.stop() : viewModel.start();
        break;
    case Kind::pauseResume:
        viewModel.togglePause();
        break;
    case Kind::openWindow:
        openBonklyWindow();
        break;
    case Kind::quit:
        terminate();
        break;
    // Status rows and dividers are never connected to perform(); they are listed so that the
    // switch names every kind.
    case Kind::status:
    case Kind::divider:
        break;
    }
}

bool MenuBarExtraView::canBecomeKeyWindow(const QWidget* window)
{
    // A window counts only while it is visible; a hidden application window does not.
    return window != nullptr && window->isVisible() && isApplicationWindow(window);
}

bool MenuBarExtraView::isApplicationWindow(const QWidget* window)
{
    if (window == nullptr || !window->isWindow()) {
        return false;
    }
    // Popups, tooltips, splash screens and the desktop are transient or system windows, never ones
    // the user returns to.
    switch (window->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
        return false;
    default:
        break;
    }
    // The tray's own embedded window is no application window.
    if (window->inherits("QSystemTrayIconSys") || window->windowFlags().testFlag(Qt::BypassWindowManagerHint)) {
        return false;
    }
    // Windows shown without activation or kept off screen cannot take the keyboard focus, so they
    // do not count.
    return !window->testAttribute(Qt::WA_ShowWithoutActivating) && !window->testAttribute(Qt::WA_DontShowOnScreen);
}

void MenuBarExtraView::openBonklyWindow()
{
    // The windows in the order they were created, the application's own list.
    QWidget* chosen = nullptr;
    // The outer loop fixes the order, creation order, and the inner loop finds the widget behind
    // each window handle; the first one that qualifies wins.
    for (QWindow* handle : QGuiApplication::topLevelWindows()) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->windowHandle() == handle && canBecomeKeyWindow(widget)) {
                chosen = widget;
                break;
            }
        }
        if (chosen != nullptr) {
            break;
        }
    }
    if (chosen == nullptr) {
        // With no window to bring forward, the callback is asked for the "main" window.
        openWindow(QStringLiteral("main"));
        return;
    }
    widgets::bringForward(chosen);
}
