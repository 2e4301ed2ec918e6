#ifndef KTETABLEDLG_H
#define KTETABLEDLG_H

#include <QDialog>
#include <QStringList>

#include "kteMountPoint.h"
#include "kteProxy.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

// Picks streams from a caster's source-table: host, port and account, "Get table", a selection of
// rows, and OK turns each selected row into a mountPoints entry for the main window.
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
  // The NTRIP version and TLS chosen for the caster: how its table is fetched and what the
  // entries' sixth field says.
  kteMountPoint::Protocol chosenProtocol() const;

 signals:
  void newMountPoints(QStringList* mountPoints);

 public slots:
  void accept() override;

 private slots:
  void slotGetTable();
  void slotWhatsThis();

 private:
  QLineEdit* hostLineEdit;
  QLineEdit* portLineEdit;
  QLineEdit* userLineEdit;
  QLineEdit* passwordLineEdit;
  QComboBox* versionComboBox;
  QCheckBox* tlsCheckBox;
  QTableWidget* table;
  QPushButton* buttonWhatsThis;
  QPushButton* buttonGet;
  QPushButton* buttonCancel;
  QPushButton* buttonOK;
  QStringList allLines;
  kteProxy proxy;
  QString trustedCertificates;
  // Tells the source-table fetch how to speak to the caster now in the fields.
  void linkCaster() const;
};

#endif
