#include "command_line.hpp"

#include <vector>

namespace fibonacci {
namespace {

// Writes `text` as one unit, each of its "\n" turned into the platform's line end.
void write_text(LineOutput& out, std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    pieces.push_back(text.substr(0, end));
    pieces.push_back(line_end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  out.write(pieces);
}

}  // namespace

std::span<const char* const> arguments_after_name(int argc, const char* const* argv) {
  if (argc < 1 || argv == nullptr) {
    return {};
  }
  return {argv + 1, static_cast<std::size_t>(argc - 1)};
}

Request requested(std::span<const char* const> arguments) {
  for (const std::string_view argument : arguments) {
    if (argument == "--help") {
      return Request::help;
    }
    if (argument == "--version") {
      return Request::version;
    }
  }
  return Request::dialogue;
}

void write_help(LineOutput& out) {
  write_text(out,
             "Uzycie: fibonacci [--help | --version]\n"
             "\n"
             "Pyta o dlugosc ciagu, czyta ze standardowego wejscia jedna liczbe calkowita\n"
             "i wypisuje na standardowe wyjscie tyle poczatkowych wyrazow ciagu\n"
             "Fibonacciego: 0 i 1 w pierwszym wierszu, kazdy nastepny wyraz w osobnym\n"
             "wierszu. Wyrazy sa dokladne bez wzgledu na dlugosc. Dla dlugosci mniejszej\n"
             "od 1 (takze gdy na wejsciu nie ma liczby) wypisuje \"blad danych\".\n"
             "Na koniec czeka na nacisniecie klawisza (poza Windows tylko wtedy, gdy\n"
             "wejscie jest terminalem).\n"
             "\n"
             "Opcje:\n"
             "  --help     wypisuje ten opis i konczy dzialanie\n"
             "  --version  wypisuje wersje programu i konczy dzialanie\n"
             "Inne argumenty sa pomijane.\n"
             "\n"
             "Kod wyjscia: 0 po kazdym udanym przebiegu (takze po \"blad danych\"),\n"
             "1 gdy odczyt wejscia albo zapis wyjscia sie nie powiodl.\n");
}

void write_version(LineOutput& out) {
  write_text(out, "fibonacci " FIBONACCI_VERSION
                  "\n"
                  "Wypisuje poczatkowe wyrazy ciagu Fibonacciego.\n");
}

}  // namespace fibonacci
