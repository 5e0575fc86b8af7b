// Digits per second of each pair adder, against the plain digit-by-digit
// addition done twice, on operands the size of Fibonacci terms in a long
// listing.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>

#include "decimal_add.hpp"
#include "pair_adders.hpp"

namespace {

using fibonacci::PairCarries;

// Random operands of `n` digits.
struct Operands {
  std::string older;
  std::string newer;

  explicit Operands(std::size_t n) : older(n, '0'), newer(n, '0') {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> digit(0, 9);
    for (std::size_t i = 0; i < n; ++i) {
      older[i] = static_cast<char>('0' + digit(random));
      newer[i] = static_cast<char>('0' + digit(random));
    }
  }
};

void run(benchmark::State& state, PairCarries (*add)(char*, char*, std::size_t)) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Operands operands(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(add(operands.older.data() + n, operands.newer.data() + n, n));
    benchmark::ClobberMemory();
  }
  // Two sums of n digits each per call.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 *
                          static_cast<std::int64_t>(n));
}

void register_all() {
  benchmark::RegisterBenchmark("plain digit by digit", run, &fibonacci::add_pair_plainly)
      ->Arg(1000)
      ->Arg(20000);
  for (const fibonacci::PairAdder& adder : fibonacci::available_pair_adders()) {
    benchmark::RegisterBenchmark(adder.name, run, adder.add)->Arg(1000)->Arg(20000);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
