#pragma once

#include <cstdint>
#include <string>

/// Metainfo files of the shapes that stress a loader, made on the spot.
namespace synthetic {

/// One file of Pieces pieces of 16 KiB: a "pieces" string of 20 * Pieces bytes.
inline std::string SingleFileTorrent(std::int64_t Pieces)
{
    std::string pieces(static_cast<std::size_t>(Pieces) * 20, '\0');
    std::uint32_t x = 2463534242u; // xorshift: hash-like bytes without a library
    for (auto& byte : pieces) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<char>(x);
    }
    std::string info = "d6:lengthi" + std::to_string(Pieces * 16384) + "e4:name13:big-image.iso12:piece lengthi16384e6:pieces" +
        std::to_string(pieces.size()) + ":" + pieces + "e";
    return "d8:announce35:http://tracker.example.org/announce10:created by9:synthetic13:creation datei1700000000e4:info" +
        info + "e";
}

/// Files files of a few KiB each in 100 folders, and as many pieces as they need.
inline std::string ManyFilesTorrent(std::int64_t Files)
{
    std::string list = "l";
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < Files; ++i) {
        std::int64_t const length = 1000 + (i * 7919) % 9000;
        std::string const folder = "folder-" + std::to_string(i % 100);
        std::string const name = "file-" + std::to_string(i) + ".dat";
        list += "d6:lengthi" + std::to_string(length) + "e4:pathl" + std::to_string(folder.size()) + ":" + folder +
            std::to_string(name.size()) + ":" + name + "ee";
        total += length;
    }
    list += "e";
    std::int64_t const pieces = (total + 16383) / 16384;
    std::string info = "d5:files" + list + "4:name10:many-files12:piece lengthi16384e6:pieces" +
        std::to_string(pieces * 20) + ":" + std::string(static_cast<std::size_t>(pieces) * 20, 'p') + "e";
    return "d8:announce35:http://tracker.example.org/announce4:info" + info + "e";
}

/// A single-file torrent beside a dictionary of Keys keys of 40 hexadecimal digits, the shape
/// of a table of digests: such keys crowd into a few of a table's buckets.
inline std::string ManyKeysTorrent(std::int64_t Keys)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string table = "d";
    std::uint64_t x = 88172645463325252u;
    for (std::int64_t i = 0; i < Keys; ++i) {
        table += "40:";
        for (int d = 0; d < 40; ++d) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            table.push_back(Digits[x >> 60]);
        }
        table += "1:v";
    }
    table += "e";
    return "d8:announce35:http://tracker.example.org/announce7:digests" + table +
        "4:infod6:lengthi16384e4:name4:file12:piece lengthi16384e6:pieces20:" + std::string(20, 'p') + "ee";
}

} // namespace synthetic
