/*
 * Builds the main window from the stored settings and runs the stream retrieval from it. A
 * mountpoint entry becomes a table row through addEntryRow(), and currentOptions() turns widgets
 * and rows back into the settings that are saved and given to the pipeline. Start stops an earlier
 * run, takes the lock on the outputs, checks the settings and only then creates the pipeline; a
 * timer then calls slotShowStatus(), which copies the stream snapshots into the rows. Rows can be
 * sorted or deleted, so a running stream is tied to its row by its "bytes" cell, held in _counters
 * at the stream's entry index, and not by a row number. stopRetrieval() is the one place where the
 * pipeline is deleted, and Start, Stop and the destructor go through it.
 */
#include "kteWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QWhatsThis>

#include "kteApp.h"
#include "kteClock.h"
#include "kteHlpDlg.h"
#include "kteLogView.h"
#include "kteMountPoint.h"
#include "kteOptions.h"
#include "ktePipeline.h"
#include "kteSettingsCheck.h"
#include "kteStream.h"
#include "kteStreamDetails.h"
#include "kteStreamStatus.h"
#include "kteTableDlg.h"
#include "kteTableItem.h"

namespace {
// The order is that of the header labels set in the constructor, so a new column goes into both at
// the same place. It carries meaning too: slotCellDoubleClicked() takes colBytes and the columns
// after it as those that open the stream details. columnCount stays last to give the number of
// columns.
enum Column {
  colAccount = 0,
  colMountPoint,
  colDecoder,
  colLat,
  colLong,
  colNmea,
  colBytes,
  colRecords,
  colLatency,
  colState,
  columnCount
};

// Clears the edit flag alone, so the cell can still be selected, which deleting rows depends on.
void setReadOnly(QTableWidgetItem* item) { item->setFlags(item->flags() & ~Qt::ItemIsEditable); }

// Where a row keeps the sixth field of its entry.
constexpr int protocolRole = Qt::UserRole + 1;

// Returns the row's protocol with a leading blank, ready to be appended to an entry, or nothing at
// all, so that an entry without the sixth field is written back without a trailing blank.
QString protocolSuffix(const QTableWidget* table, int row) {
  const QTableWidgetItem* item = table->item(row, colMountPoint);
  const QString protocol = item ? item->data(protocolRole).toString() : QString();
  return protocol.isEmpty() ? QString() : " " + protocol;
}

// A cell without an item reads as empty text, so callers can build an entry or a message without
// testing for null.
QString cellText(const QTableWidget* table, int row, int col) {
  const QTableWidgetItem* item = table->item(row, col);
  return item ? item->text() : QString();
}

// Setting the text raises itemChanged while the stream runs; slotCellChanged() lets the status
// columns pass because it looks at the decoder, lat and long columns only.
void setCellText(QTableWidget* table, int row, int col, const QString& text) {
  if (QTableWidgetItem* item = table->item(row, col)) {
    item->setText(text);
  }
}

// A stream's state in a few words for its cell, with the colour that tells it at a glance; the
// cell's tool tip has the rest.
void showState(QTableWidgetItem* item, const kteStreamStatus::Snapshot& s) {
  using State = kteStreamStatus::State;
  QString text;
  // Green stands for streaming, amber for connected without data, connecting and waiting, red for
  // failed and no resources, and grey for not started. stopRetrieval() uses the same grey for
  // "stopped".
  QColor colour;
  // There is no default branch: a state added to the enumeration needs a case here, or its cell
  // gets an empty text.
  switch (s.state) {
    case State::streaming:
      text = "streaming";
      colour = QColor(0x1a, 0x7f, 0x37);
      break;
    case State::connected:
      text = QString("no data for %1 s").arg(s.silentSeconds);
      colour = QColor(0xb3, 0x59, 0x00);
      break;
    case State::connecting:
      text = "connecting";
      colour = QColor(0xb3, 0x59, 0x00);
      break;
    case State::waiting:
      text = QString("waiting %1 s").arg(s.waitSeconds);
      colour = QColor(0xb3, 0x59, 0x00);
      break;
    case State::failed:
      text = "failed";
      colour = QColor(0xc0, 0x00, 0x00);
      break;
    case State::notStarted:
      text = "not started";
      colour = QColor(0x70, 0x70, 0x70);
      break;
    case State::waitingForResources:
      text = "no resources";
      colour = QColor(0xc0, 0x00, 0x00);
      break;
  }
  QString tip = s.stateText();
  if (!s.lastMessage.isEmpty() && s.state != State::failed) {
    tip += "\nlast message: " + QString::fromLatin1(s.lastMessage);
  }
  // Adding 0.5 before the cast rounds to the nearest whole number, as the cast alone cuts off the
  // fraction: 1234.6 becomes 1235.1 and shows as 1235.
  tip += QString("\n%1 B/s, %2 reconnections").arg(qint64(s.bytesPerSecond + 0.5)).arg(s.reconnections);
  if (!s.messageTypes.isEmpty()) {
    QStringList types;
    for (auto it = s.messageTypes.cbegin(); it != s.messageTypes.cend(); ++it) {
      types << QString("%1:%2").arg(it.key()).arg(it.value());
    }
    tip += "\nmessages " + types.join(' ');
  }
  // The refresh comes by timer, and an unchanged text is left alone so that the cell raises no
  // needless change.
  if (item->text() != text) {
    item->setText(text);
  }
  item->setForeground(colour);
  item->setToolTip(tip);
}
}  // namespace

// The settings are loaded once and fill the widgets; from then on the widgets hold the current
// values and currentOptions() reads them back. The table's signals are connected before the stored
// entries are added, which is why addEntryRow() has to mute slotCellChanged(). The pipeline is not
// created here but at Start.
kteWindow::kteWindow(kteApp& app) : QMainWindow(nullptr), app(app) {
  setWindowTitle("ZAV Ntrip Client (KTE), Version 1.4");
  // Sizes are counted in widths of the letter 'w', so the window grows with the font. With a 'w'
  // of 9 pixels the minimum is 540 by 360 and the first size 693 by 585, both then cut to the
  // screen by onScreen().
  setMinimumSize(onScreen(QSize(60 * ww(), 40 * ww())));
  resize(onScreen(QSize(77 * ww(), 65 * ww())));

  const kteOptions settings = kteOptions::load();

  // Actions
  _actHelp = new QAction("&Help Contents", this);
  connect(_actHelp, &QAction::triggered, this, &kteWindow::slotHelp);
  _actAbout = new QAction("&About KTE", this);
  connect(_actAbout, &QAction::triggered, this, &kteWindow::slotAbout);
  _actFontSel = new QAction("Select &Font", this);
  connect(_actFontSel, &QAction::triggered, this, &kteWindow::slotFontSel);
  _actSaveOpt = new QAction("&Save Options", this);
  connect(_actSaveOpt, &QAction::triggered, this, &kteWindow::slotSaveOptions);
  _actQuit = new QAction("&Quit", this);
  connect(_actQuit, &QAction::triggered, this, &kteWindow::close);
  _actAddMountPoints = new QAction("Add &Mountpoints", this);
  connect(_actAddMountPoints, &QAction::triggered, this, &kteWindow::slotAddMountPoints);
  _actDeleteMountPoints = new QAction("&Delete Mountpoints", this);
  connect(_actDeleteMountPoints, &QAction::triggered, this, &kteWindow::slotDeleteMountPoints);
  // Nothing is selected yet; slotSelectionChanged() switches this action on and off with the
  // selection.
  _actDeleteMountPoints->setEnabled(false);
  _actGetData = new QAction("Sta&rt", this);
  connect(_actGetData, &QAction::triggered, this, &kteWindow::slotGetData);
  _actStop = new QAction("Sto&p", this);
  connect(_actStop, &QAction::triggered, this, &kteWindow::slotStop);
  // Enabled by a successful Start and disabled again by slotStop().
  _actStop->setEnabled(false);
  _actwhatsthis = new QAction("Help=Shift+F1", this);
  connect(_actwhatsthis, &QAction::triggered, this, &kteWindow::slotWhatsThis);
  _actHelp->setObjectName("actHelp");
  _actAbout->setObjectName("actAbout");
  _actFontSel->setObjectName("actFontSel");
  _actSaveOpt->setObjectName("actSaveOpt");
  _actQuit->setObjectName("actQuit");
  _actAddMountPoints->setObjectName("actAddMountPoints");
  _actDeleteMountPoints->setObjectName("actDeleteMountPoints");
  _actGetData->setObjectName("actGetData");
  _actStop->setObjectName("actStop");
  _actwhatsthis->setObjectName("actwhatsthis");

  // Menus
  QMenu* fileMenu = menuBar()->addMenu("&File");
  fileMenu->addAction(_actFontSel);
  fileMenu->addSeparator();
  fileMenu->addAction(_actSaveOpt);
  fileMenu->addSeparator();
  fileMenu->addAction(_actQuit);
  QMenu* helpMenu = menuBar()->addMenu("&Help");
  helpMenu->addAction(_actHelp);
  helpMenu->addAction(_actAbout);

  // Tool bar along the bottom
  auto* toolBar = new QToolBar;
  addToolBar(Qt::BottomToolBarArea, toolBar);
  toolBar->setMovable(false);
  toolBar->addAction(_actAddMountPoints);
  toolBar->addAction(_actDeleteMountPoints);
  toolBar->addAction(_actGetData);
  toolBar->addAction(_actStop);
  toolBar->addWidget(new QLabel(QString(35, ' ')));
  toolBar->addAction(_actwhatsthis);

  // Option widgets, each named after its settings key
  _proxyHostLineEdit = new QLineEdit(settings.proxyHost);
  _proxyPortLineEdit = new QLineEdit(settings.proxyPort);
  _waitTimeSpinBox = new QSpinBox;
  _waitTimeSpinBox->setMinimum(1);
  _waitTimeSpinBox->setMaximum(30);
  _waitTimeSpinBox->setSingleStep(1);
  _waitTimeSpinBox->setSuffix(" sec");
  // The spin box keeps the value in its range: a stored 0 shows as 1 and a stored 90 as 30, and
  // the value shown is what currentOptions() passes on.
  _waitTimeSpinBox->setValue(settings.waitTime);
  _outFileLineEdit = new QLineEdit(settings.outFile);
  _outPortLineEdit = new QLineEdit(settings.outPort);
  _outBindLineEdit = new QLineEdit(settings.outBind);
  _rnxPathLineEdit = new QLineEdit(settings.rnxPath);
  _rnxScrpLineEdit = new QLineEdit(settings.rnxScript);
  _rnxIntrComboBox = new QComboBox;
  _rnxIntrComboBox->setEditable(false);
  _rnxIntrComboBox->addItems(QString("1 min,2 min,5 min,10 min,15 min,30 min,1 hour,1 day").split(","));
  // The stored interval is matched as exact text. One that is not in the list leaves the first
  // item, "1 min", selected.
  const int intrIndex = _rnxIntrComboBox->findText(settings.rnxIntr, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (intrIndex != -1) {
    _rnxIntrComboBox->setCurrentIndex(intrIndex);
  }
  _rnxSamplSpinBox = new QSpinBox;
  _rnxSamplSpinBox->setMinimum(0);
  _rnxSamplSpinBox->setMaximum(60);
  _rnxSamplSpinBox->setSingleStep(5);
  _rnxSamplSpinBox->setSuffix(" sec");
  _rnxSamplSpinBox->setValue(settings.rnxSampl);
  _rnxSkelLineEdit = new QLineEdit(settings.rnxSkel);
  _rnxAppendCheckBox = new QCheckBox;
  // Stored as the toolkit's check state: 2 is checked, anything else is not.
  _rnxAppendCheckBox->setCheckState(settings.rnxAppend ? Qt::Checked : Qt::Unchecked);
  _rnxVersionComboBox = new QComboBox;
  _rnxVersionComboBox->setEditable(false);
  _rnxVersionComboBox->addItems({"2.11", "3.04"});
  // Any stored text other than "3.04" selects "2.11".
  _rnxVersionComboBox->setCurrentIndex(settings.rnxVersion == "3.04" ? 1 : 0);
  _logFileLineEdit = new QLineEdit(settings.logFile);
  _ggaIntervalSpinBox = new QSpinBox;
  _ggaIntervalSpinBox->setRange(0, 3600);
  _ggaIntervalSpinBox->setSingleStep(5);
  _ggaIntervalSpinBox->setSuffix(" sec");
  _ggaIntervalSpinBox->setValue(settings.ggaInterval);
  _tlsCaFileLineEdit = new QLineEdit(settings.tlsCaFile);
  _ggaIntervalSpinBox->setObjectName("ggaInterval");
  _tlsCaFileLineEdit->setObjectName("tlsCaFile");
  _ggaIntervalSpinBox->setWhatsThis(
      "<p>Streams with \"yes\" in the 'nmea' column come from virtual reference stations, which need the "
      "position of the user as an NMEA GGA sentence. KTE sends one with each request and then again at this "
      "interval.</p><p>Enter the seconds between sentences; default is 10 seconds. 0 sends the sentence with "
      "the request only.</p>");
  _tlsCaFileLineEdit->setWhatsThis(
      "<p>Casters that take encrypted connections only (entries with \"+tls\") must show a certificate KTE "
      "trusts: one signed by an authority the system trusts, or one in this file.</p>"
      "<p>Enter the full path of a file of PEM certificates, for example a caster's own certificate. Leave the "
      "field empty (default) to trust the system's authorities only. The path may name an environment "
      "variable as ${NAME}.</p>");

  // Status endpoint, ephemerides, synchronized systems and the pace of the start: keys that were
  // set in the file only before; a spin box at 0 shows what 0 means.
  _syncSystemsLineEdit = new QLineEdit(settings.syncSystems);
  // Only record letters get in; small letters become capitals, and a letter typed again is
  // dropped, so that each system is named once.
  _syncSystemsLineEdit->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[GREJCSgrejcs]*"), _syncSystemsLineEdit));
  // textEdited is sent for the user's typing and not for setText(), so the correction below does
  // not call this handler again.
  connect(_syncSystemsLineEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
    QString systems;
    for (const QChar c : text.toUpper()) {
      if (!systems.contains(c)) {
        systems += c;
      }
    }
    if (systems != text) {
      // The cursor moves back by the number of letters dropped. Typing "g" after "GR" gives "GRg"
      // with the cursor at 3; the text becomes "GR", one letter shorter, and the cursor goes to 2.
      // It has to be read before setText(), which moves it.
      const int cursor = _syncSystemsLineEdit->cursorPosition() - int(text.size() - systems.size());
      _syncSystemsLineEdit->setText(systems);
      _syncSystemsLineEdit->setCursorPosition(cursor);
    }
  });
  _startRateSpinBox = new QSpinBox;
  _startRateSpinBox->setRange(0, 1000);
  _startRateSpinBox->setSpecialValueText("default (20)");
  _startRateSpinBox->setSuffix(" /s");
  _startRateSpinBox->setValue(settings.startRate);
  _statusPortSpinBox = new QSpinBox;
  _statusPortSpinBox->setRange(0, 65535);
  _statusPortSpinBox->setSpecialValueText("none");
  _statusPortSpinBox->setValue(settings.statusPort);
  _statusBindLineEdit = new QLineEdit(settings.statusBind);
  _statusIntervalSpinBox = new QSpinBox;
  _statusIntervalSpinBox->setRange(0, 1440);
  _statusIntervalSpinBox->setSpecialValueText("never");
  _statusIntervalSpinBox->setSuffix(" min");
  _statusIntervalSpinBox->setValue(settings.statusInterval);
  _ephPortSpinBox = new QSpinBox;
  _ephPortSpinBox->setRange(0, 65535);
  _ephPortSpinBox->setSpecialValueText("none");
  _ephPortSpinBox->setValue(settings.ephPort);
  _ephBindLineEdit = new QLineEdit(settings.ephBind);
  _rnxNavMergedCheckBox = new QCheckBox;
  _rnxNavMergedCheckBox->setChecked(settings.rnxNavMerged);
  _syncSystemsLineEdit->setObjectName("syncSystems");
  _startRateSpinBox->setObjectName("startRate");
  _statusPortSpinBox->setObjectName("statusPort");
  _statusBindLineEdit->setObjectName("statusBind");
  _statusIntervalSpinBox->setObjectName("statusInterval");
  _ephPortSpinBox->setObjectName("ephPort");
  _ephBindLineEdit->setObjectName("ephBind");
  _rnxNavMergedCheckBox->setObjectName("rnxNavMerged");
  _syncSystemsLineEdit->setWhatsThis(
      "<p>The satellite systems whose observations reach the synchronized ASCII file and binary output, each "
      "by its letter: G GPS, R GLONASS, E Galileo, J QZSS, C BeiDou, S SBAS. The default is \"GR\", GPS and "
      "GLONASS, what these outputs have always carried; \"GREJCS\" carries all six.</p>"
      "<p>Each letter may be entered once. With the field empty the synchronized outputs carry no "
      "observations. RINEX files hold every system of a stream whatever is entered here.</p>");
  _startRateSpinBox->setWhatsThis(
      "<p>At Start KTE asks each broadcaster for this many streams a second, so that a broadcaster of many "
      "mountpoints is not asked for all of them at once; streams of different broadcasters start side by "
      "side.</p><p>Enter 1 to 1000 streams a second; \"default (20)\" (0) starts 20 a second per "
      "broadcaster.</p>");
  const QString statusHelp(
      "<p>KTE can answer HTTP requests about its streams on a port of your host: a page at \"/\", every "
      "stream's status as JSON at \"/status\" and the same for Prometheus scrapers at \"/metrics\". The "
      "endpoint only reads; it changes nothing.</p>"
      "<p>Enter the port number (1 to 65535) and the IP address it listens on: 127.0.0.1 (default) serves "
      "this computer only, 0.0.0.0 every network interface. \"none\" (0, default) opens no endpoint.</p>");
  _statusPortSpinBox->setWhatsThis(statusHelp);
  _statusBindLineEdit->setWhatsThis(statusHelp);
  _statusIntervalSpinBox->setWhatsThis(
      "<p>When KTE runs without its window (option -nw), it writes one status line per stream into the log "
      "at this interval: state, bytes received, records, latency and reconnections. The window shows the "
      "same in the stream's row instead.</p>"
      "<p>Enter the minutes between status lines, up to 1440 (a day); the default is 15 minutes. "
      "\"never\" (0) writes none.</p>");
  const QString ephHelp(
      "<p>KTE serves the broadcast ephemerides of every stream through an IP port of your host: each new "
      "set as its RTCM 3 frame, and to a new client first the current set of every satellite.</p>"
      "<p>Enter the port number (1 to 65535) and the IP address it listens on: 127.0.0.1 (default) serves "
      "this computer only, 0.0.0.0 every network interface. \"none\" (0, default) opens no port.</p>");
  _ephPortSpinBox->setWhatsThis(ephHelp);
  _ephBindLineEdit->setWhatsThis(ephHelp);
  _rnxNavMergedCheckBox->setWhatsThis(
      "<p>With a RINEX directory each station gets navigation files of its own broadcast ephemerides.</p>"
      "<p>Tick this box for one more navigation file in the RINEX directory holding the ephemerides of every "
      "stream together, each set once (BRDC00XXX_S_..._MN.rnx; with version 2.11 brdcDDDh.yyN and .yyG). "
      "Default: not ticked.</p>");

  _proxyHostLineEdit->setObjectName("proxyHost");
  _proxyPortLineEdit->setObjectName("proxyPort");
  _waitTimeSpinBox->setObjectName("waitTime");
  _outFileLineEdit->setObjectName("outFile");
  _outPortLineEdit->setObjectName("outPort");
  _outBindLineEdit->setObjectName("outBind");
  _rnxPathLineEdit->setObjectName("rnxPath");
  _rnxScrpLineEdit->setObjectName("rnxScript");
  _rnxIntrComboBox->setObjectName("rnxIntr");
  _rnxSamplSpinBox->setObjectName("rnxSampl");
  _rnxSkelLineEdit->setObjectName("rnxSkel");
  _rnxAppendCheckBox->setObjectName("rnxAppend");
  _rnxVersionComboBox->setObjectName("rnxVersion");
  _logFileLineEdit->setObjectName("logFile");

  _proxyHostLineEdit->setMaximumWidth(12 * ww());
  _proxyPortLineEdit->setMaximumWidth(9 * ww());
  _waitTimeSpinBox->setMaximumWidth(9 * ww());
  _outPortLineEdit->setMaximumWidth(9 * ww());
  _outBindLineEdit->setMaximumWidth(12 * ww());
  _rnxIntrComboBox->setMaximumWidth(9 * ww());
  _rnxSamplSpinBox->setMaximumWidth(9 * ww());
  _rnxSkelLineEdit->setMaximumWidth(5 * ww());
  _rnxVersionComboBox->setMaximumWidth(9 * ww());
  _ggaIntervalSpinBox->setMaximumWidth(9 * ww());
  _syncSystemsLineEdit->setMaximumWidth(9 * ww());
  _startRateSpinBox->setMaximumWidth(12 * ww());
  _statusPortSpinBox->setMaximumWidth(9 * ww());
  _statusBindLineEdit->setMaximumWidth(12 * ww());
  _statusIntervalSpinBox->setMaximumWidth(9 * ww());
  _ephPortSpinBox->setMaximumWidth(9 * ww());
  _ephBindLineEdit->setMaximumWidth(12 * ww());

  // Mountpoint table
  _mountPointsTable = new QTableWidget(0, columnCount);
  _mountPointsTable->setObjectName("mountPoints");
  _mountPointsTable->setHorizontalHeaderLabels(
      QString("account,mountpoint,decoder,lat,long,nmea,bytes,records,latency,state").split(","));
  // At the window's default width every column shows whole, the state ("connecting", "waiting
  // 8 s") included: it takes what the others leave, at least stateMinimumWidth().
  _mountPointsTable->horizontalHeader()->resizeSection(colMountPoint, 20 * ww());
  _mountPointsTable->horizontalHeader()->resizeSection(colDecoder, 8 * ww());
  _mountPointsTable->horizontalHeader()->resizeSection(colLat, 6 * ww());
  _mountPointsTable->horizontalHeader()->resizeSection(colLong, 6 * ww());
  _mountPointsTable->horizontalHeader()->resizeSection(colNmea, 4 * ww());
  _mountPointsTable->horizontalHeader()->resizeSection(colBytes, 8 * ww());
  _mountPointsTable->horizontalHeader()->resizeSection(colRecords, 6 * ww());
  _mountPointsTable->horizontalHeader()->resizeSection(colLatency, 5 * ww());
  _mountPointsTable->horizontalHeader()->setStretchLastSection(true);
  _mountPointsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  _mountPointsTable->setShowGrid(false);
  _mountPointsTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _mountPointsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  _mountPointsTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Automatic sorting would move a row as soon as its sorted cell is set, so the cells that
  // addEntryRow() sets afterwards would land in another row. sortRows() sorts once after the rows
  // are complete.
  _mountPointsTable->setSortingEnabled(false);
  connect(_mountPointsTable, &QTableWidget::itemSelectionChanged, this, &kteWindow::slotSelectionChanged);
  connect(_mountPointsTable, &QTableWidget::itemChanged, this, &kteWindow::slotCellChanged);
  // A stream's details: its context menu, or a double click on a cell that cannot be edited.
  connect(_mountPointsTable, &QTableWidget::cellDoubleClicked, this, &kteWindow::slotCellDoubleClicked);
  auto* details = new QAction("Stream &details", _mountPointsTable);
  details->setObjectName("actStreamDetails");
  // Without a current cell the row is -1, for which showStreamDetails() opens nothing.
  connect(details, &QAction::triggered, this, [this] { showStreamDetails(_mountPointsTable->currentRow()); });
  _mountPointsTable->addAction(details);
  _mountPointsTable->setContextMenuPolicy(Qt::ActionsContextMenu);

  const QStringList mountPoints = settings.mountPoints;
  int row = 0;
  for (const QString& entry : mountPoints) {
    // The position advances only when a row was really added, so an entry that cannot be used
    // leaves no gap between the rows.
    if (addEntryRow(entry, row)) {
      ++row;
    }
  }
  sortRows();
  if (mountPoints.isEmpty()) {
    _actGetData->setEnabled(false);
  }

  // The timer is only prepared here. slotGetData() starts it and stopRetrieval() stops it, which
  // the destructor also calls, so it has to exist whether or not a retrieval was ever started.
  _statusTimer = new QTimer(this);
  _statusTimer->setInterval(statusRefreshMs);
  connect(_statusTimer, &QTimer::timeout, this, &kteWindow::slotShowStatus);

  // Log
  _log = new kteLogView;
  _log->setObjectName("log");

  // What's-this texts
  const QString proxyHelp(
      "<p>You may want to run KTE in a Local Area Network (LAN). Organizations often protect their LAN by "
      "operating an HTTP proxy between the LAN and the Internet, and some deny IP streaming altogether.</p>"
      "<p>Enter the proxy server's host name or IP number and its port when such a proxy is operated in "
      "front of KTE; ask the network administrator for both. Leave the fields empty when KTE can reach the "
      "NTRIP broadcasters directly (default).</p>");
  _proxyHostLineEdit->setWhatsThis(proxyHelp);
  _proxyPortLineEdit->setWhatsThis(proxyHelp);
  _waitTimeSpinBox->setWhatsThis(
      "<p>KTE lets you output synchronized observations epoch by epoch. Streams arrive with different "
      "delays, so an epoch is held back until observations this many seconds newer have arrived.</p>"
      "<p>Observations that arrive later than that are left out of the synchronized ASCII and binary output; "
      "they still reach the RINEX files. A value of 3 to 5 seconds is suggested; the default is 2 seconds.</p>");
  _outFileLineEdit->setWhatsThis(
      "<p>Enter the full path for a file to save synchronized observations in a plain ASCII format.</p>"
      "<p>The file grows quickly: it is meant for tests and checks rather than for long runs. Leave the field "
      "empty (default) for no ASCII output file.</p>");
  _outPortLineEdit->setWhatsThis(
      "<p>KTE makes synchronized observations available in a binary format through an IP port of your host, "
      "on every IPv4 interface unless an address is entered beside the port.</p>"
      "<p>Enter the port number for that output, for example for a real-time processing engine. Leave the field "
      "empty (default) for no binary output.</p>");
  _outBindLineEdit->setWhatsThis(
      "<p>The IP address on which the binary output port listens. Empty (default): every IPv4 interface of "
      "your host, so that engines on other computers can connect too. Enter 127.0.0.1 to serve engines on "
      "this computer only, or the address of one interface. An entry that is no IP address opens no port.</p>"
      "<p>A client that has not taken a whole epoch within 30 seconds, or that falls 4 MB behind, is cut off; "
      "it may connect again.</p>");
  _rnxPathLineEdit->setWhatsThis(
      "<p>Observations can be converted to RINEX Version 2.11.</p>"
      "<p>Enter the full path of the directory in which the RINEX files are to be saved. No RINEX files are "
      "written when the directory does not exist. Leave the field empty (default) for no RINEX conversion.</p>");
  _rnxScrpLineEdit->setWhatsThis(
      "<p>Whenever a RINEX file is saved, you may like to compress, copy or upload it immediately via FTP.</p>"
      "<p>Enter the full path of a script of yours; KTE calls it with the full path of the RINEX file as its "
      "argument at the end of each file interval, or at the reconnection after an outage. Leave the field empty "
      "(default) for no script.</p>");
  _rnxSkelLineEdit->setWhatsThis(
      "<p>Whenever KTE starts generating RINEX files (and then once every day at midnight), it first tries to "
      "retrieve information needed for RINEX headers from so-called public RINEX header skeleton files which "
      "are derived from sitelogs.</p>"
      "<p>You may instead keep personal skeleton files in the RINEX directory: a file named after a stream's "
      "mountpoint with this extension (default \"SKL\") is used for that stream's headers.</p>");
  _rnxAppendCheckBox->setWhatsThis(
      "<p>When starting KTE, new RINEX files are created by default.</p>"
      "<p>Tick this box to continue existing RINEX files after a restart instead. The setting applies also to "
      "the ASCII output file and to the log file. Default: not ticked.</p>");
  _rnxVersionComboBox->setWhatsThis(
      "<p>Select the RINEX version of new observation files; the default is \"2.11\".</p>"
      "<p>Version 3.04 writes files with standard long names (station, country, start, period, sample rate) "
      "holding every signal of every system the stream carries (GPS, GLONASS, Galileo, BeiDou, QZSS) with "
      "three-character observation codes. Version 2.11 writes the eight observation types C1, C2, P1, P2, L1, L2, "
      "S1 and S2 of GPS and GLONASS satellites in short-named files.</p>");
  _rnxIntrComboBox->setWhatsThis(
      "<p>Select an interval for the RINEX file generation.</p>"
      "<p>Each RINEX file covers this interval of time; the default is \"15 min\".</p>");
  _rnxSamplSpinBox->setWhatsThis(
      "<p>Select the RINEX sample interval in seconds.</p>"
      "<p>Only epochs at this interval are written; 0 means every epoch is written (default 0). The interval "
      "also thins the synchronized output.</p>");
  _logFileLineEdit->setWhatsThis(
      "<p>KTE's run-time comments as shown in the 'Log' section can be saved in a file through entering the full "
      "path for a 'Log' file.</p>"
      "<p>Leave the field empty (default) for no log file.</p>");
  _mountPointsTable->setWhatsThis(
      "<p>Streams selected for retrieval are listed in the 'Mountpoints' section.</p>"
      "<p>Button 'Add Mountpoints' opens a window in which you select streams from the source-table of an NTRIP "
      "broadcaster. To delete streams, select them (use Shift and Ctrl for several) and hit 'Delete "
      "Mountpoints'.</p>"
      "<p>The decoder of a stream is chosen from the format fields of the source-table. You may overrule it by "
      "editing the 'decoder' cell with one of \"RTCM_2.x\", \"RTCM_3\", \"RTIGS\", or \"ZERO\" to store the "
      "stream untouched in daily raw files.</p>"
      "<p>Streams with \"yes\" in the 'nmea' column come from virtual reference stations, which need an NMEA GGA "
      "position from KTE. It is taken from the 'lat' (degrees north) and 'long' (degrees east) cells, which can "
      "be edited for these rows only.</p>");
  _log->setWhatsThis(
      "KTE comments its activities in the 'Log' section. Reconnections, delays of streams and the conversion "
      "of observations are reported there.");

  // Layout: the options scroll where the window is too small for them (a large font, a small
  // screen), so the streams, the log and the tool bar always stay in view.
  auto* options = new QWidget;
  auto* grid = new QGridLayout(options);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(new QLabel("Proxy host"), 0, 0, 1, 2);
  grid->addWidget(_proxyHostLineEdit, 0, 2);
  grid->addWidget(new QLabel("Proxy port"), 0, 3);
  grid->addWidget(_proxyPortLineEdit, 0, 4);
  grid->addWidget(new QLabel("Wait for full epoch"), 1, 0, 1, 2);
  grid->addWidget(_waitTimeSpinBox, 1, 2);
  grid->addWidget(new QLabel("Systems"), 1, 3);
  grid->addWidget(_syncSystemsLineEdit, 1, 4);
  grid->addWidget(new QLabel("ASCII output file (full path)"), 2, 0, 1, 2);
  grid->addWidget(_outFileLineEdit, 2, 2, 1, 3);
  grid->addWidget(new QLabel("Port for binary output"), 3, 0, 1, 2);
  grid->addWidget(_outPortLineEdit, 3, 2);
  grid->addWidget(new QLabel("Listen on"), 3, 3);
  grid->addWidget(_outBindLineEdit, 3, 4);
  grid->addWidget(new QLabel("RINEX directory"), 4, 0, 1, 2);
  grid->addWidget(_rnxPathLineEdit, 4, 2, 1, 3);
  grid->addWidget(new QLabel("RINEX script (full path)"), 5, 0, 1, 2);
  grid->addWidget(_rnxScrpLineEdit, 5, 2, 1, 3);
  grid->addWidget(new QLabel("RINEX file interval"), 6, 0, 1, 2);
  grid->addWidget(_rnxIntrComboBox, 6, 2);
  grid->addWidget(new QLabel("Sampling"), 6, 3);
  grid->addWidget(_rnxSamplSpinBox, 6, 4);
  grid->addWidget(new QLabel("RINEX skeleton extension"), 7, 0, 1, 2);
  grid->addWidget(_rnxSkelLineEdit, 7, 2);
  grid->addWidget(new QLabel("Append files"), 7, 3);
  grid->addWidget(_rnxAppendCheckBox, 7, 4);
  grid->addWidget(new QLabel("RINEX version"), 8, 0, 1, 2);
  grid->addWidget(_rnxVersionComboBox, 8, 2);
  grid->addWidget(new QLabel("GGA interval"), 8, 3);
  grid->addWidget(_ggaIntervalSpinBox, 8, 4);
  grid->addWidget(new QLabel("TLS certificates (PEM file)"), 9, 0, 1, 2);
  grid->addWidget(_tlsCaFileLineEdit, 9, 2, 1, 3);
  // The status endpoint, the ephemerides and the start's pace on a page of their own, so that
  // the options take no more height than before and the streams and the log keep theirs.
  auto* more = new QWidget;
  auto* moreGrid = new QGridLayout(more);
  moreGrid->addWidget(new QLabel("Status port"), 0, 0);
  moreGrid->addWidget(_statusPortSpinBox, 0, 1);
  moreGrid->addWidget(new QLabel("Listen on"), 0, 2);
  moreGrid->addWidget(_statusBindLineEdit, 0, 3);
  moreGrid->addWidget(new QLabel("Status lines every"), 1, 0);
  moreGrid->addWidget(_statusIntervalSpinBox, 1, 1);
  moreGrid->addWidget(new QLabel("Ephemeris port"), 2, 0);
  moreGrid->addWidget(_ephPortSpinBox, 2, 1);
  moreGrid->addWidget(new QLabel("Listen on"), 2, 2);
  moreGrid->addWidget(_ephBindLineEdit, 2, 3);
  moreGrid->addWidget(new QLabel("Merged navigation file"), 3, 0);
  moreGrid->addWidget(_rnxNavMergedCheckBox, 3, 1);
  moreGrid->addWidget(new QLabel("Streams started a second"), 4, 0);
  moreGrid->addWidget(_startRateSpinBox, 4, 1);
  moreGrid->setColumnStretch(4, 1);
  moreGrid->setRowStretch(5, 1);
  auto* pages = new QTabWidget;
  pages->setObjectName("optionPages");
  pages->setDocumentMode(true);
  pages->addTab(options, "Streams, outputs, RINEX");
  pages->addTab(more, "Status and ephemerides");
  auto* optionsArea = new QScrollArea;
  optionsArea->setObjectName("options");
  optionsArea->setWidget(pages);
  optionsArea->setWidgetResizable(true);
  optionsArea->setFrameShape(QFrame::NoFrame);

  // The table and the log keep a few lines each however small the window gets.
  const int lineHeight = QFontMetrics(font()).height();
  _mountPointsTable->setMinimumHeight(6 * lineHeight);
  _log->setMinimumHeight(5 * lineHeight);

  auto* central = new QWidget;
  auto* layout = new QGridLayout(central);
  layout->addWidget(optionsArea, 0, 0, 1, 5);
  layout->addWidget(new QLabel("Mountpoints"), 1, 0, 1, 2);
  layout->addWidget(_mountPointsTable, 2, 0, 1, 5);
  layout->addWidget(new QLabel("Log (full path)"), 3, 0, 1, 2);
  layout->addWidget(_logFileLineEdit, 3, 2, 1, 3);
  layout->addWidget(_log, 4, 0, 1, 5);
  // The table and the log share the spare height equally, as the other rows of the layout have no
  // stretch.
  layout->setRowStretch(2, 1);
  layout->setRowStretch(4, 1);
  // Has to come after the widgets were put into their layouts: findChildren() searches the tree
  // below the central widget, and a label becomes part of it only when it is placed. Plain text
  // keeps a label from being read as markup.
  for (QLabel* label : central->findChildren<QLabel*>()) {
    label->setTextFormat(Qt::PlainText);
  }
  setCentralWidget(central);
}

// The pipeline is a child of this window, but it is deleted here, while the table, the timer and
// the log that stopping still uses exist. The lock on the outputs is a member and goes after this
// body, so it outlasts the streams.
kteWindow::~kteWindow() { stopRetrieval(); }

// Null when no pipeline exists, that is before the first Start and after a stop, so callers have
// to test it and should not keep the pointer beyond a stop.
const kteSynchroniser* kteWindow::synchroniser() const { return _pipeline ? _pipeline->synchroniser() : nullptr; }

bool kteWindow::isStarting() const { return _pipeline && _pipeline->isStarting(); }

// Width of a 'w' in pixels in the window's present font, the unit of the sizes in this window.
int kteWindow::ww() const { return QFontMetrics(font()).horizontalAdvance('w'); }

// Cuts a wanted size to what the screen has room for. With 1366 by 768 available the room is 1350
// by 704, so 1500 by 600 becomes 1350 by 600. The room is never taken as less than 320 by 240, and
// a wanted size smaller than the room is returned as it is. Without a screen nothing is cut.
QSize kteWindow::onScreen(const QSize& wanted) const {
  const QScreen* display = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!display) {
    return wanted;
  }
  // Room for the window's frame and title bar, which the toolkit does not count.
  const QSize room = display->availableGeometry().size() - QSize(16, 64);
  return wanted.boundedTo(room.expandedTo(QSize(320, 240)));
}

// Joins the two cells into the first field of an entry, the reverse of what addEntryRow() takes
// apart: "user:pw" and "host:2101/MOUNT" give "//user:pw@host:2101/MOUNT". There is no scheme, and
// the leading "//" is what makes QUrl read the host as a host and not as a path.
QString kteWindow::entryUrl(const QString& account, const QString& mountPoint) {
  QUrl url("//" + account + "@" + mountPoint);
  // An empty account leaves no "@" behind: the entry then begins with "//" and the host.
  if (url.userInfo().isEmpty()) {
    url.setUserInfo(QString());
  }
  // Fully encoded, so that the credentials stay percent-encoded exactly as the dialog wrote them.
  return url.toString(QUrl::FullyEncoded);
}

// Splits an entry into the cells of a new row inserted at the given position; rows from there on
// move down. An entry with too few fields returns false before the table is touched, so the caller
// must not advance its row. The fields are URL, decoder, lat, long and nmea, then the optional
// protocol. What is put into the cells here has to give the same entry again in currentOptions().
bool kteWindow::addEntryRow(const QString& entry, int row) {
  const QStringList fields = kteMountPoint::splitEntry(entry);
  if (fields.size() < kteMountPoint::usableFieldCount) {
    return false;
  }
  const QUrl url(fields[0]);
  // An entry written without a port keeps having none, rather than gaining ":-1".
  QString mountPoint = url.host();
  if (url.port() != -1) {
    mountPoint += ":" + QString::number(url.port());
  }
  // Kept in encoded form, so that a blank in the path stays "%20" and cannot split the entry when
  // it is stored again.
  mountPoint += url.path(QUrl::FullyEncoded);

  // From here until the cells are placed slotCellChanged() ignores changes. In the constructor
  // this matters doubly, because the rows are added before the log view that its message would go
  // to is created.
  _fillingRows = true;
  _mountPointsTable->insertRow(row);
  // The account also stays percent-encoded in its hidden cell, as entryUrl() puts it back into a
  // URL, where a raw "@" or ":" of a password would be taken for a separator.
  auto* account = new QTableWidgetItem(url.userInfo(QUrl::FullyEncoded));
  auto* mount = new QTableWidgetItem(mountPoint);
  // The caster protocol (the optional sixth field) goes with the row unseen and back into the
  // entry, also one the program does not know (such a stream is not started). Other text in
  // the sixth place is an old entry's moved field and is dropped, as it always was.
  const QString protocolText = fields.value(kteMountPoint::protocolField);
  if (kteMountPoint::isProtocolField(protocolText)) {
    kteMountPoint::Protocol protocol;
    mount->setData(protocolRole, protocolText);
    // The condition of ?: is evaluated first, so protocol is filled by parseProtocol() before its
    // members are read. Version 2 with TLS gives "NTRIP 2.0 over TLS".
    mount->setToolTip(kteMountPoint::parseProtocol(protocolText, protocol)
                          ? QString("NTRIP %1.0%2").arg(protocol.ntripVersion).arg(protocol.tls ? " over TLS" : "")
                          : "unknown caster protocol " + protocolText);
  }
  auto* decoder = new QTableWidgetItem(fields[1]);
  auto* lat = new QTableWidgetItem(fields[2]);
  auto* lon = new QTableWidgetItem(fields[3]);
  auto* nmea = new QTableWidgetItem(fields[4]);
  auto* bytes = new kteTableItem;
  auto* records = new QTableWidgetItem;
  auto* latency = new QTableWidgetItem;
  auto* state = new QTableWidgetItem;
  setReadOnly(records);
  setReadOnly(latency);
  setReadOnly(state);
  setReadOnly(account);
  setReadOnly(mount);
  setReadOnly(nmea);
  setReadOnly(bytes);
  // The position can be edited only for a stream whose nmea field is exactly "yes"; the decoder
  // cell remains editable for both kinds.
  if (fields[4] != "yes") {
    setReadOnly(lat);
    setReadOnly(lon);
  }
  // setItem() hands the item over to the table, which deletes it together with its row.
  _mountPointsTable->setItem(row, colAccount, account);
  _mountPointsTable->setItem(row, colMountPoint, mount);
  _mountPointsTable->setItem(row, colDecoder, decoder);
  _mountPointsTable->setItem(row, colLat, lat);
  _mountPointsTable->setItem(row, colLong, lon);
  _mountPointsTable->setItem(row, colNmea, nmea);
  _mountPointsTable->setItem(row, colBytes, bytes);
  _mountPointsTable->setItem(row, colRecords, records);
  _mountPointsTable->setItem(row, colLatency, latency);
  _mountPointsTable->setItem(row, colState, state);
  _fillingRows = false;
  return true;
}

// Called after rows were added. Sorting moves the items between rows, so a row number taken before
// is no longer valid afterwards. The account column is hidden but stays filled, since
// currentOptions() reads the credentials from it.
void kteWindow::sortRows() {
  _mountPointsTable->hideColumn(colAccount);
  _mountPointsTable->sortItems(colMountPoint, Qt::AscendingOrder);
}

// Puts the message with the local time into the window's log view and nowhere else; a line meant
// for the application too is passed to app.slotMessage() separately. The bytes are read as
// Latin-1, so callers have to encode them that way.
void kteWindow::slotMessage(const QByteArray msg) {
  const QDateTime now = kteClock::nowLocal();
  _log->appendLine(now.toString("yy-MM-dd ") + now.toString("hh:mm:ss ") + QString::fromLatin1(msg));
}

void kteWindow::slotHelp() { new kteHlpDlg(this, QUrl("qrc:/ktehelp.html")); }

void kteWindow::slotAbout() {
  QDialog dlg(this);
  dlg.setObjectName("aboutDialog");
  dlg.setWindowTitle("About KTE");
  auto* grid = new QGridLayout(&dlg);
  auto* logo = new QLabel;
  logo->setPixmap(QPixmap(":ntrip-logo.png"));
  grid->addWidget(logo, 0, 0);
  grid->addWidget(new QLabel("ZAV NTRIP Client (KTE), Version 1.4"), 0, 1);
  auto* text = new QTextBrowser;
  text->setReadOnly(true);
  text->setSource(QUrl("qrc:/kteabout.html"));
  grid->addWidget(text, 1, 0, 1, 2);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  // A Close button has the reject role, so pressing it arrives as rejected().
  connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  grid->addWidget(buttons, 2, 0, 1, 2);
  dlg.resize(60 * ww(), 60 * ww());
  dlg.setModal(true);
  dlg.exec();
}

// Applies the chosen font to the whole application and stores it at once, without waiting for
// "Save Options". Cancelling the font dialog changes nothing.
void kteWindow::slotFontSel() {
  bool ok = false;
  const QFont newFont = QFontDialog::getFont(&ok, font(), this);
  if (!ok) {
    return;
  }
  kteOptions chosen;
  chosen.font = newFont.toString();
  // Only the font is named for saving, because the other fields of this fresh object hold defaults
  // and not what the window shows.
  chosen.save({"font"});
  QApplication::setFont(newFont);
  // Measured from the new font itself, so the sizes do not depend on the window having taken it
  // over already.
  const int w = QFontMetrics(newFont).horizontalAdvance('w');
  setMinimumSize(onScreen(QSize(60 * w, 40 * w)));
  resize(onScreen(QSize(60 * w, 80 * w)));
}

// Collects what the window shows now, saved or not, without storing it. It starts from the stored
// settings so that values without a widget here, such as the font, keep what they had. A new
// option widget has to be read here, or its edits are neither saved nor used at Start.
kteOptions kteWindow::currentOptions() const {
  kteOptions options = kteOptions::load();
  options.proxyHost = _proxyHostLineEdit->text();
  options.proxyPort = _proxyPortLineEdit->text();
  options.waitTime = _waitTimeSpinBox->value();
  options.outFile = _outFileLineEdit->text();
  options.outPort = _outPortLineEdit->text();
  options.outBind = _outBindLineEdit->text();
  options.rnxPath = _rnxPathLineEdit->text();
  options.rnxScript = _rnxScrpLineEdit->text();
  options.rnxIntr = _rnxIntrComboBox->currentText();
  options.rnxSampl = _rnxSamplSpinBox->value();
  options.rnxSkel = _rnxSkelLineEdit->text();
  options.rnxAppend = _rnxAppendCheckBox->checkState() == Qt::Checked;
  options.rnxVersion = _rnxVersionComboBox->currentText();
  options.logFile = _logFileLineEdit->text();
  options.ggaInterval = _ggaIntervalSpinBox->value();
  options.tlsCaFile = _tlsCaFileLineEdit->text();
  options.syncSystems = _syncSystemsLineEdit->text();
  options.startRate = _startRateSpinBox->value();
  options.statusPort = _statusPortSpinBox->value();
  options.statusBind = _statusBindLineEdit->text();
  options.statusInterval = _statusIntervalSpinBox->value();
  options.ephPort = _ephPortSpinBox->value();
  options.ephBind = _ephBindLineEdit->text();
  options.rnxNavMerged = _rnxNavMergedCheckBox->isChecked();
  // load() has filled the list with the stored entries; without clearing it, the rows would be
  // appended to them. The new list follows the order of the rows, and slotGetData() relies on this
  // when it pairs entries with cells.
  options.mountPoints.clear();
  for (int row = 0; row < _mountPointsTable->rowCount(); ++row) {
    // Blanks separate the fields, for example "//user:pw@host:2101/MOUNT RTCM_3 50.09 8.66 no",
    // with the protocol behind if the row has one. No cell may therefore contain a blank, which
    // slotCellChanged() ensures for the cells the user can edit.
    options.mountPoints.append(
        entryUrl(cellText(_mountPointsTable, row, colAccount), cellText(_mountPointsTable, row, colMountPoint)) + " " +
        cellText(_mountPointsTable, row, colDecoder) + " " + cellText(_mountPointsTable, row, colLat) + " " +
        cellText(_mountPointsTable, row, colLong) + " " + cellText(_mountPointsTable, row, colNmea) +
        protocolSuffix(_mountPointsTable, row));
  }
  return options;
}

void kteWindow::slotSaveOptions() {
  const kteOptions options = currentOptions();
  // The stored settings are loaded afresh, so windowKeys() chooses the keys to write against what
  // is stored at this moment.
  options.save(options.windowKeys(kteOptions::load()));
}

// Opens the source-table dialog. No proxy is handed to it, so changed proxy fields are offered for
// storing first; "No", the default answer, leaves the stored proxy alone and the dialog opens all
// the same.
void kteWindow::slotAddMountPoints() {
  const kteOptions stored = kteOptions::load();
  // The ports are compared as numbers: "08080" equals a stored 8080, and an empty or non-numeric
  // field counts as 0.
  if (stored.proxyHost != _proxyHostLineEdit->text() ||
      stored.proxyPortNumber() != _proxyPortLineEdit->text().toInt()) {
    if (QMessageBox::question(this, "Question", "Proxy options changed. Use the new ones?",
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
      kteOptions proxy;
      proxy.proxyHost = _proxyHostLineEdit->text();
      proxy.proxyPort = _proxyPortLineEdit->text();
      proxy.save({"proxyHost", "proxyPort"});
    }
  }

  auto* dlg = new kteTableDlg(this);
  dlg->move(pos().x() + 50, pos().y() + 50);
  // The list that comes with this signal is deleted by slotNewMountPoints(), so the signal may
  // have no second receiver that uses or deletes it.
  connect(dlg, &kteTableDlg::newMountPoints, this, &kteWindow::slotNewMountPoints);
  dlg->exec();
  delete dlg;
}

// Starts the retrieval with what the window shows, which is saved first, even if the start is then
// refused. Both refusals return before the actions are switched, so the window stays ready for
// another try. The order matters: the earlier run ends before its lock is let go, the lock is held
// before the log file is set, and the log file is set before problems are reported.
void kteWindow::slotGetData() {
  slotSaveOptions();
  const kteOptions options = currentOptions();
  // Another instance that writes the same outputs keeps them as they are: nothing is opened, the
  // log file neither, before this window holds their locks (its own of an earlier Start first let
  // go, with the pipeline that ran on them).
  stopRetrieval();
  _outputsLock.reset();
  auto lock = std::make_unique<kteInstanceLock>();
  // On failure the new lock is dropped on return and _outputsLock stays empty; the reason comes
  // back in why.
  if (QByteArray why; !lock->acquire(options, why)) {
    slotMessage("Start refused: " + why);
    // The message box reads the text as markup, so the reason is escaped before it is put between
    // the tags.
    QMessageBox::warning(this, "Start refused",
                         "<p>KTE does not start: " + QString::fromLocal8Bit(why).toHtmlEscaped() +
                             ".</p><p>Stop the other instance, or give this one outputs of its own.</p>");
    return;
  }
  // From here the lock stays with the window. stopRetrieval() does not release it; the next Start
  // does, or the end of the window.
  _outputsLock = std::move(lock);
  // The log file of the first Start holds the whole run's log.
  app.setLogFile(options.logFile, options.rnxAppend);

  // Problems of the settings are named before anything starts; some keep it from starting.
  const QList<kteSettingsProblem> problems = kteSettingsCheck::problems(options, kteSettingsCheck::Mode::window);
  for (const kteSettingsProblem& problem : problems) {
    slotMessage(problem.line());
    app.slotMessage(problem.line());
  }
  // Problems that do not refuse the start have been logged above, and the start goes on with them.
  if (kteSettingsCheck::refusesStart(problems)) {
    // Said where the user looks after pressing Start, not only in the log below.
    QStringList refusing;
    for (const kteSettingsProblem& problem : problems) {
      if (problem.refusesStart) {
        refusing << problem.text.toHtmlEscaped();
      }
    }
    QMessageBox::warning(this, "Start refused",
                         "<p>KTE does not start with these settings:</p><ul><li>" + refusing.join("</li><li>") +
                             "</li></ul><p>Correct them and press Start again.</p>");
    return;
  }

  _actAddMountPoints->setEnabled(false);
  // This holds until the selection changes: slotSelectionChanged() does not look at the running
  // state, so rows can be deleted during a run. The status code therefore has to cope with cells
  // that are gone.
  _actDeleteMountPoints->setEnabled(false);
  _actGetData->setEnabled(false);
  _actStop->setEnabled(true);

  // A pipeline whose streams all ended by themselves is still here; it goes before the next one
  // so that its binary output port is free again.
  stopRetrieval();

  // The lists are filled in row order, the same order in which currentOptions() wrote the entries,
  // so position i here is the stream with entry index i. The rows must not be sorted or changed
  // between the two.
  _counters.clear();
  _countedBefore.clear();
  _handedOver = 0;
  for (int row = 0; row < _mountPointsTable->rowCount(); ++row) {
    auto* counter = dynamic_cast<kteTableItem*>(_mountPointsTable->item(row, colBytes));
    _counters.append(counter);
    // The streams of a new pipeline count from zero, while the cells keep their totals. With 5000
    // bytes shown at Start and 200 received since, slotShowStatus() shows 5200.
    _countedBefore.append(counter ? counter->count() : 0.0);
  }

  _pipeline = new ktePipeline(options, this);
  _history = kteStatusHistory();
  // Zero makes the first slotShowStatus() below take a sample at once.
  _lastSampleMs = 0;
  // A details window still open belongs to an entry index of the earlier run, which may now mean
  // another stream.
  delete _details;
  // The signals are connected before start() is called, so that nothing sent during the start is
  // missed.
  connect(_pipeline, &ktePipeline::newMessage, this, &kteWindow::slotMessage);
  connect(_pipeline, &ktePipeline::newMessage, &app, &kteApp::slotMessage);
  connect(_pipeline, &ktePipeline::allStreamsEnded, this, &kteWindow::slotStreamsEnded);
  connect(_pipeline, &ktePipeline::streamStarted, this, &kteWindow::slotStreamStarted);

  slotMessage("============ Start KTE ============");
  app.slotMessage("============ Start KTE ============");
  _pipeline->start();
  // Fills the rows now and not only after the timer's first interval.
  slotShowStatus();
  _statusTimer->start();
}

// The columns before "bytes" are left out because a double click on decoder, lat or long starts
// editing the cell.
void kteWindow::slotCellDoubleClicked(int row, int column) {
  if (column >= colBytes) {
    showStreamDetails(row);
  }
}

// Opens or raises the details of the stream in this row. Returns null when no pipeline exists or
// when the row belongs to no stream of it. The window is reused for the same stream and replaced
// for another, so there is at most one.
kteStreamDetails* kteWindow::showStreamDetails(int row) {
  int entry = -1;
  // The row says nothing about the entry index once rows were sorted or deleted, so the index is
  // found through the cell that sits in the row now. If the row above was deleted, the stream at
  // index 3 is found from row 2.
  for (int i = 0; i < _counters.size(); ++i) {
    if (_counters[i] && _counters[i]->row() == row) {
      entry = i;
    }
  }
  if (_pipeline == nullptr || entry < 0 || row < 0) {
    return nullptr;
  }
  // The window is made for one entry and cannot be switched to another.
  if (!_details || _details->entryIndex() != entry) {
    delete _details;
    _details = new kteStreamDetails(entry, this);
    // Closing the window deletes it, so _details has to turn null with it; it is tested before
    // each use.
    _details->setAttribute(Qt::WA_DeleteOnClose);
    _details->resize(40 * ww(), 40 * ww());
  }
  _details->show();
  _details->raise();
  // Fills the window right away, as the timer may still have some time to run.
  slotShowStatus();
  return _details;
}

// Copies the present state of the streams into the history, the details window and the rows. The
// timer calls it, and so do Start, showStreamDetails() and stopRetrieval(), so it has to work at
// any moment and does nothing without a pipeline.
void kteWindow::slotShowStatus() {
  if (_pipeline == nullptr) {
    return;
  }
  const QList<kteStreamStatus::Snapshot> snapshots = _pipeline->streamStatuses();
  const qint64 now = kteClock::nowMs();
  // The rows are refreshed at each call, but the history grows only at its own interval. If that
  // is 5000 ms and the last sample was taken at 10000, a call at 14000 adds nothing and one at
  // 15000 does.
  if (_lastSampleMs == 0 || now - _lastSampleMs >= _history.intervalMs()) {
    _history.add(now, snapshots, {});
    _lastSampleMs = now;
  }
  if (_details) {
    for (int position = 0; position < snapshots.size(); ++position) {
      if (snapshots[position].entryIndex == _details->entryIndex()) {
        // Two different indexes are in use: the history is asked by the position in the snapshot
        // list, the details window is matched by the entry index.
        _details->refresh(_history.times(), _history.stream(position), snapshots[position], now);
      }
    }
  }
  for (const kteStreamStatus::Snapshot& s : snapshots) {
    // value() gives a null pointer for an index outside the list, and the pointer is also null
    // once the cell was deleted; both end up as row -1. Otherwise the cell itself tells its
    // present row, whatever the sorting.
    kteTableItem* counter = _counters.value(s.entryIndex);
    const int row = counter ? counter->row() : -1;
    if (row < 0) {
      continue;  // its row was deleted
    }
    // The count shown is the sum of the total at Start and the bytes of this run; adding to the
    // cell's own count here would count the same bytes again at each refresh.
    const double bytes = _countedBefore.value(s.entryIndex) + double(s.bytes);
    if (counter->count() != bytes) {
      counter->setCount(bytes);
    }
    // A stream's ephemerides beside its records: "1200, eph G:31 R:20".
    QString records = QString::number(s.records);
    if (!s.ephemerides.isEmpty()) {
      records += QStringLiteral(", eph");
      for (auto it = s.ephemerides.cbegin(); it != s.ephemerides.cend(); ++it) {
        records += QStringLiteral(" %1:%2").arg(QLatin1Char(it.key())).arg(it.value());
      }
    }
    setCellText(_mountPointsTable, row, colRecords, records);
    // One decimal, so 1.26 shows as "1.3 s". Without a latency the cell is emptied, so that no old
    // value remains.
    setCellText(_mountPointsTable, row, colLatency,
                s.hasLatency ? QString::number(s.latencySeconds, 'f', 1) + " s" : "");
    if (QTableWidgetItem* state = _mountPointsTable->item(row, colState)) {
      showState(state, s);
    }
  }
}

void kteWindow::slotStreamStarted(int, kteStream*) { ++_handedOver; }

// Ends the retrieval and may be called when none is running, which then only stops the timer. It
// does not touch the actions, because its callers need them in different states. Deleting the
// pipeline ends the streams, so afterwards no stream of this run is left.
void kteWindow::stopRetrieval() {
  _statusTimer->stop();
  if (_pipeline != nullptr) {
    // The rows keep their last counts; the state says that nothing runs any more.
    slotShowStatus();
    // Comes after the last slotShowStatus(), which would otherwise overwrite "stopped" with the
    // stream's last state. Deleted rows are passed over.
    for (const QPointer<kteTableItem>& counter : _counters) {
      if (counter && counter->row() >= 0) {
        if (QTableWidgetItem* state = _mountPointsTable->item(counter->row(), colState)) {
          // A cell without a state belongs to a stream that showed none and stays empty.
          state->setText(state->text().isEmpty() ? QString() : QString("stopped"));
          state->setForeground(QColor(0x70, 0x70, 0x70));
        }
      }
    }
  }
  delete _pipeline;  // stops the streams not yet started, then every running one
  // The other methods take a null pointer as "nothing is running", so it has to be cleared
  // together with the deletion.
  _pipeline = nullptr;
}

// Asks first, with "No" as the default, and leaves everything running unless the answer is "Yes".
// The delete action is not touched, since it follows the selection.
void kteWindow::slotStop() {
  if (QMessageBox::question(this, "Stop", "Stop retrieving data?", QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  stopRetrieval();
  slotMessage("Stop: every stream stopped by the user");
  app.slotMessage("Stop: every stream stopped by the user");
  _actGetData->setEnabled(true);
  _actAddMountPoints->setEnabled(true);
  _actStop->setEnabled(false);
}

// Adds the entries chosen in the dialog and takes over the list, which is deleted at the end. The
// new rows go in at the top, before the existing ones, and sortRows() then brings them to their
// places.
void kteWindow::slotNewMountPoints(QStringList* mountPoints) {
  int row = 0;
  for (const QString& entry : *mountPoints) {
    if (addEntryRow(entry, row)) {
      ++row;
    }
  }
  sortRows();
  if (!mountPoints->isEmpty()) {
    _actGetData->setEnabled(true);
  }
  delete mountPoints;
}

// Deletes the rows whose mountpoint cell is selected; a click selects the whole row, so this one
// cell stands for it. It can also happen during a run: the stream goes on and slotShowStatus()
// passes over its missing cell.
void kteWindow::slotDeleteMountPoints() {
  QList<int> rows;
  for (int row = 0; row < _mountPointsTable->rowCount(); ++row) {
    const QTableWidgetItem* item = _mountPointsTable->item(row, colMountPoint);
    if (item && item->isSelected()) {
      rows.append(row);
    }
  }
  // Goes from the bottom up, because removing a row moves the ones below it. With rows 2 and 5
  // selected, 5 goes first and 2 is still right; the other way round the second call would remove
  // the former row 6.
  for (int i = int(rows.size()) - 1; i >= 0; --i) {
    _mountPointsTable->removeRow(rows[i]);
  }
  _actDeleteMountPoints->setEnabled(false);
  if (_mountPointsTable->rowCount() == 0) {
    _actGetData->setEnabled(false);
  }
}

// The pipeline and the timer are kept, so the rows still show how the streams ended and their
// details can be opened. The next Start or Stop deletes the pipeline. Stop therefore stays
// enabled.
void kteWindow::slotStreamsEnded() {
  // The window stays; only the retrieval ended.
  slotMessage("Every stream ended for good; press Start to try again");
  app.slotMessage("Every stream ended for good; press Start to try again");
  _actAddMountPoints->setEnabled(true);
  _actGetData->setEnabled(true);
}

void kteWindow::slotSelectionChanged() {
  _actDeleteMountPoints->setEnabled(!_mountPointsTable->selectedItems().isEmpty());
}

void kteWindow::slotWhatsThis() { QWhatsThis::enterWhatsThisMode(); }

// Cleans what the user typed into a decoder, lat or long cell. Changes made by the program are
// ignored, either by their column or because _fillingRows is set. A message is logged only when
// the text was really changed.
void kteWindow::slotCellChanged(QTableWidgetItem* item) {
  const int col = item->column();
  if (_fillingRows || (col != colDecoder && col != colLat && col != colLong)) {
    return;
  }
  // A blank inside a cell would split the stored entry into more fields and shift the later ones.
  const QString text = item->text();
  QString cleaned;
  QString what;
  if (col == colDecoder) {
    // simplified() trims the ends and makes one blank of each run of white space, tabs included,
    // so " RTCM  3 " becomes "RTCM 3" and then "RTCM_3".
    cleaned = text.simplified().replace(' ', '_');
    what = "decoder: blanks replaced by \"_\"";
  } else {
    // In a number a blank has no meaning and is dropped instead of replaced: "50. 09" becomes
    // "50.09".
    for (QChar c : text) {
      if (!c.isSpace()) {
        cleaned += c;
      }
    }
    what = col == colLat ? "lat: blanks removed" : "long: blanks removed";
  }
  if (cleaned == text) {
    return;
  }
  // setText() raises itemChanged for this same cell, and the flag keeps that from entering the
  // cleaning again.
  _fillingRows = true;
  item->setText(cleaned);
  _fillingRows = false;
  slotMessage((cellText(_mountPointsTable, item->row(), colMountPoint) + ": " + what).toLatin1());
}

// Asks about saving whenever the window is closed, also through Quit. "Cancel" keeps the window
// open with its streams running, and "No" closes it without storing the changes. The streams are
// not stopped here but in the destructor.
void kteWindow::closeEvent(QCloseEvent* event) {
  const int answer =
      QMessageBox::question(this, "Close", "Save Options?", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  if (answer == QMessageBox::Cancel) {
    event->ignore();
    return;
  }
  if (answer == QMessageBox::Yes) {
    slotSaveOptions();
  }
  QMainWindow::closeEvent(event);
}
