#pragma once

#include "tools/cli/Arguments.h"
#include "tools/cli/PathList.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

class TMemoryStream;
class TTorrentFile;

namespace cli {

/// What one input gives: the text for standard output (empty for a file that failed) and the
/// line for standard error (empty for a file that converted).
struct TResult
{
    std::string Out;
    std::string Err;
    bool Ok = false;
};

/// Converts one input with a worker's own scratch stream and metainfo object, which are reused
/// from file to file. Never raises: a failure becomes the "PATH: message: cause" line and,
/// under --json, an object with "ok": false.
TResult ConvertInput(TInput const& Input, TOptions const& Options, TMemoryStream& Scratch, TTorrentFile& Torrent);

/// Converts every input with Options.Jobs threads (this one among them) and writes each result
/// in input order. Progress goes to Err when ShowProgress is set and more than a second has
/// passed since Started. Returns the exit status: 0 when every input converted and all output
/// was written, else 1. Outside sanitizer builds the last metainfo each thread loaded is left
/// to the end of the process rather than freed.
int ConvertAll(std::vector<TInput> const& Inputs, TOptions const& Options, std::chrono::steady_clock::time_point Started,
    std::FILE* Out, std::FILE* Err, bool ShowProgress);

} // namespace cli
