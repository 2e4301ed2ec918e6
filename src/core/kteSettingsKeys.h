#ifndef KTESETTINGSKEYS_H
#define KTESETTINGSKEYS_H

#include <QList>
#include <QString>
#include <QStringList>

#include "kteSettingsCheck.h"

// The keys a settings file may hold, and what --check says of one it does not know: a typo
// (rnxpath=, waittime=) would otherwise be ignored in silence and leave its setting at its
// default. An unknown key is named with the known key it most resembles.
class kteSettingsKeys {
 public:
  // Every key the program reads, in the store's order.
  static QStringList known();
  // The known key nearest to key (by edits, ignoring case), or empty when none is near enough
  // to be the one meant.
  static QString nearest(const QString& key);
  // One problem per key of the file that the program does not read; none refuses the start.
  static QList<kteSettingsProblem> unknown(const QStringList& keysInFile);
};

#endif
