#pragma once

#include "platform/foundation/Printable.h"
#include "views/Widgets.h"

#include <QFont>
#include <QString>

#include <string>

namespace widgets {

/// A label showing `content` in `font` and `tint`.
inline TextLabel* makeText(const QString& content, QFont font, Tint tint, QWidget* parent = nullptr)
{
    auto* label = new TextLabel(parent);
    label->setTextFont(font);
    label->setTint(tint);
    label->setText(content);
    return label;
}

/// A name from outside (a file, a folder, a volume) as the window shows it: whole, on one line,
/// with its control characters escaped.
inline QString nameText(const std::string& name) { return QString::fromStdString(foundation::printable(name)); }

/// A tooltip showing `text` exactly: Qt takes a tooltip that merely looks like markup (a clip
/// named "<h1>BIG.mp3") for rich text, so the text goes escaped into a paragraph that keeps its
/// spaces and wraps.
inline QString plainToolTip(const QString& text)
{
    return text.isEmpty() ? QString()
                          : QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

} // namespace widgets
