// Gathering and encoding of a large probe exposition: 10,000 targets x 5 gauges.
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "platform/prom/compression.h"
#include "platform/prom/format.h"
#include "platform/prom/model.h"
#include "platform/prom/registry.h"

namespace {

constexpr int kTargets = 10000;

// Yields five gauges per target, the targets sorted, as the service's probe
// collector sends them, or shuffled, as a collector sending the results in
// the order of a hash map would.
class ProbeLikeCollector : public prom::Collector {
 public:
  explicit ProbeLikeCollector(bool shuffled) {
    const char* names[] = {"fping_sent_count", "fping_lost_count", "fping_rtt_count",
                           "fping_rtt_sum", "fping_rtt"};
    std::vector<std::shared_ptr<const prom::Desc>> descs;
    for (const char* name : names) descs.push_back(prom::NewDesc(name, "help text", {"target"}));
    std::vector<std::string> targets;
    for (int i = 0; i < kTargets; ++i) {
      targets.push_back("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) +
                        "." + std::to_string(i % 256));
    }
    if (shuffled) {
      std::shuffle(targets.begin(), targets.end(), std::mt19937(42));
    } else {
      std::sort(targets.begin(), targets.end());
    }
    // The counts of three probes, every tenth target losing one, as the
    // scrape benchmarks' fake fping prints them.
    for (std::size_t t = 0; t < targets.size(); ++t) {
      const bool lost = t % 10 == 9;
      const double sum = lost ? 0.041 + 0.052 : 0.041 + 0.037 + 0.052;
      const double count = lost ? 2 : 3;
      const double values[] = {3, lost ? 1.0 : 0.0, count, sum, sum / count};
      for (std::size_t d = 0; d < descs.size(); ++d) {
        samples_.push_back(
            *prom::NewConstMetric(descs[d], prom::ValueType::kGauge, values[d], {targets[t]}));
      }
    }
  }
  void Collect(prom::SampleSink& sink) override {
    for (const auto& sample : samples_) sink.Send(sample);
  }

 private:
  std::vector<prom::Sample> samples_;
};

// Returns a registry over one probe-like collector, sending its series
// shuffled or in order.
std::shared_ptr<prom::Registry> newProbeRegistry(bool shuffled) {
  auto r = std::make_shared<prom::Registry>();
  if (!r->Register(std::make_shared<ProbeLikeCollector>(shuffled))) std::abort();
  return r;
}

// The series in order, as the service gathers them.
std::shared_ptr<prom::Registry> probeRegistry() {
  static auto registry = newProbeRegistry(false);
  return registry;
}

std::shared_ptr<prom::Registry> shuffledRegistry() {
  static auto registry = newProbeRegistry(true);
  return registry;
}

void gather(benchmark::State& state, prom::Registry& registry) {
  for (auto _ : state) {
    auto result = registry.Gather(nullptr);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kTargets * 5);
}

void BM_Gather(benchmark::State& state) { gather(state, *probeRegistry()); }
// Each family sorted on its own.
void BM_GatherShuffled(benchmark::State& state) { gather(state, *shuffledRegistry()); }

// Returns `data` as gzip at zlib's default level, the peer the service's
// compressor is held against.
std::string zlibGzip(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    std::abort();
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Gathers, encodes and compresses as one scrape does; bytes/s counts the
// encoded exposition before compression, so formats compare directly.
void gatherAndEncode(benchmark::State& state, prom::FormatType type, prom::Compression compression,
                     bool zlib_peer = false) {
  auto registry = probeRegistry();
  const prom::Format format{type, prom::EscapingScheme::kUnderscores};
  const std::size_t plain_bytes = prom::Encode(registry->Gather(nullptr).families, format).size();
  std::size_t sent_bytes = 0;
  for (auto _ : state) {
    auto result = registry->Gather(nullptr);
    std::string body;
    if (zlib_peer) {
      body = zlibGzip(prom::Encode(result.families, format));
    } else if (compression != prom::Compression::kIdentity) {
      body = *prom::EncodeCompressed(result.families, format, compression);
    } else {
      body = prom::Encode(result.families, format);
    }
    sent_bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain_bytes));
  state.counters["plain_bytes"] = static_cast<double>(plain_bytes);
  state.counters["sent_bytes"] = static_cast<double>(sent_bytes);
  state.counters["series"] = kTargets * 5;
}

void BM_Text(benchmark::State& state) {
  gatherAndEncode(state, prom::FormatType::kText, prom::Compression::kIdentity);
}
void BM_TextGzip(benchmark::State& state) {
  gatherAndEncode(state, prom::FormatType::kText, prom::Compression::kGzip);
}
// The peer: the whole body at once through zlib at its default level.
void BM_TextGzipZlib6Peer(benchmark::State& state) {
  gatherAndEncode(state, prom::FormatType::kText, prom::Compression::kGzip, true);
}
void BM_TextZstd(benchmark::State& state) {
  gatherAndEncode(state, prom::FormatType::kText, prom::Compression::kZstd);
}
void BM_Delimited(benchmark::State& state) {
  gatherAndEncode(state, prom::FormatType::kProtoDelimited, prom::Compression::kIdentity);
}

// Encoding alone, without gathering, shows where a scrape's time goes.
void BM_EncodeTextOnly(benchmark::State& state) {
  auto families = probeRegistry()->Gather(nullptr).families;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = prom::Encode(families, prom::Format{});
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_Gather)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatherShuffled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextGzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextGzipZlib6Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextZstd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delimited)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeTextOnly)->Unit(benchmark::kMillisecond);

}  // namespace
