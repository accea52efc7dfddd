#pragma once

#include <QString>
#include <QStringView>

#include <functional>

// The app's log: one line per message on standard output, flushed at once.
namespace Log {

void write(QStringView message);
// Off: messages reach only the listeners, as for a command whose standard output is its answer.
void setStandardOutput(bool on);

// Listeners see every message as written (tests and, later, the crash reporter's breadcrumbs).
using Listener = std::function<void(const QString &line)>;
int addListener(Listener listener);
void removeListener(int id);

} // namespace Log
