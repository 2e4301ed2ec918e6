#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "kteClock.h"
#include "kteStream.h"
#include "kteTestCaster.h"

namespace {

const QByteArray agent = "User-Agent: NTRIP KTE 1.4\r\n";

// Sends one request to the caster and returns the bytes the caster got.
QByteArray sent(kteTestCaster& caster, const QUrl& url, const QByteArray& lat = "", const QByteArray& lon = "",
                const QByteArray& nmea = "no", const kteProxy& proxy = kteProxy()) {
  const int before = caster.connectionCount();
  QString msg;
  std::unique_ptr<QTcpSocket> socket(kteStream::request(url, lat, lon, nmea, 5000, msg, proxy));
  EXPECT_TRUE(socket) << msg.toStdString();
  EXPECT_TRUE(msg.isEmpty());
  if (!socket) {
    return {};
  }
  EXPECT_EQ(socket->parent(), nullptr);
  EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
  // The request goes out in one write; wait until its end (header end, or the GGA line) is in.
  // The request goes out in one write; wait until its header end (and what follows it) is in.
  kteTestCaster::waitFor(
      [&] {
        const auto reqs = caster.requests();
        return reqs.size() > before && reqs[before].bytes.contains("\r\n\r\n") && reqs[before].bytes.endsWith("\r\n");
      },
      5000);
  kteTestCaster::waitFor([] { return false; }, 50);  // nothing more is to come
  const auto reqs = caster.requests();
  return reqs.size() > before ? reqs[before].bytes : QByteArray();
}

QUrl casterUrl(const kteTestCaster& caster, const QString& userInfo, const QString& path) {
  return QUrl("//" + userInfo + caster.host() + ":" + QString::number(caster.port()) + path);
}

TEST(Request, StreamAndSourceTableRequestsDirectByteForByte) {
  kteTestCaster caster;
  caster.setDefaultReply(kteTestCasterReply::silence());

  // Reserved characters in the credentials arrive percent-decoded in the authorisation.
  EXPECT_EQ(
      sent(caster, casterUrl(caster, "us%40er:p%3Aw%20d@", "/ABCD0")),
      "GET /ABCD0 HTTP/1.0\r\n" + agent + "Authorization: Basic " + QByteArray("us@er:p:w d").toBase64() + "\r\n\r\n");
  // Source-table: empty path, no user information: a lone colon is still sent.
  EXPECT_EQ(sent(caster, casterUrl(caster, "", "")),
            "GET / HTTP/1.0\r\n" + agent + "Authorization: Basic Og==\r\n\r\n");
  // A skeleton file gets the Host line (host without port), and never a GGA sentence.
  EXPECT_EQ(sent(caster, casterUrl(caster, "", "/path/ABCD.skl"), "50", "8", "yes"),
            "GET /path/ABCD.skl HTTP/1.0\r\n" + agent + "Authorization: Basic Og==\r\nHost: 127.0.0.1\r\n\r\n");
  // A configured name cannot break the request line or add a header.
  EXPECT_EQ(sent(caster, casterUrl(caster, "", "/A%0D%0AX: y")),
            "GET /A%0D%0AX:%20y HTTP/1.0\r\n" + agent + "Authorization: Basic Og==\r\n\r\n");
}

TEST(Request, ThroughProxyCarriesTheAbsoluteCasterUrlWithoutUserInformation) {
  kteTestCaster proxy;
  proxy.setDefaultReply(kteTestCasterReply::silence());
  const kteProxy through{proxy.host(), int(proxy.port())};
  // The caster's host is never contacted (a reserved name): only the proxy is.
  EXPECT_EQ(sent(proxy, QUrl("//u:p@caster.invalid:2101/ABCD0"), "", "", "no", through),
            "GET http://caster.invalid:2101/ABCD0 HTTP/1.0\r\n" + agent + "Authorization: Basic " +
                QByteArray("u:p").toBase64() + "\r\n\r\n");
  EXPECT_EQ(sent(proxy, QUrl("//caster.invalid:80"), "", "", "no", through),
            "GET http://caster.invalid:80 HTTP/1.0\r\n" + agent + "Authorization: Basic Og==\r\n\r\n");
}

struct GgaCase {
  const char* lat;
  const char* lon;
  const char* nmea;
  const char* mount;
  int h, m, s;
  const char* line;  // empty: no sentence
};

void PrintTo(const GgaCase& c, std::ostream* os) { *os << c.lat << " " << c.lon << " " << c.nmea << " " << c.mount; }

class Gga : public ::testing::TestWithParam<GgaCase> {};

TEST_P(Gga, SentenceAfterTheHeaderOnlyForYesStreams) {
  const GgaCase& c = GetParam();
  kteClock::setFixed(QDateTime(QDate(2007, 7, 15), QTime(c.h, c.m, c.s), Qt::UTC));
  kteTestCaster caster;
  caster.setDefaultReply(kteTestCasterReply::silence());
  const QByteArray bytes = sent(caster, casterUrl(caster, "u:p@", c.mount), c.lat, c.lon, c.nmea);
  kteClock::reset();
  const QByteArray header = "GET " + QByteArray(c.mount) + " HTTP/1.0\r\n" + agent + "Authorization: Basic " +
                            QByteArray("u:p").toBase64() + "\r\n\r\n";
  EXPECT_EQ(bytes, header + QByteArray(c.line));
}

INSTANTIATE_TEST_SUITE_P(
    Request, Gga,
    ::testing::Values(GgaCase{"50.09", "8.66", "yes", "/ABCD0", 12, 34, 56,
                              "$GPGGA,123456,5005.4000,N,00839.6000,E,1,05,1.00,+00100,M,10.000,M,,*44\r\n"},
                      GgaCase{"-33.5", "350", "yes", "/ABCD0", 0, 0, 0,
                              "$GPGGA,000000,3330.0000,S,01000.0000,W,1,05,1.00,+00100,M,10.000,M,,*4e\r\n"},
                      GgaCase{"0", "-190", "yes", "/ABCD0", 0, 0, 0,
                              "$GPGGA,000000,0000.0000,N,17000.0000,E,1,05,1.00,+00100,M,10.000,M,,*45\r\n"},
                      GgaCase{"0", "-10", "yes", "/ABCD0", 0, 0, 0,
                              "$GPGGA,000000,0000.0000,N,01000.0000,W,1,05,1.00,+00100,M,10.000,M,,*50\r\n"},
                      // Text that is no number counts as 0, and a number stops at its first stray character.
                      GgaCase{"abc", "8.5xyz", "yes", "/ABCD0", 0, 0, 0,
                              "$GPGGA,000000,0000.0000,N,00830.0000,E,1,05,1.00,+00100,M,10.000,M,,*48\r\n"},
                      GgaCase{"50", "8", "Yes", "/ABCD0", 0, 0, 0, ""}, GgaCase{"50", "8", "no", "/ABCD0", 0, 0, 0, ""},
                      GgaCase{"50", "8", "", "/ABCD0", 0, 0, 0, ""}, GgaCase{"50", "8", "yes", "/A", 0, 0, 0, ""}));

TEST(Request, RefusedConnectionGivesNullAndSaysItWasRefused) {
  quint16 port = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
  }
  QString msg = "earlier\n";
  QTcpSocket* socket =
      kteStream::request(QUrl("//u:p@127.0.0.1:" + QString::number(port) + "/M"), "", "", "no", 5000, msg);
  EXPECT_EQ(socket, nullptr);
  EXPECT_EQ(msg, "earlier\nconnection refused by 127.0.0.1:" + QString::number(port) + "\n");
}

}  // namespace
