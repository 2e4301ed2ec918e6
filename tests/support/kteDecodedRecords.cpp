/*
 * Moves a decoder's finished records into a list of copies and renders such a list as one short
 * text for comparison.
 */
#include "kteDecodedRecords.h"

#include <QStringList>

QList<Observation> kteDecodedRecords::take(kteDecoder& decoder) {
  QList<Observation> records;
  for (const Observation& obs : decoder.obsList) {
    records.append(obs);
  }
  decoder.obsList.clear();
  return records;
}

QString kteDecodedRecords::epochs(const QList<Observation>& records, double fromSeconds) {
  QStringList epochs;
  double last = -1;
  for (const Observation& o : records) {
    const QString sat = QString("%1%2").arg(o.satSys).arg(o.satNum);
    // Only neighbouring records are grouped, so a time that returns after another one opens a
    // second entry.
    if (epochs.isEmpty() || o.gpsSeconds != last) {
      epochs.append(QString::number(o.gpsSeconds - fromSeconds) + ":" + sat);
      last = o.gpsSeconds;
    } else {
      epochs.last() += " " + sat;
    }
  }
  return epochs.join(";");
}
