#include <gtest/gtest.h>

#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "kteClock.h"
#include "kteDecoder.h"
#include "kteSettings.h"
#include "kteStream.h"
#include "kteStreamThreads.h"
#include "kteSynchroniser.h"
#include "kteSynchroniserTestSupport.h"
#include "kteTestCaster.h"
#include "kteUtils.h"

using namespace kteSynchroniserTestSupport;

namespace {

// Each text line "week seconds satellite" of the stream becomes one record.
class kteSyncLineDecoder : public kteDecoder {
 public:
  int Decode(char* bytes, int count) override {
    pending.append(bytes, count);
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const QList<QByteArray> fields = pending.left(end).trimmed().split(' ');
      pending.remove(0, end + 1);
      if (fields.size() == 3) {
        obsList.push_back(record(fields[1].toDouble(), fields[2].toInt(), fields[0].toInt()));
      }
    }
    return 0;
  }

 private:
  QByteArray pending;
};

// Two real stream threads against a loopback caster, the synchroniser between them and its
// outputs: every second of both streams reaches the file and the binary client as one block.
TEST(StreamsThroughTheSynchroniser, BothStreamsSecondsReachTheFileAndTheFeed) {
  kteClock::setFixed(QDateTime(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC));
  int week = 0;
  double now = 0;
  currentGpsTime(week, now);
  const int first = int(now);

  kteTestCaster ntripCaster;
  QByteArray a, b;
  for (int i = 0; i < 8; ++i) {
    const QByteArray epoch = QByteArray::number(week) + " " + QByteArray::number(first + i) + " ";
    a += epoch + "1\n" + epoch + "2\n";
    b += epoch + "3\n";
  }
  // One second of each stream every 300 ms; the second stream starts 100 ms later, well within
  // the wait of 3 seconds.
  ntripCaster.setReply("/AAA0", kteTestCasterReply::stream(a, int(a.size() / 8), 300));
  ntripCaster.setReply("/BBB0", kteTestCasterReply::stream(b, int(b.size() / 8), 300));

  QTemporaryDir dir;
  kteSettings().setValue("waitTime", 3);
  const int port = freePort();
  ASSERT_NE(port, 0);
  auto synchroniser = std::make_unique<OutputSynchroniser>(casterOptions(dir.path() + "/sync.txt", port));
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, quint16(port));
  ASSERT_TRUE(client.waitForConnected(5000));
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return synchroniser->numClients() == 1; }, 5000));

  QList<QByteArray> log;
  QObject::connect(synchroniser.get(), &kteSynchroniser::newMessage, [&](const QByteArray& m) { log << m; });
  auto streams = std::make_unique<kteStreamThreads>();
  int i = 0;
  for (const char* mount : {"AAA0", "BBB0"}) {
    auto* thread = new kteStream(QUrl(ntripCaster.entryUrl(mount)), "RTCM_3.0", "50", "4", "no", i++);
    thread->setDecoder(new kteSyncLineDecoder);
    QObject::connect(thread, &kteStream::newMessage, [&](const QByteArray& m) { log << m; });
    QObject::connect(thread, &kteStream::newRecords, synchroniser.get(), &kteSynchroniser::newRecords);
    streams->add(thread);
    streams->start(thread);
  }
  EXPECT_EQ(streams->running(), 2);

  // Seconds first .. first + 4 are out once both streams are through; the last three wait.
  QByteArray feed;
  const qsizetype expectedBytes = 5 * (2 + 3 * 121);
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        feed += client.readAll();
        return feed.size() >= expectedBytes;
      },
      10000))
      << log.join('\n').constData() << "\n"
      << releasedSecondsText(dir.path() + "/sync.txt").toStdString();
  streams.reset();  // stops both threads
  synchroniser.reset();
  kteClock::reset();
  feed += client.readAll();
  EXPECT_EQ(feed.size(), expectedBytes);

  // Which stream's record of a second came last is up to the network, so compare sorted.
  QString sorted;
  const QString file = releasedSecondsText(dir.path() + "/sync.txt");
  for (QString block : file.split(']', Qt::SkipEmptyParts)) {
    QStringList fields = block.remove('[').split(' ');
    const QString second = fields.takeFirst();
    fields.sort();
    sorted += "[" + second + " " + fields.join(' ') + "]";
  }
  QString expected;
  for (int s = first; s < first + 5; ++s) {
    expected += "[" + QString::number(s) + " AAA001 AAA002 BBB003]";
  }
  EXPECT_EQ(sorted.toStdString(), expected.toStdString());
}

}  // namespace
