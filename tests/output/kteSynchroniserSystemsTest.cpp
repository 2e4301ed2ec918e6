// Which satellite systems reach the synchronised outputs: the setting syncSystems, by default
// GPS and GLONASS only, what the outputs have always carried.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "kteSettings.h"
#include "kteSynchroniser.h"
#include "kteSynchroniserTestSupport.h"

using namespace kteSynchroniserTestSupport;

namespace {

// The satellites of the ASCII file's lines, as "G01 R02".
QString satellitesWritten(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return "<no file>";
  }
  QStringList sats;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() == 14) {
      sats.append(QString::fromLatin1(fields[1]));
    }
  }
  return sats.join(' ');
}

struct SystemsCase {
  const char* stored;  // nullptr: the key is not in the settings file
  const char* written;
};

void PrintTo(const SystemsCase& c, std::ostream* os) { *os << (c.stored ? c.stored : "(not stored)"); }

class SyncSystems : public ::testing::TestWithParam<SystemsCase> {};

TEST_P(SyncSystems, SelectTheRecordsTheOutputsCarry) {
  if (GetParam().stored != nullptr) {
    kteSettings().setValue("syncSystems", GetParam().stored);
  }
  kteSettings().setValue("waitTime", 1);
  QTemporaryDir dir;
  const QString out = dir.filePath("sync.txt");
  auto caster = std::make_unique<OutputSynchroniser>(casterOptions(out, 0));
  int n = 0;
  for (char system : {'G', 'R', 'E', 'J', 'C', 'S'}) {
    Observation obs = record(100, ++n);
    obs.satSys = system;
    caster->newObs("X", n == 1, obs);
  }
  give(*caster, "X", 102);  // releases second 100
  caster.reset();
  EXPECT_EQ(satellitesWritten(out).toStdString(), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncSystems,
                         // A second's records leave newest arrival first.
                         ::testing::Values(SystemsCase{nullptr, "R02 G01"}, SystemsCase{"GR", "R02 G01"},
                                           SystemsCase{"GREJC", "C05 J04 E03 R02 G01"}, SystemsCase{"GE", "E03 G01"},
                                           SystemsCase{"GRS", "S06 R02 G01"}, SystemsCase{"", ""}));

}  // namespace
