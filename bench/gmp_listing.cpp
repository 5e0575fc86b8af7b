// The peer listing for the benchmark: the same dialogue and bytes as
// fibonacci (no closing wait), with the terms kept as GMP integers and each
// printed by mpz_out_str.
#include <gmp.h>

#include <cstdio>
#include <iostream>

int main() {
  std::cout << "Podaj dlugosc ciagu fibonacciego do wyswietlenia" << std::endl;
  int count = 0;
  std::cin >> count;
  if (count < 1) {
    std::puts("blad danych");
  } else if (count == 1) {
    std::puts("0");
  } else if (count == 2) {
    std::puts("0 1");
  } else {
    std::fputs("0 1 \n", stdout);
    std::fflush(stdout);
    mpz_t older;
    mpz_t newer;
    mpz_init_set_ui(older, 0);
    mpz_init_set_ui(newer, 1);
    for (long long position = 3; position <= count; ++position) {
      mpz_add(older, older, newer);
      mpz_swap(older, newer);
      mpz_out_str(stdout, 10, newer);
      std::fputs(" \n", stdout);
      std::fflush(stdout);
    }
    mpz_clear(older);
    mpz_clear(newer);
  }
  std::fflush(stdout);
  return 0;
}
