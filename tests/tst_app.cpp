// The program as it is started: the built executable run with QProcess for
// its command line (help, version, refusals, no display, a host and port
// reaching a loopback peer), and in this process the identity it gives the
// desktop and the lines its host and port become in the window.
#include "CommandLine.h"
#include "MainUnit.h"
#include "ScriptedPeer.h"
#include "Startup.h"
#include "TestMain.h"
#include "WindowDriver.h"

#include <QFile>
#include <QIcon>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct Run {
  int exitCode = -1;
  QProcess::ExitStatus exitStatus = QProcess::CrashExit;
  QString out;
  QString err;
};

// The environment of a session with no display at all. Without a session
// type Qt does not go looking for a Wayland compositor by its default name.
QProcessEnvironment noDisplay() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("XDG_SESSION_TYPE"));
  return env;
}

QProcessEnvironment offscreen() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return env;
}

void start(QProcess& process, const QStringList& args, const QProcessEnvironment& env) {
  process.setProcessEnvironment(env);
  process.setProgram(QStringLiteral(LANTREL_EXE));
  process.setArguments(args);
  process.start();
}

// Runs the program to its end. The answers come before any window, so they
// never wait on anything but the process itself.
Run runToEnd(const QStringList& args, const QProcessEnvironment& env) {
  QProcess process;
  start(process, args, env);
  Run run;
  if (!process.waitForFinished(-1))
    return run;
  run.exitCode = process.exitCode();
  run.exitStatus = process.exitStatus();
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

using testing::Line;

} // namespace

class TestApp final : public QObject {
  Q_OBJECT

private Q_SLOTS:
  // Every answer that ends the program before its window. They run with no
  // display at all: an exit status other than 1 shows that the program
  // answered before it tried to open a window.
  void answers_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // exact standard output ("*" + text: starts with text)
    QTest::addColumn<QString>("err"); // a part of the one line on standard error, or empty
    const QString usage = QStringLiteral("*Usage : lantrel [OPTION] [H\u00d4TE [PORT]]\n");
    const QString version = QStringLiteral("Lantrel 1.0.0\n");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QString();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QString();
    QTest::newRow("help beside a host")
        << QStringList{"localhost", "-h"} << 0 << usage << QString();
    QTest::newRow("help wins over version")
        << QStringList{"--version", "--help"} << 0 << usage << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QString();
    QTest::newRow("-V") << QStringList{"-V"} << 0 << version << QString();
    const QString help = QStringLiteral(" (lantrel --help pour l'aide).");
    QTest::newRow("unknown long option")
        << QStringList{"--bogus"} << 2 << QString()
        << QStringLiteral("lantrel : option inconnue \u00ab --bogus \u00bb") + help;
    QTest::newRow("unknown short option before a host")
        << QStringList{"-x", "localhost"} << 2 << QString()
        << QStringLiteral("option inconnue \u00ab -x \u00bb");
    QTest::newRow("Qt's own options are not the program's")
        << QStringList{"-platform", "offscreen"} << 2 << QString()
        << QStringLiteral("option inconnue \u00ab -platform \u00bb");
    // A sign makes no port, whichever sign it is.
    QTest::newRow("a negative port after a host")
        << QStringList{"localhost", "-5"} << 2 << QString()
        << QStringLiteral("port invalide \u00ab -5 \u00bb");
    QTest::newRow("a port with a plus sign")
        << QStringList{"localhost", "+5"} << 2 << QString()
        << QStringLiteral("port invalide \u00ab +5 \u00bb");
    QTest::newRow("a signed number before any host is an option")
        << QStringList{"-5"} << 2 << QString()
        << QStringLiteral("option inconnue \u00ab -5 \u00bb");
    const QString expected = QStringLiteral(" : un nombre de 1 \u00e0 65535 est attendu.");
    QTest::newRow("port not a number")
        << QStringList{"localhost", "abc"} << 2 << QString()
        << QStringLiteral("lantrel : port invalide \u00ab abc \u00bb") + expected;
    QTest::newRow("port with trailing text") << QStringList{"localhost", "80x"} << 2 << QString()
                                             << QStringLiteral("port invalide \u00ab 80x \u00bb");
    QTest::newRow("port 0") << QStringList{"localhost", "0"} << 2 << QString()
                            << QStringLiteral("port invalide \u00ab 0 \u00bb");
    QTest::newRow("port past 65535") << QStringList{"localhost", "65536"} << 2 << QString()
                                     << QStringLiteral("port invalide \u00ab 65536 \u00bb");
    QTest::newRow("negative port after --")
        << QStringList{"--", "localhost", "-5"} << 2 << QString()
        << QStringLiteral("port invalide \u00ab -5 \u00bb");
    QTest::newRow("too many arguments")
        << QStringList{"localhost", "6379", "extra"} << 2 << QString()
        << QStringLiteral("argument en trop \u00ab extra \u00bb") + help;
    QTest::newRow("empty host") << QStringList{""} << 2 << QString()
                                << QStringLiteral("lantrel : le nom d'h\u00f4te est vide.");
    const QString percent = QStringLiteral(" : un pourcentage de 50 \u00e0 400 est attendu.");
    QTest::newRow("text size too small")
        << QStringList{"--text-size=49"} << 2 << QString()
        << QStringLiteral("lantrel : taille du texte invalide \u00ab 49 \u00bb") + percent;
    QTest::newRow("text size too large")
        << QStringList{"--text-size", "401", "localhost"} << 2 << QString()
        << QStringLiteral("taille du texte invalide \u00ab 401 \u00bb");
    QTest::newRow("text size not a number")
        << QStringList{"--text-size=1e2"} << 2 << QString()
        << QStringLiteral("taille du texte invalide \u00ab 1e2 \u00bb");
    QTest::newRow("text size missing")
        << QStringList{"--text-size"} << 2 << QString()
        << QStringLiteral("l'option --text-size attend un pourcentage") + help;
    QTest::newRow("help beside a text size")
        << QStringList{"--text-size=150", "--help"} << 0 << usage << QString();
    const QString noLogFile = QStringLiteral("lantrel : l'option --log demande un nom de fichier.");
    QTest::newRow("--log without its file") << QStringList{"--log"} << 2 << QString() << noLogFile;
    QTest::newRow("--log= with an empty name")
        << QStringList{"--log=", "localhost"} << 2 << QString() << noLogFile;
    QTest::newRow("--log takes the next word, even a dash")
        << QStringList{"--log", "-", "--bogus"} << 2 << QString()
        << QStringLiteral("option inconnue \u00ab --bogus \u00bb");
    QTest::newRow("--log after -- is a host")
        << QStringList{"--", "h", "1", "--log"} << 2 << QString()
        << QStringLiteral("argument en trop \u00ab --log \u00bb");
    // A line break inside an argument must not break the one-line message.
    QTest::newRow("line break in an option")
        << QStringList{"--a\nb"} << 2 << QString()
        << QStringLiteral("option inconnue \u00ab --a?b \u00bb");
  }
  void answers() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run run = runToEnd(args, noDisplay());
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    if (out.startsWith(QLatin1Char('*')))
      QVERIFY2(run.out.startsWith(out.mid(1)), qPrintable(run.out));
    else
      QCOMPARE(run.out, out);
    if (err.isEmpty()) {
      QCOMPARE(run.err, QString());
    } else {
      QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
      QVERIFY(run.err.endsWith(QLatin1Char('\n')));
      QVERIFY2(run.err.contains(err), qPrintable(run.err));
    }
  }

  // A transcript limit that is no count of bytes is a mistake, said before
  // any window opens; a good one lets the program go on to its window (here
  // there is no display, so status 1).
  void transcriptLimitFromTheEnvironment_data() {
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    const QStringList none;
    QTest::newRow("letters") << "abc" << none << 2;
    QTest::newRow("negative") << "-1" << none << 2;
    QTest::newRow("zero") << "0" << none << 2;
    QTest::newRow("an exponent") << "1e30" << none << 2;
    QTest::newRow("past the largest size") << "18446744073709551616" << none << 2;
    QTest::newRow("a plus sign") << "+4096" << none << 2;
    QTest::newRow("a blank around it") << " 4096" << none << 2;
    QTest::newRow("a count of bytes") << "4096" << none << 1;
    QTest::newRow("set but empty, as unset") << "" << none << 1;
    QTest::newRow("help comes first") << "abc" << QStringList{"--help"} << 0;
  }
  void transcriptLimitFromTheEnvironment() {
    QFETCH(QString, limit);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QProcessEnvironment env = noDisplay();
    env.insert(QStringLiteral("LANTREL_TRANSCRIPT_LIMIT"), limit);
    const Run run = runToEnd(args, env);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode != 2)
      return;
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(run.err.startsWith(QStringLiteral("lantrel : LANTREL_TRANSCRIPT_LIMIT invalide \u00ab %1 \u00bb : ")
                                    .arg(limit)),
             qPrintable(run.err));
  }

  // The whole usage, in French, short enough for a terminal.
  void usageIsShortAndFrench() {
    const Run run = runToEnd({QStringLiteral("--help")}, noDisplay());
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    QVERIFY(lines.size() <= 24);
    for (const QString& line : lines)
      QVERIFY2(line.size() <= 100, qPrintable(line));
    for (const char* word :
         {"--help", "--version", "--log", "--text-size", "PORT", "CONNECT", "affiche", "quitte"})
      QVERIFY2(run.out.contains(QLatin1String(word)), word);
  }

  // No display: one French line and status 1, whatever was asked for beside.
  void noDisplayIsOneLineAndStatusOne_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no arguments") << QStringList{};
    QTest::newRow("host and port") << QStringList{"localhost", "6379"};
  }
  void noDisplayIsOneLineAndStatusOne() {
    QFETCH(QStringList, args);
    const Run run = runToEnd(args, noDisplay());
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, QStringLiteral("lantrel : aucun \u00e9cran n'est accessible, la "
                                     "fen\u00eatre ne peut pas s'ouvrir (DISPLAY ou "
                                     "WAYLAND_DISPLAY).\n"));
  }

  // lantrel HOST PORT opens the window and connects, in whichever form PORT
  // takes and on either loopback family.
  void hostAndPortReachAPeer_data() {
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QString>("host"); // empty: the peer's own address
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("base");
    QTest::newRow("IPv4 address, decimal") << false << QString() << QString() << 10;
    QTest::newRow("localhost, hexadecimal after $")
        << false << QStringLiteral("localhost") << QStringLiteral("$") << 16;
    QTest::newRow("IPv6 address, hexadecimal after 0x")
        << true << QString() << QStringLiteral("0x") << 16;
  }
  void hostAndPortReachAPeer() {
    QFETCH(bool, ipv6);
    QFETCH(QString, host);
    QFETCH(QString, prefix);
    QFETCH(int, base);
    ScriptedPeer peer(ipv6 ? ScriptedPeer::Family::IPv6 : ScriptedPeer::Family::IPv4);
    QProcess process;
    start(process,
          {host.isEmpty() ? QString::fromStdString(peer.host()) : host,
           prefix + QString::number(peer.port(), base)},
          offscreen());
    QVERIFY(process.waitForStarted(-1));
    QTRY_COMPARE_WITH_TIMEOUT(peer.accepted(), 1, 60000);
    QCOMPARE(process.state(), QProcess::Running);
    process.kill();
    process.waitForFinished(-1);
  }

  // In the window, the host and port are the lines PORT and CONNECT typed,
  // with the same notices.
  void hostAndPortAreTheTypedLines() {
    ScriptedPeer peer;
    const std::string port = std::to_string(peer.port());
    TMain form;
    form.DoCreate();
    ApplyCommandLine(form, ParseCommandLine({peer.host(), port}));
    QTRY_COMPARE(peer.accepted(), 1);
    const auto lines = [&form] { return testing::LinesOf(form); };
    const std::vector<Line> expected{{"Port modifi\xE9 en " + port, clNotice},
                                     {"Connect\xE9.", clNotice}};
    QTRY_COMPARE(lines(), expected);
    QVERIFY(form.Client->Active());
    QCOMPARE(form.Client->Port(), peer.port());
    // Lines the user did not type stay out of the history.
    QCOMPARE(form.ToSend->HistoryCount(), 0);
    form.Client->SetActive(false);
  }

  // --text-size starts the window at that size, the transcript and the
  // input line alike, in either spelling.
  void textSizeFromTheCommandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("percent");
    QTest::newRow("none") << QStringList{} << 100;
    QTest::newRow("--text-size=150") << QStringList{"--text-size=150"} << 150;
    QTest::newRow("--text-size 400") << QStringList{"--text-size", "400"} << 400;
    QTest::newRow("the smallest") << QStringList{"--text-size=50"} << 50;
  }
  void textSizeFromTheCommandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, percent);
    std::vector<std::string> given;
    for (const QString& a : args)
      given.push_back(a.toStdString());
    const TCommandLine commandLine = ParseCommandLine(given);
    QCOMPARE(int(commandLine.action), int(TCommandLine::Action::Open));
    TMain form;
    form.DoCreate();
    ApplyCommandLine(form, commandLine);
    QCOMPARE(form.Sort->TextScale(), percent);
    QCOMPARE(form.ToSend->TextScale(), percent);
    QCOMPARE(form.Sort->RowPixels(), (TRichEdit::RowHeight * percent + 50) / 100);
  }

  // The command line arrives in the locale's encoding (UTF-8) and reaches
  // the window as Windows-1252, as a typed host would.
  void hostIsConvertedFromTheLocale() {
    TMain form;
    form.DoCreate();
    ApplyCommandLine(form, ParseCommandLine({"caf\xC3\xA9.invalid", "0x50"}));
    QCOMPARE(form.Client->Host(), AnsiString("caf\xE9.invalid"));
    QCOMPARE(form.Client->Port(), 80);
    QTRY_VERIFY(form.Sort->StoredLineCount() >= 2);
    QCOMPARE(form.Sort->StoredLine(0), AnsiString("Port modifi\xE9 en 0x50"));
    QCOMPARE(form.Sort->StoredLine(1), AnsiString("Erreur client n\xB0"
                                                  "11001"));
  }

  // --log starts the log before the host is reached, so that it holds the
  // port's and the connection's notices; either spelling of the option.
  void logFromTheCommandLine_data() {
    QTest::addColumn<bool>("joined");
    QTest::newRow("--log FILE") << false;
    QTest::newRow("--log=FILE") << true;
  }
  void logFromTheCommandLine() {
    QFETCH(bool, joined);
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("s.log")).toStdString();
    ScriptedPeer peer;
    const std::string port = std::to_string(peer.port());
    const TCommandLine line =
        ParseCommandLine(joined ? std::vector<std::string>{"--log=" + path, peer.host(), port}
                                : std::vector<std::string>{"--log", path, peer.host(), port});
    QCOMPARE(line.logFile, path);
    {
      TMain form;
      form.DoCreate();
      ApplyCommandLine(form, line);
      QTRY_COMPARE(form.Sort->StoredLineCount(), 2);
      QVERIFY(form.Log->Active());
      form.Client->SetActive(false);
    }
    QFile log(QString::fromStdString(path));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].endsWith(" ! Port modifi\xE9 en " + QByteArray::fromStdString(port) + "\r"));
    QVERIFY(lines[1].endsWith(" ! Connect\xE9.\r"));
    QVERIFY(lines[2].endsWith(" ! D\xE9"
                              "connect\xE9.\r"));
  }

  void noHostWritesNothing() {
    TMain form;
    form.DoCreate();
    ApplyCommandLine(form, ParseCommandLine({}));
    QCOMPARE(form.Sort->StoredLineCount(), 0);
    QCOMPARE(form.Client->Port(), 1024);
  }

  // The name, version, desktop entry and icon, and the desktop entry that
  // ships names the same icon and starts the same program.
  void identityMatchesTheDesktopEntry() {
    const TAppIdentity identity = LantrelIdentity();
    Application->SetIdentity(identity);
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Lantrel"));
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0"));
    // Reverse-DNS, as the desktop entry's file and the AppStream id.
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("example.lantrel.Lantrel"));
    const QList<QSize> sizes = QGuiApplication::windowIcon().availableSizes();
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
      QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    TMain form;
    QVERIFY(!form.windowIcon().isNull());

    QFile desktop(QStringLiteral(LANTREL_SOURCE_DIR "/data/") +
                  QString::fromStdString(identity.DesktopName) + QStringLiteral(".desktop"));
    QVERIFY(desktop.open(QIODevice::ReadOnly));
    const QList<QByteArray> entry = desktop.readAll().split('\n');
    QVERIFY(entry.contains("Icon=" + QByteArray::fromStdString(identity.IconName)));
    QVERIFY(entry.contains("Exec=lantrel"));
    QVERIFY(entry.contains("Name=" + QByteArray::fromStdString(identity.Title)));
  }
};

LANTREL_TEST_MAIN(TestApp)
#include "tst_app.moc"
