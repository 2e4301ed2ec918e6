/*
 * Shows a help document in a read-only browser with a row of three buttons below it. Clicks on the
 * first two drive the browser's history, and the browser's availability signals come back to the
 * dialog, which enables or greys those buttons.
 */
#include "kteHlpDlg.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "kteHtml.h"

kteHlpDlg::kteHlpDlg(QWidget* parent, const QUrl& url) : QDialog(parent) {
  setWindowTitle("Help Contents");
  const int ww = QFontMetrics(font()).horizontalAdvance('w');

  _browser = new kteHtml();
  _browser->setReadOnly(true);
  _browser->setSource(url);

  _backButton = new QPushButton("Backward");
  _backButton->setMaximumWidth(10 * ww);
  // The first page is loaded before the availability signals are connected further down, so both
  // history buttons get their starting state by hand.
  _backButton->setEnabled(false);
  connect(_backButton, &QPushButton::clicked, _browser, &QTextBrowser::backward);

  _forwardButton = new QPushButton("Forward");
  _forwardButton->setMaximumWidth(10 * ww);
  _forwardButton->setEnabled(false);
  connect(_forwardButton, &QPushButton::clicked, _browser, &QTextBrowser::forward);

  _closeButton = new QPushButton("Close");
  _closeButton->setMaximumWidth(10 * ww);
  connect(_closeButton, &QPushButton::clicked, this, &QDialog::close);

  connect(_browser, &QTextBrowser::backwardAvailable, this, &kteHlpDlg::backwardAvailable);
  connect(_browser, &QTextBrowser::forwardAvailable, this, &kteHlpDlg::forwardAvailable);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(_backButton);
  buttons->addWidget(_forwardButton);
  buttons->addWidget(_closeButton);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(_browser);
  layout->addLayout(buttons);

  // Both sides are multiples of the width of 'w', so the window grows with the font: 8 pixels give
  // 480 by 480.
  resize(60 * ww, 60 * ww);
  show();
}

// The browser and the buttons are children of the window and go with it.
kteHlpDlg::~kteHlpDlg() = default;

void kteHlpDlg::backwardAvailable(bool available) { _backButton->setEnabled(available); }

void kteHlpDlg::forwardAvailable(bool available) { _forwardButton->setEnabled(available); }
