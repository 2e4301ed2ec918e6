/*
 * Turns argv into one kteCommandLine in two steps. A loop first takes the arguments apart, noting
 * flags, values and the first error, and sets aside what belongs to the toolkit. A chain of cases
 * then picks a single mode from those notes, so the order of the options does not matter but the
 * order of the cases does. Conversion has the most conditions and is checked only there, when the
 * format, files and date are known. displayAvailable works later on the toolkit arguments kept by
 * the loop, together with the environment.
 */
#include "kteCommandLine.h"

#include <QRegularExpression>

namespace {

QString arg(char* a) { return QString::fromLocal8Bit(a); }

// DATE as YYYY-MM-DD, optionally with the time of day: "YYYY-MM-DD hh:mm[:ss]" or with a "T".
QDateTime parseStart(const QString& text) {
  // The pattern checks only the shape; QDate and QTime check the ranges below. "2011-01-15T02:00"
  // gives 02:00:00 on that day, while "2011-02-30" fits the pattern but is no date and so yields
  // an invalid QDateTime, which parse reports.
  static const QRegularExpression form(
      QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2}))?)?$"));
  const QRegularExpressionMatch m = form.match(text.trimmed());
  if (!m.hasMatch()) {
    return {};
  }
  const QDate date = QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd"));
  QTime time(0, 0);
  // Hours and minutes come together or not at all, so group 2 alone tells whether a time was
  // given. Without one the start is midnight.
  if (m.capturedLength(2) > 0) {
    time = QTime(m.captured(2).toInt(), m.captured(3).toInt(), m.capturedLength(4) > 0 ? m.captured(4).toInt() : 0);
  }
  if (!date.isValid() || !time.isValid()) {
    return {};
  }
  return QDateTime(date, time, Qt::UTC);
}

}  // namespace

kteCommandLine kteCommandLine::parse(int argc, char** argv) {
  kteCommandLine cl;
  if (argc > 0) {
    cl.toolkitArguments.push_back(argv[0]);
  }
  bool noWindow = false;
  bool check = false;
  bool collect = false;
  bool convert = false;
  bool help = false;
  bool version = false;
  QString dateText;
  bool dateGiven = false;
  QString firstError;
  // Keeps the first error only, since later ones are often just its consequences. Parsing goes on,
  // so that a --help further along is still seen.
  auto fail = [&](const QString& why) {
    if (firstError.isEmpty()) firstError = why;
  };

  for (int i = 1; i < argc; ++i) {
    const QString a = arg(argv[i]);
    // The value of an option: "--opt VALUE" or "--opt=VALUE".
    auto value = [&](const QString& name, QString& out) -> bool {
      // For "--date=2011-01-15" the name has 6 characters, so the value starts at index 7.
      // "--date=" counts as given, with an empty value.
      if (a.startsWith(name + QLatin1Char('='))) {
        out = a.mid(name.size() + 1);
        return true;
      }
      if (i + 1 < argc) {
        // Moves the loop's own index, so the value is not read again as an option. It is taken
        // whatever it looks like: after "--settings --check" the file name is "--check".
        out = arg(argv[++i]);
        return true;
      }
      fail(name + " needs a value");
      return false;
    };
    // Matches "--date" and "--date=..." but not "--dates", which goes on to the unknown options.
    auto is = [&](const char* name) {
      const QLatin1String n(name);
      return a == n || a.startsWith(QString(n) + QLatin1Char('='));
    };

    // Flags are compared whole, so "--check=1" matches none of them and ends as an unknown option.
    if (a == QLatin1String("-nw")) {
      noWindow = true;
    } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      help = true;
    } else if (a == QLatin1String("--version")) {
      version = true;
    } else if (a == QLatin1String("--check")) {
      check = true;
    } else if (a == QLatin1String("--collect")) {
      collect = true;
    } else if (a == QLatin1String("--demo")) {
      cl.demo = true;
    } else if (is("--settings")) {
      QString file;
      if (value(QStringLiteral("--settings"), file)) {
        if (file.isEmpty()) fail(QStringLiteral("--settings needs a file name"));
        cl.settingsFile = file;
      }
    } else if (is("--date")) {
      // An earlier --date still counts when a later one lacks its value; of several complete ones
      // the last wins.
      dateGiven = value(QStringLiteral("--date"), dateText) || dateGiven;
    } else if (is("--convert")) {
      convert = true;
      QString format;
      if (value(QStringLiteral("--convert"), format)) {
        cl.convertFormat = format;
      }
      // The files follow up to the next option.
      while (i + 1 < argc && !arg(argv[i + 1]).startsWith(QLatin1Char('-'))) {
        // With "--convert RTCM_3.0 a b --date D" this takes a and b and stops at --date. A file
        // whose name begins with a dash would need a path in front, such as "./-a".
        cl.convertFiles.append(arg(argv[++i]));
      }
    } else if (a.startsWith(QLatin1String("--"))) {
      fail("unknown option " + a);
    } else {
      // The pointers from argv are kept, not copies of the text, so argv must outlive this object.
      // Values of toolkit options come here as well: "-platform offscreen" passes as two
      // arguments.
      cl.toolkitArguments.push_back(argv[i]);
    }
  }

  // The order ranks the modes: help and version win even over a faulty command line, and an error
  // wins over all others. Demo has no mode of its own; "--demo -nw" becomes windowless with demo
  // set.
  if (help) {
    cl.mode = Mode::help;
  } else if (version) {
    cl.mode = Mode::version;
  } else if (!firstError.isEmpty()) {
    cl.mode = Mode::error;
    cl.error = firstError;
  } else if (convert) {
    cl.mode = Mode::convert;
    if (check) {
      cl.error = QStringLiteral("--convert and --check exclude each other");
    } else if (cl.convertFormat.isEmpty() || cl.convertFormat.startsWith(QLatin1Char('-'))) {
      cl.error = QStringLiteral("--convert needs a format (RTCM_2.x, RTCM_3.0, RTIGS)");
    } else if (cl.convertFiles.isEmpty()) {
      cl.error = QStringLiteral("--convert needs at least one file");
    } else if (!dateGiven) {
      cl.error = QStringLiteral("--convert needs --date YYYY-MM-DD (the day the recording was made)");
    } else {
      cl.convertStart = parseStart(dateText);
      if (!cl.convertStart.isValid()) {
        cl.error = "--date " + dateText + ": not a date YYYY-MM-DD (or YYYY-MM-DDThh:mm[:ss])";
      }
    }
    // Each branch above only fills in the error text; this one line turns it into the mode.
    if (!cl.error.isEmpty()) cl.mode = Mode::error;
  } else if (dateGiven) {
    cl.mode = Mode::error;
    cl.error = QStringLiteral("--date belongs to --convert");
  } else if (collect) {
    // -nw is accepted beside --collect and changes nothing, as noWindow is looked at only further
    // down.
    cl.mode = check || cl.demo ? Mode::error : Mode::collect;
    if (cl.mode == Mode::error) cl.error = QStringLiteral("--collect stands alone (with --settings)");
  } else if (check) {
    cl.mode = Mode::check;
  } else if (noWindow) {
    cl.mode = Mode::windowless;
  }
  return cl;
}

// The statuses in the last paragraph are those that the run functions return, so a change to one
// of them belongs in this text too.
QByteArray kteCommandLine::usage() {
  return "Usage: kte [-nw] [--settings FILE]\n"
         "       kte --demo [-nw]\n"
         "       kte --check [--settings FILE]\n"
         "       kte --collect [--settings FILE]\n"
         "       kte --convert FORMAT FILE... --date YYYY-MM-DD[Thh:mm] [--settings FILE]\n"
         "       kte --help | --version\n"
         "\n"
         "Retrieves GNSS streams from NTRIP casters into RINEX files, an ASCII file and a binary\n"
         "feed, as the settings say.\n"
         "\n"
         "  -nw              windowless: everything from the settings, the log on standard error\n"
         "                   when no log file is set; ends on SIGINT or SIGTERM, reopens its log\n"
         "                   file on SIGHUP\n"
         "  --demo           shows every part working without a caster account: a caster inside\n"
         "                   the program replays bundled recordings moved to the present; settings\n"
         "                   and outputs go to a temporary directory, printed at start\n"
         "  --settings FILE  the settings file to use instead of\n"
         "                   $XDG_CONFIG_HOME/ZAV/ZAV_NTRIP_Client.conf\n"
         "  --collect        windowless collector: reads the epochs that ingest instances publish\n"
         "                   to NATS JetStream (natsUrl) and writes the ASCII file, the binary\n"
         "                   feed and RINEX files from them, going on where it stopped\n"
         "  --check          names every problem of the settings; exit status 2 when they keep\n"
         "                   windowless mode from starting, else 0\n"
         "  --convert FORMAT FILE...\n"
         "                   decodes recorded streams (raw files of ZERO streams, captures) of\n"
         "                   FORMAT (RTCM_2.x, RTCM_3.0, RTIGS) into the RINEX directory and the\n"
         "                   ASCII output file of the settings, without a network; each file is\n"
         "                   one station, named by the file (WTZR0_110115 is WTZR0)\n"
         "  --date DATE      the day (UTC) a converted recording was made; RTCM 2 carries only\n"
         "                   the time within the hour, so give its first hour too: 2011-01-15T02:00\n"
         "  --help           this text\n"
         "  --version        the program's version\n"
         "\n"
         "Exit status: 0 after SIGINT or SIGTERM or a finished conversion; 1 when every stream\n"
         "failed for good (or a conversion found no records); 2 for a command line or settings\n"
         "that cannot be used, or an output that cannot be opened; 3 for a conversion that\n"
         "could not write some of its records to RINEX (their number on standard error).\n";
}

bool kteCommandLine::displayAvailable() const {
  QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
  // Starts behind the program name and stops one short of the end, since -platform needs a value
  // after it. The command line overrides the environment variable, and the last -platform wins.
  for (size_t i = 1; i + 1 < toolkitArguments.size(); ++i) {
    const QString a = arg(toolkitArguments[i]);
    if (a == QLatin1String("-platform")) {
      platforms = arg(toolkitArguments[i + 1]);
    }
  }
  const bool x11 = !qEnvironmentVariable("DISPLAY").isEmpty();
  const bool wayland = !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
  if (platforms.isEmpty()) {
    return x11 || wayland;
  }
  // The toolkit tries the platforms listed in turn.
  for (const QString& p : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    // Cuts off a platform's own parameters, which follow a colon. With "wayland;xcb" and only
    // DISPLAY set, the first entry is passed over and the second answers true.
    const QString name = p.section(QLatin1Char(':'), 0, 0);
    if (name.startsWith(QLatin1String("xcb"))) {
      if (x11) return true;
    } else if (name.startsWith(QLatin1String("wayland"))) {
      if (wayland) return true;
    } else {
      return true;  // offscreen, minimal, vnc, eglfs, linuxfb: no display server needed
    }
  }
  return false;
}
