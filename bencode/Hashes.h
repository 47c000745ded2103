#pragma once

#include "rtl/ByteString.h"
#include "rtl/Exception.h"
#include "rtl/Memory.h"
#include "rtl/SmallVector.h"
#include "rtl/TObject.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/// Base of the hash table's own failures; never raised itself.
class EHashError : public Exception
{
public:
    using Exception::Exception;
};

/// A key that the operation needs is not in the table.
class EHashFindError : public EHashError
{
public:
    using EHashError::EHashError;
};

/// An iteration step or CurrentKey at a moment when iteration is not allowed.
class EHashIterateError : public EHashError
{
public:
    using EHashError::EHashError;
};

/// An empty key: the table holds no empty keys.
class EHashInvalidKeyError : public EHashError
{
public:
    using EHashError::EHashError;
};

/// One key of a table and the index of its item in the descendant's store.
struct THashRecord
{
    std::uint32_t Hash = 0;
    std::int32_t ItemIndex = 0;
    rtl::TByteString Key;
};

/// An iteration cursor: bucket ck (-1 before the first) and the position in it of the record
/// that the next forward step visits.
struct THashIterator
{
    std::int32_t ck = -1;
    std::int32_t cx = 0;

    friend bool operator==(THashIterator const&, THashIterator const&) = default;
};

/// The table's hash of a key. Raises EHashInvalidKeyError for an empty key.
std::uint32_t KeyHash(std::string_view Key);

/// Maps non-empty byte-string keys to item indexes over 128 buckets, with a cursor over the
/// keys and a compaction of the index space. The items themselves live in a descendant, which
/// THash drives through the five item operations. Keys are compared byte for byte.
///
/// The buckets are a view: a table with few keys keeps its records in one flat array (bucket
/// order is the records' order among those of the same bucket), and spreads them over 128
/// record arrays only when it grows. Both forms give the same buckets, the same order within a
/// bucket and the same cursor values; the flat one keeps the many small tables of a metainfo
/// file a few hundred bytes each instead of several kilobytes.
class THash : public TObject
{
public:
    static constexpr std::int32_t f_CurrentItemShift = 7;
    static constexpr std::int32_t f_CurrentItemCount = 1 << f_CurrentItemShift;
    static constexpr std::int32_t f_CurrentItemMask = f_CurrentItemCount - 1;
    static constexpr std::int32_t f_CurrentItemMaxIdx = f_CurrentItemCount - 1;

    THash();
    ~THash() override;

    /// Whether the key is present. Raises EHashInvalidKeyError for an empty key.
    bool Exists(std::string_view Key) const;
    /// The item of Key is from now on reached under NewName; an item already under NewName is
    /// released. Ends an iteration, even when it fails.
    void Rename(std::string_view Key, std::string_view NewName);
    /// Removes the key and releases its item. Ends an iteration, even when it fails.
    void Delete(std::string_view Key);

    /// Puts the cursor before the first key and allows iteration.
    void Restart();
    /// Steps to the next key, bucket 0 to 127 and in record order within a bucket.
    bool Next();
    /// Steps back over one key and makes it the current key.
    bool Previous();
    /// The key that the last Next or Previous returned.
    std::string const& CurrentKey() const;

    /// Renumbers the items densely from 0 when AllowCompact is true.
    void Compact();
    /// Removes every key and releases every item; the iteration state stays as it was.
    void Clear();

    THashIterator NewIterator() const { return THashIterator{}; }
    std::int32_t ItemCount() const;
    bool AllowCompact() const { return !f_Extra || f_Extra->AllowCompact; }
    void SetAllowCompact(bool Value)
    {
        if (!Value || f_Extra)
            Extra().AllowCompact = Value;
    }
    THashIterator CurrentIterator() const;
    /// Takes a cursor read from CurrentIterator or NewIterator of this table.
    void SetCurrentIterator(THashIterator Value);

    /// How many freed item indexes wait to be reused.
    std::int32_t SpareItemCount() const;

protected:
    /// Releases the item at Index.
    virtual void ReleaseItem(std::int32_t Index) = 0;
    /// Moves the item at Source to Target; compaction cuts the source slot off afterwards.
    virtual void RelocateItem(std::int32_t Source, std::int32_t Target) = 0;
    /// Gives the item store Length slots; slots cut off are dropped without release.
    virtual void ResizeItemStore(std::int32_t Length) = 0;
    /// Releases every item and empties the store.
    virtual void ReleaseAllItems() = 0;
    /// The highest index the store holds, -1 when it is empty.
    virtual std::int32_t LastItemSlot() const = 0;

    /// The item index of Key, or -1 when absent. Raises for an empty key.
    std::int32_t FindItemIndex(std::string_view Key) const;
    /// The item index for Key: its present one (Added false), or a new record's index taken
    /// from the spare list or past the store's end (Added true; iteration then ends).
    std::int32_t AddOrFind(std::string_view Key, bool& Added);
    [[noreturn]] static void RaiseNotFound(std::string_view Key);

private:
    struct TLocation
    {
        bool Found = false;
        std::int32_t Bucket = 0;
        std::int32_t Position = 0; // within the bucket: the match, or where a new record goes
        THashRecord* Record = nullptr;
    };
    // Most tables of a metainfo file hold two keys, whose records the table holds in place.
    using TRecords = rtl::TSmallVector<THashRecord, 2>;
    using TBucket = rtl::TSmallVector<THashRecord>;
    using TBuckets = std::array<TBucket, f_CurrentItemCount>;
    struct TPlace
    {
        std::int32_t Bucket;
        std::int32_t Position;
    };
    using TPlaces = std::unordered_multimap<std::size_t, TPlace>;
    // A grown table's records, and where each key's record lies. The buckets alone would take a
    // scan of a whole bucket a lookup, and the table's hash puts keys of one kind (hexadecimal
    // digests, numbers) into a few buckets: decoding a dictionary of such keys would take time
    // growing with the square of their number.
    struct TGrown
    {
        TBuckets Buckets;
        TPlaces Places; // by the key's std::hash
    };
    // What only grown, iterated or shrunk tables need; most tables never make it.
    struct TExtra
    {
        std::unique_ptr<TGrown> Grown; // the 128 buckets once the table has grown
        std::vector<std::int32_t> SpareItems;
        bool NextAllowed = false;
        bool AllowCompact = true;
        std::string CurrentKey;
        THashIterator Cursor;
    };

    TLocation LocateKey(std::string_view Key, std::uint32_t Hash) const;
    std::int32_t TakeFreeSlot();
    void CompactWhenSparse();
    void AppendRecord(THashRecord Record);
    static void AddToGrown(TGrown& Grown, THashRecord Record);
    /// The place of the record of Key, which lies at Position of Bucket.
    static TPlaces::iterator PlaceOf(TGrown& Grown, std::string_view Key, std::int32_t Bucket, std::int32_t Position);
    void RemoveRecord(std::int32_t Bucket, std::int32_t Position);
    std::int32_t BucketCount(std::int32_t Bucket) const;
    THashRecord const& RecordAt(std::int32_t Bucket, std::int32_t Position) const;
    std::int32_t NextOccupiedBucket(std::int32_t After) const;
    std::int32_t PreviousOccupiedBucket(std::int32_t Before) const;
    void EndIteration()
    {
        if (f_Extra)
            f_Extra->NextAllowed = false;
    }
    TExtra& Extra();

    TGrown* Grown() const { return f_Extra ? f_Extra->Grown.get() : nullptr; }
    TBuckets* Buckets() const { return f_Extra && f_Extra->Grown ? &f_Extra->Grown->Buckets : nullptr; }

    TRecords f_Flat;                 // the records while the table is small; empty once it has grown
    std::unique_ptr<TExtra> f_Extra;
};

/// A THash that owns one object per key (null allowed) and releases it when the key is
/// deleted, replaced, cleared or the table is destroyed.
class TObjectHash : public THash
{
public:
    TObjectHash() = default;
    ~TObjectHash() override;

    /// The object under Key (the table keeps it). Raises EHashFindError when absent.
    TObject* Items(std::string_view Key) const;
    /// Whether Key is present, with its object (perhaps null) in Item: Exists and Items in one
    /// lookup. Raises EHashInvalidKeyError for an empty key.
    bool TryItems(std::string_view Key, TObject*& Item) const;
    /// Stores Value under Key and takes it; an object already there is released unless it is
    /// Value itself. A new key ends an iteration.
    void SetItems(std::string_view Key, std::unique_ptr<TObject> Value);

    /// The number of item slots, used and spare.
    std::int32_t ItemStoreLength() const { return static_cast<std::int32_t>(f_Items.size()); }

protected:
    void ReleaseItem(std::int32_t Index) override;
    void RelocateItem(std::int32_t Source, std::int32_t Target) override;
    void ResizeItemStore(std::int32_t Length) override;
    void ReleaseAllItems() override;
    std::int32_t LastItemSlot() const override { return static_cast<std::int32_t>(f_Items.size()) - 1; }

private:
    rtl::TSmallVector<std::unique_ptr<TObject>, 2> f_Items;
};
