#pragma once

#include <QDir>
#include <QString>

namespace viewtest {

/// Where a picture for a person to look at goes: the build folder's screenshots folder, made on
/// first use, since tests run in any order and a fresh build has none.
inline QString screenshotPath(const QString& name)
{
    const QString folder = QStringLiteral(THWACKO_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

} // namespace viewtest
