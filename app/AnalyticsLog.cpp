#include "app/AnalyticsLog.h"

#include "analytics/TLDB.h"
#include "platform/foundation/Printable.h"

#include <QLoggingCategory>
#include <QString>

namespace {
Q_LOGGING_CATEGORY(lcAnalytics, "thwacko.analytics")
}

AnalyticsLog::AnalyticsLog()
{
    // A problem names the store, below the caches folder that the environment may name.
    tally::TLDB::setProblemHandler([](const std::string& problem) {
        qCWarning(lcAnalytics).noquote() << QString::fromStdString(foundation::printable(problem));
    });
}

AnalyticsLog::~AnalyticsLog() { tally::TLDB::setProblemHandler(nullptr); }
