#ifndef KTETABLEDLG_H
#define KTETABLEDLG_H

#include <QDialog>
#include <QStringList>

#include "kteMountPoint.h"
#include "kteProxy.h"

class QCheckBox;
class QLabel;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class kteTableFetch;

// Picks streams from a caster's source-table: host, port and account, "Get table", a selection of
// rows, and OK turns each selected row into a mountPoints entry for the main window.
//
// The table is fetched in a thread of its own (kteTableFetch): the dialog shows that it is
// fetching and stays usable, Cancel ends the fetch at once, and the end of every fetch is told
// in the status line (incomplete tables, reasons of failures). A filter narrows the rows, and the
// streams KTE decodes are marked.
class kteTableDlg : public QDialog {
  Q_OBJECT

 public:
  explicit kteTableDlg(QWidget* parent);
  ~kteTableDlg() override;

  // The one source-table fetch of the program with its per-host cache, shared with the stream
  // threads and the RINEX writer.
  static int getFullTable(const QString& casterHost, int casterPort, QStringList& allLines, bool alwaysRead = true,
                          const kteProxy& proxy = kteProxy());

  // Percent-encodes every UTF-8 byte but the unreserved characters (letters, digits, "-._~").
  static QString percentEncoded(const QString& text);

  QTableWidget* streamTable() const { return table; }
  QLineEdit* filterEdit() const { return filterLineEdit; }
  QLabel* statusLabel() const { return status; }
  // Says which selected rows are added as raw streams (formats no decoder reads); hidden if none.
  QLabel* rawNoteLabel() const { return rawNote; }
  // The fetch running now, or null.
  kteTableFetch* runningFetch() const { return fetch; }
  bool isFetching() const { return fetch != nullptr; }
  // The NTRIP version and TLS chosen for the caster: how its table is fetched and what the
  // entries' sixth field says.
  kteMountPoint::Protocol chosenProtocol() const;

 signals:
  void newMountPoints(QStringList* mountPoints);

 public slots:
  // Every way the dialog closes passes here: its size is kept for the next time.
  void done(int result) override;
  void accept() override;
  // While a fetch runs, Cancel and Escape end the fetch and the dialog stays open.
  void reject() override;

 private slots:
  void slotGetTable();
  void slotWhatsThis();
  void slotFetchEnded();
  void slotFilter();
  void slotSelectionChanged();

 private:
  QLineEdit* hostLineEdit;
  QLineEdit* portLineEdit;
  QLineEdit* userLineEdit;
  QLineEdit* passwordLineEdit;
  QComboBox* versionComboBox;
  QCheckBox* tlsCheckBox;
  QTableWidget* table;
  QLineEdit* filterLineEdit;
  QCheckBox* decodableCheckBox;
  QLabel* shownCount;
  QLabel* status;
  QLabel* rawNote;
  QProgressBar* busy;
  QPushButton* buttonWhatsThis;
  QPushButton* buttonGet;
  QPushButton* buttonCancel;
  QPushButton* buttonOK;
  QStringList allLines;
  kteProxy proxy;
  kteTableFetch* fetch = nullptr;

  void setFetching(bool fetching);
  void showStatus(const QString& text, bool warning);
  // Replaces the rows by the STR records of lines; false when there are none.
  bool fillTable(const QStringList& lines);
  QString trustedCertificates;
  // Tells the source-table fetch how to speak to the caster now in the fields.
  void linkCaster() const;
};

#endif
