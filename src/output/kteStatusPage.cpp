/*
 * Builds the answers for the operator's page as byte arrays: the HTML from a resource, and compact
 * JSON for the totals, one slice of the stream table and one stream's plots. Nothing is kept
 * between calls; the data comes in through Sources, whose references must stay valid for the call.
 * A stream is addressed by its position in the list, the same index the history uses. Unknown
 * values travel as negative numbers in the plots and leave as JSON null. A plot's value arrays and
 * its time array run in step, each closed by a point for the present.
 */
#include "kteStatusPage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "kteRinexCounters.h"
#include "kteRinexFilePool.h"

namespace {
using Snap = kteStreamStatus::Snapshot;
using State = kteStreamStatus::State;
// Seeds the counts in summary. A state left out here would have no key in byState until some
// stream is in it.
constexpr State allStates[] = {State::notStarted, State::connecting,          State::streaming, State::connected,
                               State::waiting,    State::waitingForResources, State::failed};

double rounded(double value) { return std::round(value * 1000.0) / 1000.0; }
QJsonValue orNull(bool has, double value) { return has ? QJsonValue(rounded(value)) : QJsonValue(QJsonValue::Null); }
QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// The caster's address without the mountpoint, as the table's caster column shows it.
QString caster(const Snap& s) {
  // Host and port end at the first slash: "host:2101/ABCD" gives "host:2101". Without a slash the
  // whole text is taken.
  const qsizetype slash = s.mountPoint.indexOf('/');
  return slash < 0 ? s.mountPoint : s.mountPoint.left(slash);
}

// Gives -1 for a stream that never had data. A lastData later than nowMs is negative too, so a
// caller testing for age >= 0 treats both as unknown.
double ageSeconds(const Snap& s, qint64 nowMs) {
  return s.lastData.isValid() ? double(nowMs - s.lastData.toMSecsSinceEpoch()) / 1000.0 : -1.0;
}

// Any negative value means unknown and becomes null, a gap in the plot. So only quantities that
// cannot be negative themselves, or whose negative values may be dropped, can go through here.
QJsonArray numbers(const std::vector<double>& values) {
  QJsonArray out;
  for (double v : values) {
    out.append(v < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(rounded(v)));
  }
  return out;
}

// Times of the samples in seconds before now, so that the page needs no clock of its own.
QJsonArray agoSeconds(const std::vector<qint64>& times, qint64 nowMs) {
  QJsonArray out;
  for (qint64 t : times) {
    // To a tenth of a second: 30070 ms / 100 = 300.7, rounded to 301, gives 30.1.
    out.append(std::round(double(nowMs - t) / 100.0) / 10.0);
  }
  // The present, for the extra point the callers append to their values.
  out.append(0);
  return out;
}
}  // namespace

QByteArray kteStatusPage::page() {
  QFile file(QStringLiteral(":/status/status.html"));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("status page missing from the program\n");
}

QByteArray kteStatusPage::summary(const Sources& in) {
  QJsonObject byState;
  for (State state : allStates) {
    // Every state gets its key even with no stream in it, so the reader need not test for missing
    // ones.
    byState[Snap::stateName(state)] = 0;
  }
  double bytesPerSecond = 0.0;
  qint64 records = 0;
  for (const Snap& s : in.streams) {
    const QString name = Snap::stateName(s.state);
    byState[name] = byState[name].toInt() + 1;
    bytesPerSecond += s.bytesPerSecond;
    records += s.records;
  }
  const kteOutputCounters& c = in.counters;
  QJsonObject sync;
  sync["waitTime"] = c.waitTime;
  sync["epochsHeld"] = c.epochsHeld;
  // 64-bit counts go out as doubles, which hold whole numbers exactly up to 2^53.
  sync["epochsReleased"] = double(c.epochsReleased);
  sync["recordsDroppedLate"] = double(c.recordsDroppedLate);
  sync["releaseDelaySeconds"] = orNull(c.hasReleaseDelay, c.lastReleaseDelaySeconds);
  QJsonObject ascii;
  ascii["on"] = c.asciiOn;
  ascii["path"] = c.asciiPath;
  ascii["failing"] = c.asciiFailing;
  ascii["linesWritten"] = double(c.asciiLinesWritten);
  QJsonObject binary;
  binary["port"] = c.binaryPort;
  binary["clients"] = c.binaryClients;
  QJsonObject rinex;
  rinex["filesClosed"] = double(kteRinexCounters::filesClosed());
  rinex["scriptRunsFailed"] = double(kteRinexCounters::scriptRunsFailed());
  rinex["filesOpen"] = kteRinexFilePool::instance().openFiles();
  rinex["filesReopened"] = double(kteRinexCounters::filesReopened());
  QJsonObject outputs;
  outputs["ascii"] = ascii;
  outputs["binary"] = binary;
  outputs["rinex"] = rinex;

  // The whole's plots, with the present as the last point.
  std::vector<double> up, epochs, delay;
  for (const kteStatusHistory::WholeSample& w : in.history.whole()) {
    up.push_back(w.streamsUp);
    epochs.push_back(w.epochsReleased);
    delay.push_back(w.releaseDelaySeconds);
  }
  // The count made above from the current snapshots, not the history's latest sample, which may be
  // a whole interval old.
  up.push_back(byState[Snap::stateName(State::streaming)].toInt());
  epochs.push_back(-1);  // the present's interval has not ended
  delay.push_back(c.hasReleaseDelay ? c.lastReleaseDelaySeconds : -1.0);
  QJsonObject plots;
  // The array of times is one longer than the history because of its closing 0, which is why each
  // value array above needed exactly one push for the present.
  plots["ago"] = agoSeconds(in.history.times(), in.nowMs);
  plots["streamsUp"] = numbers(up);
  plots["epochsReleased"] = numbers(epochs);
  plots["releaseDelaySeconds"] = numbers(delay);

  QJsonObject top;
  top["streams"] = int(in.streams.size());
  top["byState"] = byState;
  top["bytesPerSecond"] = rounded(bytesPerSecond);
  top["records"] = double(records);
  top["synchroniser"] = sync;
  top["outputs"] = outputs;
  top["sampleSeconds"] = in.history.intervalMs() / 1000.0;
  top["plots"] = plots;
  return compact(top);
}

QByteArray kteStatusPage::streams(const Sources& in, const kteStatusRequest& request) {
  const QString filter = request.query.value(QStringLiteral("q")).trimmed();
  const QString state = request.query.value(QStringLiteral("state"));
  // Holds positions in in.streams, not copies of snapshots: filtering, sorting and paging move
  // only integers, and each position still leads to the stream's history.
  std::vector<int> rows;
  rows.reserve(size_t(in.streams.size()));
  for (int i = 0; i < in.streams.size(); ++i) {
    const Snap& s = in.streams[i];
    // The state must match its name exactly, while the text filter below accepts a part of the
    // station, mountpoint or format in either case. A row has to pass both.
    if (!state.isEmpty() && state != QLatin1String(Snap::stateName(s.state))) {
      continue;
    }
    if (!filter.isEmpty() && !QString::fromLatin1(s.staID).contains(filter, Qt::CaseInsensitive) &&
        !s.mountPoint.contains(filter, Qt::CaseInsensitive) &&
        !QString::fromLatin1(s.format).contains(filter, Qt::CaseInsensitive)) {
      continue;
    }
    rows.push_back(i);
  }
  // Indexed by position, so it is as long as the full list although only matching rows are filled.
  // Computing the rates once keeps the sort from asking the history again at each comparison.
  std::vector<double> recordRates(size_t(in.streams.size()), 0.0);
  for (int i : rows) {
    recordRates[size_t(i)] = in.history.recordsPerSecond(i, in.streams[i].records, in.nowMs);
  }

  // Sorted by one column, ties by the settings' order, so that a page never shuffles.
  const QString sort = request.query.value(QStringLiteral("sort"), QStringLiteral("entry"));
  const bool descending = request.query.value(QStringLiteral("order")) == QLatin1String("desc");
  // One key type serves all columns: text columns leave the number at 0 and numeric ones leave the
  // text empty, so the unused half always ties. An unknown column name falls through to the entry
  // index.
  auto key = [&](int i) -> std::pair<double, QString> {
    const Snap& s = in.streams[i];
    if (sort == QLatin1String("station")) return {0, QString::fromLatin1(s.staID)};
    if (sort == QLatin1String("caster")) return {0, s.mountPoint};
    if (sort == QLatin1String("format")) return {0, QString::fromLatin1(s.format)};
    if (sort == QLatin1String("state")) return {0, s.stateText()};
    if (sort == QLatin1String("systems")) return {0, QString::fromLatin1(s.systems)};
    if (sort == QLatin1String("bytesPerSecond")) return {s.bytesPerSecond, {}};
    if (sort == QLatin1String("recordsPerSecond")) return {recordRates[size_t(i)], {}};
    // A missing latency sorts below every real one: first when ascending, last when descending.
    // The same holds for lastData.
    if (sort == QLatin1String("latency")) return {s.hasLatency ? s.latencySeconds : -1e300, {}};
    if (sort == QLatin1String("lastData"))
      return {s.lastData.isValid() ? double(s.lastData.toMSecsSinceEpoch()) : -1e300, {}};
    if (sort == QLatin1String("reconnections")) return {double(s.reconnections), {}};
    if (sort == QLatin1String("satellites")) return {double(s.satellites), {}};
    return {double(s.entryIndex), {}};
  };
  std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
    const auto ka = key(a);
    const auto kb = key(b);
    // Descending swaps the operands instead of reversing the result, so equal keys compare as
    // equal both ways and the stable sort leaves them in list order.
    return descending ? kb < ka : ka < kb;
  });

  const int limit = request.intQuery(QStringLiteral("limit"), defaultPageRows, 1, maxPageRows);
  // An offset past the end is pulled back to the last row: with 120 matches, offset=500 becomes
  // 119 and the answer holds one row. With no match the upper bound is 0 and the loop below does
  // not run.
  const int offset = request.intQuery(QStringLiteral("offset"), 0, 0, std::max(0, int(rows.size()) - 1));
  QJsonArray list;
  for (int r = offset; r < std::min<int>(int(rows.size()), offset + limit); ++r) {
    const int i = rows[size_t(r)];
    const Snap& s = in.streams[i];
    QJsonObject o;
    // What the history request expects back. The row's place in the table would not do, as it
    // changes with sort and filter.
    o["position"] = i;
    o["entry"] = s.entryIndex;
    o["station"] = QString::fromLatin1(s.staID);
    o["caster"] = caster(s);
    o["mountpoint"] = s.mountPoint;
    o["format"] = QString::fromLatin1(s.format);
    o["state"] = Snap::stateName(s.state);
    o["stateText"] = s.stateText();
    o["bytesPerSecond"] = rounded(s.bytesPerSecond);
    o["recordsPerSecond"] = rounded(recordRates[size_t(i)]);
    o["latencySeconds"] = orNull(s.hasLatency, s.latencySeconds);
    const double age = ageSeconds(s, in.nowMs);
    o["secondsSinceLastData"] = orNull(age >= 0, age);
    o["reconnections"] = s.reconnections;
    o["systems"] = QString::fromLatin1(s.systems);
    o["satellites"] = s.satellites;
    list.append(o);
  }
  QJsonObject top;
  top["total"] = int(in.streams.size());
  top["matching"] = int(rows.size());
  // Offset and limit are returned as clamped, so the page can see where its rows really start.
  top["offset"] = offset;
  top["limit"] = limit;
  top["rows"] = list;
  return compact(top);
}

QByteArray kteStatusPage::history(const Sources& in, const kteStatusRequest& request) {
  bool ok = false;
  const int position = request.query.value(QStringLiteral("position")).toInt(&ok);
  if (!ok || position < 0 || position >= in.streams.size()) {
    // An absent, malformed or out-of-range position gives an empty body, which the server turns
    // into a 404.
    return {};
  }
  std::vector<kteStatusHistory::StreamSample> samples = in.history.stream(position);
  // The present is converted by sampleOf, so that it marks unknown values in the way the samples
  // do.
  samples.push_back(kteStatusHistory::sampleOf(in.streams[position]));
  std::vector<double> rate, latency, satellites;
  for (const kteStatusHistory::StreamSample& s : samples) {
    rate.push_back(s.bytesPerSecond);
    latency.push_back(s.latencySeconds);
    satellites.push_back(s.satellites);
  }
  QJsonObject top;
  top["position"] = position;
  top["station"] = QString::fromLatin1(in.streams[position].staID);
  top["ago"] = agoSeconds(in.history.times(), in.nowMs);
  top["bytesPerSecond"] = numbers(rate);
  top["latencySeconds"] = numbers(latency);
  top["satellites"] = numbers(satellites);
  return compact(top);
}
