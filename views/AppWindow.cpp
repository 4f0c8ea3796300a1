#include "views/AppWindow.h"

#include "ViewModels/ThwackoViewModel.h"
#include "views/ContentView.h"
#include "views/OnboardingView.h"
#include "views/ScreenFit.h"
#include "views/Symbols.h"
#include "views/Widgets.h"

#include <QIcon>

#include <QVBoxLayout>

#include <utility>

AppWindow::AppWindow(ThwackoViewModel& vm, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , viewModel(vm)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(tr("Bonkly"));
    setAccessibleName(tr("Bonkly"));
    QIcon icon;
    for (int side : {16, 32, 64, 128}) {
        icon.addPixmap(symbols::imagePixmap("BonklyLogo", QSize(side, side)));
    }
    setWindowIcon(icon);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&viewModel, &ThwackoViewModel::changed, this, &AppWindow::followFlag);
    followFlag();
}

QSize AppWindow::defaultSize() const { return viewModel.hasCompletedOnboarding() ? QSize(720, 520) : QSize(440, 640); }

void AppWindow::open()
{
    // A window opened anew (at launch, or after it was closed) takes the default size of the
    // content it opens with.
    if (!opened || !isVisible()) {
        fitToScreen();
        opened = true;
    }
    show();
    widgets::bringForward(this);
}

void AppWindow::reopen()
{
    fitToScreen();
    opened = true;
    open();
}

QWidget* AppWindow::shownView() const
{
    return content != nullptr ? static_cast<QWidget*>(content) : static_cast<QWidget*>(onboarding);
}

void AppWindow::fitToScreen()
{
    screenfit::boundMinimum(shownView(), screenfit::room(this).size());
    screenfit::place(this, defaultSize());
}

void AppWindow::followFlag()
{
    const bool completed = viewModel.hasCompletedOnboarding();
    QWidget* outgoing = nullptr;
    QWidget* incoming = nullptr;
    if (completed && !content) {
        if (onboarding) {
            // Its disappear action runs before the main window view is made.
            onboarding->hide();
            outgoing = std::exchange(onboarding, nullptr);
        }
        incoming = content = new ContentView(viewModel, this);
    } else if (!completed && !onboarding) {
        outgoing = std::exchange(content, nullptr);
        incoming = onboarding = new OnboardingView(viewModel, this);
    }
    if (incoming == nullptr) {
        return;
    }
    // A window on show grows to the new content's minimum (as far as its screen has room) where
    // it is, moved back inside its screen if need be, in one step before the content goes in: the
    // layout would grow it at once, past the screen's edge, and with the old content gone it would
    // take the window's minimum away meanwhile, so it waits. The window never shrinks under the
    // user; a hidden one is fitted when it opens.
    layout()->setEnabled(false);
    if (isVisible()) {
        screenfit::boundMinimum(incoming, screenfit::room(this).size());
        incoming->ensurePolished();
        const QSize least = QLayout::closestAcceptableSize(incoming, QSize(0, 0));
        screenfit::setGeometryInside(this, QRect(geometry().topLeft(), size().expandedTo(least)));
    }
    if (outgoing != nullptr) {
        layout()->removeWidget(outgoing);
        outgoing->deleteLater();
    }
    layout()->addWidget(incoming);
    layout()->setEnabled(true);
    if (isVisible()) {
        incoming->show();
    }
}

AppWindow* showAppWindow(ThwackoViewModel& viewModel)
{
    auto* window = new AppWindow(viewModel);
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->open();
    return window;
}
