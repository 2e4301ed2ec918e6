/*
 * Fetches a caster's source-table in a background thread, lists its streams in a sortable,
 * filterable table and turns the selected rows into mountpoint entries. slotGetTable() starts the
 * fetch, slotFetchEnded() judges the outcome, fillTable() builds the rows and accept() emits the
 * entries. The member fetch ties these steps together: it points to the one fetch whose result is
 * still wanted and is null otherwise, so signals from a cancelled thread can be told apart. Facts
 * needed later about a stream, whether it is decodable or raw, travel with its cells as item data.
 */
#include "kteTableDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWhatsThis>

#include "kteCasterLink.h"
#include "kteDecodable.h"
#include "kteOptions.h"
#include "kteSourceTable.h"
#include "kteStreamFormat.h"
#include "kteTableFetch.h"
#include "kteTableRecords.h"

namespace {
// A caster's own first line is shown to the user when it is not a source-table; an endless or
// binary line from outside is cut to something a message box can hold.
QString shownAnswer(const QString& line) {
  // Cut before the loop, so at most 200 characters are checked; a tab or control character inside
  // the text becomes a space.
  QString text = line.trimmed().left(200);
  for (QChar& c : text) {
    if (!c.isPrint()) {
      c = ' ';
    }
  }
  return text;
}

// The columns the filter looks at: mountpoint, identifier, format, network, country.
constexpr int filterColumns[] = {0, 1, 2, 6, 7};
// Item data rather than a list by row number: sorting moves the cells, and the flag moves with
// them.
constexpr int decodableRole = Qt::UserRole + 1;
// Rows whose format no decoder reads: picked, they become raw streams.
constexpr int rawRole = Qt::UserRole + 2;
const char* const rawTip =
    "No decoder reads this format: picked, the stream is added as a raw stream (format ZERO), its bytes "
    "kept as received in a file of the RINEX directory, without records.";
}  // namespace

kteTableDlg::kteTableDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Add Mountpoints");
  setMinimumSize(600, 400);

  // The caster account and the proxy as stored when the dialog opens.
  const kteOptions stored = kteOptions::load();
  // Read once here and used for each fetch this dialog starts; a proxy changed in the options
  // meanwhile takes effect with the next dialog.
  proxy = kteProxy::fromOptions(stored);
  hostLineEdit = new QLineEdit(stored.casterHost);
  portLineEdit = new QLineEdit(stored.casterPort);
  userLineEdit = new QLineEdit(stored.casterUser);
  passwordLineEdit = new QLineEdit(stored.casterPassword);
  passwordLineEdit->setEchoMode(QLineEdit::Password);
  hostLineEdit->setObjectName("casterHost");
  portLineEdit->setObjectName("casterPort");
  userLineEdit->setObjectName("casterUser");
  passwordLineEdit->setObjectName("casterPassword");

  const int ww = QFontMetrics(hostLineEdit->font()).horizontalAdvance('w');
  hostLineEdit->setMaximumWidth(18 * ww);
  portLineEdit->setMaximumWidth(9 * ww);
  userLineEdit->setMaximumWidth(9 * ww);
  passwordLineEdit->setMaximumWidth(9 * ww);

  auto* editLayout = new QGridLayout;
  editLayout->addWidget(new QLabel("Caster host"), 0, 0);
  editLayout->addWidget(hostLineEdit, 0, 1);
  editLayout->addWidget(new QLabel("Caster port"), 0, 2);
  editLayout->addWidget(portLineEdit, 0, 3);
  editLayout->addWidget(new QLabel("User"), 1, 0);
  editLayout->addWidget(userLineEdit, 1, 1);
  editLayout->addWidget(new QLabel("Password"), 1, 2);
  editLayout->addWidget(passwordLineEdit, 1, 3);

  // How the caster is spoken to; NTRIP 1.0 without TLS, as casters have always been asked,
  // unless chosen otherwise.
  trustedCertificates = kteOptions::expanded(stored.tlsCaFile);
  versionComboBox = new QComboBox;
  versionComboBox->setObjectName("ntripVersion");
  // The order matters: chosenProtocol() takes index 1 for NTRIP 2.0 and anything else for NTRIP
  // 1.0.
  versionComboBox->addItems({"NTRIP 1.0", "NTRIP 2.0"});
  tlsCheckBox = new QCheckBox("TLS");
  tlsCheckBox->setObjectName("tls");
  editLayout->addWidget(new QLabel("Protocol"), 2, 0);
  editLayout->addWidget(versionComboBox, 2, 1);
  editLayout->addWidget(tlsCheckBox, 2, 3);
  const QString protocolHelp(
      "<p>How the broadcaster is spoken to. NTRIP 1.0 is understood by nearly every broadcaster. "
      "Choose NTRIP 2.0 for broadcasters that ask for it (their answers are HTTP/1.1).</p>"
      "<p>Tick TLS for broadcasters that take encrypted connections only (often port 443). The "
      "broadcaster's certificate must be signed by an authority the system trusts, or be in the file "
      "named by the setting tlsCaFile; a connection to a broadcaster whose certificate is not "
      "trusted is refused.</p>"
      "<p>The choice goes with every stream picked from the table (the sixth field of its "
      "entry).</p>");
  versionComboBox->setWhatsThis(protocolHelp);
  tlsCheckBox->setWhatsThis(protocolHelp);

  table = new QTableWidget(this);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(table, &QTableWidget::itemSelectionChanged, this, &kteTableDlg::slotSelectionChanged);
  rawNote = new QLabel;
  rawNote->setObjectName("rawNote");
  // Formats and mountpoint names in this note come from the caster, so they must not be read as
  // markup.
  rawNote->setTextFormat(Qt::PlainText);
  rawNote->setWordWrap(true);
  rawNote->hide();

  filterLineEdit = new QLineEdit;
  filterLineEdit->setObjectName("filter");
  filterLineEdit->setPlaceholderText("Filter: mountpoint, identifier, format, network or country");
  filterLineEdit->setClearButtonEnabled(true);
  decodableCheckBox = new QCheckBox("Decodable streams only");
  decodableCheckBox->setObjectName("decodableOnly");
  connect(filterLineEdit, &QLineEdit::textChanged, this, &kteTableDlg::slotFilter);
  connect(decodableCheckBox, &QCheckBox::toggled, this, &kteTableDlg::slotFilter);
  shownCount = new QLabel;
  shownCount->setObjectName("shownCount");
  status = new QLabel;
  status->setObjectName("status");
  // The status can quote the caster's own answer, which is shown literally.
  status->setTextFormat(Qt::PlainText);
  status->setWordWrap(true);
  busy = new QProgressBar;
  busy->setObjectName("busy");
  busy->setRange(0, 0);  // no end known: the bar just moves while the fetch runs
  busy->setMaximumWidth(12 * ww);
  busy->setTextVisible(false);
  busy->hide();

  const QString hostPortHelp(
      "<p>Enter the NTRIP broadcaster host IP name or number and port number.</p>"
      "<p>Lists of known broadcasters and of the streams they carry are published by the NTRIP "
      "community, for example on the pages of the broadcasters' operators and in the source-table "
      "of any broadcaster (its CAS records).</p>");
  const QString accountHelp(
      "<p>Streams on NTRIP broadcasters may be protected.</p>"
      "<p>Enter a valid user ID and password for access to protected streams. Accounts are usually "
      "handed out per broadcaster, after registration with its operator. With both fields empty "
      "only unprotected streams can be retrieved.</p>");
  hostLineEdit->setWhatsThis(hostPortHelp);
  portLineEdit->setWhatsThis(hostPortHelp);
  userLineEdit->setWhatsThis(accountHelp);
  passwordLineEdit->setWhatsThis(accountHelp);
  table->setWhatsThis(
      "<p>Hit button 'Get Table' to download the source-table from the NTRIP broadcaster.</p>"
      "<p>Select streams row by row (use Shift and Ctrl for several rows) and hit 'OK' to add them "
      "to the mountpoints of the main window.</p>"
      "<p>Only RTCM Version 2.x streams carrying message types 18 and 19, RTCM Version 3 streams "
      "carrying GPS message types 1002 or 1004 (optionally with GLONASS message types 1010 or 1012) "
      "and RTIGS streams can be decoded; see the fields 'format' and 'format-details' of a stream. "
      "Formats are read as casters write them: 'RTCM 3', 'RTCM3', 'RTCM 3.0' to 'RTCM 3.3', 'RTCM 3.x', "
      "'RTCM 2', 'RTCM 2.0' to 'RTCM 2.3', 'RTIGS', in any case.</p>"
      "<p>A stream whose format no decoder reads (RAW, BINEX, CMR, UBX ...) is added as a raw stream "
      "(format ZERO): its bytes are kept as received, in a file of the RINEX directory.</p>"
      "<p>The field 'nmea' tells whether a stream must be started by sending an NMEA GGA string "
      "with the latitude and longitude of the receiver (a virtual reference station).</p>"
      "<p>Streams KTE can decode are shown in bold.</p>");
  const QString filterHelp(
      "<p>Type part of a mountpoint, identifier, format, network or country to show only the rows that "
      "contain it; several words show the rows that contain every one of them. Upper and lower case do "
      "not matter. Rows selected stay selected while the filter hides them.</p>"
      "<p>Tick 'Decodable streams only' to hide the streams KTE cannot decode.</p>");
  filterLineEdit->setWhatsThis(filterHelp);
  decodableCheckBox->setWhatsThis(filterHelp);
  status->setWhatsThis(
      "<p>Tells whether the source-table is being fetched, how many streams it lists, and why a fetch "
      "failed. A table the broadcaster cut short is shown as far as it came, with a warning.</p>");

  buttonWhatsThis = new QPushButton("Help=Shift+F1");
  buttonGet = new QPushButton("Get table");
  buttonCancel = new QPushButton("Cancel");
  buttonOK = new QPushButton("OK");
  // Enter in one of the line edits fetches the table. The other buttons give up autoDefault, which
  // push buttons in a dialog have by default, so that they do not become the default button when
  // they get the focus.
  buttonGet->setDefault(true);
  buttonOK->setAutoDefault(false);
  buttonCancel->setAutoDefault(false);
  buttonWhatsThis->setAutoDefault(false);
  connect(buttonWhatsThis, &QPushButton::clicked, this, &kteTableDlg::slotWhatsThis);
  connect(buttonGet, &QPushButton::clicked, this, &kteTableDlg::slotGetTable);
  // reject() is virtual, so this reaches kteTableDlg::reject(): the first click during a fetch
  // only cancels the fetch, the next one closes the dialog.
  connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(buttonOK, &QPushButton::clicked, this, &kteTableDlg::accept);

  auto* buttonLayout = new QHBoxLayout;
  buttonLayout->addWidget(buttonWhatsThis);
  buttonLayout->addStretch(1);
  buttonLayout->addWidget(buttonGet);
  buttonLayout->addWidget(buttonCancel);
  buttonLayout->addWidget(buttonOK);

  auto* statusLayout = new QHBoxLayout;
  statusLayout->addWidget(busy);
  statusLayout->addWidget(status, 1);

  auto* filterLayout = new QHBoxLayout;
  filterLayout->addWidget(filterLineEdit, 1);
  filterLayout->addWidget(decodableCheckBox);
  filterLayout->addWidget(shownCount);

  auto* mainLayout = new QVBoxLayout(this);
  mainLayout->addLayout(editLayout);
  mainLayout->addLayout(statusLayout);
  mainLayout->addLayout(filterLayout);
  mainLayout->addWidget(table);
  mainLayout->addWidget(rawNote);
  mainLayout->addLayout(buttonLayout);

  // The size it had when last closed, so that a dialog widened for long rows stays wide.
  const QStringList size = stored.mountDialogSize.split('x');
  // toInt() gives 0 for text that is not a number, so a missing or malformed size leaves the
  // dialog at its default. A stored "800x500" gives 800 by 500.
  if (size.size() == 2 && size[0].toInt() > 0 && size[1].toInt() > 0) {
    resize(size[0].toInt(), size[1].toInt());
  }
}

// QDialog's accept() and reject() both end here, so the size is remembered after OK as well as
// after Cancel.
void kteTableDlg::done(int result) {
  kteOptions remembered;
  remembered.mountDialogSize = QString("%1x%2").arg(width()).arg(height());
  // The key list names the one member filled in above; the rest of this fresh object was never
  // loaded and must not replace stored settings.
  remembered.save({"mountDialogSize"});
  QDialog::done(result);
}

// The table frees its cells; the widgets are children of the dialog. A fetch still running (also
// one cancelled and still ending) is a child too: its destructor stops it and waits for it.
kteTableDlg::~kteTableDlg() = default;

int kteTableDlg::getFullTable(const QString& casterHost, int casterPort, QStringList& allLines, bool alwaysRead,
                              const kteProxy& proxy) {
  return kteSourceTable::getFullTable(casterHost, casterPort, allLines, alwaysRead, proxy);
}

QString kteTableDlg::percentEncoded(const QString& text) {
  // Without exceptions QByteArray::toPercentEncoding keeps exactly the RFC 3986 unreserved set.
  return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

// Single source for the protocol choice: linkCaster() uses it for the fetch and accept() for the
// entries, so both follow the widgets as they stand at that moment.
kteMountPoint::Protocol kteTableDlg::chosenProtocol() const {
  kteMountPoint::Protocol protocol;
  protocol.ntripVersion = versionComboBox->currentIndex() == 1 ? 2 : 1;
  protocol.tls = tlsCheckBox->isChecked();
  return protocol;
}

// Registers protocol, TLS and certificate file with kteSourceTable under this host and port. The
// fetch object is given only host, port and proxy, so these settings have to be in place before it
// starts.
void kteTableDlg::linkCaster() const {
  kteCasterLink link;
  link.ntripVersion = chosenProtocol().ntripVersion;
  link.tls = chosenProtocol().tls;
  link.trustedCertificates = trustedCertificates;
  kteSourceTable::setLink(hostLineEdit->text(), portLineEdit->text().toInt(), link);
}

void kteTableDlg::slotGetTable() {
  if (fetch) {
    return;  // one fetch at a time
  }
  linkCaster();
  fetch = new kteTableFetch(hostLineEdit->text(), portLineEdit->text().toInt(), proxy, this);
  connect(fetch, &QThread::finished, this, &kteTableDlg::slotFetchEnded);
  // The pointer is captured by value as started, so the lambda still knows which fetch it belongs
  // to after the member fetch has been cleared or set to a newer one.
  connect(fetch, &kteTableFetch::progress, this, [this, started = fetch](qint64 bytes, int lines) {
    if (started == fetch) {  // not a cancelled one that still ends
      showStatus(QString("Fetching the source-table from %1:%2 ... %3 kB, %4 lines so far")
                     .arg(started->host())
                     .arg(started->port())
                     .arg((bytes + 512) / 1024)
                     .arg(lines),
                 false);
    }
  });
  setFetching(true);
  showStatus(QString("Fetching the source-table from %1:%2 ...").arg(fetch->host()).arg(fetch->port()), false);
  fetch->start();
}

// Escape and the window's close button come through here as well as Cancel. With a fetch running,
// the dialog stays open and only the fetch is given up.
void kteTableDlg::reject() {
  if (!fetch) {
    QDialog::reject();
    return;
  }
  // The thread ends by itself within moments; its result is not waited for.
  fetch->cancel();
  // Cleared while the thread may still be running. From here on its progress is ignored, a new
  // fetch may start, and its finished signal leads slotFetchEnded() only to delete it.
  fetch = nullptr;
  setFetching(false);
  showStatus("Fetch cancelled", false);
}

// Cancel is left enabled, being the way to stop a running fetch. OK is blocked so that entries are
// not taken from a table about to be replaced.
void kteTableDlg::setFetching(bool fetching) {
  busy->setVisible(fetching);
  buttonGet->setEnabled(!fetching);
  buttonOK->setEnabled(!fetching);
}

void kteTableDlg::showStatus(const QString& text, bool warning) {
  status->setText(text);
  status->setStyleSheet(warning ? "color: #b00000; font-weight: bold;" : QString());
}

// Runs once for each fetch thread that finishes, wanted or cancelled. The sender decides which one
// it is, since the member fetch may already point to a newer one.
void kteTableDlg::slotFetchEnded() {
  auto* ended = qobject_cast<kteTableFetch*>(sender());
  if (!ended) {
    return;
  }
  // Deletion waits until control is back in the event loop that delivered this signal, so result()
  // can still be read below, even around a message box.
  ended->deleteLater();
  if (ended != fetch) {
    return;  // a cancelled fetch that has now ended
  }
  // Reset before the outcome is examined, so every return below leaves the dialog ready for
  // another fetch.
  fetch = nullptr;
  setFetching(false);

  using Status = kteSourceTable::Fetch::Status;
  const kteSourceTable::Fetch& result = ended->result();
  // Copied before the status is examined because the notATable case quotes the first line from
  // this member; value(0) gives an empty string if there is none.
  allLines = result.lines;
  switch (result.status) {
    case Status::stopped:
      showStatus("Fetch cancelled", false);
      return;
    case Status::noConnection:
    case Status::unauthorized: {
      const QString text = "Cannot retrieve table of data: " + shownAnswer(result.reason);
      showStatus(text, true);
      QMessageBox::warning(nullptr, "KTE", text, QMessageBox::Ok);
      return;
    }
    case Status::notATable: {
      const QString text = "Caster answer is not a source-table: " + shownAnswer(allLines.value(0));
      showStatus(text, true);
      QMessageBox::warning(nullptr, "KTE", text, QMessageBox::Ok);
      return;
    }
    // An incomplete table goes on like a complete one: the rows that did arrive are useful, and
    // the difference is told in the status line afterwards.
    case Status::complete:
    case Status::incomplete:
      break;
  }

  // The table keeps what it showed when nothing new came; the user learns why nothing changed.
  if (!fillTable(allLines)) {
    const QString text = result.status == Status::incomplete
                             ? "Cannot retrieve table of data: " + shownAnswer(result.reason)
                             : QString("Source-table holds no streams");
    showStatus(text, true);
    QMessageBox::warning(nullptr, "KTE", text, QMessageBox::Ok);
    return;
  }
  // The row count equals the number of STR lines received, including rows the filter hides.
  const QString count = QString("%1 streams").arg(table->rowCount());
  if (result.status == Status::incomplete) {
    showStatus("The source-table is incomplete (" + shownAnswer(result.reason) + "): only the " + count +
                   " received so far are shown",
               true);
  } else {
    showStatus(count + "; the ones KTE decodes are shown in bold", false);
  }
}

// Shows the STR records of a source-table, one row each, and ignores other lines. Returns false
// without touching the table if there are none, which is how the previous contents survive an
// empty answer.
bool kteTableDlg::fillTable(const QStringList& all) {
  QStringList lines;
  for (const QString& line : all) {
    if (line.startsWith("STR")) {
      lines.append(line);
    }
  }
  if (lines.isEmpty()) {
    return false;
  }

  // Sorting is still on from an earlier fill. Left on, inserting a cell in the sorted column could
  // move its row, and the following cells would land in another stream's row.
  table->setSortingEnabled(false);
  table->clear();
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);

  // The first stream sets the width for all rows. Field 0, the word STR, is not shown, so 19
  // fields give 18 columns, which matches the header labels below.
  const int columns = int(lines.first().split(';').size()) - 1;
  table->setColumnCount(columns);
  table->setRowCount(int(lines.size()));
  QFont bold = table->font();
  bold.setBold(true);
  for (int row = 0; row < lines.size(); ++row) {
    // Stored lines keep their line end; the last field must not show it.
    const QStringList fields = kteTableRecords::fieldsOf(lines[row]);
    // Field numbers are one higher than column numbers: field 3 is the format in column 2, field 4
    // the format-details in column 3.
    const bool decodable = kteDecodable::decodes(fields.value(3), fields.value(4));
    const bool raw = kteStreamFormat::kindOf(fields.value(3)) == kteStreamFormat::Kind::none;
    // A line with fewer fields leaves its remaining cells without an item, so code reading the
    // table has to expect null from item().
    for (int col = 0; col < columns && col + 1 < fields.size(); ++col) {
      QString text = fields[col + 1];
      // The nmea column. Only an exact "0" becomes no; any other text, even an empty one, becomes
      // yes. accept() later copies this shown word into the entry.
      if (col == 10) {
        text = text == "0" ? "no" : "yes";
      }
      auto* item = new QTableWidgetItem(text);
      item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      if (decodable) {
        item->setFont(bold);
      }
      item->setData(decodableRole, decodable);
      item->setData(rawRole, raw);
      if (raw) {
        item->setToolTip(rawTip);
      }
      table->setItem(row, col, item);
    }
  }

  table->sortItems(0, Qt::AscendingOrder);
  // Set on every fill because clear() removed the header labels together with the cells.
  table->setHorizontalHeaderLabels(
      QString("mountpoint,identifier,format,format-details,carrier,system,network,country,latitude,longitude,"
              "nmea,solution,generator,compress.,authentic.,fee,bitrate,misc")
          .split(','));
  // Turning sorting on sorts at once by the header's current indicator, which sortItems() has just
  // set to the mountpoint column.
  table->setSortingEnabled(true);

  const int ww = QFontMetrics(font()).horizontalAdvance('w');
  // Widths are counted in letters w, one per column in header order; -1 leaves the identifier
  // column at its default width.
  const int widths[] = {10, -1, 8, 15, 8, 8, 8, 8, 8, 8, 8, 8, 15, 8, 8, 8, 8, 15};
  for (int col = 0; col < columns && col < int(std::size(widths)); ++col) {
    if (widths[col] > 0) {
      table->setColumnWidth(col, widths[col] * ww);
    }
  }
  // Applies a filter typed before the fetch to the new rows, corrects hidden flags left by the
  // former ones and updates the count.
  slotFilter();
  return true;
}

// A row is shown if every word is found in at least one of the filter columns; different words may
// match in different columns. So "rtcm deu" finds a stream with format RTCM 3.2 and country DEU.
// Without words only the check box decides.
void kteTableDlg::slotFilter() {
  const QStringList words = filterLineEdit->text().split(' ', Qt::SkipEmptyParts);
  const bool decodableOnly = decodableCheckBox->isChecked();
  int count = 0;
  for (int row = 0; row < table->rowCount(); ++row) {
    const QTableWidgetItem* mount = table->item(row, 0);
    bool shown = !decodableOnly || (mount && mount->data(decodableRole).toBool());
    // Stops at the first word that is not found, since one missing word already hides the row.
    for (int w = 0; shown && w < words.size(); ++w) {
      bool found = false;
      for (int col : filterColumns) {
        const QTableWidgetItem* item = table->item(row, col);
        if (item && item->text().contains(words[w], Qt::CaseInsensitive)) {
          found = true;
          break;
        }
      }
      shown = found;
    }
    // Equality means the present state is the opposite of the wanted one; rows already right are
    // left alone, which spares the view needless layout work.
    if (table->isRowHidden(row) == shown) {
      table->setRowHidden(row, !shown);
    }
    count += shown ? 1 : 0;
  }
  shownCount->setText(QString("%1 of %2 shown").arg(count).arg(table->rowCount()));
}

// Stores the caster account, builds one entry per selected row and emits them before the dialog
// closes. With nothing selected the list is emitted empty.
void kteTableDlg::accept() {
  kteOptions account;
  account.casterHost = hostLineEdit->text();
  account.casterPort = portLineEdit->text();
  account.casterUser = userLineEdit->text();
  account.casterPassword = passwordLineEdit->text();
  // Only the four account keys are named, because the other members of this fresh object do not
  // hold the stored settings.
  account.save({"casterHost", "casterPort", "casterUser", "casterPassword"});

  // Allocated here and not freed here: ownership goes with the newMountPoints signal to its
  // receiver.
  auto* mountPoints = new QStringList;
  // User and password are encoded separately, before the separators are added, so that a colon,
  // slash, at sign or space inside them cannot split the entry. User "jo@x" with password "p q"
  // gives "jo%40x:p%20q@".
  const QString user = percentEncoded(userLineEdit->text());
  const QString password = percentEncoded(passwordLineEdit->text());
  QString userInfo;
  if (!user.isEmpty() || !password.isEmpty()) {
    userInfo = user + (password.isEmpty() ? QString() : ":" + password) + "@";
  }
  // Going through a number normalises the port: "02101" becomes 2101.
  const QString hostPort = hostLineEdit->text() + ":" + QString::number(portLineEdit->text().toInt());
  // NTRIP 1.0 without TLS needs no sixth field: such entries stay as they have always been.
  const QString protocol =
      chosenProtocol() == kteMountPoint::Protocol{} ? QString() : " " + kteMountPoint::protocolText(chosenProtocol());

  // Display order: rows as sorted now, whichever order they were selected in.
  for (int row = 0; row < table->rowCount(); ++row) {
    QTableWidgetItem* mount = table->item(row, 0);
    // Whole rows are selected, so the first cell speaks for its row. Hidden rows are not skipped:
    // a stream selected before the filter was changed is still added.
    if (!mount || !mount->isSelected()) {
      continue;
    }
    auto cell = [&](int col) {
      QTableWidgetItem* item = table->item(row, col);
      return item ? item->text() : QString();
    };
    // A form every version reads; a format no decoder reads becomes a raw stream (ZERO).
    const QString format = kteStreamFormat::entryText(cell(2));
    // Fields are separated by single spaces: address with mountpoint, format, latitude, longitude,
    // nmea as yes or no, then the protocol if it is not the default.
    mountPoints->append("//" + userInfo + hostPort + "/" + mount->text() + " " + format + " " + cell(8) + " " +
                        cell(9) + " " + cell(10) + protocol);
  }
  emit newMountPoints(mountPoints);
  QDialog::accept();
}

// Rebuilds the note about raw streams from scratch at each change of selection, so that the user
// learns before pressing OK which picks will not be decoded.
void kteTableDlg::slotSelectionChanged() {
  QStringList mounts;
  QStringList formats;
  for (int row = 0; row < table->rowCount(); ++row) {
    const QTableWidgetItem* mount = table->item(row, 0);
    if (mount && mount->isSelected() && mount->data(rawRole).toBool()) {
      mounts.append(mount->text());
      const QTableWidgetItem* format = table->item(row, 2);
      const QString text = format && !format->text().isEmpty() ? format->text() : QStringLiteral("(none)");
      // Each format is named once, however many selected streams share it.
      if (!formats.contains(text)) {
        formats.append(text);
      }
    }
  }
  if (mounts.isEmpty()) {
    rawNote->clear();
    rawNote->hide();
    return;
  }
  constexpr int shownMounts = 5;
  // With seven raw streams selected, the first five are named, followed by "and 2 more".
  const QString names = mounts.mid(0, shownMounts).join(", ") +
                        (mounts.size() > shownMounts ? QString(" and %1 more").arg(mounts.size() - shownMounts) : "");
  // The three texts are passed in one arg() call, which fills the places in a single pass; a
  // percent sign followed by a digit in a caster's text is then not taken for a place to fill.
  rawNote->setText(QString("No decoder reads format %1 of %2: added as raw stream%3 (format ZERO), bytes kept as "
                           "received in the RINEX directory, no records.")
                       .arg(formats.join(", "), names, mounts.size() > 1 ? "s" : ""));
  rawNote->show();
}

void kteTableDlg::slotWhatsThis() { QWhatsThis::enterWhatsThisMode(); }
