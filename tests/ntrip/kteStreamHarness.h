#ifndef KTESTREAMHARNESS_H
#define KTESTREAMHARNESS_H

#include <QObject>
#include <QStringList>
#include <memory>

#include "kteDecoder.h"
#include "kteStream.h"
#include "kteStreamStatus.h"
#include "kteTestCaster.h"

// A decoder for stream tests: each text line "week seconds" becomes one record, a line "THROW"
// gives up on the stream with a message, as a real decoder may, a line "COMPLAIN" only says so.
class kteLineDecoder : public kteDecoder {
 public:
  int Decode(char* bytes, int count) override;

 private:
  QByteArray pending;
};

// One stream against a test caster, with everything it signals collected in the test's
// thread through queued connections, as the synchroniser and the log receive them.
class kteStreamHarness : public QObject {
 public:
  struct Record {
    QByteArray staID;
    bool firstObs;
    int week;
    double seconds;
  };

  kteStreamHarness(const kteTestCaster& caster, const QString& mount, const QByteArray& format, int timeOutMs = 2000,
                   int pauseUnitMs = 10, const QByteArray& nmea = "no");
  kteStreamHarness(const QUrl& url, const QByteArray& format, int timeOutMs = 2000, int pauseUnitMs = 10,
                   const QByteArray& nmea = "no");
  ~kteStreamHarness() override;

  kteStream& stream() { return *getStream; }
  void start() { getStream->start(); }
  // Deletes the stream now (the synchroniser's way to stop it).
  void destroy() { getStream.reset(); }

  bool waitForMessage(const QByteArray& msg, int ms = 5000);
  bool waitForMessageCount(const QByteArray& msg, int n, int ms = 5000);
  int count(const QByteArray& msg) const;

  QList<QByteArray> messages;
  QList<Record> records;
  double bytes = 0;
  int errors = 0;

 private:
  std::unique_ptr<kteStream> getStream;
};

#endif
