#include "HidLogging.h"

// Each device a search passes over is told at debug level, off unless asked for
// (QT_LOGGING_RULES="thwacko.hid.debug=true").
Q_LOGGING_CATEGORY(lcHid, "thwacko.hid", QtInfoMsg)
