#ifndef KTEE2EFAKETIME_H
#define KTEE2EFAKETIME_H

#include <QString>
#include <QStringList>

// Runs the program under test at a recorded stream's date: libfaketime preloaded into the
// program itself, its clock starting at the given moment (UTC) and running from there, the
// monotonic clock left real so that time-outs and pauses keep their length.
//
// The library is preloaded through env rather than through the faketime wrapper, which forks
// and waits: the process a test starts is then the program itself, so that its signals, its
// exit status and its /proc entries are the program's and not the wrapper's.
namespace kteE2eFaketime {
bool available();
// A wrapper for kteProcess::start: "env" with the variables; moment like "2011-01-15 02:20:00".
QStringList wrapper(const QString& moment);
}  // namespace kteE2eFaketime

#endif
