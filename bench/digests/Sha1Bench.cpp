// TSHA1 against OpenSSL's SHA-1 (EVP) on 64 B, 1 KiB, 64 KiB and 16 MiB messages, in one run,
// ending with a table of the throughput ratios.
//
//   digests_bench              TSHA1 on the kernel this processor gets
//   digests_bench --portable   TSHA1 forced onto the portable kernel; run it with
//                              OPENSSL_ia32cap=":~0x20000000" so OpenSSL leaves its SHA
//                              extension path too
//
// Any other arguments go to Google Benchmark. Each case runs several times, interleaved, and the
// best run counts: other work on the machine only ever slows a run down.
#include "digests/MessageDigests.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using digests::detail::TSha1Kernel;

constexpr std::int64_t Sizes[] = { 64, 1024, 64 * 1024, 16 * 1024 * 1024 };

std::vector<std::uint8_t> const& Message()
{
    // Written once up front, so that no run pays for touching fresh pages.
    static std::vector<std::uint8_t> const message = [] {
        std::vector<std::uint8_t> bytes(Sizes[3]);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        return bytes;
    }();
    return message;
}

void BM_TSHA1(benchmark::State& State)
{
    auto const size = static_cast<std::int32_t>(State.range(0));
    auto const* data = Message().data();
    TSHA1 sha;
    for (auto _ : State) {
        sha.Clear();
        sha.Transform(data, size);
        sha.Complete();
        benchmark::DoNotOptimize(sha.HashValueBytes());
    }
    State.SetBytesProcessed(State.iterations() * size);
}

void BM_OpenSSL(benchmark::State& State)
{
    auto const size = static_cast<std::size_t>(State.range(0));
    auto const* data = Message().data();
    // Fetched once: an implicit fetch on every init would be charged to OpenSSL's small sizes.
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : State) {
        EVP_DigestInit_ex(context, md, nullptr);
        EVP_DigestUpdate(context, data, size);
        EVP_DigestFinal_ex(context, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(md);
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(size));
}

/// Prints as the console reporter does and keeps the best throughput of each case.
class TRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(std::vector<Run> const& Runs) override
    {
        ConsoleReporter::ReportRuns(Runs);
        for (auto const& run : Runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.cpu_accumulated_time <= 0)
                continue;
            double const bytesPerSecond
                = std::stod(run.run_name.args) * static_cast<double>(run.iterations) / run.cpu_accumulated_time;
            double& best = Best[run.run_name.function_name][std::stoll(run.run_name.args)];
            if (bytesPerSecond > best)
                best = bytesPerSecond;
        }
    }
    std::map<std::string, std::map<std::int64_t, double>> Best;
};

std::string SizeName(std::int64_t Size)
{
    if (Size >= 1024 * 1024)
        return std::to_string(Size / (1024 * 1024)) + " MiB";
    if (Size >= 1024)
        return std::to_string(Size / 1024) + " KiB";
    return std::to_string(Size) + " B";
}

} // namespace

int main(int argc, char** argv)
{
    bool portable = false;
    std::vector<char*> args { argv[0] };
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--portable") == 0)
            portable = true;
        else
            args.push_back(argv[i]);
    }
    if (portable)
        digests::detail::SelectSha1Kernel(TSha1Kernel::skPortable);
    bool const extensions = digests::detail::ActiveSha1Kernel() == TSha1Kernel::skShaExtensions;

    // Defaults that keep the run short and fair; arguments given later override them.
    std::string repetitions = "--benchmark_repetitions=9";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string minTime = "--benchmark_min_time=0.1";
    std::string noAggregates = "--benchmark_report_aggregates_only=false";
    args.insert(args.begin() + 1, { repetitions.data(), interleave.data(), minTime.data(), noAggregates.data() });
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;

    Message();
    for (auto size : Sizes) {
        benchmark::RegisterBenchmark("TSHA1", BM_TSHA1)->Arg(size);
        benchmark::RegisterBenchmark("OpenSSL", BM_OpenSSL)->Arg(size);
    }
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    char const* cap = std::getenv("OPENSSL_ia32cap");
    double const goal = extensions ? 0.95 : 0.8;
    std::printf("\nSHA-1, best of the runs: TSHA1 on the %s kernel, OpenSSL %s\n",
        extensions ? "SHA-extension" : "portable",
        cap ? (std::string("with OPENSSL_ia32cap=\"") + cap + "\"").c_str() : "as it chooses");
    std::printf("%-8s %12s %12s %8s  %s\n", "size", "TSHA1 GB/s", "OpenSSL GB/s", "ratio", "goal (64 KiB and up)");
    for (auto size : Sizes) {
        double const ours = reporter.Best["TSHA1"][size];
        double const theirs = reporter.Best["OpenSSL"][size];
        if (ours <= 0 || theirs <= 0)
            continue;
        double const ratio = ours / theirs;
        std::string verdict;
        if (size >= 64 * 1024) {
            char text[32];
            std::snprintf(text, sizeof text, ">= %.2f %s", goal, ratio >= goal ? "met" : "MISSED");
            verdict = text;
        }
        std::printf("%-8s %12.3f %12.3f %8.3f  %s\n", SizeName(size).c_str(), ours / 1e9, theirs / 1e9, ratio,
            verdict.c_str());
    }
    return 0;
}
