#pragma once
// A document read measured twice in one run: <name>/ours and, where pugixml is installed,
// <name>/baseline reading the same bytes.

#include <benchmark/benchmark.h>

#include <string>

namespace lork {

using TReadBody = void (*)(benchmark::State&, const std::string&);

// aDoc must live until the benchmarks have run; a null aBaseline registers ours alone.
inline void RegisterReadPair(const std::string& aName, const std::string* aDoc, benchmark::TimeUnit aUnit,
                             TReadBody aOurs, TReadBody aBaseline) {
  auto add = [&](const char* aRole, TReadBody aBody) {
    if (!aBody) return;
    benchmark::RegisterBenchmark((aName + aRole).c_str(), [aDoc, aBody](benchmark::State& s) { aBody(s, *aDoc); })
        ->Unit(aUnit);
  };
  add("/ours", aOurs);
  add("/baseline", aBaseline);
}

} // namespace lork
