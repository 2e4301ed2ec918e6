#ifndef KTECASTER_H
#define KTECASTER_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <vector>

#include "Observation.h"
#include "kteOptions.h"

class QFile;
class QTcpServer;
class kteGetThread;
class kteOutputClient;

// Collects the records of all streams by GPS second and releases each second, once records
// waitTime seconds newer have arrived, to the ASCII file and every binary client. Owns the
// stream threads; destroying it stops them all at once.
//
// Lives in the main thread: records and ends of streams reach it through queued connections,
// so nothing in it needs a lock.
class kteCaster : public QObject {
  Q_OBJECT

 public:
  // Takes outFile, outPort, waitTime, rnxSampl, rnxAppend and syncSystems.
  explicit kteCaster(const kteOptions& options);
  ~kteCaster() override;

  void addGetThread(kteGetThread* thread);
  int numStations() const;

  // Why an output configured in the settings could not be opened as asked (the ASCII file, the
  // binary port); empty when every configured output is open. The same text reaches the log.
  QByteArray outputError() const { return openingError; }

  // Releases every second still held, as if records far newer had arrived: the end of an
  // offline conversion, where nothing newer comes.
  void releaseAll();

  // Binary clients connected now (disconnected ones are pruned).
  int numClients() const { return int(outputClients.size()); }

  // How far a binary client may fall behind before it is cut off, and how many clients are
  // served at once. Defaults: defaultClientQueueLimit, defaultMaxClients.
  void setClientLimits(qint64 queueLimit, int maxClients);
  static constexpr qint64 defaultClientQueueLimit = 4 * 1024 * 1024;
  static constexpr int defaultMaxClients = 32;

 public slots:
  void newObs(QByteArray staID, bool firstObs, Observation* obs);
  void slotNewConnection();
  void slotGetThreadError(QByteArray staID);

 signals:
  void newMessage(QByteArray msg);
  void getThreadErrors();

 private:
  void dumpEpochs(qint64 minTime, qint64 maxTime);
  void writeSecond(const std::vector<Observation*>& records);
  void writeAscii(const QByteArray& lines);
  void sendToClients(const QByteArray& block);
  void slotClientClosed(kteOutputClient* client);
  // A message for the log once the creator has connected newMessage (it cannot have yet while
  // the constructor runs).
  void reportLater(const QByteArray& msg);

  QByteArray openingError;
  std::unique_ptr<QFile> asciiFile;
  QString asciiPath;
  bool asciiErrorReported = false;

  int binaryPort = 0;
  std::unique_ptr<QTcpServer> binaryServer;
  QList<kteOutputClient*> outputClients;
  qint64 clientQueueLimit = defaultClientQueueLimit;
  int maxClients = defaultMaxClients;
  bool refusalReported = false;

  // Second (epoch key) -> its records in arrival order; released newest first. The key is kept
  // in 64 bits so that it does not overflow when GPS weeks pass 3550.
  std::map<qint64, std::vector<Observation*>> pendingEpochs;
  qint64 lastOutputSecond = 0;

  QList<QByteArray> stationIds;
  QList<kteGetThread*> streamThreads;
  int sampleInterval = 0;
  int waitSeconds = 1;
  // Whether a user has a synchronised output that misses a late record.
  bool outputConfigured = false;
  QByteArray syncSystems;  // the satellite systems the outputs carry (kteOptions::syncSystems)
  bool closing = false;

  QByteArray lineBuffer;
  QByteArray blockBuffer;
};

#endif
