// Casters on TLS, with certificates made at test time by openssl: trusted through the trusted
// certificate file, refused with the certificate error named, through a proxy's CONNECT tunnel,
// and the source-table of such a caster.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "kteClock.h"
#include "kteMessageLines.h"
#include "kteSourceTable.h"
#include "kteStreamHarness.h"
#include "kteTestCertificate.h"
#include "kteTestProxy.h"

namespace {

using kteMessageLines::joined;

class Tls : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the tests can rely on
  // both certificates being there. TearDown still runs in either case.
  void SetUp() override {
    if (!kteTestCertificate::available()) {
      GTEST_SKIP() << "openssl is not installed";
    }
    ASSERT_TRUE(loopback.make("localhost", "IP:127.0.0.1,DNS:localhost"));
    ASSERT_TRUE(otherName.make("caster.example", "DNS:caster.example"));
    kteSourceTable::clearCache();
  }
  void TearDown() override { kteSourceTable::clearCache(); }

  // The trusted argument is the path of a certificate file, not its content. An empty path adds no
  // certificate, so a self-signed caster is then refused.
  kteCasterLink tls(int version, const QString& trusted) {
    kteCasterLink link;
    link.ntripVersion = version;
    link.tls = true;
    link.trustedCertificates = trusted;
    return link;
  }

  kteTestCertificate loopback;   // names 127.0.0.1
  kteTestCertificate otherName;  // names another host
  QTemporaryDir dir;
};

TEST_F(Tls, AStreamFromACasterWhoseCertificateIsTrustedArrivesWithTheRequestEncrypted) {
  QByteArray data;
  // 17 is odd, so the values 3, 20, 37 and so on run through all 256 byte values before they
  // repeat. Zero, CR and LF are among them, and a transfer that treated the data as text would
  // show.
  for (int i = 0; i < 5000; ++i) {
    data += char((i * 17 + 3) % 256);
  }
  // Both protocol versions run over the same TLS link; they differ in the form of the reply and in
  // the request line expected.
  for (int version : {1, 2}) {
    kteTestCaster caster;
    caster.setTls(loopback.certificateFile(), loopback.keyFile());
    caster.setReply("/M", version == 2 ? kteTestCasterReply::ntrip2(data, 900, false, 256, 1)
                                       : kteTestCasterReply::stream(data, 256, 1));
    kteStreamHarness h(caster, "M", "ZERO", 5000, 10);
    h.stream().setCasterLink(tls(version, loopback.certificateFile()));
    h.stream().setRawFileDirectory(dir.path());
    h.start();
    // The raw file is named by mountpoint and local date, for example M_250131 on 31 January 2025.
    // It is polled by size while still closed here, as the stream is writing it.
    QFile file(dir.path() + "/M_" + kteClock::nowLocal().date().toString("yyMMdd"));
    ASSERT_TRUE(kteTestCaster::waitFor([&] { return file.size() >= data.size(); }, 10000))
        << version << joined(h.messages).constData();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), data) << version;
    file.close();
    // The second round uses the same directory and file name; with the old file left, its wait
    // would be met at once by the bytes of the first.
    file.remove();
    // The caster read the request in the clear only after the handshake.
    EXPECT_TRUE(
        caster.requests().value(0).bytes.startsWith(version == 2 ? "GET /M HTTP/1.1\r\n" : "GET /M HTTP/1.0\r\n"));
    // The whole list is compared, so an extra line about TLS or a reconnect fails the test too.
    EXPECT_EQ(h.messages, QList<QByteArray>{"M: Get Data in original format"});
  }
}

// A certificate error names the error and is tried again after the longest pause only, so that a
// caster whose certificate lapsed comes back once it is fixed, without a restart; no request
// reaches a caster whose certificate is not accepted.
TEST_F(Tls, AnUntrustedCertificateIsRetriedAfterTheLongestPauseWithItsErrorNamed) {
  // Used twice: as the third case below, and after the loop as the file that gets a real
  // certificate while a stream is retrying.
  QFile notPem(dir.filePath("not.pem"));
  ASSERT_TRUE(notPem.open(QIODevice::WriteOnly));
  notPem.write("no certificate here\n");
  notPem.close();
  const struct {
    const char* what;
    kteTestCertificate* served;
    QString trusted;
    QByteArray error;
  } cases[] = {
      {"self-signed, not trusted", &loopback, "", "The certificate is self-signed, and untrusted"},
      {"trusted, but for another name", &otherName, otherName.certificateFile(),
       "The host name did not match any of the valid hosts for this certificate"},
      {"a trusted file without certificate", &loopback, notPem.fileName(),
       "no certificate in the trusted certificate file " + notPem.fileName().toUtf8()},
  };
  const QByteArray retried = "; trying again every 256 s until the certificate is accepted";
  for (const auto& c : cases) {
    kteTestCaster caster;
    caster.setTls(c.served->certificateFile(), c.served->keyFile());
    caster.setReply("/M", kteTestCasterReply::stream("data"));
    kteStreamHarness h(caster, "M", "ZERO", 5000, 1);
    h.stream().setCasterLink(tls(2, c.trusted));
    h.start();
    // A second pause means that the attempt after the first pause failed as well, so the retry
    // itself is covered.
    ASSERT_TRUE(kteTestCaster::waitFor([&] { return h.stream().pausesTaken().size() >= 2; }, 10000))
        << c.what << joined(h.messages).constData();
    EXPECT_EQ(h.errors, 0) << c.what;
    const QByteArray prefix = "M: TLS error with 127.0.0.1:" + QByteArray::number(caster.port()) + ": ";
    ASSERT_FALSE(h.messages.isEmpty());
    EXPECT_TRUE(h.messages[0].startsWith(prefix)) << h.messages[0].constData();
    EXPECT_TRUE(h.messages[0].contains(c.error)) << c.what << ": " << h.messages[0].constData();
    EXPECT_TRUE(h.messages[0].endsWith(retried)) << h.messages[0].constData();
    // Two pauses of 256 real seconds would not fit into the 10 s wait: the values compared are
    // pause lengths in units, which the test runs shortened.
    for (const int pause : h.stream().pausesTaken()) {
      EXPECT_GE(pause, kteStream::longestPause) << c.what;
    }
    // The caster may list a connection whose handshake failed, so the list need not be empty; an
    // empty path shows that no request came through.
    for (const kteTestCaster::Request& r : caster.requests()) {
      EXPECT_TRUE(r.path.isEmpty()) << c.what;
    }
  }

  // The trusted file gets the caster's certificate: the stream comes back by itself.
  kteTestCaster caster;
  caster.setTls(loopback.certificateFile(), loopback.keyFile());
  caster.setReply("/M", kteTestCasterReply::stream("data"));
  kteStreamHarness h(caster, "M", "ZERO", 5000, 1);
  h.stream().setCasterLink(tls(2, notPem.fileName()));
  h.stream().setRawFileDirectory(dir.path());
  h.start();
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return !h.stream().pausesTaken().isEmpty(); }, 10000));
  // QFile::copy does not overwrite an existing file, so the old one has to go first. The link is
  // not set again, so success shows that a later attempt reads the file anew.
  ASSERT_TRUE(QFile::remove(notPem.fileName()));
  ASSERT_TRUE(QFile::copy(loopback.certificateFile(), notPem.fileName()));
  ASSERT_TRUE(h.waitForMessage("M: Get Data in original format", 10000)) << joined(h.messages).constData();
  EXPECT_EQ(h.errors, 0);
  // The last entry is taken because refused attempts may have left entries without a path before
  // it.
  EXPECT_EQ(caster.requests().last().path, "/M");
}

TEST_F(Tls, ACasterWithoutTlsIsAFailedAttemptAndRetried) {
  kteTestCaster caster;  // plain
  caster.setReply("/M", kteTestCasterReply::stream("data"));
  kteStreamHarness h(caster, "M", "ZERO", 1000, 10);
  h.stream().setCasterLink(tls(2, loopback.certificateFile()));
  h.start();
  // Three connections are the first attempt and two retries. Unlike a refused certificate, this
  // failure ends in the ordinary reconnecting line, without the long pause.
  ASSERT_TRUE(caster.waitForConnections(3, 20000)) << joined(h.messages).constData();
  EXPECT_EQ(h.errors, 0);
  const QByteArray prefix = "M: TLS error with 127.0.0.1:" + QByteArray::number(caster.port()) + ": ";
  ASSERT_GE(h.messages.size(), 1) << joined(h.messages).constData();
  EXPECT_TRUE(h.messages[0].startsWith(prefix)) << joined(h.messages).constData();
  EXPECT_TRUE(h.messages[0].endsWith(", reconnecting")) << joined(h.messages).constData();
}

TEST_F(Tls, ThroughTheProxyTlsGoesThroughAConnectTunnel) {
  kteTestCaster caster;
  caster.setTls(loopback.certificateFile(), loopback.keyFile());
  caster.setReply("/M", kteTestCasterReply::ntrip2("0123456789", 3, false));
  kteTestProxy proxy;
  kteStreamHarness h(caster, "M", "ZERO", 5000, 10);
  kteCasterLink link = tls(2, loopback.certificateFile());
  link.proxy = {"127.0.0.1", proxy.port()};
  h.stream().setCasterLink(link);
  h.stream().setRawFileDirectory(dir.path());
  h.start();
  ASSERT_TRUE(h.waitForMessage("M: Get Data in original format", 10000)) << joined(h.messages).constData();
  const QByteArray target = "127.0.0.1:" + QByteArray::number(caster.port());
  // Comparing the whole list shows that the proxy saw a single CONNECT and never the GET, which
  // travels encrypted inside the tunnel.
  EXPECT_EQ(proxy.requestLines(), QList<QByteArray>{"CONNECT " + target + " HTTP/1.1"});
  // Inside the tunnel the request names the path only, as to the caster itself.
  EXPECT_TRUE(caster.requests().value(0).bytes.startsWith("GET /M HTTP/1.1\r\nHost: " + target + "\r\n"));
  // The first stream has to be gone before the proxy starts refusing, so that only the second one
  // deals with the refusal.
  h.destroy();

  // A proxy that refuses the tunnel is named with its answer; the attempt is retried.
  proxy.setRefusing(true);
  kteStreamHarness refused(caster, "M", "ZERO", 5000, 10);
  refused.stream().setCasterLink(link);
  refused.start();
  // The message carries the proxy's own status line, so a user can tell a refusal by the proxy
  // from one by the caster.
  const QByteArray said = "M: proxy 127.0.0.1:" + QByteArray::number(proxy.port()) + " refused the tunnel to " +
                          target + ": HTTP/1.1 407 Proxy Authentication Required";
  ASSERT_TRUE(refused.waitForMessage(said + ", reconnecting", 10000)) << joined(refused.messages).constData();
}

TEST_F(Tls, TheSourceTableOfATlsCasterIsFetchedTheWayItsEntriesSay) {
  kteTestCaster caster;
  caster.setTls(loopback.certificateFile(), loopback.keyFile());
  const QByteArray table = "STR;M;Ident;RTCM 3.0;;2;GPS;NET;DEU;50;8;0;0;gen;none;B;N;0;\r\nENDSOURCETABLE\r\n";
  kteTestCasterReply reply = kteTestCasterReply::ntrip2(table, 16, true, 5, 1);
  reply.head = kteTestCasterReply::ntrip2Head("gnss/sourcetable");
  reply.closeAtEnd = true;
  caster.setReply("/", reply);

  // Unknown to the cache, the caster is asked in plain NTRIP 1.0: it fails as TLS casters do.
  kteSourceTable::Fetch plain = kteSourceTable::fetch(caster.host(), caster.port(), true);
  // Only the lack of success is checked, not which failure a plain request to a TLS port gives.
  EXPECT_NE(plain.status, kteSourceTable::Fetch::Status::complete);

  // The link is stored by host and port, and the fetches that follow pick it up without being
  // passed it.
  kteSourceTable::setLink(caster.host(), caster.port(), tls(2, ""));
  const kteSourceTable::Fetch untrusted = kteSourceTable::fetch(caster.host(), caster.port(), true);
  EXPECT_EQ(untrusted.status, kteSourceTable::Fetch::Status::noConnection);
  EXPECT_EQ(untrusted.reason, "TLS error with 127.0.0.1:" + QString::number(caster.port()) +
                                  ": The certificate is self-signed, and untrusted");

  kteSourceTable::setLink(caster.host(), caster.port(), tls(2, loopback.certificateFile()));
  const kteSourceTable::Fetch fetch = kteSourceTable::fetch(caster.host(), caster.port(), true);
  ASSERT_EQ(fetch.status, kteSourceTable::Fetch::Status::complete) << fetch.reason.toStdString();
  // The lines returned begin with the reply's status line, not with the table, and each keeps its
  // CR LF.
  EXPECT_EQ(fetch.lines.first(), "HTTP/1.1 200 OK\r\n");
  EXPECT_TRUE(fetch.lines.contains("STR;M;Ident;RTCM 3.0;;2;GPS;NET;DEU;50;8;0;0;gen;none;B;N;0;\r\n"));
  EXPECT_EQ(fetch.lines.last(), "ENDSOURCETABLE\r\n");
}

}  // namespace
