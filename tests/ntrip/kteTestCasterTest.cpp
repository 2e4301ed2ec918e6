/*
 * Starts 300 clients in one thread against a single caster and checks that each gets its own body
 * whole. Every mountpoint has a different body, so bytes sent to the wrong client would show. The
 * caster closes each connection after its body, and the test takes that as the sign that a client
 * is done.
 */
#include <gtest/gtest.h>

#include <QTcpSocket>
#include <memory>
#include <vector>

#include "kteTestCaster.h"

namespace {

// The load tests rely on the test caster serving hundreds of paced streams at once.
TEST(TestCaster, ServesManyPacedMountpointsAtOnce) {
  constexpr int streams = 300;
  kteTestCaster caster;
  for (int i = 0; i < streams; ++i) {
    // For i = 27 this is "S27" and forty times 'b'.
    const QByteArray body = QByteArray("S") + QByteArray::number(i) + QByteArray(40, char('a' + i % 26));
    kteTestCasterReply reply = kteTestCasterReply::stream(body, 10, 50);
    reply.closeAtEnd = true;
    caster.setReply("/S" + QByteArray::number(i), reply);
  }
  std::vector<std::unique_ptr<QTcpSocket>> clients;
  // Sized before the clients exist, since their slots write into it by reference.
  std::vector<QByteArray> got(streams);
  for (int i = 0; i < streams; ++i) {
    auto s = std::make_unique<QTcpSocket>();
    QTcpSocket* raw = s.get();
    QObject::connect(raw, &QTcpSocket::readyRead, raw, [raw, &got, i] { got[i] += raw->readAll(); });
    s->connectToHost(caster.host(), caster.port());
    // Written before the connection stands: the socket buffers the request and sends it once
    // connected.
    s->write("GET /S" + QByteArray::number(i) + " HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n");
    clients.push_back(std::move(s));
  }
  ASSERT_TRUE(kteTestCaster::waitFor(
      [&] {
        for (auto& c : clients) {
          // A failed connection ends in this state too, so the bodies are compared afterwards.
          if (c->state() != QAbstractSocket::UnconnectedState) {
            return false;
          }
        }
        return true;
      },
      20000));
  for (int i = 0; i < streams; ++i) {
    const QByteArray body = QByteArray("S") + QByteArray::number(i) + QByteArray(40, char('a' + i % 26));
    EXPECT_EQ(got[i], "ICY 200 OK\r\n" + body) << i;
  }
  EXPECT_EQ(caster.connectionCount(), streams);
  EXPECT_EQ(caster.connectionCount("/S7"), 1);
  EXPECT_TRUE(caster.requests().at(0).bytes.startsWith("GET /S0 HTTP/1.0\r\n"));
}

}  // namespace
