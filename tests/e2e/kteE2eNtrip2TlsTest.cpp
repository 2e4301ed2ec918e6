// The whole program on a caster of today: "kte -nw" retrieving a recorded RTCM 3 stream from an
// NTRIP 2.0 caster over TLS (chunked answers, a certificate of its own trusted through the
// trusted certificate file), into the synchronised outputs and RINEX, as from an NTRIP 1.0 one.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTcpSocket>
#include <csignal>

#include "kteE2eFaketime.h"
#include "kteE2eHarness.h"
#include "kteTestCaster.h"
#include "kteTestCertificate.h"

using namespace kteE2eRinex;

namespace {

TEST(Ntrip2Tls, AStreamFromAnNtrip2TlsCasterReachesTheSynchronisedOutputsAndRinex) {
  if (!kteE2eFaketime::available() || !kteTestCertificate::available()) {
    GTEST_SKIP() << "libfaketime or openssl is not installed";
  }
  const kteE2eStream jav = kteE2eStream::load("javad.rtcm3", kteE2eStream::Rtcm3);
  ASSERT_EQ(jav.count(), 129);
  // The certificate is made at the program's date, so that it is valid by its clock.
  kteTestCertificate certificate;
  ASSERT_TRUE(certificate.make("localhost", "IP:127.0.0.1", kteE2eFaketime::wrapper("2011-01-15 02:00:00")));

  kteTestCaster caster;
  caster.setTls(certificate.certificateFile(), certificate.keyFile());
  // The whole recording at ten times its pace, in chunks that never match the reads.
  caster.setReply("/JAV0", kteTestCasterReply::ntrip2(jav.epochs(0, jav.count()), 500, false, 330, 100));
  kteE2eKte kte;
  kte.set("tlsCaFile", certificate.certificateFile());
  const quint16 outPort = kteE2eFreePort();
  kte.start({caster.entry("JAV0", "RTCM_3.0") + " ntrip2+tls"}, "15 min", outPort);
  QTcpSocket client;
  ASSERT_TRUE(kteE2eConnectFeed(client, outPort));
  ASSERT_TRUE(kte.waitForLog("JAV0: Get Data in RTCM 3.0 format", 1, 20000)) << kte.log().constData();

  const std::vector<Observation> records = jav.decode(0, jav.count());
  std::vector<std::pair<QByteArray, Observation>> arrivals;
  kteE2eArrive(arrivals, "JAV0", records);
  const std::vector<kteE2eSecond> released = kteE2eReleased(arrivals, 2);
  ASSERT_GT(released.size(), 120u);
  QString problem;
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] { return kteE2eParseAscii(kteE2eFileBytes(kte.asciiFile()), problem).size() >= released.size(); }, 60000))
      << kte.log().constData();

  ASSERT_GE(kte.signalAndWait(SIGTERM), 0);
  EXPECT_EQ(kte.process().exitCode(), 0);
  kteTestCaster::waitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 5000);

  const std::vector<kteE2eSecond> ascii = kteE2eParseAscii(kteE2eFileBytes(kte.asciiFile()), problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  // Every second, those still held at the signal released by the stop.
  EXPECT_EQ(kteE2eDifference(ascii, kteE2eReleased(arrivals, 0)).toStdString(), "");
  const std::vector<kteE2eSecond> binary = kteE2eParseBinary(client.readAll(), problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(kteE2eDifference(binary, ascii).toStdString(), "");

  const QStringList files = rinexFiles(kte.rinexDir());
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(QFileInfo(files[0]).fileName(), "JAV0015C15.11O");
  Expected expected;
  for (const Observation& obs : records) expected.add(obs);
  QString why;
  const std::vector<Epoch> read = readAll(files, kte.path(""), why);
  ASSERT_TRUE(why.isEmpty()) << why.toStdString();
  EXPECT_EQ(compare(expected, read).toStdString(), "");

  // One connection, requested the NTRIP 2.0 way inside TLS, and nothing lost on the way.
  EXPECT_EQ(caster.connectionCount("/JAV0"), 1);
  EXPECT_TRUE(caster.requests().value(0).bytes.startsWith("GET /JAV0 HTTP/1.1\r\n"));
  const QByteArray log = kte.log();
  EXPECT_FALSE(log.contains("reconnecting")) << log.constData();
  EXPECT_FALSE(log.contains("Wrong observation epoch")) << log.constData();
}

}  // namespace
