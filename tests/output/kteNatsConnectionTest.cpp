// The NATS connection's own event lines come from the client library's thread; destroying the
// connection while one is being said waits for it, and nothing is said afterwards.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kteNatsCluster.h"
#include "kteNatsConnection.h"
#include "kteSettings.h"

namespace {

struct Said {
  std::mutex guard;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  std::atomic<int> calls{0};
  std::atomic<int> finished{0};
};

TEST(NatsConnection, DestroyedWhileTheLibrarySaysALineWaitsForItAndSaysNothingAfter) {
  if (!kteNatsCluster::available()) GTEST_SKIP() << "nats-server is not installed";
  kteNatsCluster server(1);
  ASSERT_TRUE(server.start()) << "nats-server did not come up";
  kteOptions options = kteOptions::load();
  options.natsUrl = server.url();

  Said said;
  auto* connection = new kteNatsConnection(kteNatsConnection::settingsOf(options), [&said](const QByteArray& line) {
    ++said.calls;
    if (line.contains("disconnected")) {
      std::unique_lock<std::mutex> lock(said.guard);
      said.entered = true;
      said.changed.notify_all();
      // Held here until the connection's destruction has begun (bounded, so a fault cannot hang).
      said.changed.wait_for(lock, std::chrono::seconds(10), [&] { return said.release; });
    }
    ++said.finished;
  });
  QByteArray why;
  ASSERT_TRUE(connection->open(why)) << why.constData();
  QDeadlineTimer up(20000);
  while (!connection->connected() && !up.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(connection->connected());

  server.kill(0);  // the library's thread now says "disconnected"
  {
    std::unique_lock<std::mutex> lock(said.guard);
    ASSERT_TRUE(said.changed.wait_for(lock, std::chrono::seconds(20), [&] { return said.entered; }));
  }
  // The line is let go only once the destruction below is under way.
  std::thread releaser([&said] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::lock_guard<std::mutex> lock(said.guard);
    said.release = true;
    said.changed.notify_all();
  });
  delete connection;
  // The line begun was ended before the destructor returned.
  EXPECT_EQ(said.finished.load(), said.calls.load());
  releaser.join();
}

}  // namespace
