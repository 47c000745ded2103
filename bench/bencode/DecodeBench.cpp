/*
 * Times DecodeValue on three synthetic metainfo shapes: a million piece digests, a hundred
 * thousand file entries, and a hundred thousand 40-digit keys. Each benchmark builds its bytes
 * once, in a function-local static outside the timed loop, and Decode runs them through one memory
 * stream, reporting throughput per input byte.
 */
#include "bench/bencode/SyntheticTorrents.h"
#include "bencode/BDecode.h"
#include "rtl/Streams.h"

#include <benchmark/benchmark.h>

namespace {

void Decode(benchmark::State& State, std::string const& Bytes)
{
    TMemoryStream stream;
    stream.LoadFromBytes(Bytes);
    for (auto _ : State) {
        // Rewinding is required because a decode leaves the stream after its last byte. Without
        // it, every later pass would start at the end and return null at once.
        stream.SetPosition(0);
        auto value = DecodeValue(stream);
        // Each pass frees its tree when the loop body ends, so the release cost is timed along
        // with the decode.
        benchmark::DoNotOptimize(value.get());
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * static_cast<std::int64_t>(Bytes.size()));
    State.counters["MB"] = static_cast<double>(Bytes.size()) / 1e6;
}

void BM_DecodeMillionPieces(benchmark::State& State)
{
    static std::string const bytes = synthetic::SingleFileTorrent(1000000);
    Decode(State, bytes);
}

void BM_DecodeHundredThousandFiles(benchmark::State& State)
{
    static std::string const bytes = synthetic::ManyFilesTorrent(100000);
    Decode(State, bytes);
}

void BM_DecodeHundredThousandDigestKeys(benchmark::State& State)
{
    static std::string const bytes = synthetic::ManyKeysTorrent(100000);
    Decode(State, bytes);
}

BENCHMARK(BM_DecodeMillionPieces)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_DecodeHundredThousandFiles)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_DecodeHundredThousandDigestKeys)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

BENCHMARK_MAIN();
