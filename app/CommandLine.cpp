#include "CommandLine.h"

#include "Console.h"
#include "Convert.h"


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
  TCommandLine refused;
  refused.action = TCommandLine::Action::Refuse;
  refused.message = "lantrel : " + message;
  return refused;
}

bool ValidPort(const std::string& port) {
  int value = 0;
  return TryStrToInt(port, value) && value >= 1 && value <= 65535;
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
         "  -h, --help     affiche cette aide et quitte\n"
         "  -V, --version  affiche la version et quitte\n"
         "\n"
         "PORT est un nombre de 1 \u00e0 65535, en d\u00e9cimal ou en hexad\u00e9cimal apr\u00e8s "
         "$, x "
         "ou 0x.\n"
         "Dans la fen\u00eatre, tapez AIDE pour l'aide des commandes.\n";
}

std::string VersionText() {
  return "Lantrel " LANTREL_VERSION "\n";
}

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine result;
  std::vector<std::string> operands;
  bool options = true;
  for (const std::string& arg : args) {
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      if (arg == "-h" || arg == "--help")
        result.action = TCommandLine::Action::Help;
      else if (arg == "-V" || arg == "--version") {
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
  if (result.action != TCommandLine::Action::Open)
    return result;
  if (!operands.empty()) {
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

int AnswerCommandLine(const TCommandLine& commandLine) {
  switch (commandLine.action) {
  case TCommandLine::Action::Help:
    console::Tell(UsageText(), false);
    return 0;
  case TCommandLine::Action::Version:
    console::Tell(VersionText(), false);
    return 0;
  case TCommandLine::Action::Refuse:
    console::Tell(commandLine.message + "\n", true);
    return 2;
  case TCommandLine::Action::Open:
    break;
  }
  return 0;
}
