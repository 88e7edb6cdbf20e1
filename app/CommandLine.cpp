/*
 * Turns the program's arguments into one TCommandLine value and prints the reply when no window is
 * to open. ParseCommandLine comes first; CheckEnvironment takes its result and may replace it with
 * a refusal; AnswerCommandLine turns the action into output and an exit status. Mistakes travel as
 * values built by Refusal, so nothing is printed until that last step.
 */
#include "CommandLine.h"

#include "Console.h"
#include "Convert.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// The argument as it may appear inside a one-line message: control bytes
// (a line break above all) would split the line, so they show as "?".
std::string Quoted(const std::string& arg) {
  std::string out = "\u00ab ";
  for (const char c : arg)
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return out + " \u00bb";
}

TCommandLine Refusal(const std::string& message) {
  // A fresh value: options read before the mistake are dropped.
  TCommandLine refused;
  refused.action = TCommandLine::Action::Refuse;
  refused.message = "lantrel : " + message;
  return refused;
}

// A text size in percent: decimal digits only, 50 to 400.
bool ReadTextScale(const std::string& text, int& percent) {
  // The limit of three characters keeps std::stoi within range, and the digit test keeps it from
  // throwing. "050" passes as 50, "0400" is refused for its length.
  if (text.empty() || text.size() > 3 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // Written even when out of range: "999" leaves 999 in percent and returns false, so callers must
  // drop the value on failure.
  percent = std::stoi(text);
  return percent >= 50 && percent <= 400;
}

// A port is written without a sign, either way: "+5" is no more a port than
// "-5" is.
bool ValidPort(const std::string& port) {
  int value = 0;
  return !port.empty() && port[0] != '+' && port[0] != '-' && TryStrToInt(port, value) &&
         value >= 1 && value <= 65535;
}

// "-5", "+80": a number with a sign, where a port may stand.
bool SignedNumber(const std::string& arg) {
  // The length test excludes a lone "-"; the search from index 1 accepts "-5" but not "--5" or
  // "-5a".
  return arg.size() > 1 && (arg[0] == '-' || arg[0] == '+') &&
         arg.find_first_not_of("0123456789", 1) == std::string::npos;
}

} // namespace

std::string UsageText() {
  return "Usage : lantrel [OPTION] [H\u00d4TE [PORT]]\n"
         "Terminal TCP : une fen\u00eatre pour dialoguer \u00e0 la main avec un service "
         "r\u00e9seau "
         "en mode texte.\n"
         "Avec H\u00d4TE, se connecte \u00e0 H\u00d4TE d\u00e8s l'ouverture, sur PORT (1024 "
         "sinon), "
         "comme les commandes\n"
         "PORT et CONNECT tap\u00e9es dans la fen\u00eatre.\n"
         "\n"
         "  -h, --help            affiche cette aide et quitte\n"
         "  -V, --version         affiche la version et quitte\n"
         "  --log FICHIER         tient le journal de la session dans FICHIER (ajout\u00e9 "
         "\u00e0 la fin)\n"
         "  --text-size POURCENT  taille du texte au d\u00e9part, de 50 \u00e0 400 (100 "
         "sinon)\n"
         "  --timestamps          affiche l'heure de chaque ligne (HH:MM:SS.mmm)\n"
         "\n"
         "PORT est un nombre de 1 \u00e0 65535, en d\u00e9cimal ou en hexad\u00e9cimal apr\u00e8s "
         "$, x "
         "ou 0x.\n"
         "Dans la fen\u00eatre, tapez AIDE pour l'aide des commandes.\n";
}

std::string VersionText() {
  // Joined by literal concatenation, so LANTREL_VERSION must be a string literal.
  return "Lantrel " LANTREL_VERSION "\n";
}

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine result;
  std::vector<std::string> operands;
  // Cleared by "--" for good: after it, even "--log" is an operand.
  bool options = true;
  const std::string textSize = "--text-size";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options && (arg == textSize || arg.rfind(textSize + "=", 0) == 0)) {
      std::string value;
      if (arg == textSize) {
        if (i + 1 == args.size())
          return Refusal(
              "l'option --text-size attend un pourcentage (lantrel --help pour l'aide).");
        // The next argument is taken whatever it looks like: "--text-size --help" is refused as a
        // bad size, not answered with the help.
        value = args[++i];
      } else {
        value = arg.substr(textSize.size() + 1);
      }
      if (!ReadTextScale(value, result.textScale))
        return Refusal("taille du texte invalide " + Quoted(value) +
                       " : un pourcentage de 50 \u00e0 400 est attendu.");
    } else if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--log" || arg.starts_with("--log="))) {
      if (arg == "--log" && i + 1 == args.size())
        return Refusal("l'option --log demande un nom de fichier.");
      // 6 is the length of "--log=". When the option is repeated, the last name wins.
      result.logFile = arg == "--log" ? args[++i] : arg.substr(6);
      if (result.logFile.empty())
        return Refusal("l'option --log demande un nom de fichier.");
    } else if (options && arg.size() > 1 && arg[0] == '-' &&
               !(operands.size() == 1 && SignedNumber(arg))) {
      // A signed number right after the host does not get here: in "host -5" it becomes an operand
      // and is refused as a port, while "-5" alone is an unknown option.
      if (arg == "--timestamps")
        result.timestamps = true;
      else if (arg == "-h" || arg == "--help")
        result.action = TCommandLine::Action::Help;
      else if (arg == "-V" || arg == "--version") {
        // Help wins over the version in either order. Reading goes on after both, so a later
        // unknown option still refuses.
        if (result.action != TCommandLine::Action::Help)
          result.action = TCommandLine::Action::Version;
      } else
        return Refusal("option inconnue " + Quoted(arg) + " (lantrel --help pour l'aide).");
    } else if (operands.size() == 2) {
      return Refusal("argument en trop " + Quoted(arg) + " (lantrel --help pour l'aide).");
    } else {
      operands.push_back(arg);
    }
  }
  // Operands are not checked for help or the version: "-h host 99999" shows the help.
  if (result.action != TCommandLine::Action::Open)
    return result;
  if (!operands.empty()) {
    // An empty host means "none" in the result, so one given as "" has to be refused here.
    if (operands[0].empty())
      return Refusal("le nom d'h\u00f4te est vide.");
    result.host = operands[0];
  }
  if (operands.size() == 2) {
    if (!ValidPort(operands[1]))
      return Refusal("port invalide " + Quoted(operands[1]) +
                     " : un nombre de 1 \u00e0 65535 est attendu.");
    result.port = operands[1];
  }
  return result;
}

TCommandLine CheckEnvironment(TCommandLine commandLine, const char* transcriptLimit) {
  // A result that is not Open passes unchanged, so a bad limit neither blocks the help nor hides
  // an earlier refusal.
  if (commandLine.action != TCommandLine::Action::Open || transcriptLimit == nullptr ||
      *transcriptLimit == '\0')
    return commandLine;
  // Only whether the conversion succeeds matters here; the count itself is not kept.
  std::size_t bytes = 0;
  if (!TryStrToByteCount(transcriptLimit, bytes))
    return Refusal("LANTREL_TRANSCRIPT_LIMIT invalide " + Quoted(transcriptLimit) +
                   " : un nombre d'octets est attendu, de 1 \u00e0 " + std::to_string(SIZE_MAX) +
                   ", en chiffres d\u00e9cimaux.");
  return commandLine;
}

int AnswerCommandLine(const TCommandLine& commandLine) {
  switch (commandLine.action) {
  case TCommandLine::Action::Help:
    console::Tell(UsageText(), false);
    return 0;
  case TCommandLine::Action::Version:
    console::Tell(VersionText(), false);
    return 0;
  case TCommandLine::Action::Refuse:
    // The message carries no line break, unlike the help and version texts, so it is added here.
    console::Tell(commandLine.message + "\n", true);
    return 2;
  case TCommandLine::Action::Open:
    break;
  }
  return 0;
}
