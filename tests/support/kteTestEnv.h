#ifndef KTETESTENV_H
#define KTETESTENV_H

#include <QCoreApplication>
#include <QString>
#include <memory>

// What every test process shares: where its private settings live, the real fixtures, and the
// program under test.
namespace kteTestEnv {
void setConfigHome(const QString& dir);
QString configHome();
QString settingsFile();
QString dataFile(const QString& name);
QString kteBinary();

// A widget-capable application where the test program links the GUI, else a core one.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv);
}  // namespace kteTestEnv

#endif
