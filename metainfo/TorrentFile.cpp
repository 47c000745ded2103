#include "metainfo/TorrentFile.h"

#include "bencode/BDecode.h"
#include "bencode/Hashes.h"
#include "digests/MessageDigests.h"
#include "rtl/Streams.h"

#include <algorithm>
#include <exception>
#include <typeinfo>
#include <vector>

namespace {

constexpr char const* LoadFailedMessage =
    "Something bad happened while trying to load the file, probably corrupt metainfo.";

// The digest takes at most 2^31 - 1 bytes a call; an "info" value may be longer.
constexpr std::int64_t DigestChunk = std::int64_t{ 1 } << 30;

// How much of a stream that is not in memory is read at a time to be hashed.
constexpr std::int64_t ReadPiece = std::int64_t{ 1 } << 20;

TIntString& Leaf(TObject* Value)
{
    return CheckedCast<TIntString>(Value);
}

[[noreturn]] void Fail(std::string const& Message)
{
    throw Exception(Message);
}

std::string FileEntryMessage(std::int32_t Index, char const* Key)
{
    return "Corrupt File: files[" + std::to_string(Index) + "] is missing a \"" + Key + "\" segment.";
}

/// Reads files[Index], raising as a load must for an entry that is not a table with a "length"
/// leaf and a "path" list of leaves; returns its length. With Into, also adds the entry's
/// TTorrentSubFile, at Offset.
std::int64_t ReadFileEntry(TObjectList<TObject> const& Files, std::int32_t Index, std::int64_t Offset,
    TObjectList<TTorrentSubFile>* Into)
{
    auto const& entry = CheckedCast<TObjectHash>(Files[Index]);
    // One lookup a key: a torrent may hold a million of these entries.
    TObject* item = nullptr;
    if (!entry.TryItems("length", item))
        Fail(FileEntryMessage(Index, "length"));
    std::int64_t const length = Leaf(item).IntPart;
    if (!entry.TryItems("path", item))
        Fail(FileEntryMessage(Index, "path"));
    auto const& path = CheckedCast<TObjectList<TObject>>(item);
    std::string folder;
    for (std::int32_t e = 0; e + 1 < path.Count(); ++e) {
        auto const& element = Leaf(path[e]).StringPart;
        if (Into != nullptr)
            folder.append(element).push_back('\\');
    }
    rtl::TByteString const* fileName = nullptr;
    if (path.Count() >= 1)
        fileName = &Leaf(path[path.Count() - 1]).StringPart;
    if (Into != nullptr)
        Into->Add(std::make_unique<TTorrentSubFile>(
            fileName != nullptr ? *fileName : rtl::TByteString(), rtl::TByteString(folder), length, Offset));
    return length;
}

/// Adds the TTorrentSubFile of each of the first Count entries, which have been read before.
void AddFileEntries(TObjectList<TObject> const& Files, std::int32_t Count, TObjectList<TTorrentSubFile>& Into)
{
    Into.Reserve(static_cast<std::size_t>(Count));
    std::int64_t offset = 0;
    for (std::int32_t i = 0; i < Count; ++i) {
        std::int64_t const length = ReadFileEntry(Files, i, offset, &Into);
        offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length));
    }
}

void Digest(TSHA1& Sha1, char const* Bytes, std::int64_t Length)
{
    while (Length > 0) {
        auto const n = Length < DigestChunk ? Length : DigestChunk;
        Sha1.Transform(Bytes, static_cast<std::int32_t>(n));
        Bytes += n;
        Length -= n;
    }
}

/// The SHA-1 of Length bytes at Start, re-read from the stream, which is left where it stood.
/// Raises when the stream does not hold all of them.
std::string HashSpan(TStream& Stream, std::int64_t Start, std::int64_t Length)
{
    if (Start < 0 || Length < 0 || Length > Stream.Size() - Start)
        Fail("Corrupt File: the \"info\" segment does not lie within the file.");
    TSHA1 sha1;
    // Only a plain TMemoryStream: a descendant may read differently from its bytes.
    if (typeid(Stream) == typeid(TMemoryStream)) {
        auto* memory = static_cast<TMemoryStream*>(&Stream);
        // The bytes are already in memory: hash them where they lie.
        Digest(sha1, reinterpret_cast<char const*>(memory->Memory()) + Start, Length);
    } else {
        // Read and hashed a piece at a time: the span may be as long as the file.
        auto const position = Stream.Position();
        Stream.Seek(Start, TSeekOrigin::soBeginning);
        std::vector<char> piece(static_cast<std::size_t>(std::min<std::int64_t>(Length, ReadPiece)));
        for (std::int64_t left = Length; left > 0;) {
            auto const asked = std::min<std::int64_t>(left, ReadPiece);
            auto const got = Stream.Read(piece.data(), asked);
            if (got != asked) // a short read: the stream does not hold the bytes again
                Fail("Corrupt File: the \"info\" segment does not lie within the file.");
            Digest(sha1, piece.data(), got);
            left -= got;
        }
        Stream.Seek(position, TSeekOrigin::soBeginning);
    }
    sha1.Complete();
    return sha1.HashValue();
}

} // namespace

TTorrentSubFile::TTorrentSubFile(rtl::TByteString Name, rtl::TByteString Path, std::int64_t Length, std::int64_t Offset)
    : _Name(std::move(Name)), _Path(std::move(Path)), _Length(Length), _Offset(Offset), _Left(Length)
{
}

TTorrentFile::TTorrentFile() : _Tree(std::make_unique<TObjectHash>()) {}

TTorrentFile::~TTorrentFile()
{
    Clear();
}

void TTorrentFile::Clear()
{
    _Announce.clear();
    _Name.clear();
    _SHA1Hash.clear();
    Pieces = {};
    _Length = 0;
    _Count = 0;
    _PieceLength = 0;
    _Multifile = false;
    _Files.Clear();
    _PendingFiles = nullptr;
    _Tree->Clear();
}

TObjectList<TTorrentSubFile> const& TTorrentFile::Files() const
{
    if (_PendingFiles != nullptr) {
        try {
            AddFileEntries(*_PendingFiles, _PendingFiles->Count(), _Files);
        } catch (...) {
            _Files.Clear(); // out of memory: the list is built again on the next call
            throw;
        }
        _PendingFiles = nullptr;
    }
    return _Files;
}

bool TTorrentFile::Load(TStream& Stream)
{
    Clear();
    try {
        std::int64_t total = 0;

        TInfoSpan span;
        auto decoded = DecodeValue(Stream, span);
        if (!decoded)
            Fail("Error parsing file; does not appear to be valid bencoded metainfo.");
        // A string that declares more bytes than the file holds means the file was cut short.
        // Refusing it here, before any string is copied out of the tree, also keeps a few bytes
        // that declare a 2 GiB name from costing gigabytes of memory and seconds of copying.
        if (span.StringCutShort)
            Fail("Corrupt File: a string runs past the end of the file.");
        CheckedCast<TObjectHash>(decoded.get()); // anything else is freed with decoded
        _Tree.reset(static_cast<TObjectHash*>(decoded.release()));
        auto const& tree = *_Tree;

        if (!tree.Exists("announce"))
            Fail("Corrupt File: Missing \"announce\" segment.");
        _Announce = Leaf(tree.Items("announce")).StringPart.str();

        if (!tree.Exists("info"))
            Fail("Corrupt File: Missing \"info\" segment.");
        auto const& info = CheckedCast<TObjectHash>(tree.Items("info"));

        if (!info.Exists("name"))
            Fail("Corrupt File: Missing \"info.name\" segment.");
        auto const& name = Leaf(info.Items("name")).StringPart;
        _Name = name.str();

        if (!info.Exists("piece length"))
            Fail("Corrupt File: Missing \"info.piece length\" segment.");
        _PieceLength = static_cast<std::int32_t>(static_cast<std::uint32_t>(Leaf(info.Items("piece length")).IntPart));

        if (!info.Exists("pieces"))
            Fail("Corrupt File: Missing \"info.pieces\" segment.");
        Pieces = Leaf(info.Items("pieces")).StringPart;

        if (info.Exists("length")) {
            total = Leaf(info.Items("length")).IntPart;
            _Count = 1;
            _Files.Add(std::make_unique<TTorrentSubFile>(name, rtl::TByteString(), total, 0));
        } else if (info.Exists("files")) {
            _Multifile = true;
            auto const& files = CheckedCast<TObjectList<TObject>>(info.Items("files"));
            // Every entry is checked and counted now; its TTorrentSubFile is made when the list
            // is first asked for. Most callers never ask, and for a torrent of 100,000 files
            // the entries would be a sixth of the memory a load takes.
            std::int32_t i = 0;
            try {
                for (; i < files.Count(); ++i) {
                    std::int64_t const length = ReadFileEntry(files, i, total, nullptr);
                    // Lengths come from the file; a sum past 2^63 wraps rather than being undefined.
                    total = static_cast<std::int64_t>(static_cast<std::uint64_t>(total) + static_cast<std::uint64_t>(length));
                }
            } catch (...) {
                // A failed load keeps the entries before the faulty one.
                AddFileEntries(files, i, _Files);
                throw;
            }
            _PendingFiles = &files;
            _Count = files.Count();
        } else {
            Fail("Corrupt File: Missing both \"info.length\" and \"info.files\" segments (should have one or the "
                 "other).");
        }

        if (tree.Exists("_info_start") && tree.Exists("_info_length")) {
            // A file that broke off inside "info" decodes leniently, but its bytes are not the
            // torrent's: hashing them would give a link to a torrent that does not exist.
            if (span.CutOff)
                Fail("Corrupt File: the \"info\" segment is cut short by the end of the file.");
            _SHA1Hash = HashSpan(Stream, Leaf(tree.Items("_info_start")).IntPart,
                Leaf(tree.Items("_info_length")).IntPart);
        }

        _Length = total;
        return true;
    } catch (...) {
        _Length = 0;
        _SHA1Hash.clear();
        std::throw_with_nested(Exception(LoadFailedMessage));
    }
}

std::string TTorrentFile::GetPiece(std::int32_t Index) const
{
    std::size_t const start = static_cast<std::size_t>(Index < 0 ? 0 : Index) * 20;
    if (start >= Pieces.size())
        return {};
    return std::string(Pieces.substr(start, 20));
}
