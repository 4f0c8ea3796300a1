#pragma once

#include <QString>

class QWidget;
class SlapEvent;
class VolumeMountEvent;
class PowerSourceEvent;

/// The event log's rows and empty states, built from the records they show.
namespace eventlog {

/// A slap's row: its severity badge, number and clip, amplitude and time.
QWidget* slapRow(const SlapEvent& event);
/// Shows `event` in a row slapRow() made, so that a full log reuses the row dropping off its end.
void refillSlapRow(QWidget* row, const SlapEvent& event);
QWidget* usbRow(const VolumeMountEvent& event);
QWidget* powerRow(const PowerSourceEvent& event);
/// A centred symbol, title and hint that fill the tab.
QWidget* emptyState(const char* symbol, const QString& title, const QString& hint, bool centredHint);

} // namespace eventlog
