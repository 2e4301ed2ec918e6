/*
 * Runs a real window against a test caster that plays a recorded RTCM 3 file on one mountpoint and
 * answers the other with a 401. The expected figures come from decoding the same file directly,
 * and the actual ones are read back from the cells of the mountpoint table. One test goes through
 * Start, the details window, Stop and a second Start in that order, and its later byte check
 * builds on the total left by the first run.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "RTCM3Decoder.h"
#include "kteApp.h"
#include "kteClock.h"
#include "kteModalAnswer.h"
#include "kteSettings.h"
#include "kteStreamDetails.h"
#include "kteStreamPlot.h"
#include "kteTableItem.h"
#include "kteTestCaster.h"
#include "kteTestEnv.h"
#include "kteWindow.h"

namespace {

enum { colMountPoint = 1, colBytes = 6, colRecords, colLatency, colState };

// Rows are found by the end of their text, with the slash included so that a longer name merely
// ending in the same letters does not match. The result is null if no row fits.
QTableWidgetItem* cell(const kteWindow& w, const QString& mount, int col) {
  QTableWidget* t = w.mountPointTable();
  for (int row = 0; row < t->rowCount(); ++row) {
    if (t->item(row, colMountPoint)->text().endsWith("/" + mount)) {
      return t->item(row, col);
    }
  }
  return nullptr;
}
// The placeholder lets a wait or a comparison fail with readable text where a null cell would
// crash the test.
QString text(const kteWindow& w, const QString& mount, int col) {
  QTableWidgetItem* item = cell(w, mount, col);
  return item ? item->text() : QString("(no cell)");
}

class WindowStatus : public ::testing::Test {
 protected:
  // The fixed time is static state that outlives the test object; TearDown also runs after a
  // failed ASSERT, so later tests get the normal clock back.
  void TearDown() override { kteClock::reset(); }
  kteApp app{true};
};

// The mountpoint table shows each stream's status: the bytes received (the caster's, not a
// figure per record), the records handed on, the latency and a coloured state; after Stop the
// state says so, and the next Start keeps adding to the byte counter.
TEST_F(WindowStatus, RowsShowBytesRecordsLatencyAndStateOfTheirStreams) {
  kteClock::setFixed(QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC));
  QFile f(kteTestEnv::dataFile("javad.rtcm3"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray javad = f.readAll();
  qsizetype records = 0;
  int lastEpochSatellites = 0;
  {
    RTCM3Decoder decoder;
    decoder.Decode(javad.data(), int(javad.size()));
    records = decoder.obsList.size();
    for (const Observation& obs : decoder.obsList) {
      // Counts the run of observations at the end that share the last one's time; any other time
      // sets it back to 0. Times 10, 10, 11, 11, 11 give 0, 0, 1, 2, 3.
      lastEpochSatellites = obs.gpsSeconds == decoder.obsList.back().gpsSeconds ? lastEpochSatellites + 1 : 0;
    }
    decoder.obsList.clear();
  }

  kteTestCaster caster;
  caster.setReply("/JAVAD", kteTestCasterReply::stream(javad, 4000, 5));
  caster.setReply("/AUTH", kteTestCasterReply::answer("HTTP/1.0 401 Unauthorized\r\n\r\n"));
  // Has to be stored before the window is built, since the rows are already expected to be there
  // before Start.
  kteSettings().setValue("mountPoints", QStringList{caster.entry("JAVAD", "RTCM_3"), caster.entry("AUTH", "RTCM_3")});
  auto w = std::make_unique<kteWindow>(app);
  w->show();
  EXPECT_EQ(text(*w, "JAVAD", colBytes), "0 B");
  EXPECT_EQ(text(*w, "JAVAD", colState), "");

  w->findChild<QAction*>("actGetData")->trigger();
  // The two streams progress independently, so the wait covers both: all records of one handed on
  // and the other refused.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return text(*w, "JAVAD", colRecords) == QString::number(records) && text(*w, "AUTH", colState) == "failed";
      },
      15000))
      << text(*w, "JAVAD", colRecords).toStdString() << " " << text(*w, "AUTH", colState).toStdString();
  EXPECT_EQ(text(*w, "JAVAD", colBytes), kteTableItem::textFor(double(javad.size())));
  // The cell's text is rounded to two decimals; the count behind it shows that not a single byte
  // is missing or counted twice.
  EXPECT_EQ(dynamic_cast<kteTableItem*>(cell(*w, "JAVAD", colBytes))->count(), double(javad.size()));
  // Only the form is checked, one decimal and a unit with a minus sign allowed: "-0.3 s" passes,
  // "3 s" does not.
  EXPECT_TRUE(QRegularExpression("^-?[0-9]+\\.[0-9] s$").match(text(*w, "JAVAD", colLatency)).hasMatch())
      << text(*w, "JAVAD", colLatency).toStdString();
  EXPECT_EQ(text(*w, "JAVAD", colState), "streaming");
  EXPECT_EQ(cell(*w, "JAVAD", colState)->foreground().color(), QColor(0x1a, 0x7f, 0x37));
  EXPECT_TRUE(cell(*w, "JAVAD", colState)->toolTip().contains("messages 1004:129 1012:129"))
      << cell(*w, "JAVAD", colState)->toolTip().toStdString();

  // The bytes of the refusal itself do not count as received data, and without a record there is
  // no latency to show.
  EXPECT_EQ(text(*w, "AUTH", colBytes), "0 B");
  EXPECT_EQ(text(*w, "AUTH", colRecords), "0");
  EXPECT_EQ(text(*w, "AUTH", colLatency), "");
  EXPECT_EQ(cell(*w, "AUTH", colState)->foreground().color(), QColor(0xc0, 0x00, 0x00));
  EXPECT_TRUE(cell(*w, "AUTH", colState)->toolTip().startsWith("failed: Caster Response: HTTP/1.0 401 Unauthorized"))
      << cell(*w, "AUTH", colState)->toolTip().toStdString();

  // A double click on its counts opens the stream's details with the status page's plots: the
  // sample at the Start and the present, drawn by the painter.
  QTableWidgetItem* javadBytes = cell(*w, "JAVAD", colBytes);
  emit w->mountPointTable()->cellDoubleClicked(javadBytes->row(), colBytes);
  kteStreamDetails* details = w->findChild<kteStreamDetails*>("streamDetails");
  ASSERT_NE(details, nullptr);
  EXPECT_TRUE(details->isVisible());
  EXPECT_EQ(details->windowTitle(), "Stream JAVAD");
  EXPECT_GE(details->ratePlot()->pointCount(), 2);
  EXPECT_GT(details->ratePlot()->lastValue(), 0.0);
  EXPECT_EQ(details->satellitesPlot()->lastValue(), double(lastEpochSatellites));
  EXPECT_GE(details->latencyPlot()->pointCount(), 1);
  const QImage drawn = details->ratePlot()->grab().toImage();
  bool lineDrawn = false;
  // One pixel in exactly the line's colour is enough; finding it ends both loops.
  for (int y = 0; y < drawn.height() && !lineDrawn; ++y) {
    for (int x = 0; x < drawn.width() && !lineDrawn; ++x) {
      lineDrawn = drawn.pixelColor(x, y) == QColor(0x15, 0x65, 0xc0);
    }
  }
  EXPECT_TRUE(lineDrawn);

  // The answer must be set up before the trigger, because Stop asks its question while the trigger
  // is still running.
  auto yes = kteModalAnswer::nextMessageBox(QMessageBox::Yes);
  w->findChild<QAction*>("actStop")->trigger();
  ASSERT_TRUE(yes->asked);
  EXPECT_EQ(text(*w, "JAVAD", colState), "stopped");
  EXPECT_EQ(text(*w, "JAVAD", colBytes), kteTableItem::textFor(double(javad.size())));

  w->findChild<QAction*>("actGetData")->trigger();
  // The caster sends the whole file again, so a counter that carries on ends at twice its size,
  // and one that was reset would stay at half of that until the wait times out.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return text(*w, "JAVAD", colBytes) == kteTableItem::textFor(2.0 * double(javad.size())); }, 15000))
      << text(*w, "JAVAD", colBytes).toStdString();
  EXPECT_EQ(text(*w, "JAVAD", colState), "streaming");
  auto stop = kteModalAnswer::nextMessageBox(QMessageBox::Yes);
  w->findChild<QAction*>("actStop")->trigger();
}

}  // namespace
