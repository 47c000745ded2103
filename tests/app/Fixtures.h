#pragma once

// Small real files for the window's tests: tiny single-file torrents written into a private
// temporary folder, and the shared corpus with its oracle.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fixtures {

/// A single-file torrent as bencode; Name is written as given.
inline std::string Torrent(std::string_view Name, std::int64_t Length)
{
    std::string info = "d6:lengthi" + std::to_string(Length) + "e4:name" + std::to_string(Name.size()) + ":";
    info.append(Name).append("12:piece lengthi16384e6:pieces20:").append(20, 'p').append("e");
    return "d8:announce22:http://tracker.example4:info" + info + "e";
}

/// A folder of its own below the system's temporary folder, removed with everything in it.
class TTempDir
{
public:
    TTempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder");
        f_Path = pattern;
    }
    TTempDir(TTempDir const&) = delete;
    TTempDir& operator=(TTempDir const&) = delete;
    ~TTempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(f_Path, ignored);
    }
    std::filesystem::path const& Path() const { return f_Path; }

    /// Writes Bytes to the file Name (which may hold folders) and returns its path.
    std::filesystem::path Write(std::string const& Name, std::string_view Bytes) const
    {
        auto const path = f_Path / Name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(Bytes.data(), std::streamsize(Bytes.size()));
        return path;
    }

private:
    std::filesystem::path f_Path;
};

/// The shared corpus folder, or empty when this build has none.
inline std::filesystem::path CorpusDir()
{
#ifdef QUORVANE_SHARED_DIR
    std::filesystem::path dir = std::filesystem::path(QUORVANE_SHARED_DIR) / "corpus";
    if (std::filesystem::is_regular_file(dir / "corpus.tsv"))
        return dir;
#endif
    return {};
}

/// One row of the corpus oracle, by column name.
using TOracleRow = std::map<std::string, std::string>;

/// The oracle row of a corpus file; empty when the corpus or the row is missing.
inline TOracleRow OracleRow(std::string const& File)
{
    auto const dir = CorpusDir();
    if (dir.empty())
        return {};
    std::ifstream tsv(dir / "corpus.tsv");
    std::string line;
    std::vector<std::string> columns;
    auto split = [](std::string const& text) {
        std::vector<std::string> fields;
        std::stringstream in(text);
        std::string field;
        while (std::getline(in, field, '\t'))
            fields.push_back(field);
        if (!text.empty() && text.back() == '\t')
            fields.emplace_back();
        return fields;
    };
    if (std::getline(tsv, line))
        columns = split(line);
    while (std::getline(tsv, line)) {
        auto const fields = split(line);
        if (fields.empty() || fields[0] != File)
            continue;
        TOracleRow row;
        for (std::size_t i = 0; i < columns.size() && i < fields.size(); ++i)
            row[columns[i]] = fields[i];
        return row;
    }
    return {};
}

} // namespace fixtures
