/*
 * Runs complete streams against scripted casters and checks what the log says, whether the stream
 * gives up or reconnects, how long it pauses, which records and bytes it hands on, and how fast it
 * stops. A test scripts the caster's replies, sets up the harness, starts the stream and then
 * waits for messages, records, pauses or connections. Time-outs and pause units are shortened to
 * milliseconds so that long waits can be tested quickly. The tests share process-wide state: the
 * fixed clock, which those that set it reset after their wait, the source-table cache, and the
 * current directory, where raw files may land.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "kteClock.h"
#include "kteGpsTime.h"
#include "kteSettings.h"
#include "kteSourceTable.h"
#include "kteStreamHarness.h"
#include "kteUtils.h"

namespace {

// One status line and no blank line after it, so what a case appends, such as "data", already
// belongs to the stream.
const QByteArray icy = "ICY 200 OK\r\n";

// Matches by prefix because the rest of a message can vary, as in "M: Get Data in ...", which goes
// on with the format.
int countStarting(const QList<QByteArray>& messages, const QByteArray& prefix) {
  return int(
      std::count_if(messages.begin(), messages.end(), [&](const QByteArray& m) { return m.startsWith(prefix); }));
}

// The brackets show where a message begins and ends, since one message may itself contain line
// breaks.
QByteArray joined(const QList<QByteArray>& messages) {
  QByteArray all;
  for (const QByteArray& m : messages) {
    all += "[" + m + "]\n";
  }
  return all;
}

// One scripted conversation and its outcome. The same answer can have either outcome: a 401 or 404
// at the first connection is fatal, but after a stream has once been accepted it counts as a
// failed attempt and the stream tries again.
struct AnswerCase {
  const char* name;
  QList<kteTestCasterReply> replies;  // for the connections to /M, in order
  QByteArray format;
  QList<QByteArray> expected;  // messages that must appear, in this order; %PORT is the caster's port
  bool fatal;
  int ntripVersion = 1;
};

// GoogleTest finds this overload through the argument's type and prints the case name in its
// reports; without it the parameter would appear as raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

const QByteArray table =
    "STR;M;short\r\n"
    "STR;M;Ident;RTCM 2.3;1(1);2;GPS;NETX;DEU;50;8;0;0;gen;none;B;N;0;misc\r\n"
    "NET;NETX;short\r\n"
    "NET;NETX;op;B;N;http://net.invalid;http://str.invalid;http://register.invalid;misc\r\n";

QList<AnswerCase> answerCases() {
  const QByteArray hint = "; the caster refused the account of this entry (register at ";
  const QByteArray unauthorized = "HTTP/1.0 401 Unauthorized\r\n";
  const QByteArray notFound = "M: mountpoint not found on 127.0.0.1:%PORT";
  // Repeats 1000 letters for ever without a line end. The empty head makes them the answer line
  // itself, which the stream must cut at maxAnswerLineBytes instead of collecting it without
  // limit.
  kteTestCasterReply endlessLine = kteTestCasterReply::stream(QByteArray(1000, 'A'), 0, 0, true);
  endlessLine.head = "";
  // The status line is complete, but header lines follow without a pause and the blank line that
  // would end the header never comes.
  kteTestCasterReply endlessHeader = kteTestCasterReply::stream("X-Filler: yes\r\n", 0, 0, true);
  endlessHeader.head = "HTTP/1.1 200 OK\r\n";
  // A header line arrives every 100 ms, well inside the 500 ms time-out these cases run with. A
  // time-out that started over with each line would never expire, so the header as a whole has to
  // be limited.
  kteTestCasterReply tricklingHeader = kteTestCasterReply::stream("X-Slow: yes\r\n", 0, 100, true);
  tricklingHeader.head = "HTTP/1.1 200 OK\r\n";
  // Delivers data and then closes, which gives the 404 case a successful first connection before
  // the refusal.
  kteTestCasterReply brokenOff = kteTestCasterReply::stream("data");
  brokenOff.closeAtEnd = true;
  // Each interim answer is complete and may be skipped, but another one always follows, so the
  // skipping needs a limit of its own.
  kteTestCasterReply endlessInterim = kteTestCasterReply::stream("HTTP/1.1 100 Continue\r\n\r\n", 0, 0, true);
  endlessInterim.head = "";
  QByteArray garbage;
  for (int i = 0; i < 4000; ++i) {
    // The factor 7919 is odd, so 256 bytes in a row contain each byte value once, control bytes
    // included. The 4000 bytes run through the whole range 15 times and start with value 13, a
    // carriage return.
    garbage += char((i * 7919 + 13) % 256);
  }
  return {
      {"unauthorized at first connection is fatal, with the registration page",
       {kteTestCasterReply::answer(unauthorized + "\r\n")},
       "ZERO",
       {"M: Caster Response: HTTP/1.0 401 Unauthorized" + hint + "http://register.invalid)"},
       true},
      {"unauthorized during reconnection is a failed attempt",
       {kteTestCasterReply::answer(icy), kteTestCasterReply::answer(unauthorized), kteTestCasterReply::answer(icy)},
       "ZERO",
       {"M: Get Data in original format", "M: connection closed by the caster, reconnecting",
        "M: Caster Response: HTTP/1.0 401 Unauthorized" + hint + "http://register.invalid)",
        "M: reconnected after 2 attempts"},
       false},
      {"HTTP 404 at first connection: not found, fatal",
       {kteTestCasterReply::answer("HTTP/1.0 404 Not Found\r\n\r\n")},
       "ZERO",
       {notFound},
       true},
      {"the caster's source-table instead of the stream: not found, fatal",
       {kteTestCasterReply::answer(kteTestCasterReply::sourceTable("STR;OTHER;x\r\n"))},
       "ZERO",
       {notFound},
       true},
      {"not found during reconnection is a failed attempt",
       {brokenOff, kteTestCasterReply::httpStatus(404, "Not Found"), kteTestCasterReply::stream("more")},
       "ZERO",
       {"M: Get Data in original format", "M: connection closed by the caster, reconnecting", notFound,
        "M: reconnected after 2 attempts"},
       false},
      {"a redirect is not followed and names its target, fatal",
       {kteTestCasterReply::httpStatus(301, "Moved Permanently", "Location: http://elsewhere.invalid:2101/M\r\n")},
       "ZERO",
       {"M: Caster redirects to http://elsewhere.invalid:2101/M (HTTP/1.1 301 Moved Permanently); redirects are "
        "not followed"},
       true},
      {"another HTTP status is retried",
       {kteTestCasterReply::httpStatus(503, "Service Unavailable")},
       "ZERO",
       {"M: Wrong Caster Response: HTTP/1.1 503 Service Unavailable, reconnecting"},
       false},
      {"no answer line within the time-out",
       {kteTestCasterReply::silence()},
       "ZERO",
       {"M: Response Timeout, reconnecting"},
       false},
      {"connection closed without answer",
       {kteTestCasterReply::answer("")},
       "ZERO",
       {"M: connection closed by the caster before its answer, reconnecting"},
       false},
      {"unknown format is fatal at first connection",
       {kteTestCasterReply::answer(icy, false)},
       "BINEX",
       {"M: Unknown data format BINEX"},
       true},
      {"proxy header skipped before the caster's answer",
       {kteTestCasterReply::answer("HTTP/1.0 200 OK\r\nVia: 1.1 proxy\r\n\r\n" + icy + "data", false)},
       "RTCM_2.3",
       {"M: Get Data in RTCM 2.x format"},
       false},
      {"an NTRIP 2.0 caster answering a 1.0 request is no proxy",
       {kteTestCasterReply::ntrip2("data", 2, false)},
       "RTCM_2.3",
       {"M: Get Data in RTCM 2.x format"},
       false},
      {"endless answer line is cut and judged",
       {endlessLine},
       "ZERO",
       {"M: Wrong Caster Response: " + QByteArray(kteStream::maxAnswerLineBytes, 'A') + ", reconnecting"},
       false},
      {"endless proxy header is given up",
       {endlessHeader},
       "ZERO",
       {"M: Wrong Caster Response: HTTP/1.1 200 OK (its header did not end), reconnecting"},
       false},
      {"proxy header trickling past the time-out is given up",
       {tricklingHeader},
       "ZERO",
       {"M: Wrong Caster Response: HTTP/1.1 200 OK (its header did not end), reconnecting"},
       false},
      // Its line, quoted, is what the log gets; the checks below see that no control byte passes.
      {"binary garbage", {kteTestCasterReply::answer(garbage)}, "ZERO", {}, false},
      {"100 Continue before the answer is skipped",
       {kteTestCasterReply::answer("HTTP/1.1 100 Continue\r\n\r\n" + icy + "data", false)},
       "RTCM_2.3",
       {"M: Get Data in RTCM 2.x format"},
       false},
      {"NTRIP 2.0: interim answers with headers are skipped",
       {kteTestCasterReply::answer("HTTP/1.1 100 Continue\r\nX-Note: wait\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" +
                                       kteTestCasterReply::ntrip2Head() + kteTestCasterReply::chunked("data", 2, false),
                                   false)},
       "RTCM_3.0",
       {"M: Get Data in RTCM 3.0 format"},
       false,
       2},
      {"endless interim answers are judged by the one after the last skipped",
       {endlessInterim},
       "ZERO",
       {"M: Wrong Caster Response: HTTP/1.1 100 Continue, reconnecting"},
       false},
      {"caster text cannot start a log line of its own",
       {kteTestCasterReply::answer("HTTP/1.1 500 Oops\r26-01-01 00:00:00 X: Get Data\n\x1b[2J\r\n")},
       "ZERO",
       {"M: Wrong Caster Response: HTTP/1.1 500 Oops?26-01-01 00:00:00 X: Get Data, reconnecting"},
       false},
      {"NTRIP 2.0: a chunked stream",
       {kteTestCasterReply::ntrip2("data", 1, false)},
       "RTCM_3.0",
       {"M: Get Data in RTCM 3.0 format"},
       false,
       2},
      {"NTRIP 2.0: the zero chunk ends the stream, which is taken up again",
       {kteTestCasterReply::ntrip2("data", 2, true), kteTestCasterReply::ntrip2("more", 2, false)},
       "ZERO",
       {"M: Get Data in original format", "M: stream ended by the caster, reconnecting",
        "M: reconnected after 1 attempt"},
       false,
       2},
      {"NTRIP 2.0: broken chunk framing is a lost stream",
       {kteTestCasterReply::answer(kteTestCasterReply::ntrip2Head() + "4\r\ndataXX", false),
        kteTestCasterReply::ntrip2("more", 2, false)},
       "ZERO",
       {"M: Get Data in original format",
        "M: broken chunked transfer from 127.0.0.1:%PORT: chunk data not followed by its line end, reconnecting",
        "M: reconnected after 1 attempt"},
       false,
       2},
      {"NTRIP 2.0: unauthorized is fatal",
       {kteTestCasterReply::httpStatus(401, "Unauthorized", "WWW-Authenticate: Basic realm=\"/M\"\r\n")},
       "ZERO",
       {"M: Caster Response: HTTP/1.1 401 Unauthorized" + hint + "http://register.invalid)"},
       true,
       2},
      {"NTRIP 2.0: 404 is not found, fatal",
       {kteTestCasterReply::httpStatus(404, "Not Found")},
       "ZERO",
       {notFound},
       true,
       2},
      {"NTRIP 2.0: a source-table instead of the stream is not found, fatal",
       {kteTestCasterReply::answer("HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/sourcetable\r\n"
                                   "Content-Length: 16\r\n\r\nENDSOURCETABLE\r\n")},
       "ZERO",
       {notFound},
       true,
       2},
  };
}

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, LogTextAndConsequence) {
  const AnswerCase& c = GetParam();
  // Starts without a table kept from an earlier case, so the registration hint is built from the
  // table set below.
  kteSourceTable::clearCache();
  QTemporaryDir dir;
  QDir::setCurrent(dir.path());  // raw files of ZERO streams land here
  kteTestCaster caster;
  caster.setReplies("/M", c.replies);
  caster.setSourceTable(table);
  kteStreamHarness h(caster, "M", c.format, 500, 10);
  kteCasterLink link;
  link.ntripVersion = c.ntripVersion;
  h.stream().setCasterLink(link);
  h.start();
  if (c.fatal) {
    // A fatal answer shows in three ways: one error signal, a thread that ends by itself, and no
    // second connection to the mountpoint.
    ASSERT_TRUE(kteTestCaster::waitFor([&] { return h.errors == 1; }, 5000)) << joined(h.messages).constData();
    EXPECT_TRUE(h.stream().waitEnded(2000));
    EXPECT_EQ(caster.connectionCount("/M"), 1);
  } else {
    // Waits for one connection more than there are replies. When it arrives, the stream has dealt
    // with the last scripted reply and come back, so the messages of the whole script have been
    // sent. With three replies, the fourth connection is awaited.
    ASSERT_TRUE(caster.waitForConnections("/M", int(c.replies.size()) + 1, 10000)) << joined(h.messages).constData();
    EXPECT_EQ(h.errors, 0);
    EXPECT_FALSE(h.stream().hasEnded());
  }
  // The condition is never true, so this simply handles events for 50 ms and lets messages still
  // in the queue arrive.
  kteTestCaster::waitFor([] { return false; }, 50);
  qsizetype from = 0;
  for (QByteArray m : c.expected) {
    m.replace("%PORT", QByteArray::number(caster.port()));
    const qsizetype at = h.messages.indexOf(m, from);
    // The search starts behind the previous hit, so the expected messages must come in order,
    // though others may stand between them. A missing message leaves the starting point where it
    // was, and the remaining ones are still looked for and reported.
    EXPECT_GE(at, 0) << "missing: " << m.left(200).constData() << "\nin:\n"
                     << joined(h.messages).left(3000).constData();
    from = at < 0 ? from : at + 1;
  }
  for (const QByteArray& m : h.messages) {
    // The 100 bytes leave room for the program's own words around the quoted line: "M: Wrong
    // Caster Response: " and ", reconnecting" take 40.
    EXPECT_LE(m.size(), kteStream::maxAnswerLineBytes + 100);
    // Whatever the caster sent, the log gets text: no control byte but tabs, and every line but the first
    // is the program's own indented continuation.
    for (const char ch : m) {
      // Where char is signed, a byte from 0x80 up would be negative and count as a control byte in
      // the comparison with 0x20.
      const unsigned char u = static_cast<unsigned char>(ch);
      EXPECT_FALSE((u < 0x20 && ch != '\n' && ch != '\t') || u == 0x7f)
          << "control byte " << int(u) << " in " << m.constData();
    }
    for (const QByteArray& line : m.split('\n').mid(1)) {
      EXPECT_TRUE(line.startsWith("          ")) << m.constData();
    }
  }
  // The decoder comes once, at the first successful connection.
  EXPECT_LE(countStarting(h.messages, "M: Get Data"), 1);
}

INSTANTIATE_TEST_SUITE_P(GetThread, Answers, ::testing::ValuesIn(answerCases()));

TEST(GetThread, PausesGrowFromOneSecondDoublingUpTo256PlusJitterAndStartOverAfterSuccess) {
  kteTestCaster caster;
  caster.setReply("/M", kteTestCasterReply::stream("x", 0, 0, false));
  // The reply is set and the port is known before the caster stops listening, so attempts are
  // refused until resumeListening() and the stream's address stays valid throughout.
  caster.stopListening();
  kteStreamHarness h(caster, "M", "ZERO", 500, 1);  // a "second" of pause lasts 1 ms
  h.stream().setSteadyAfterMs(0);                   // the first data count as a steady stream
  QTemporaryDir dir;
  QDir::setCurrent(dir.path());
  h.start();
  // Doubling from 1 reaches 256 at the ninth pause at the latest, so eleven pauses also show that
  // the growth stops there.
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return h.stream().pausesTaken().size() >= 11; }, 15000));
  ASSERT_TRUE(caster.resumeListening());
  ASSERT_TRUE(h.waitForMessage("M: Get Data in original format", 10000));
  // Read while the stream is still connected, before its 500 ms data time-out. The list therefore
  // holds the pauses of the outage, and the pause after the time-out is the next entry, at index
  // outage.size().
  const QList<int> outage = h.stream().pausesTaken();
  ASSERT_TRUE(h.waitForMessage("M: Data Timeout, reconnecting", 5000));
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return h.stream().pausesTaken().size() > outage.size(); }, 5000));

  EXPECT_EQ(outage[0], 1);
  for (int i = 1; i < outage.size(); ++i) {
    // The base is twice the recorded previous pause, jitter included, and at most 256. After a
    // pause of 7 the next lies between 14 and 19; after 200 it lies between 256 and 261.
    const int base = std::min(outage[i - 1] * 2, 256);
    EXPECT_GE(outage[i], base) << i;
    EXPECT_LE(outage[i], base + 5) << i;
  }
  EXPECT_GE(outage.last(), 256);
  EXPECT_LE(outage.last(), 261);
  // The single byte "x" counted as a steady stream, since the steady time is 0, and so the growth
  // starts again from 1.
  EXPECT_EQ(h.stream().pausesTaken().at(outage.size()), 1);
  // Every attempt of the outage says why it failed, and the stream says when it is back.
  const QByteArray refused = "M: connection refused by 127.0.0.1:" + QByteArray::number(caster.port());
  // value() returns an empty array when no message has come, so the check fails instead of reading
  // beyond the list.
  EXPECT_EQ(h.messages.value(0), refused + ", reconnecting");
  // count() compares whole messages, so the text with and without its ending are counted
  // separately and added. The sum must match the pauses, one for each refused connection: after
  // eleven refusals and eleven pauses, the eleventh reconnection succeeds.
  EXPECT_EQ(h.count(refused) + h.count(refused + ", reconnecting"), outage.size());
  EXPECT_EQ(h.count("M: reconnected after " + QByteArray::number(outage.size()) + " attempts"), 1);
}

// Casters that answer and then fail the stream: the answer is no success, so the pauses grow as
// for a refusal (not about one connection a second for ever), until a stream delivers data for
// the steady time.
TEST(GetThread, PausesGrowForCastersThatAnswerAndThenBreakOrSaySomethingThenNothing) {
  kteTestCasterReply brokenOff = kteTestCasterReply::stream("data");
  brokenOff.closeAtEnd = true;
  const struct {
    const char* what;
    kteTestCasterReply reply;
    int ntripVersion;
  } cases[] = {
      {"data, then closed", brokenOff, 1},
      {"a broken chunk", kteTestCasterReply::answer(kteTestCasterReply::ntrip2Head() + "4\r\ndataXX", false), 2},
      {"the zero chunk", kteTestCasterReply::ntrip2("data", 2, true), 2},
      {"accepted, then silent", kteTestCasterReply::answer(icy, false), 1},
  };
  for (const auto& c : cases) {
    kteTestCaster caster;
    caster.setReply("/M", c.reply);
    // The steady time keeps its default here, unlike in the test above, so the few bytes these
    // casters send must not reset the pauses.
    kteStreamHarness h(caster, "M", "ZERO", 300, 1);
    kteCasterLink link;
    link.ntripVersion = c.ntripVersion;
    h.stream().setCasterLink(link);
    QTemporaryDir dir;
    h.stream().setRawFileDirectory(dir.path());
    h.start();
    ASSERT_TRUE(kteTestCaster::waitFor([&] { return h.stream().pausesTaken().size() >= 6; }, 20000))
        << c.what << joined(h.messages).constData();
    const QList<int> pauses = h.stream().pausesTaken();
    EXPECT_EQ(pauses[0], 1) << c.what;
    for (int i = 1; i < pauses.size(); ++i) {
      // The lower bound alone shows the growth: 1, then at least 2, 4, 8, 16 and 32. A pause that
      // started over after an accepted answer would be 1 again and fail at once.
      EXPECT_GE(pauses[i], std::min(pauses[i - 1] * 2, 256)) << c.what << " pause " << i;
    }
    // Each reconnection is accepted at the first try, so the number of attempts starts over
    // although the pause keeps growing. Six pauses go with five such messages, because no
    // reconnection is expected yet for the last pause.
    EXPECT_EQ(h.count("M: reconnected after 1 attempt"), int(pauses.size()) - 1) << c.what;
  }
}

// The status shows a stream that connected and got nothing as connected, not as streaming.
TEST(GetThread, AnAcceptedStreamWithoutDataIsConnectedNotStreaming) {
  kteTestCaster caster;
  caster.setReply("/M", kteTestCasterReply::answer(icy, false));
  // With a time-out of 60 s the silent connection is not given up while the status is being read.
  kteStreamHarness h(caster, "M", "ZERO", 60000, 10);
  QTemporaryDir dir;
  h.stream().setRawFileDirectory(dir.path());
  h.start();
  ASSERT_TRUE(h.waitForMessage("M: Get Data in original format"));
  EXPECT_EQ(h.stream().status()->snapshot().state, kteStreamStatus::State::connected);
  EXPECT_TRUE(h.stream().status()->snapshot().stateText().startsWith("connected, no data for "));
}

TEST(GetThread, EpochCheckAgainstTheClockAcrossTheWeekAndHandOver) {
  // Now: week 1430, second 604790 (ten seconds before the week ends).
  kteClock::setFixed(kteGpsTime::toUtc(1430, 604790.0));
  kteTestCaster caster;
  // The difference has to include the week. "1431 10" is 604800 + 10 - 604790 = 20 s ahead,
  // although its second alone looks 604780 s behind; "1429 604790" has the clock's very second but
  // is a week old. A lag of exactly 600 s still passes and 600.5 s does not, which the log rounds
  // to 601.
  const QByteArray lines =
      "1431 10\n"        // 20 s ahead, across the week boundary
      "1430 604190\n"    // exactly 600 s behind
      "1430 604189.5\n"  // 600.5 s behind
      "1431 400\n"       // 410 s ahead in the next week
      "1431 391\n"       // 401 s ahead in the next week
      "1429 604790\n"    // a week behind
      "1432 10\n";       // two weeks ahead
  caster.setReply("/M", kteTestCasterReply::stream(lines));
  kteStreamHarness h(caster, "M", "ZERO", 2000, 10);
  h.stream().setDecoder(new kteLineDecoder);
  h.start();
  // Records and messages travel as separate signals, so both are awaited before the clock is
  // released and the lists are compared.
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return h.records.size() >= 4 && !h.messages.isEmpty(); }, 5000));
  kteClock::reset();

  ASSERT_EQ(h.records.size(), 4);
  // Three rejected, the first named: the others follow in a summary a minute later.
  EXPECT_EQ(h.messages, QList<QByteArray>{"M: Wrong observation epoch, 601 s behind the clock"});
  EXPECT_EQ(h.records[0].week, 1431);
  EXPECT_EQ(h.records[0].seconds, 10.0);
  EXPECT_EQ(h.records[1].seconds, 604190.0);
  EXPECT_EQ(h.records[2].seconds, 400.0);
  EXPECT_EQ(h.records[3].seconds, 391.0);
  EXPECT_EQ(h.records[0].staID, "M");
  // All lines came in one chunk, one pass: only the list's first record is the first.
  EXPECT_TRUE(h.records[0].firstObs);
  EXPECT_FALSE(h.records[1].firstObs);
  // The counters are of what the caster sent and what was handed on, not of what was dropped.
  EXPECT_TRUE(kteTestCaster::waitFor([&] { return h.bytes == double(lines.size()); }, 5000)) << h.bytes;
  EXPECT_EQ(h.stream().status()->snapshot().bytes, lines.size());
  EXPECT_EQ(h.stream().status()->snapshot().records, 4);
  // The injected decoder was used; none was chosen by format.
  EXPECT_EQ(countStarting(h.messages, "M: Get Data"), 0);
}

// A host clock an hour off, a decoder that complains of every packet: one line each at once, then
// one summary a minute with the count and the range, however many records come.
TEST(GetThread, RepeatedMessagesAreLoggedOnceThenSummarisedOnceAMinute) {
  const QDateTime now = kteGpsTime::toUtc(1430, 3700.0);
  kteClock::setFixed(now);
  QByteArray chunk;
  for (int i = 0; i < 100; ++i) chunk += "1430 100\n";  // 3600 s behind
  for (int i = 0; i < 20; ++i) chunk += "COMPLAIN\n";
  kteTestCaster caster;
  // Sends the same chunk twice, 2 s apart. The gap leaves time to move the clock before the second
  // piece, and it is shorter than the 5 s time-out, so the connection lasts through both.
  caster.setReply("/M", kteTestCasterReply::stream(chunk + chunk, int(chunk.size()), 2000));
  kteStreamHarness h(caster, "M", "ZERO", 5000, 10);
  h.stream().setDecoder(new kteLineDecoder);
  h.start();
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return h.messages.size() >= 2; }, 5000));
  // The decoder speaks while it decodes, before its records are checked.
  EXPECT_EQ(h.messages, (QList<QByteArray>{"M: Warning: test decoder saw a bad packet",
                                           "M: Wrong observation epoch, 3600 s behind the clock"}));
  // A minute later the second piece arrives.
  kteClock::setFixed(now.addSecs(61));
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return h.messages.size() >= 4; }, 10000)) << joined(h.messages).constData();
  kteTestCaster::waitFor([] { return false; }, 200);  // nothing more comes
  kteClock::reset();
  // Compared as a set, because the order of the two summaries does not matter. Of 200 late records
  // one was logged at once, which leaves 99 from the first piece, 3600 s behind, and 100 from the
  // second, 3661 s behind after the clock moved by 61 s. Of 40 complaints 39 remain in the same
  // way.
  const QSet<QByteArray> summaries(h.messages.begin() + 2, h.messages.end());
  EXPECT_EQ(summaries,
            (QSet<QByteArray>{"M: 199 more records with wrong epoch in the last 61 s, 3600 to 3661 s behind the clock",
                              "M: 39 more times in the last 61 s: Warning: test decoder saw a bad packet"}));
  EXPECT_TRUE(h.records.isEmpty());
}

TEST(GetThread, DecoderThatGivesUpIsReportedReconnectsAndItsRecordsGoOnAtOnce) {
  kteClock::setFixed(dateAndTimeFromGPSweek(1430, 1000.0));
  kteTestCaster caster;
  // The failing line comes in the same piece as two good ones. When Decode reports the failure,
  // their records are already in obsList and must still be handed on; the third record proves that
  // the stream came back.
  caster.setReplies(
      "/M", {kteTestCasterReply::stream("1430 1000\n1430 1001\nTHROW\n"), kteTestCasterReply::stream("1430 1002\n")});
  kteStreamHarness h(caster, "M", "ZERO", 2000, 10);
  h.stream().setDecoder(new kteLineDecoder);
  h.start();
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return h.records.size() >= 3; }, 5000)) << joined(h.messages).constData();
  kteClock::reset();
  EXPECT_EQ(h.count("M: Error: test decoder gave up"), 1);
  EXPECT_EQ(caster.connectionCount("/M"), 2);
  EXPECT_EQ(h.records[0].seconds, 1000.0);
  EXPECT_EQ(h.records[1].seconds, 1001.0);
  EXPECT_EQ(h.records[2].seconds, 1002.0);
  // The records before the failure were one batch, handed on before the reconnection.
  EXPECT_TRUE(h.records[0].firstObs);
  EXPECT_FALSE(h.records[1].firstObs);
  // A new batch begins with the second connection, so the flag is set again.
  EXPECT_TRUE(h.records[2].firstObs);
}

TEST(GetThread, ZeroStreamReachesItsRawFileByteForByteAcrossReconnections) {
  QTemporaryDir dir;
  QByteArray part1;
  QByteArray part2;
  for (int i = 0; i < 5000; ++i) {
    // The pattern repeats every 251 bytes, which does not divide the piece length of 700, so a
    // lost, doubled or misplaced piece would change the file. The second part steps through all
    // 256 values in another order, so zeros and line-end bytes have to pass unaltered too.
    part1 += char(i % 251);
    part2 += char((i * 31) % 256);
  }
  kteTestCaster caster;
  kteTestCasterReply first = kteTestCasterReply::stream(part1, 700, 5);
  first.closeAtEnd = true;  // the stream breaks; everything sent before must still arrive
  caster.setReplies("/M", {first, kteTestCasterReply::stream(part2, 0, 0)});
  kteStreamHarness h(caster, "M", "ZERO", 500, 10);
  h.stream().setRawFileDirectory(dir.path());
  h.start();
  // The file is named after the mountpoint and the local date, and both connections must write to
  // this one file.
  const QString file = dir.path() + "/M_" + kteClock::nowLocal().date().toString("yyMMdd");
  // Opens the file anew at each poll. Until it exists the result is empty, so the wait below goes
  // on instead of failing.
  auto content = [&] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  ASSERT_TRUE(kteTestCaster::waitFor([&] { return content().size() >= part1.size() + part2.size(); }, 10000))
      << joined(h.messages).constData();
  EXPECT_EQ(content(), part1 + part2);
  EXPECT_EQ(h.count("M: Get Data in original format"), 1);
  // A stream that yields no record still counts every byte it received.
  EXPECT_EQ(h.stream().status()->snapshot().bytes, part1.size() + part2.size());
  EXPECT_TRUE(kteTestCaster::waitFor([&] { return h.bytes == double(part1.size() + part2.size()); }, 5000)) << h.bytes;
  EXPECT_TRUE(h.records.isEmpty());
}

// A listening socket whose queue is full: the next connection attempt hangs in its handshake.
class FullBacklog {
 public:
  // The port is left at zero for the system to choose and is read back with getsockname. Nothing
  // ever calls accept(), so completed connections stay in the queue. Even a backlog of 0 may admit
  // some, which is why clients are added until one fails to connect within 300 ms; that one is
  // kept as well. If all eight connect, full stays false.
  FullBacklog() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // Fill the queue until a connection no longer completes.
    for (int i = 0; i < 8; ++i) {
      auto* s = new QTcpSocket;
      fillers.emplace_back(s);
      s->connectToHost("127.0.0.1", port);
      if (!s->waitForConnected(300)) {
        full = true;
        break;
      }
    }
  }
  ~FullBacklog() {
    // Closes the clients before the listening socket; left to the member's own destruction, they
    // would go after it.
    fillers.clear();
    ::close(fd);
  }
  int fd = -1;
  quint16 port = 0;
  bool full = false;
  std::vector<std::unique_ptr<QTcpSocket>> fillers;
};

TEST(GetThread, DeletedWhileBlockedInAnyWaitItStopsWithinASecond) {
  kteSourceTable::clearCache();
  struct Case {
    const char* where;
    kteTestCasterReply reply;
    // Empty where the blocking wait has no message before it; the test then relies on the
    // connections the caster has seen.
    QByteArray awaited;  // message after which the thread blocks
    int pauseUnitMs;
  };
  const QList<Case> cases = {
      {"waiting for the answer", kteTestCasterReply::silence(), "", 10},
      {"waiting for data", kteTestCasterReply::stream(""), "M: Get Data in original format", 10},
      {"pausing before the next attempt", kteTestCasterReply::answer("HTTP/1.0 503 Service Unavailable\r\n"),
       "M: Wrong Caster Response: HTTP/1.0 503 Service Unavailable, reconnecting", 1000000},
      {"fetching the source-table", kteTestCasterReply::answer("HTTP/1.0 401 Unauthorized\r\n"), "", 10},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    kteTestCaster caster;
    caster.setReply("/M", c.reply);
    // The source-table request gets no answer either, so after the 401 the stream hangs while it
    // looks for the registration page.
    caster.setReply("/", kteTestCasterReply::silence());
    kteStreamHarness h(caster, "M", "ZERO", 60000, c.pauseUnitMs);
    h.start();
    ASSERT_TRUE(caster.waitForConnections(1, 5000)) << c.where;
    if (!c.awaited.isEmpty()) {
      ASSERT_TRUE(h.waitForMessage(c.awaited)) << c.where;
    }
    if (QByteArray(c.where) == "fetching the source-table") {
      // The connection to the mountpoint alone does not show that the fetch has begun; the one to
      // "/" does.
      ASSERT_TRUE(caster.waitForConnections("/", 1, 5000));
    }
    // Gives the thread 100 ms to enter its wait, and the next check makes sure that it has not
    // ended by itself.
    kteTestCaster::waitFor([] { return false; }, 100);
    ASSERT_FALSE(h.stream().hasEnded()) << c.where;
    QElapsedTimer clock;
    clock.start();
    h.destroy();
    // Deleting the stream has to break off the wait. The limit of 3 s is far below the 60 s
    // time-out and the 1000 s pause, so a wait that ran its full course would be noticed.
    EXPECT_LT(clock.elapsed(), 3000) << c.where;
  }

  FullBacklog backlog;
  // How many connections a backlog of 0 admits depends on the system, so without a full queue this
  // last part is skipped. The four cases above have already run.
  if (!backlog.full) {
    GTEST_SKIP() << "the system accepted every connection; no hanging handshake to test";
  }
  // Declared after the backlog and so destroyed before it, which keeps the queue full for as long
  // as the thread exists.
  kteStream thread(QUrl("//u:p@127.0.0.1:" + QString::number(backlog.port) + "/M"), "ZERO", "", "", "no", 0);
  thread.setTimeOut(60000);
  thread.start();
  kteTestCaster::waitFor([] { return false; }, 300);
  ASSERT_FALSE(thread.hasEnded());
  QElapsedTimer clock;
  clock.start();
  // Here the request to stop and the wait for the end are separate calls, while the cases above
  // covered stopping by deletion.
  thread.stop();
  EXPECT_TRUE(thread.waitEnded(3000)) << "waiting for the connection";
  EXPECT_LT(clock.elapsed(), 3000);
}

}  // namespace
