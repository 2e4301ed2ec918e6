/*
 * Keeps the settings directory of the test process and derives the settings path from it, so
 * setConfigHome must run before configHome or settingsFile is used. Fixture and program paths come
 * from build-time macros.
 */
#include "kteTestEnv.h"

#include <QDir>

namespace {
QString configDir;
}

// Test programs of the GUI define this (weakly overridden) factory to get a QApplication.
__attribute__((weak)) std::unique_ptr<QCoreApplication> kteMakeGuiApplication(int& argc, char** argv);

void kteTestEnv::setConfigHome(const QString& dir) { configDir = dir; }

QString kteTestEnv::configHome() { return configDir; }

QString kteTestEnv::settingsFile() { return configDir + "/ZAV/ZAV_NTRIP_Client.conf"; }

QString kteTestEnv::dataFile(const QString& name) { return QStringLiteral(KTE_TEST_DATA_DIR) + "/" + name; }

QString kteTestEnv::kteBinary() { return QStringLiteral(KTE_BINARY); }

std::unique_ptr<QCoreApplication> kteTestEnv::makeApplication(int& argc, char** argv) {
  // A weak function that nobody defines has a null address.
  if (kteMakeGuiApplication) {
    return kteMakeGuiApplication(argc, argv);
  }
  return std::make_unique<QCoreApplication>(argc, argv);
}
