// Basic authentication's cost per request: bcrypt at the usual cost of 10,
// against the cache of verified credentials that spares a scrape from it.
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/web/basic_auth.h"
#include "platform/web/bcrypt.h"

namespace {

// htpasswd -nBC 10 makes hashes of this cost.
constexpr int kCost = 10;
// Base64 of "prometheus:scrape secret" and of "mallory:scrape secret".
constexpr std::string_view kRight = "Basic cHJvbWV0aGV1czpzY3JhcGUgc2VjcmV0";
constexpr std::string_view kUnknown = "Basic bWFsbG9yeTpzY3JhcGUgc2VjcmV0";

const std::string& hash() {
  static const std::string hash = web::BcryptHash("scrape secret", kCost);
  return hash;
}

// One bcrypt, as the first request of each user and every wrong one pays.
void BM_Bcrypt(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(web::BcryptMatches("scrape secret", hash()));
}
BENCHMARK(BM_Bcrypt)->Unit(benchmark::kMillisecond);

// An unknown user: bcrypt against the dummy hash, so it costs as much.
void BM_UnknownUser(benchmark::State& state) {
  web::BasicAuth auth({{"prometheus", hash()}});
  for (auto _ : state) benchmark::DoNotOptimize(auth.Allows(kUnknown));
}
BENCHMARK(BM_UnknownUser)->Unit(benchmark::kMillisecond);

// A scrape after the first: parsing, the keyed hash and a cache lookup.
void BM_CachedAllows(benchmark::State& state) {
  web::BasicAuth auth({{"prometheus", hash()}});
  if (!auth.Allows(kRight)) state.SkipWithError("the right password was refused");
  for (auto _ : state) benchmark::DoNotOptimize(auth.CachedAllows(kRight));
}
BENCHMARK(BM_CachedAllows)->Unit(benchmark::kMicrosecond);

// The full check once the credentials are cached, as the slow path finds them.
void BM_AllowsCached(benchmark::State& state) {
  web::BasicAuth auth({{"prometheus", hash()}});
  if (!auth.Allows(kRight)) state.SkipWithError("the right password was refused");
  for (auto _ : state) benchmark::DoNotOptimize(auth.Allows(kRight));
}
BENCHMARK(BM_AllowsCached)->Unit(benchmark::kMicrosecond);

}  // namespace
