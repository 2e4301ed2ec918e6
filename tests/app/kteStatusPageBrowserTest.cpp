// The status page as an operator sees it: a real headless Chromium loads / from a running demo,
// runs the page's script, and the test reads what it rendered (the table's rows and states, and
// the plots' points), not the HTML the program sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "kteProcess.h"

namespace {

// The DOM after the page's script ran (the page's own fetches included), or empty.
QByteArray renderedDom(const QString& url) {
  QTemporaryDir profile;
  QStringList args{"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile.path(),
                   // Time for the fetches the page makes after its load.
                   "--virtual-time-budget=5000", "--dump-dom", url};
  if (::geteuid() == 0) {
    args.prepend("--no-sandbox");  // Chromium's sandbox refuses to run as root
  }
  QProcess browser;
  browser.setProcessChannelMode(QProcess::SeparateChannels);
  browser.start(QStringLiteral("chromium"), args);
  if (!browser.waitForFinished(60000)) {
    browser.kill();
    browser.waitForFinished();
    return {};
  }
  return browser.readAllStandardOutput();
}

struct Row {
  QString station;
  QString state;
};

QList<Row> tableRows(const QByteArray& dom) {
  QList<Row> rows;
  static const QRegularExpression row(
      "<tr data-position=\"\\d+\"[^>]*><td class=\"station\">([^<]*)</td>.*?data-state=\"([a-z_]+)\"");
  auto it = row.globalMatch(QString::fromUtf8(dom));
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    rows.append({m.captured(1), m.captured(2)});
  }
  return rows;
}

// The points a plot drew and the value of its last, as the script left them on its element.
std::pair<int, double> plotData(const QByteArray& dom, const QString& id) {
  const QRegularExpression plot("<svg[^>]*id=\"" + id + "\"[^>]*data-points=\"(\\d+)\" data-last=\"([0-9.]*)\"");
  const QRegularExpressionMatch m = plot.match(QString::fromUtf8(dom));
  return m.hasMatch() ? std::make_pair(m.captured(1).toInt(), m.captured(2).toDouble()) : std::make_pair(0, 0.0);
}

TEST(StatusPageInBrowser, ShowsTheDemoStreamsStreamingWithTheirPlots) {
  ASSERT_FALSE(QStandardPaths::findExecutable("chromium").isEmpty()) << "chromium is missing: scripts/setup.sh";
  kteProcess kte;
  kte.start({"--demo", "-nw"});
  QByteArray out;
  QString url;
  QString dir;
  const QRegularExpression banner("every output in (\\S+),.*status page at (http://127\\.0\\.0\\.1:\\d+/)");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        out += kte.process().readAll();
        const QRegularExpressionMatch m = banner.match(QString::fromLocal8Bit(out));
        dir = m.captured(1);
        url = m.captured(2);
        return !url.isEmpty();
      },
      30000))
      << out.toStdString();

  // Both streams streaming, as the rendered table shows them, with a data rate drawn.
  QByteArray dom;
  QList<Row> rows;
  const bool shown = QTest::qWaitFor(
      [&] {
        dom = renderedDom(url);
        rows = tableRows(dom);
        return rows.size() == 2 && rows[0].state == "streaming" && rows[1].state == "streaming" &&
               plotData(dom, "plot-bytesPerSecond").second > 0 && plotData(dom, "plot-satellites").second > 0;
      },
      90000);
  EXPECT_TRUE(kte.signal(SIGTERM));
  EXPECT_TRUE(kte.waitForFinished(30000));
  ASSERT_TRUE(shown) << dom.toStdString();

  QStringList stations;
  for (const Row& r : rows) {
    stations << r.station;
  }
  EXPECT_EQ(stations, (QStringList{"DEM20", "DEM30"}));  // sorted by station, as the page opens
  const auto rate = plotData(dom, "plot-bytesPerSecond");
  EXPECT_GE(rate.first, 2);  // the sample at the start and the present
  EXPECT_EQ(plotData(dom, "plot-streamsUp").second, 2.0);
  EXPECT_GT(plotData(dom, "plot-satellites").second, 4.0);
  EXPECT_TRUE(dom.contains("Epochs released")) << dom.toStdString();
  EXPECT_TRUE(dom.contains("<div id=\"error\"></div>")) << "the page's script reported no answer";
  QDir(dir).removeRecursively();
}

}  // namespace
