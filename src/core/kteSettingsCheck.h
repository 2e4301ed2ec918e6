#ifndef KTESETTINGSCHECK_H
#define KTESETTINGSCHECK_H

#include <QByteArray>
#include <QList>
#include <QString>

#include "kteOptions.h"

// One thing wrong with the settings: the key it is about and a line that names the value (an
// entry by its caster address and mountpoint, never with its account) and says what the program
// makes of it. A problem that refuses the start stops the program from starting anything; the
// others keep the meaning such values have always had, and are only named.
struct kteSettingsProblem {
  QString key;
  QString text;
  bool refusesStart = false;

  // The line for the log and the terminal.
  QByteArray line() const;
};

// Checks the settings before anything starts, in every mode, so that a value the program would
// otherwise reinterpret in silence (a port beyond 65535, an unset ${VAR} in a path, an entry it
// skips) is named first.
//
// Refused: ports out of 1 to 65535 for the binary output, the status endpoint, the proxy (when
// a proxy host is set) and an entry's caster; waitTime above 600 s (records older than that are never accepted, so
// nothing would be written while memory grows); a path setting naming an unset ${VAR}; a RINEX
// directory that does not exist; with natsUrl set, a server that is no nats:// or tls:// address
// with a host and a port, and a natsCreds file that cannot be read; and, without the window,
// settings with no usable entry.
class kteSettingsCheck {
 public:
  // What is about to run: the window's Start, windowless mode (which also needs a usable
  // entry), or an offline conversion (which uses no caster, proxy, entry or binary output).
  enum class Mode { window, windowless, conversion };

  static QList<kteSettingsProblem> problems(const kteOptions& options, Mode mode);
  static bool refusesStart(const QList<kteSettingsProblem>& problems);

  // An entry that a stream can be started for and that has a chance to deliver: five fields, a
  // caster address with host, port and mountpoint, a format some decoder reads.
  static bool usableEntry(const QString& entry);

  // The longest waitTime that can release anything: the stream threads accept records at most
  // this far from the clock.
  static constexpr int maxWaitTime = 600;
  // The intervals the window offers for RINEX files.
  static const QStringList& intervalTexts();
};

#endif
