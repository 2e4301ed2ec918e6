#ifndef KTESTATUSPAGE_H
#define KTESTATUSPAGE_H

#include <QByteArray>
#include <QList>

#include "kteOutputCounters.h"
#include "kteStatusHistory.h"
#include "kteStatusRequest.h"
#include "kteStreamStatus.h"

// The operator's page of the status endpoint and the small JSON bodies its script fetches:
//   GET /                 the page (HTML, style and script in one resource of the program),
//   GET /api/summary      counts by state, the synchroniser's and outputs' state, the plots of
//                         the whole: 2.8 KB with 10,000 streams and a full hour,
//   GET /api/streams      one page of the table, sorted and filtered here (offset, limit at most
//                         maxPageRows, sort, order, q, state): 50 rows are about 17 KB,
//   GET /api/history      one stream's plots (position=N, its row's position): 2.4 KB.
// So the page stays fast with 10,000 streams: it never receives them all.
class kteStatusPage {
 public:
  struct Sources {
    const QList<kteStreamStatus::Snapshot>& streams;
    const kteOutputCounters& counters;
    const kteStatusHistory& history;
    qint64 nowMs;
  };

  static QByteArray page();
  static QByteArray summary(const Sources& in);
  static QByteArray streams(const Sources& in, const kteStatusRequest& request);
  static QByteArray history(const Sources& in, const kteStatusRequest& request);

  static constexpr int defaultPageRows = 50;
  static constexpr int maxPageRows = 500;
};

#endif
