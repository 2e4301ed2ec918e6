#ifndef KTECASTERTESTSUPPORT_H
#define KTECASTERTESTSUPPORT_H

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <initializer_list>
#include <string>
#include <utility>

#include "Observation.h"
#include "kteBinaryOutput.h"
#include "kteOptions.h"
#include "ktePipeline.h"
#include "kteRecordBatch.h"
#include "kteSynchroniser.h"

// Records as a stream thread hands them over, and the released seconds as the ASCII file shows
// them, for the synchroniser's tests.
namespace kteSynchroniserTestSupport {

constexpr int week = 1434;

// A port nobody listens on right now.
inline int freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::AnyIPv4, 0)) {
    return 0;
  }
  return probe.serverPort();
}

// The settings a synchroniser of a test gets: what the test stored, with its output file and port.
inline kteOptions casterOptions(const QString& outFile, int port) {
  kteOptions options = kteOptions::load();
  options.outFile = outFile;
  options.outPort = port == 0 ? QString() : QString::number(port);
  return options;
}

// A synchroniser with the outputs its settings configure, as the pipeline builds them, and the
// binary feed's controls at hand.
class OutputSynchroniser : public kteSynchroniser {
 public:
  explicit OutputSynchroniser(const kteOptions& options)
      : kteSynchroniser(options), binary(ktePipeline::addOutputs(*this, options)) {}
  int numClients() const { return binary ? binary->numClients() : 0; }
  QHostAddress binaryAddress() const { return binary ? binary->address() : QHostAddress(); }
  void setClientLimits(qint64 queueLimit, int maxClients) { binary->setClientLimits(queueLimit, maxClients); }
  void setClientStallLimitMs(qint64 ms) { binary->setClientStallLimitMs(ms); }

 private:
  kteBinaryOutput* binary;
};

inline Observation record(double secondOfWeek, int satNum = 1, int gpsWeek = week) {
  Observation obs;
  obs.satNum = satNum;
  obs.gpsWeek = gpsWeek;
  obs.gpsSeconds = secondOfWeek;
  obs.C1 = 20000000.0 + satNum;
  return obs;
}

// Hands one record to the synchroniser, as one record of a decoder batch.
inline void give(kteSynchroniser& caster, const QByteArray& staID, double second, int satNum = 1,
                 bool firstObs = true) {
  caster.newObs(staID, firstObs, record(second, satNum));
}

// Hands records (second, satellite) to the synchroniser as one batch of a stream thread.
inline void giveBatch(kteSynchroniser& caster, const QByteArray& staID,
                      std::initializer_list<std::pair<double, int>> records) {
  kteRecordBatch batch;
  for (const auto& [second, satNum] : records) {
    batch.append(record(second, satNum));
  }
  caster.newRecords(staID, batch);
}

// The ASCII file as "[epoch station+sat ...]" per released block, e.g. "[100 Y02 X01][100.5 X01]"
// (the epoch in seconds of week to the millisecond); a malformed block shows as "<bad: line>",
// one holding several epochs as "<mixed epochs: line>".
inline QString releasedSecondsText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return "<no file>";
  }
  QString result;
  bool inEpoch = false;
  QString second;
  const QList<QByteArray> lines = file.readAll().split('\n');
  for (const QByteArray& line : lines) {
    if (line.isEmpty()) {
      continue;
    }
    if (line == "A" && !inEpoch) {
      inEpoch = true;
      second.clear();
      result += "[";
    } else if (line == "C" && inEpoch) {
      inEpoch = false;
      result = result.trimmed() + "]";
    } else if (inEpoch) {
      const QList<QByteArray> fields = line.simplified().split(' ');
      if (fields.size() != 14) {
        return result + "<bad: " + line + ">";
      }
      const qint64 ms = qRound64(fields[3].toDouble() * 1000.0);
      const QString lineSecond = ms % 1000 == 0
                                     ? QString::number(ms / 1000)
                                     : QString::number(double(ms) / 1000.0, 'f', 3).remove(QRegularExpression("0+$"));
      if (second.isEmpty()) {
        second = lineSecond;
        result += second + " ";
      } else if (second != lineSecond) {
        return result + "<mixed epochs: " + line + ">";
      }
      result += fields[0] + fields[1].mid(1) + " ";
    } else {
      return result + "<outside an epoch: " + line + ">";
    }
  }
  return inEpoch ? result + "<open epoch>" : result;
}

inline std::string releasedSeconds(const QString& path) { return releasedSecondsText(path).toStdString(); }

}  // namespace kteSynchroniserTestSupport

#endif
