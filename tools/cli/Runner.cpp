#include "tools/cli/Runner.h"

#include "app/Conversion.h"
#include "metainfo/TorrentFile.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"
#include "tools/cli/Json.h"
#include "tools/cli/MagnetParameters.h"
#include "tools/cli/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace cli {

namespace {

using TClock = TProgress::TClock;
constexpr auto RedrawInterval = std::chrono::milliseconds(200);
// A thread keeps the memory of the file it read last for the next one, up to this size; the
// block of a rare huge file is not held for the rest of the run.
constexpr std::int64_t KeptScratchLimit = std::int64_t{ 64 } << 20;

std::string Link(TOptions const& Options, TTorrentFile const& Torrent, std::string const& WindowLink)
{
    if (!Options.DisplayName && !Options.Trackers)
        return WindowLink;
    std::optional<std::string_view> name;
    if (Options.DisplayName)
        name = Torrent.Name();
    return AddMagnetParameters(WindowLink, name, Options.Trackers ? TrackerList(Torrent) : std::vector<std::string>{});
}

void AppendJsonField(std::string& Out, std::string_view Key, std::string_view Text)
{
    Out.append(",\"").append(Key).append("\":");
    AppendJsonString(Out, Text);
}

void AppendJsonField(std::string& Out, std::string_view Key, std::int64_t Number)
{
    Out.append(",\"").append(Key).append("\":").append(std::to_string(Number));
}

void AppendConverted(std::string& Out, TOptions const& Options, TInput const& Input, TTorrentFile const& Torrent,
    conversion::TReport const& Report)
{
    std::string const link = Link(Options, Torrent, Report.Link);
    switch (Options.Output) {
    case TOutputMode::omLink:
        Out.append(link).push_back('\n');
        break;
    case TOutputMode::omReport:
        for (auto const& line : Report.Lines)
            Out.append(line).push_back('\n');
        Out.append(link).append("\n\n");
        break;
    case TOutputMode::omJson:
        Out.append("{\"path\":");
        AppendJsonString(Out, Input.Path);
        Out.append(",\"ok\":true");
        AppendJsonField(Out, "name", Torrent.Name());
        AppendJsonField(Out, "info_hash", rtl::UpperCaseAscii(Torrent.Hash()));
        AppendJsonField(Out, "length", Torrent.Length());
        AppendJsonField(Out, "size_mb", conversion::SizeInMegabytes(Torrent.Length()));
        AppendJsonField(Out, "files", Torrent.Count());
        Out.append(",\"multifile\":").append(Torrent.Multifile() ? "true" : "false");
        AppendJsonField(Out, "piece_length", Torrent.PieceLength());
        AppendJsonField(Out, "announce", Torrent.Announce());
        AppendJsonField(Out, "magnet", link);
        Out.append("}\n");
        break;
    }
}

void SetFailure(TResult& Result, TOptions const& Options, TInput const& Input, std::string const& Message,
    std::optional<std::string> const& Cause)
{
    Result.Ok = false;
    Result.Out.clear();
    Result.Err.assign(Input.Path).append(": ").append(Message);
    if (Cause)
        Result.Err.append(": ").append(*Cause);
    Result.Err.push_back('\n');
    if (Options.Output == TOutputMode::omJson) {
        Result.Out.append("{\"path\":");
        AppendJsonString(Result.Out, Input.Path);
        Result.Out.append(",\"ok\":false");
        AppendJsonField(Result.Out, "error", Message);
        if (Cause)
            AppendJsonField(Result.Out, "cause", *Cause);
        Result.Out.append("}\n");
    }
}

/// Writes results in input order, with the progress line on a terminal kept below them.
class TPrinter
{
public:
    TPrinter(std::size_t Total, TClock::time_point Started, std::FILE* Out, std::FILE* Err, bool ShowProgress)
        : f_Out(Out)
        , f_Err(Err)
        , f_ShowProgress(ShowProgress)
        , f_OutIsTerminal(ShowProgress && ::isatty(::fileno(Out)) == 1)
        , f_Progress(Total, Started)
    {
    }

    void Print(TResult const& Result)
    {
        if (!Result.Ok)
            f_AllOk = false;
        if (!Result.Out.empty()) {
            // On one terminal, a result must not land behind the progress line.
            if (f_OutIsTerminal)
                ClearProgress();
            std::fwrite(Result.Out.data(), 1, Result.Out.size(), f_Out);
        }
        if (!Result.Err.empty()) {
            ClearProgress();
            std::fwrite(Result.Err.data(), 1, Result.Err.size(), f_Err);
        }
    }

    /// Draws the progress line for Done files when it is due.
    void Tick(std::size_t Done)
    {
        if (!f_ShowProgress)
            return;
        auto const now = TClock::now();
        if (f_Shown && now - f_LastDraw < RedrawInterval)
            return;
        std::string const line = f_Progress.Line(Done, now);
        if (line.empty())
            return;
        // Standard output first, so a terminal shows the results before the line under them.
        std::fflush(f_Out);
        std::string const text = "\r" + line + "\033[K";
        std::fwrite(text.data(), 1, text.size(), f_Err);
        std::fflush(f_Err);
        f_Shown = true;
        f_LastDraw = now;
    }

    /// Clears the progress line and flushes; returns the exit status.
    int Finish()
    {
        ClearProgress();
        bool const writeFailed = std::fflush(f_Out) != 0 || std::ferror(f_Out) != 0;
        if (writeFailed) {
            char const* reason = std::strerror(errno);
            std::fprintf(f_Err, "quorvane-cli: cannot write the output: %s\n", reason);
        }
        return f_AllOk && !writeFailed ? 0 : 1;
    }

private:
    void ClearProgress()
    {
        if (!f_Shown)
            return;
        std::fputs("\r\033[K", f_Err);
        f_Shown = false;
    }

    std::FILE* f_Out;
    std::FILE* f_Err;
    bool f_ShowProgress;
    bool f_OutIsTerminal;
    TProgress f_Progress;
    bool f_AllOk = true;
    bool f_Shown = false;
    TClock::time_point f_LastDraw{};
};

/// Takes results from any thread and prints each as soon as every one before it is printed,
/// so no thread waits for another and none is woken just to print.
class TOrderedSink
{
public:
    TOrderedSink(std::size_t Count, TPrinter& Printer) : f_Results(Count), f_Ready(Count, 0), f_Printer(Printer) {}

    void Complete(std::size_t Index, TResult Result)
    {
        std::lock_guard lock(f_Mutex);
        f_Results[Index] = std::move(Result);
        f_Ready[Index] = 1;
        ++f_Done;
        for (; f_Next < f_Results.size() && f_Ready[f_Next] != 0; ++f_Next) {
            f_Printer.Print(f_Results[f_Next]);
            f_Results[f_Next] = TResult{}; // printed text is not kept
        }
        f_Printer.Tick(f_Done);
    }

private:
    std::mutex f_Mutex;
    std::vector<TResult> f_Results;
    std::vector<char> f_Ready;
    std::size_t f_Next = 0;
    std::size_t f_Done = 0;
    TPrinter& f_Printer;
};

/// One thread's reusable working objects.
struct TWorker
{
    TMemoryStream Scratch;
    TTorrentFile Torrent;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool FreeAtEnd = true; // so that leak checks see everything
#else
constexpr bool FreeAtEnd = false;
#endif

} // namespace

TResult ConvertInput(TInput const& Input, TOptions const& Options, TMemoryStream& Scratch, TTorrentFile& Torrent)
{
    TResult result;
    if (!Input.Error.empty()) {
        SetFailure(result, Options, Input, Input.Error, std::nullopt);
        return result;
    }
    try {
        auto const report = conversion::ConvertFile(Input.Path, Scratch, Torrent);
        AppendConverted(result.Out, Options, Input, Torrent, report);
        result.Ok = true;
    } catch (std::exception const& failure) {
        std::optional<std::string> cause;
        try {
            std::rethrow_if_nested(failure);
        } catch (std::exception const& nested) {
            cause = nested.what();
        } catch (...) {
            cause = "unknown error";
        }
        SetFailure(result, Options, Input, failure.what(), cause);
    }
    if (Scratch.Capacity() > KeptScratchLimit)
        Scratch.Clear();
    return result;
}

int ConvertAll(std::vector<TInput> const& Inputs, TOptions const& Options, TClock::time_point Started,
    std::FILE* Out, std::FILE* Err, bool ShowProgress)
{
    TPrinter printer(Inputs.size(), Started, Out, Err, ShowProgress);
    TOrderedSink sink(Inputs.size(), printer);
    unsigned threads = Options.Jobs != 0 ? Options.Jobs : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(Inputs.size(), 1)));

    std::vector<std::unique_ptr<TWorker>> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.push_back(std::make_unique<TWorker>());
    std::atomic<std::size_t> next{ 0 };
    auto work = [&](TWorker& Worker) {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < Inputs.size();)
            sink.Complete(i, ConvertInput(Inputs[i], Options, Worker.Scratch, Worker.Torrent));
    };
    {
        // This thread converts too; the others join at the end of the block.
        std::vector<std::jthread> helpers;
        try {
            for (unsigned t = 1; t < threads; ++t)
                helpers.emplace_back(work, std::ref(*workers[t]));
        } catch (std::system_error const&) {
            // Out of threads: those already started and this one do all the work.
        }
        work(*workers[0]);
    }
    int const status = printer.Finish();
    if (!FreeAtEnd) {
        // The last metainfo of each thread goes with the process instead of being freed piece by
        // piece: for a torrent of 100,000 files that alone takes a tenth of a second.
        for (auto& worker : workers)
            (void)worker.release();
    }
    return status;
}

} // namespace cli
