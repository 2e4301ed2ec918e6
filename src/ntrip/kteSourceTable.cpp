#include "kteSourceTable.h"

// Placeholder until stream retrieval lands.
int kteSourceTable::getFullTable(const QString&, int, QStringList& allLines, bool) {
  allLines.clear();
  return -1;
}
