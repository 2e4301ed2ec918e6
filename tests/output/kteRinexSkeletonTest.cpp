// Public skeletons: found through the caster's source-table, fetched from the server it names,
// at most once a day, bounded like every outside input. Caster and skeleton server are one
// loopback HTTP server here; the writer runs in a thread of its own, as in a stream thread.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "kteClock.h"
#include "kteRinexTest.h"
#include "kteStop.h"

using namespace kteRinexTest;

namespace {

const QDate day(2007, 5, 3);

// Answers one request per connection, by the path of its request line.
class LoopbackHttp : public QObject {
 public:
  using Answer = std::function<void(QTcpSocket*)>;

  // Port 0 lets the system choose a free port, which port() then reports. The handlers run in the
  // test's thread and only while its event loop runs; inStreamThread() provides that loop.
  LoopbackHttp() {
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
      // One signal can stand for several waiting connections, so they are taken until none is
      // left.
      while (QTcpSocket* s = server.nextPendingConnection()) {
        // A request may arrive in pieces, so each connection collects its bytes until the blank
        // line that ends the request. The buffer belongs to the socket and is deleted with it,
        // after the disconnect.
        auto* buffer = new QByteArray;
        QObject::connect(s, &QObject::destroyed, [buffer] { delete buffer; });
        QObject::connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
          buffer->append(s->readAll());
          if (!buffer->contains("\r\n\r\n") || buffer->isEmpty()) return;
          const QByteArray request = *buffer;
          // Emptied so that bytes arriving later on this connection do not bring the same request
          // up again.
          buffer->clear();
          requests << request;
          // "GET /skl/wtzr.skl HTTP/1.0" split at blanks has the path at index 1; value() gives an
          // empty path for a malformed line where an index would be out of range.
          const QByteArray path = request.split(' ').value(1);
          const auto answer = answers.find(path);
          if (answer != answers.end()) {
            answer.value()(s);
          } else {
            s->write("HTTP/1.0 404 Not Found\r\n\r\n");
            s->disconnectFromHost();
          }
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  quint16 port() const { return server.serverPort(); }
  int count(const QByteArray& path) const {
    int n = 0;
    for (const QByteArray& r : requests) n += r.split(' ').value(1) == path ? 1 : 0;
    return n;
  }

  // With close false the connection stays open after the body, so the reader has to find the end
  // by itself.
  static Answer text(const QByteArray& body, bool close = true) {
    return [body, close](QTcpSocket* s) {
      s->write(body);
      if (close) s->disconnectFromHost();
    };
  }

  QTcpServer server;
  // Looked up when a request arrives, so a test can change an answer between two files.
  QMap<QByteArray, Answer> answers;
  // In order of arrival, including those answered with 404. Only the test's thread touches this
  // list; the writer's thread reaches the server through sockets alone.
  QList<QByteArray> requests;
};

// The way to the skeleton: the STR line of WTZR0 names the network ALPNET, and the NET line of
// ALPNET holds webStr as its directory. The lines for SHORT0 and ALPN break off early, so a reader
// has to cope with missing fields and must not take ALPN for ALPNET.
QByteArray sourceTable(const QByteArray& webStr) {
  return "SOURCETABLE 200 OK\r\nServer: loopback\r\nContent-Type: text/plain\r\n\r\n"
         "STR;SHORT0;x\r\n"
         "STR;WTZR0;Wettzell;RTCM 3.0;1004(1);2;GPS+GLO;ALPNET;DEU;49.14;12.88;0;0;LEICA;none;B;N;5000;\r\n"
         "NET;ALPN\r\n"
         "NET;ALPNET;ZAV;B;N;http://caster.example/home;" +
         webStr +
         ";http://register.example;none\r\n"
         "ENDSOURCETABLE\r\n";
}

// Version 2.10 and GPS only on purpose: the header written from it must say 2.11 and MIXED.
const QByteArray skeletonBody =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"
    "     2.10           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n"
    "WTZR                                                        MARKER NAME\n"
    "14201M010                                                   MARKER NUMBER\n"
    "  4075580.4590   931853.7270  4801568.1700                  APPROX POSITION XYZ\n"
    "                                                            END OF HEADER\n";

// The marker and position lines are the skeleton's own; the others are the writer's. There is no
// NMEA comment, although the fixture's writer is given a position and "yes".
const QStringList publicHeader = {"     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE",
                                  "KTE 1.4             kteuser             03-May-2007         PGM / RUN BY / DATE",
                                  "WTZR                                                        MARKER NAME",
                                  "14201M010                                                   MARKER NUMBER",
                                  "  4075580.4590   931853.7270  4801568.1700                  APPROX POSITION XYZ",
                                  "     8    C1    C2    P1    P2    L1    L2    S1    S2      # / TYPES OF OBSERV",
                                  "     1     1                                                WAVELENGTH FACT L1/2",
                                  "  2007    05    03    14    30   00.0000000     GPS         TIME OF FIRST OBS",
                                  "RTCM_3 127.0.0.1/WTZR0                                      COMMENT",
                                  "                                                            END OF HEADER"};

class RinexPublicSkeleton : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(http.server.isListening());
    qputenv("USER", "kteuser");
    qputenv("LC_ALL", "C");
    kteClock::setFixed(QDateTime(day, QTime(12, 0), Qt::UTC));
    setSettings(dir.path(), "15 min");
    // Needs the port, so the server must be listening first. The writer then asks for
    // /skl/wtzr.skl, the station's four characters in lower case.
    skl = QByteArray("http://127.0.0.1:") + QByteArray::number(http.port()) + "/skl";
    http.answers["/"] = LoopbackHttp::text(sourceTable(skl));
    http.answers["/skl/wtzr.skl"] = LoopbackHttp::text(skeletonBody);
    // Built after setSettings(), because kteOptions::load() reads the settings at this moment.
    rnx = std::make_unique<kteRinex>("WTZR0", QUrl(QString("//u:p@127.0.0.1:%1/WTZR0").arg(http.port())), "RTCM_3.0",
                                     "49.14", "12.88", "yes", kteOptions::load());
    rnx->setSkeletonTimeOut(500);
  }
  void TearDown() override { kteClock::reset(); }

  // Runs fn in a thread of its own, as the stream thread would, while the server answers here;
  // false when it did not end within limitMs.
  bool inStreamThread(const std::function<void()>& fn, int limitMs = 20000) {
    std::unique_ptr<QThread> thread(QThread::create([&] {
      // Bound inside the new thread, where fn runs, so that setting stop can end a wait in the
      // writer.
      kteStop::bind(&stop);
      fn();
      kteStop::unbind();
    }));
    // The loop is what lets the server answer while the writer waits; blocking here instead would
    // leave each request without a reply. It ends with the thread or at the limit, whichever comes
    // first.
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    if (!thread->isFinished()) {
      // The flag is set before wait(), or a writer still waiting could hold the test up. The
      // thread must have ended before returning, as it uses references to the caller's variables.
      stop = true;
      thread->wait();
      return false;
    }
    return true;
  }
  // The first epochs of a new file at 14:30:00, or at minute m of that hour.
  void newFileAt(int hour, int minute) {
    // The second epoch pushes the first one out, and with it the new file and its header.
    ASSERT_TRUE(inStreamThread([&] {
      handOver(*rnx, makeObs('G', 5, day, QTime(hour, minute, 0)));
      handOver(*rnx, makeObs('G', 5, day, QTime(hour, minute, 1)));
    }));
  }
  QStringList headerOf(const QString& name) const {
    const QStringList lines = fileLines(dir.path() + "/" + name);
    for (int i = 0; i < lines.size(); ++i) {
      if (lines[i].contains("END OF HEADER")) return lines.mid(0, i + 1);
    }
    return lines;
  }

  QTemporaryDir dir;
  LoopbackHttp http;
  QByteArray skl;
  // Atomic because the test's thread sets it while the writer's thread reads it.
  std::atomic<bool> stop{false};
  // Declared last and so destroyed first, while the directory for its last epoch still exists.
  std::unique_ptr<kteRinex> rnx;
};

TEST_F(RinexPublicSkeleton, TheCastersTableLeadsToTheSkeletonWhichBecomesTheHeader) {
  newFileAt(14, 30);
  EXPECT_EQ(headerOf("WTZR123O30.07O"), publicHeader);
  ASSERT_EQ(http.count("/skl/wtzr.skl"), 1);
  // The table is asked for before the skeleton, so the skeleton's request is the last one.
  const QByteArray request = http.requests.last();
  EXPECT_TRUE(request.startsWith("GET /skl/wtzr.skl HTTP/1.0\r\n")) << request.toStdString();
  EXPECT_TRUE(request.contains("\r\nHost: 127.0.0.1\r\n")) << request.toStdString();
}

TEST_F(RinexPublicSkeleton, DownloadedOnceADayAndReusedMeanwhile) {
  newFileAt(14, 30);
  newFileAt(14, 45);
  newFileAt(15, 0);
  EXPECT_EQ(http.count("/skl/wtzr.skl"), 1);
  EXPECT_EQ(headerOf("WTZR123P00.07O").mid(2, 3), publicHeader.mid(2, 3));
  // The next local day, the next new file fetches it again.
  kteClock::setFixed(QDateTime(day.addDays(1), QTime(12, 0), Qt::UTC));
  // The observations are still of 3 May; only the clock has moved on, which shows that the day is
  // counted by the clock.
  newFileAt(15, 15);
  EXPECT_EQ(http.count("/skl/wtzr.skl"), 2);
}

TEST_F(RinexPublicSkeleton, AFailedDownloadIsRetriedAtTheNextFile) {
  // First the server closes without a word: no line, default header.
  http.answers["/skl/wtzr.skl"] = LoopbackHttp::text("");
  newFileAt(14, 30);
  // The default header has three lines with "unknown", which makes them a sign that no skeleton
  // was used.
  EXPECT_EQ(headerOf("WTZR123O30.07O").filter("unknown").size(), 3);
  http.answers["/skl/wtzr.skl"] = LoopbackHttp::text(skeletonBody);
  newFileAt(14, 45);
  // The failed request is counted too: one for 14:30, one for 14:45.
  EXPECT_EQ(http.count("/skl/wtzr.skl"), 2);
  EXPECT_EQ(headerOf("WTZR123O45.07O").mid(2, 3), publicHeader.mid(2, 3));
  newFileAt(15, 0);
  // After the success at 14:45 the file at 15:00 makes no further request.
  EXPECT_EQ(http.count("/skl/wtzr.skl"), 2);
}

TEST_F(RinexPublicSkeleton, AnAnswerWithoutAVersionLineCountsForTheDayButGivesTheDefaultHeader) {
  http.answers["/skl/wtzr.skl"] = LoopbackHttp::text("HTTP/1.0 404 Not Found\r\n\r\nno such file\n");
  newFileAt(14, 30);
  newFileAt(14, 45);
  // Unlike a connection closed without a word, this is an answer, so the file at 14:45 does not
  // ask again.
  EXPECT_EQ(http.count("/skl/wtzr.skl"), 1);
  EXPECT_EQ(headerOf("WTZR123O45.07O").filter("unknown").size(), 3);
  EXPECT_EQ(headerOf("WTZR123O45.07O").filter("NMEA LAT=49.14 LONG=12.88").size(), 1);
}

TEST_F(RinexPublicSkeleton, NoDirectoryNoRequest) {
  // Three ways for the table to give no directory: the word none, a blank and an empty field.
  for (const QByteArray& webStr : {QByteArray("none"), QByteArray(" "), QByteArray()}) {
    http.answers["/"] = LoopbackHttp::text(sourceTable(webStr));
    rnx->setSkeletonTimeOut(500);
    ASSERT_TRUE(inStreamThread([&] { EXPECT_EQ(rnx->downloadSkeleton(), -1); }));
  }
  EXPECT_EQ(http.count("/skl/wtzr.skl"), 0);
}

TEST_F(RinexPublicSkeleton, AStreamTheTableDoesNotListGetsNoSkeleton) {
  // SHORT0 is in the table, but its line ends before the network field; NOPE0 further down is not
  // listed at all. Both must give -1.
  kteRinex other("SHORT0", QUrl(QString("//127.0.0.1:%1/SHORT0").arg(http.port())), "RTCM_3.0", "", "", "no",
                 kteOptions::load());
  ASSERT_TRUE(inStreamThread([&] { EXPECT_EQ(other.downloadSkeleton(), -1); }));
  kteRinex unknown("NOPE0", QUrl(QString("//127.0.0.1:%1/NOPE0").arg(http.port())), "RTCM_3.0", "", "", "no",
                   kteOptions::load());
  ASSERT_TRUE(inStreamThread([&] { EXPECT_EQ(unknown.downloadSkeleton(), -1); }));
  // Requests for the table itself are expected here, so only those for a skeleton count as wrong.
  for (const QByteArray& r : http.requests) {
    EXPECT_FALSE(r.contains(".skl")) << r.toStdString();
  }
}

// The directory comes from the caster's table: whatever it holds reaches the request line only
// percent-encoded, so it cannot end that line or add a header of its own.
TEST_F(RinexPublicSkeleton, TheDirectoryReachesTheRequestLinePercentEncoded) {
  // Takes the four characters of "/skl" off, leaving scheme, host and port for the directories
  // below.
  const QByteArray base = skl.left(skl.size() - 4);
  // An encoded line break, which decoding would turn into a real one, a bare carriage return, and
  // blanks with a whole second request line.
  for (const QByteArray& evil :
       {QByteArray("/sk l%0D%0AX-Evil: 1"), QByteArray("/sk\rX-Evil: 1"), QByteArray("/a HTTP/1.0\r\rGET /b")}) {
    // The list is shared by the three rounds, and exactly one skeleton request is expected in
    // each.
    http.requests.clear();
    http.answers["/"] = LoopbackHttp::text(sourceTable(base + evil));
    kteRinex w("WTZR0", QUrl(QString("//127.0.0.1:%1/WTZR0").arg(http.port())), "RTCM_3.0", "", "", "no",
               kteOptions::load());
    w.setSkeletonTimeOut(500);
    ASSERT_TRUE(inStreamThread([&] { w.downloadSkeleton(); }));
    const QList<QByteArray> skeletonRequests = [&] {
      QList<QByteArray> r;
      for (const QByteArray& q : http.requests)
        if (q.contains(".skl")) r << q;
      return r;
    }();
    ASSERT_EQ(skeletonRequests.size(), 1) << evil.toStdString();
    const QByteArray request = skeletonRequests[0];
    const QByteArray requestLine = request.left(request.indexOf("\r\n"));
    // Lines end in CR LF only, and none of them is the directory's.
    EXPECT_EQ(request.count('\r'), request.count("\r\n")) << request.toStdString();
    for (const QByteArray& line : request.split('\n')) {
      EXPECT_FALSE(line.startsWith("X-Evil") || line.startsWith("GET /b")) << request.toStdString();
    }
    // One blank before the path and one after it; a third would mean that a blank in the directory
    // was sent as it is.
    EXPECT_EQ(requestLine.count(' '), 2) << requestLine.toStdString();
    EXPECT_TRUE(requestLine.endsWith("/wtzr.skl HTTP/1.0")) << requestLine.toStdString();
    for (const char c : requestLine) {
      // Control characters fail here, and where char is signed so do bytes from 0x80 up, since
      // they are negative.
      EXPECT_TRUE(c > ' ' || c == ' ') << requestLine.toStdString();
    }
  }
}

TEST_F(RinexPublicSkeleton, ALastLineNeverEndedStillEndsTheDownload) {
  // Drops the final line feed, so the END OF HEADER line is never terminated.
  const QByteArray unended = skeletonBody.left(skeletonBody.size() - 1);
  // With false the server also keeps the connection open, so the time-out has to end the download;
  // with true the close does. The last line must be kept both times.
  for (bool close : {false, true}) {
    kteRinex w("WTZR0", QUrl(QString("//127.0.0.1:%1/WTZR0").arg(http.port())), "RTCM_3.0", "", "", "no",
               kteOptions::load());
    w.setSkeletonTimeOut(500);
    http.answers["/skl/wtzr.skl"] = LoopbackHttp::text(unended, close);
    QDeadlineTimer limit(5000);
    ASSERT_TRUE(inStreamThread([&] { EXPECT_EQ(w.downloadSkeleton(), 0); }, 5000)) << close;
    EXPECT_FALSE(limit.hasExpired());
    ASSERT_FALSE(w.currentHeaderLines().isEmpty());
    EXPECT_EQ(w.currentHeaderLines().last().toStdString(),
              "                                                            END OF HEADER");
  }
}

TEST_F(RinexPublicSkeleton, AnEndlessAnswerIsCutOff) {
  // A server that streams without end and never ends a line.
  http.answers["/skl/wtzr.skl"] = [](QTcpSocket* s) {
    // A child of the socket, so the stream of data ends when the connection is deleted.
    auto* timer = new QTimer(s);
    QObject::connect(timer, &QTimer::timeout, s, [s] {
      // Adds data only while less than 1 MiB is waiting to be sent, so the server's own buffer
      // stays bounded when the writer stops reading.
      if (s->bytesToWrite() < 1 << 20) s->write(QByteArray(64 * 1024, 'x'));
    });
    timer->start(1);
  };
  rnx->setSkeletonTimeOut(2000);
  QDeadlineTimer limit(15000);
  ASSERT_TRUE(inStreamThread([&] { EXPECT_EQ(rnx->downloadSkeleton(), 0); }, 20000));
  EXPECT_FALSE(limit.hasExpired());
  // The request was made, hence the 0 above, but bytes that never form a line must not become a
  // header.
  EXPECT_TRUE(rnx->currentHeaderLines().isEmpty());
}

TEST_F(RinexPublicSkeleton, TheStreamsStopEndsAWaitForASilentServer) {
  http.answers["/skl/wtzr.skl"] = [](QTcpSocket*) {};  // accepts, never answers
  // Far longer than the 3000 allowed below, so only the stop flag can end the wait in time.
  rnx->setSkeletonTimeOut(60000);
  // Fires inside the loop of inStreamThread(), which starts running two statements further on.
  QTimer::singleShot(300, [this] { stop = true; });
  QDeadlineTimer limit(3000);
  ASSERT_TRUE(inStreamThread([&] { rnx->downloadSkeleton(); }, 10000));
  EXPECT_FALSE(limit.hasExpired());
}

}  // namespace
