#include "kteWindow.h"

#include "kteApp.h"

// Placeholder until the desktop window lands: the title only.
kteWindow::kteWindow(kteApp& app) : QMainWindow(nullptr), app(app) {
  setWindowTitle("ZAV Ntrip Client (KTE), Version 1.4");
}

kteWindow::~kteWindow() = default;
