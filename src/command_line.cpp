/*
 * Turns the arguments into one Request and writes the two fixed texts that answer help and
 * version. The argument functions only look at argv and keep views into it, so argv must outlive
 * the span. Both writers go through write_text, which splits a text into views and hands them to
 * LineOutput in a single call.
 */
#include "command_line.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace fibonacci {
namespace {

// The usage text, Polish in plain ASCII, as lines that end in "\n".
constexpr std::string_view help_text =
    "Uzycie: fibonacci [--help | --version]\n"
    "\n"
    "Pyta o dlugosc ciagu, czyta ze standardowego wejscia jedna liczbe calkowita\n"
    "i wypisuje na standardowe wyjscie tyle poczatkowych wyrazow ciagu\n"
    "Fibonacciego: 0 i 1 w pierwszym wierszu, kazdy nastepny wyraz w osobnym\n"
    "wierszu. Wyrazy sa dokladne bez wzgledu na dlugosc. Dla dlugosci mniejszej\n"
    "od 1 (takze gdy na wejsciu nie ma liczby) wypisuje \"blad danych\".\n"
    "Na koniec, gdy wejscie jest terminalem (w systemie Windows konsola), pyta\n"
    "na nim i czeka na nacisniecie jednego klawisza.\n"
    "\n"
    "Opcje:\n"
    "  --help     wypisuje ten opis i konczy dzialanie\n"
    "  --version  wypisuje wersje programu i konczy dzialanie\n"
    "Inne argumenty sa pomijane.\n"
    "\n"
    "Kod wyjscia: 0 po kazdym udanym przebiegu (takze po komunikacie\n"
    "\"blad danych\"), 1 gdy nie powiodl sie odczyt wejscia, zapis wyjscia lub\n"
    "zmiana ustawien terminala albo gdy zabraklo pamieci.\n"
    "\n"
#ifdef _WIN32
    "Pelny opis: plik README.txt obok programu.\n";
#else
    "Pelny opis: man fibonacci\n";
#endif

// The version, what the program does, its copyright and its licence.
constexpr std::string_view version_text =
    "fibonacci " FIBONACCI_VERSION
    "\n"
    "Wypisuje poczatkowe wyrazy ciagu Fibonacciego.\n"
    "Copyright (c) 2026 the fibonacci developers\n"
    "Licencja MIT: wolno uzywac, zmieniac i rozpowszechniac, bez zadnych gwarancji.\n";

// The most lines that write_text takes.
constexpr std::ptrdiff_t most_lines = 32;

// Writes `text` (at most `most_lines` lines) as one unit, each of its "\n"
// turned into the platform's line end, without taking any memory.
void write_text(LineOutput& out, std::string_view text) {
  // Two views per line, the line and its end, so 32 lines need 64.
  std::array<std::string_view, 2 * static_cast<std::size_t>(most_lines)> pieces{};
  std::size_t count = 0;
  // The count grows by two and the size is even, so a free slot means room for both views.
  while (!text.empty() && count < pieces.size()) {
    const std::size_t end = text.find('\n');
    pieces.at(count++) = text.substr(0, end);
    pieces.at(count++) = line_end;
    // Without a final "\n" the rest is one last line. For "a\n\nb" the passes take "a", an empty
    // line and "b", each followed by line_end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  out.write(std::span(pieces.data(), count));
}

// Counting "\n" counts lines because both texts end in one; a longer text would be cut short by
// the loop's bound.
static_assert(std::ranges::count(help_text, '\n') <= most_lines &&
                  std::ranges::count(version_text, '\n') <= most_lines,
              "write_text takes them whole");

}  // namespace

std::span<const char* const> arguments_after_name(int argc, const char* const* argv) {
  if (argc < 1 || argv == nullptr) {
    return {};
  }
  // With argc 3 this spans argv[1] and argv[2]; with argc 1 it is empty.
  return {argv + 1, static_cast<std::size_t>(argc - 1)};
}

Request requested(std::span<const char* const> arguments) {
  // As string_view, == compares characters, not pointers, and the whole argument must match.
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
  write_text(out, help_text);
}

void write_version(LineOutput& out) {
  write_text(out, version_text);
}

}  // namespace fibonacci
