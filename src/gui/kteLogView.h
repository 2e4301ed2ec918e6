#ifndef KTELOGVIEW_H
#define KTELOGVIEW_H

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

// The window's log: whole lines, the latest maxLines of them, appended rather than rebuilt.
//
// A line that comes after a quiet spell is shown at once; lines that follow within flushMs are
// gathered and shown together when the timer fires, so a flood of messages costs the window's
// thread one append per batch instead of one per line and the window stays responsive. The view
// follows the newest line unless the user has scrolled up to read.
//
// Lives in the window's thread.
class kteLogView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit kteLogView(QWidget* parent = nullptr);
  ~kteLogView() override;

  void appendLine(const QString& line);
  // Shows the lines still gathered now.
  void flush();
  int pendingLines() const { return int(pending.size()); }

  static constexpr int maxLines = 10000;
  static constexpr int flushMs = 50;

 private:
  QStringList pending;
  QTimer batch;
};

#endif
