// The GUI test program runs on a widget-capable application. Widget tests never need a display:
// without a platform chosen (as when the test list is read at build time) they run offscreen.
#include <QApplication>
#include <memory>

std::unique_ptr<QCoreApplication> kteMakeGuiApplication(int& argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  return std::make_unique<QApplication>(argc, argv);
}
