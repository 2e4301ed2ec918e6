#ifndef KTEHTML_H
#define KTEHTML_H

#include <QTextBrowser>
#include <QUrl>

// The browser of the help window. Links into the embedded help document are followed by the
// browser itself; any other link becomes the browser's source.
class kteHtml : public QTextBrowser {
  Q_OBJECT

 public:
  kteHtml();
  ~kteHtml() override;

 public slots:
  void slotAnchorClicked(const QUrl& url);
};

#endif
