#include "metainfo/TorrentFile.h"

#include "rtl/Streams.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::filesystem::path const CorpusDir = std::filesystem::path(QUORVANE_SHARED_DIR) / "corpus";

/// One row of corpus.tsv: the oracle's view of one real metainfo file.
struct CorpusRow
{
    std::string file;
    bool oracleAccepts = false; // libtorrent loads it and every key we require is present
    std::string v1Hash;         // libtorrent's v1 info-hash
    std::string rawHash;        // SHA-1 of the raw bytes of the top-level "info" value
    std::string nameHex;
    std::string totalLength;
    std::string testName;
    friend void PrintTo(CorpusRow const& r, std::ostream* os) { *os << r.file; }
};

std::vector<CorpusRow> ReadCorpus()
{
    std::ifstream tsv(CorpusDir / "corpus.tsv");
    std::vector<CorpusRow> rows;
    std::string line;
    std::map<std::string, std::size_t> column;
    while (std::getline(tsv, line)) {
        std::vector<std::string> cells;
        std::stringstream split(line);
        for (std::string cell; std::getline(split, cell, '\t');)
            cells.push_back(cell);
        if (column.empty()) {
            for (std::size_t i = 0; i < cells.size(); ++i)
                column[cells[i]] = i;
            continue;
        }
        auto cell = [&](char const* name) { return column.count(name) && column[name] < cells.size() ? cells[column[name]] : ""; };
        CorpusRow row;
        row.file = cell("file");
        row.v1Hash = cell("v1_infohash_libtorrent");
        row.oracleAccepts = cell("accepted_by_libtorrent") == "yes" && cell("required_fields_ok") == "yes" && !row.v1Hash.empty();
        row.rawHash = cell("sha1_info_raw");
        row.nameHex = cell("name_hex");
        row.totalLength = cell("total_length");
        for (char c : row.file)
            row.testName.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
        row.testName += "_" + std::to_string(rows.size()); // names stay unique whatever the file names
        rows.push_back(row);
    }
    if (rows.empty()) // no corpus here: one row that says so
        rows.push_back(CorpusRow{ "", false, "", "", "", "", "corpus_absent" });
    return rows;
}

// Files the oracle accepts that our rules reject, each with the rule that demands it.
std::map<std::string, std::string> const RejectedByOurRules = {};

std::string Hex(std::string const& Bytes)
{
    std::string hex;
    char digits[3];
    for (unsigned char c : Bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}

class Corpus : public ::testing::TestWithParam<CorpusRow> {};

TEST_P(Corpus, LoadsLikeTheOracleOrFailsCleanly)
{
    auto const& row = GetParam();
    if (row.file.empty())
        GTEST_SKIP() << "No torrent corpus at " << CorpusDir << " (QUORVANE_SHARED_DIR); nothing to compare.";
    TMemoryStream stream;
    stream.LoadFromFile((CorpusDir / row.file).string());
    TTorrentFile torrent;
    std::string failure;
    try {
        torrent.Load(stream);
    } catch (Exception const& e) {
        EXPECT_STREQ(e.what(), "Something bad happened while trying to load the file, probably corrupt metainfo.");
        try {
            std::rethrow_if_nested(e);
            ADD_FAILURE() << "no nested cause";
        } catch (std::exception const& cause) {
            failure = cause.what();
        }
    }
    auto const demanded = RejectedByOurRules.find(row.file);
    if (row.oracleAccepts && demanded == RejectedByOurRules.end()) {
        ASSERT_EQ(failure, "") << "the oracle accepts this file";
        EXPECT_EQ(torrent.Hash(), row.v1Hash);
        EXPECT_EQ(Hex(torrent.Name()), row.nameHex);
        EXPECT_EQ(std::to_string(torrent.Length()), row.totalLength);
    } else if (demanded != RejectedByOurRules.end()) {
        EXPECT_NE(failure, "") << "expected to be rejected: " << demanded->second;
    } else if (failure.empty() && !row.rawHash.empty()) {
        // Loaded where the oracle did not: the hash still covers exactly the "info" bytes.
        EXPECT_EQ(torrent.Hash(), row.rawHash);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(ReadCorpus()),
    [](auto const& info) { return info.param.testName; });

} // namespace
