// Every test process gets a settings directory of its own and a toolkit application object, so
// tests never see the user's settings nor each other's.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "kteTestEnv.h"

namespace {
// Each test starts from an empty store, also when a whole program runs in one process.
class FreshSettings : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { QFile::remove(kteTestEnv::settingsFile()); }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QTemporaryDir configHome;
  qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
  kteTestEnv::setConfigHome(configHome.path());

  std::unique_ptr<QCoreApplication> app = kteTestEnv::makeApplication(argc, argv);
  QCoreApplication::setOrganizationName("ZAV");
  QCoreApplication::setOrganizationDomain("zav.invalid");
  QCoreApplication::setApplicationName("ZAV_NTRIP_Client");
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettings);
  return RUN_ALL_TESTS();
}
