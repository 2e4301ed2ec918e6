// The synchronised outputs byte for byte: real recordings decoded and released into the ASCII
// file and the binary feed, compared with the bytes the program wrote for them when the files in
// tests/data/golden/ were made. Readers of both outputs depend on every byte, so any change here
// is a change of the wire format. KTE_WRITE_GOLDEN=1 writes the files anew (then review the diff).
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "RTCM2Decoder.h"
#include "RTCM3Decoder.h"
#include "kteClock.h"
#include "kteOptions.h"
#include "kteRecordBatch.h"
#include "kteSyncFormat.h"
#include "kteSynchroniser.h"
#include "kteSynchroniserTestSupport.h"
#include "kteTestEnv.h"

namespace {

// One recording run under one set of options. Two cases may share a recording, as both javad ones
// do, so name and not recording tells their golden files and their tests apart.
struct GoldenCase {
  const char* name;  // of the golden files
  const char* recording;
  bool rtcm3;
  QDateTime start;
  const char* syncSystems;
  int rnxSampl;
};

// googletest finds this by argument-dependent lookup when it prints a parameter; without it the
// struct would appear as a dump of its raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// A file that cannot be opened gives the same empty array as an empty one, so callers assert that
// the content is not empty before they compare it.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An empty name gives the directory itself, which is how the writing mode creates it.
QString goldenPath(const QString& name) { return QStringLiteral(KTE_TEST_DATA_DIR) + "/golden/" + name; }

// The binary bytes the ASCII file's epochs stand for: 'A', 'C' and 'B' + a record per line.
qsizetype binaryBytesFor(const QByteArray& ascii) {
  // Two epochs holding three records in all count as epochs 2 and records 3, so 2 * 2 + (1 +
  // recordSize) * 3 bytes are expected.
  qsizetype epochs = 0;
  qsizetype records = 0;
  // The text ends in a newline, so split yields an empty last piece; it must not count as a
  // record.
  for (const QByteArray& line : ascii.split('\n')) {
    if (line == "A") {
      ++epochs;
    } else if (!line.isEmpty() && line != "C") {
      ++records;
    }
  }
  return 2 * epochs + (1 + kteSyncFormat::recordSize) * records;
}

class OutputGolden : public ::testing::TestWithParam<GoldenCase> {
 protected:
  // Runs even when an ASSERT has left the test early, so the fixed clock does not leak into the
  // next test.
  void TearDown() override { kteClock::reset(); }
};

TEST_P(OutputGolden, AsciiFileAndBinaryFeedKeepTheirBytes) {
  const GoldenCase& c = GetParam();
  QTemporaryDir dir;
  const int port = kteSynchroniserTestSupport::freePort();
  ASSERT_NE(port, 0);
  kteOptions options = kteSynchroniserTestSupport::casterOptions(dir.path() + "/sync.txt", port);
  options.outBind = QStringLiteral("127.0.0.1");
  options.waitTime = 1;
  options.syncSystems = QString::fromLatin1(c.syncSystems);
  options.rnxSampl = c.rnxSampl;
  // RTCM 3 observations are stamped within the GPS week and RTCM 2 ones within the hour, so
  // neither recording tells its own date. The clock therefore has to stand near the recording
  // before anything is decoded.
  kteClock::setFixed(c.start);

  auto synchroniser = std::make_unique<kteSynchroniserTestSupport::OutputSynchroniser>(options);
  synchroniser->setClockRule(false);
  ASSERT_TRUE(synchroniser->outputError().isEmpty()) << synchroniser->outputError().toStdString();
  QTcpSocket client;
  QByteArray received;
  QObject::connect(&client, &QTcpSocket::readyRead, [&] { received += client.readAll(); });
  client.connectToHost(QHostAddress::LocalHost, quint16(port));
  ASSERT_TRUE(client.waitForConnected(5000));
  // A finished handshake does not mean that the server has accepted the client. An epoch released
  // before it is counted could miss it, and the feed would then lack its first bytes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return synchroniser->numClients() == 1; }, 10000));

  std::unique_ptr<kteDecoder> decoder;
  if (c.rtcm3) {
    decoder = std::make_unique<RTCM3Decoder>();
  } else {
    decoder = std::make_unique<RTCM2Decoder>();
  }
  QByteArray bytes = contentOf(kteTestEnv::dataFile(c.recording));
  ASSERT_FALSE(bytes.isEmpty());
  // In pieces as a stream thread reads them, one batch per piece.
  constexpr qsizetype piece = 1024;
  // The pieces ignore message bounds, so the decoder has to join messages across calls. The last
  // piece is what remains: 2500 bytes go in as 1024, 1024 and 452.
  for (qsizetype at = 0; at < bytes.size(); at += piece) {
    decoder->Decode(bytes.data() + at, int(std::min(piece, bytes.size() - at)));
    kteRecordBatch batch;
    for (Observation& obs : decoder->obsList) {
      batch.append(obs);
    }
    // Emptied after each piece so that no record goes into two batches.
    decoder->obsList.clear();
    synchroniser->newRecords("GOLD", std::move(batch));
  }
  // The last epochs may still be waiting for late stations; they have to be out before the file is
  // read and the binary bytes are counted from it.
  synchroniser->releaseAll();

  const QByteArray ascii = contentOf(dir.path() + "/sync.txt");
  ASSERT_FALSE(ascii.isEmpty());
  const qsizetype binaryBytes = binaryBytesFor(ascii);
  // At least, not exactly: surplus bytes that have arrived end the wait too and then fail the
  // comparison below.
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() >= binaryBytes; }, 20000))
      << received.size() << " of " << binaryBytes << " binary bytes";

  const QString name = QString::fromLatin1(c.name);
  if (qEnvironmentVariableIsSet("KTE_WRITE_GOLDEN")) {
    QDir().mkpath(goldenPath(QString()));
    QFile a(goldenPath(name + ".ascii"));
    QFile b(goldenPath(name + ".bin"));
    ASSERT_TRUE(a.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                b.open(QIODevice::WriteOnly | QIODevice::Truncate));
    a.write(ascii);
    b.write(received);
    // Skipped rather than passed, since nothing was compared.
    GTEST_SKIP() << "golden files written";
  }
  const QByteArray goldenAscii = contentOf(goldenPath(name + ".ascii"));
  const QByteArray goldenBinary = contentOf(goldenPath(name + ".bin"));
  // A missing golden file reads as empty and is reported here, not as a difference in the output.
  ASSERT_FALSE(goldenAscii.isEmpty());
  ASSERT_FALSE(goldenBinary.isEmpty());
  // Compared inside EXPECT_TRUE so that a failure names the file instead of printing both contents
  // in full.
  EXPECT_TRUE(ascii == goldenAscii) << "ASCII file differs from " << goldenPath(name + ".ascii").toStdString();
  EXPECT_TRUE(received == goldenBinary) << "binary feed differs from " << goldenPath(name + ".bin").toStdString()
                                        << " (" << received.size() << " bytes, golden " << goldenBinary.size() << ")";
}

const QDateTime javadStart(QDate(2011, 1, 15), QTime(2, 27, 30), Qt::UTC);
const QDateTime gloStart(QDate(2009, 12, 25), QTime(23, 14, 0), Qt::UTC);

INSTANTIATE_TEST_SUITE_P(
    Recordings, OutputGolden,
    ::testing::Values(GoldenCase{"javad-GR", "javad.rtcm3", true, javadStart, "GR", 0},
                      GoldenCase{"javad-GREJC-sampl5", "javad.rtcm3", true, javadStart, "GREJC", 5},
                      GoldenCase{"testglo-GR", "testglo.rtcm2", false, gloStart, "GR", 0},
                      GoldenCase{"testglo-GREJC-sampl2", "testglo.rtcm2", false, gloStart, "GREJC", 2}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) {
      // googletest allows only letters, digits and underscores here: javad-GREJC-sampl5 becomes
      // javad_GREJC_sampl5, while its files keep the hyphens.
      QByteArray n = info.param.name;
      n.replace('-', '_');
      return n.toStdString();
    });

}  // namespace
