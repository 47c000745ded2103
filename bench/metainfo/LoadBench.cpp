/*
 * Times TTorrentFile::Load on two synthetic shapes: a million pieces and a hundred thousand files.
 * Each input is built once, in a function-local static outside the timing, and loaded from one
 * memory stream.
 */
#include "bench/bencode/SyntheticTorrents.h"
#include "metainfo/TorrentFile.h"
#include "rtl/Streams.h"

#include <benchmark/benchmark.h>

namespace {

void Load(benchmark::State& State, std::string const& Bytes)
{
    TMemoryStream stream;
    stream.LoadFromBytes(Bytes);
    for (auto _ : State) {
        // The stream is rewound because a load reads it to the end of the torrent. A fresh
        // TTorrentFile per pass keeps any state from one load out of the next.
        stream.SetPosition(0);
        TTorrentFile torrent;
        torrent.Load(stream);
        // Touching the hash keeps the load's result observable.
        benchmark::DoNotOptimize(torrent.Hash().data());
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * static_cast<std::int64_t>(Bytes.size()));
    State.counters["MB"] = static_cast<double>(Bytes.size()) / 1e6;
}

void BM_LoadMillionPieces(benchmark::State& State)
{
    static std::string const bytes = synthetic::SingleFileTorrent(1000000);
    Load(State, bytes);
}

void BM_LoadHundredThousandFiles(benchmark::State& State)
{
    static std::string const bytes = synthetic::ManyFilesTorrent(100000);
    Load(State, bytes);
}

BENCHMARK(BM_LoadMillionPieces)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_LoadHundredThousandFiles)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

BENCHMARK_MAIN();
