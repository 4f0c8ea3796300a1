#include "views/FocusScroll.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollArea>

namespace widgets {

namespace {

class FocusScroller final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) {
            return false;
        }
        switch (static_cast<QFocusEvent*>(event)->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
        case Qt::OtherFocusReason:
            break;
        default: // a click, a window coming forward, a popup closing
            return false;
        }
        auto* control = static_cast<QWidget*>(watched);
        // Innermost first, so an outer area scrolls to where the inner one has put it.
        for (QWidget* up = control->parentWidget(); up != nullptr && !up->isWindow(); up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                area->ensureWidgetVisible(control);
            }
        }
        return false;
    }
};

} // namespace

void scrollFocusIntoView()
{
    static QPointer<FocusScroller> installed;
    if (installed.isNull() && qApp != nullptr) {
        installed = new FocusScroller(qApp);
        qApp->installEventFilter(installed);
    }
}

} // namespace widgets
