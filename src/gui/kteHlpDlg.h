#ifndef KTEHLPDLG_H
#define KTEHLPDLG_H

#include <QDialog>
#include <QUrl>

class QPushButton;
class kteHtml;

// A help window on one document with Backward and Forward through the pages and sections
// visited. It shows itself at once, beside the window that opened it, and lives until that
// window goes.
class kteHlpDlg : public QDialog {
  Q_OBJECT

 public:
  kteHlpDlg(QWidget* parent, const QUrl& url);
  ~kteHlpDlg() override;

  kteHtml* browser() const { return _browser; }
  QPushButton* backwardButton() const { return _backButton; }
  QPushButton* forwardButton() const { return _forwardButton; }
  QPushButton* closeButton() const { return _closeButton; }

 public slots:
  void backwardAvailable(bool available);
  void forwardAvailable(bool available);

 private:
  kteHtml* _browser;
  QPushButton* _backButton;
  QPushButton* _forwardButton;
  QPushButton* _closeButton;
};

#endif
