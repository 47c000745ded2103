#pragma once

#include "rtl/ByteString.h"
#include "rtl/TObjectList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TObjectHash;
class TStream;

/// One file of a torrent, with where it lies when the torrent's files are laid end to end.
class TTorrentSubFile : public TObject
{
public:
    TTorrentSubFile(rtl::TByteString Name, rtl::TByteString Path, std::int64_t Length, std::int64_t Offset);

    /// The file's own name: the last element of its "path", or the torrent's name.
    std::string_view Name() const { return _Name; }
    /// The folders above the file, each followed by a backslash; empty at the top.
    std::string_view Path() const { return _Path; }
    std::int64_t Length() const { return _Length; }
    std::int64_t Offset() const { return _Offset; }
    std::int64_t Left() const { return _Left; }
    void SetLeft(std::int64_t Value) { _Left = Value; }

private:
    // Values of their own; a long name shares its bytes with the leaf it came from.
    rtl::TByteString _Name;
    rtl::TByteString _Path;
    std::int64_t _Length;
    std::int64_t _Offset;
    std::int64_t _Left;
};

/// A BitTorrent metainfo file loaded from a stream: trackers, name, files, pieces and the
/// info-hash, the SHA-1 of the "info" value exactly as its bytes stand in the stream.
/// Owns its file list and its decoded tree.
class TTorrentFile : public TObject
{
public:
    TTorrentFile();
    ~TTorrentFile() override;

    /// Forgets everything loaded: empty strings, zero numbers, no files, an empty tree.
    void Clear();

    /// Decodes the metainfo that starts at the stream's position. Returns true, or raises
    /// Exception with the message "Something bad happened while trying to load the file,
    /// probably corrupt metainfo." that carries the original failure as a nested exception.
    bool Load(TStream& Stream);

    /// The 20 bytes of Pieces for piece Index (negative counts as 0), fewer at the end.
    std::string GetPiece(std::int32_t Index) const;

    std::string const& Announce() const { return _Announce; }
    std::string const& Name() const { return _Name; }
    std::int64_t Length() const { return _Length; }
    std::int32_t Count() const { return _Count; }
    /// The files in metainfo order. A multi-file torrent's entries are made on the first call;
    /// like the rest of the object, it is for one thread at a time.
    TObjectList<TTorrentSubFile> const& Files() const;
    TObjectHash const& Tree() const { return *_Tree; }
    /// The info-hash as 40 lower-case hexadecimal digits; empty until computed.
    std::string const& Hash() const { return _SHA1Hash; }
    std::int32_t PieceLength() const { return _PieceLength; }
    bool Multifile() const { return _Multifile; }

    /// The "pieces" value as stored: 20-byte SHA-1 hashes one after another. It views the
    /// bytes of the "pieces" leaf in Tree(), so a large value is not held twice; it stays valid
    /// until the next Load or Clear, or the end of the object.
    std::string_view Pieces;

private:
    std::string _Announce;
    std::string _Name;
    std::int64_t _Length = 0;
    std::int32_t _Count = 0;
    mutable TObjectList<TTorrentSubFile> _Files;
    // The "files" list in the tree whose entries _Files does not hold yet, or null.
    mutable TObjectList<TObject> const* _PendingFiles = nullptr;
    std::unique_ptr<TObjectHash> _Tree;
    std::string _SHA1Hash;
    std::int32_t _PieceLength = 0;
    bool _Multifile = false;
};
