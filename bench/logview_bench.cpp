// The window's log under a flood of messages: time per line of the log view as the window uses it
// (kteLogView: appends, whole lines, a block limit, batches from a short timer), against the
// earlier rebuild of the whole text for every line (a QTextBrowser given its last 10,000
// characters anew) and against a plain-text view appending each line on its own, in the same run.
// Every variant is shown (offscreen) and lets the event loop run after each line, so painting
// counts. Each starts full, as a log is after a while.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBrowser>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "kteLogView.h"

namespace {

QString line(int64_t i) {
  return QStringLiteral("26-01-15 02:27:30 WTZR0: Get Data in RTCM 3.0 format, message ") + QString::number(i);
}

// The view as the window had it: the whole text rebuilt and cut to its last 10,000 characters.
void BM_RebuildTextBrowser(benchmark::State& state) {
  QTextBrowser view;
  view.resize(800, 300);
  view.show();
  QString text;
  for (int i = 0; i < 200; ++i) {
    text += "\n" + line(i);
  }
  view.setPlainText(text.right(10000));
  int64_t i = 0;
  for (auto _ : state) {
    const QString content = view.toPlainText() + "\n" + line(i++);
    view.setPlainText(content.right(10000));
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AppendEachLine(benchmark::State& state) {
  QPlainTextEdit view;
  view.setReadOnly(true);
  view.setMaximumBlockCount(kteLogView::maxLines);
  view.resize(800, 300);
  view.show();
  for (int i = 0; i < kteLogView::maxLines; ++i) {
    view.appendPlainText(line(i));
  }
  int64_t i = 0;
  for (auto _ : state) {
    view.appendPlainText(line(i++));
    QCoreApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_kteLogView(benchmark::State& state) {
  kteLogView view;
  view.resize(800, 300);
  view.show();
  for (int i = 0; i < kteLogView::maxLines; ++i) {
    view.appendLine(line(i));
  }
  view.flush();
  int64_t i = 0;
  for (auto _ : state) {
    view.appendLine(line(i++));
    QCoreApplication::processEvents();
  }
  view.flush();
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RebuildTextBrowser)->MinTime(2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendEachLine)->MinTime(2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_kteLogView)->MinTime(2.0)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's lines per second for the closing comparison.
class LineReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) {
        rates[run.run_name.str()] = it->second.value;
      }
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  LineReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double rebuild = reporter.rates["BM_RebuildTextBrowser/min_time:2.000"];
  std::printf("\n%-40s %12s %14s %18s\n", "log view", "lines/s", "us per line", "x rebuild's rate");
  for (const auto& [name, rate] : reporter.rates) {
    std::printf("%-40s %12.0f %14.2f %18.1f\n", name.c_str(), rate, rate > 0 ? 1e6 / rate : 0.0,
                rebuild > 0 ? rate / rebuild : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
