#include "kteHtml.h"

kteHtml::kteHtml() : QTextBrowser(nullptr) {
  connect(this, &QTextBrowser::anchorClicked, this, &kteHtml::slotAnchorClicked);
}

kteHtml::~kteHtml() = default;

void kteHtml::slotAnchorClicked(const QUrl& url) {
  // Links within the embedded documents (":ktehelp.html#start", as the toolkit writes it
  // "qrc:/ktehelp.html#start") are resolved and shown by the browser's own handling.
  if (!url.toString().startsWith(':') && url.scheme() != "qrc") {
    setSource(url);
  }
}
