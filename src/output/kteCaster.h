#ifndef KTECASTER_H
#define KTECASTER_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "Observation.h"

class kteGetThread;

// Collects the records of all streams by GPS second and releases each second, once records
// waitTime seconds newer have arrived, to the ASCII file and every binary client. Owns the
// stream threads; destroying it stops them all at once.
class kteCaster : public QObject {
  Q_OBJECT

 public:
  kteCaster(const QString& outFileName, int port);
  ~kteCaster() override;

  void addGetThread(kteGetThread* thread);
  int numStations() const;

 public slots:
  void newObs(QByteArray staID, bool firstObs, Observation* obs);
  void slotNewConnection();
  void slotGetThreadError(QByteArray staID);

 signals:
  void newMessage(QByteArray msg);
  void getThreadErrors();

 private:
  QList<QByteArray> stationIds;
  QList<kteGetThread*> streamThreads;
};

#endif
