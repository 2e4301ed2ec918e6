#ifndef KTEWINDOW_H
#define KTEWINDOW_H

#include <QMainWindow>

class kteApp;

// The desktop window: all options, the streams with their byte counters, the log, Start and Stop.
class kteWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit kteWindow(kteApp& app);
  ~kteWindow() override;

 private:
  kteApp& app;
};

#endif
