/*
 * Keeps non-empty byte-string keys, each tied to an item index, and leaves the items themselves to
 * a derived store that it drives through five virtual operations. A key's 32-bit KeyHash picks one
 * of 128 buckets by its low seven bits. Up to 16 records sit in one flat array; the 17th insertion
 * moves them all into per-bucket arrays plus a std::hash multimap that gives each record's bucket
 * and position. Both forms answer LocateKey, BucketCount, RecordAt and RemoveRecord with the same
 * positions, so the iteration cursor behaves the same on either. Delete frees item indexes into a
 * spare list that later additions reuse and that Compact folds away by moving items down.
 * Iteration needs Restart first, and adding a new key, Delete and Rename end it until the next
 * Restart.
 */
#include "bencode/Hashes.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>

namespace {

// A table spreads its records over the 128 record arrays once it holds more than this many.
// Below it a lookup scans a few records, which is as fast as hashing into a bucket.
constexpr std::size_t FlatLimit = 16;

// Freed item indexes at which a table compacts its item store by itself.
constexpr std::size_t SpareLimit = 100;

constexpr std::string_view EmptyKeyMessage = "Key cannot be an empty string";
constexpr std::string_view NextNotAllowedMessage =
    "Cannot get Next as the hash has been modified since Restart was called";
constexpr std::string_view CurrentKeyNotAllowedMessage =
    "Cannot find CurrentKey as the hash has been modified since Restart was called";
constexpr std::string_view CurrentKeyNotYetMessage =
    "Cannot find CurrentKey as Next has not yet been called after Restart";

// Takes the low seven bits of the hash, so every bucket index is 0 to 127; a hash of 0x1F3 lands
// in bucket 0x73, that is 115.
std::int32_t BucketOf(std::uint32_t Hash)
{
    return static_cast<std::int32_t>(Hash & static_cast<std::uint32_t>(THash::f_CurrentItemMask));
}

// Key of the grown form's Places multimap, computed apart from KeyHash and the bucket; equal keys
// always give equal values, and callers then compare keys or positions to pick the right entry.
std::size_t PlaceHash(std::string_view Key)
{
    return std::hash<std::string_view>{}(Key);
}

} // namespace

std::uint32_t KeyHash(std::string_view Key)
{
    // Empty keys are refused here, so every lookup, insertion and rename that hashes its key
    // refuses them too.
    if (Key.empty())
        throw EHashInvalidKeyError(std::string(EmptyKeyMessage));
    std::uint32_t h = 0x12345670u;
    // Each byte shifts the hash four bits left and is added; whenever the top four bits are set,
    // they are also ORed back in 24 bits lower.
    for (unsigned char const b : Key) {
        h = (h << 4) + b;
        if (std::uint32_t const g = h & 0xF0000000u; g != 0)
            h |= g >> 24;
    }
    return h;
}

THash::THash() = default;
THash::~THash() = default;

void THash::RaiseNotFound(std::string_view Key)
{
    std::string message = "Key \"";
    message.append(Key).append("\" not found");
    throw EHashFindError(message);
}

THash::TExtra& THash::Extra()
{
    if (!f_Extra)
        f_Extra = std::make_unique<TExtra>();
    return *f_Extra;
}

// In the grown form, the multimap entries with the key's std::hash are checked by key. In the flat
// form, the records are scanned in order, counting those of the same bucket, so Position comes out
// as the bucket position the grown form would hold.
THash::TLocation THash::LocateKey(std::string_view Key, std::uint32_t Hash) const
{
    TLocation location;
    location.Bucket = BucketOf(Hash);
    if (auto* grown = Grown()) {
        auto const [first, last] = grown->Places.equal_range(PlaceHash(Key));
        for (auto at = first; at != last; ++at) {
            auto& record = grown->Buckets[at->second.Bucket][static_cast<std::size_t>(at->second.Position)];
            if (record.Key == Key) {
                location.Found = true;
                location.Position = at->second.Position;
                location.Record = &record;
                return location;
            }
        }
        // Not found: a new record would be appended at the bucket's end.
        location.Position = static_cast<std::int32_t>(grown->Buckets[location.Bucket].size());
        return location;
    }
    for (auto const& record : f_Flat) {
        if (BucketOf(record.Hash) != location.Bucket)
            continue;
        // The full hash is compared before the key bytes, so records that share only the bucket
        // cost no string comparison.
        if (record.Hash == Hash && record.Key == Key) {
            location.Found = true;
            location.Record = const_cast<THashRecord*>(&record);
            return location;
        }
        // Counts earlier non-matching records of this bucket; when nothing matches, Position ends
        // as the bucket's size.
        ++location.Position;
    }
    return location;
}

std::int32_t THash::BucketCount(std::int32_t Bucket) const
{
    // Buckets outside 0..127 count as empty, so Previous can ask about bucket 128, the end of the
    // cursor, and get 0.
    if (Bucket < 0 || Bucket > f_CurrentItemMaxIdx)
        return 0;
    if (Buckets())
        return static_cast<std::int32_t>((*Buckets())[Bucket].size());
    return static_cast<std::int32_t>(
        std::count_if(f_Flat.begin(), f_Flat.end(), [&](auto const& r) { return BucketOf(r.Hash) == Bucket; }));
}

THashRecord const& THash::RecordAt(std::int32_t Bucket, std::int32_t Position) const
{
    RTL_ASSERT(Position >= 0 && Position < BucketCount(Bucket), "Hash cursor outside its bucket");
    if (Buckets())
        return (*Buckets())[Bucket][static_cast<std::size_t>(Position)];
    // Flat form: Position is counted down over the bucket's records in array order, so position 2
    // is the third record of that bucket.
    for (auto const& record : f_Flat)
        if (BucketOf(record.Hash) == Bucket && Position-- == 0)
            return record;
    RTL_ASSERT(false, "Hash cursor outside its bucket");
    return f_Flat.front();
}

std::int32_t THash::NextOccupiedBucket(std::int32_t After) const
{
    if (Buckets()) {
        for (std::int32_t b = std::max(After + 1, 0); b <= f_CurrentItemMaxIdx; ++b)
            if (!(*Buckets())[b].empty())
                return b;
        // Returns 128 when no later bucket holds a record, which ends Next's loop; the flat form
        // takes the smallest bucket above After among all records.
        return f_CurrentItemCount;
    }
    std::int32_t best = f_CurrentItemCount;
    for (auto const& record : f_Flat)
        if (auto const b = BucketOf(record.Hash); b > After && b < best)
            best = b;
    return best;
}

std::int32_t THash::PreviousOccupiedBucket(std::int32_t Before) const
{
    if (Buckets()) {
        // Before may be 128 after Next has run off the end, so the start is clamped to 127; -1
        // means no earlier bucket holds a record.
        for (std::int32_t b = std::min(Before - 1, f_CurrentItemMaxIdx); b >= 0; --b)
            if (!(*Buckets())[b].empty())
                return b;
        return -1;
    }
    std::int32_t best = -1;
    for (auto const& record : f_Flat)
        if (auto const b = BucketOf(record.Hash); b < Before && b > best)
            best = b;
    return best;
}

// Records stay flat while fewer than 16 are held; the 17th insertion builds the grown form from
// all of them and then adds the new record there.
void THash::AppendRecord(THashRecord Record)
{
    if (!Buckets() && f_Flat.size() < FlatLimit) {
        f_Flat.push_back(std::move(Record));
        return;
    }
    if (!Buckets()) {
        // Spreading keeps each bucket's records in their flat order. The records are copied
        // (which costs no key bytes), so that a failure on the way leaves the flat table whole.
        auto& extra = Extra();
        auto grown = std::make_unique<TGrown>();
        for (auto const& record : f_Flat)
            AddToGrown(*grown, record);
        extra.Grown = std::move(grown);
        // Swapping with an empty vector frees the flat storage; once Grown is set, every lookup
        // and count reads only the buckets, so f_Flat must be empty.
        TRecords().swap(f_Flat);
    }
    AddToGrown(*Grown(), std::move(Record));
}

void THash::AddToGrown(TGrown& Grown, THashRecord Record)
{
    auto const bucket = BucketOf(Record.Hash);
    auto& records = Grown.Buckets[bucket];
    records.push_back(std::move(Record));
    // If the place cannot be recorded, the record is taken back out, so a bucket never holds a
    // record that Places does not know.
    try {
        Grown.Places.emplace(PlaceHash(records.back().Key),
            TPlace{ bucket, static_cast<std::int32_t>(records.size() - 1) });
    } catch (...) {
        records.pop_back();
        throw;
    }
}

THash::TPlaces::iterator THash::PlaceOf(TGrown& Grown, std::string_view Key, std::int32_t Bucket, std::int32_t Position)
{
    // Several keys may share a std::hash, so the entry is chosen by its bucket and position; a
    // record without an entry stops the program.
    auto const [first, last] = Grown.Places.equal_range(PlaceHash(Key));
    for (auto at = first; at != last; ++at)
        if (at->second.Bucket == Bucket && at->second.Position == Position)
            return at;
    RTL_ASSERT(false, "Hash record without its place");
    std::abort();
}

void THash::RemoveRecord(std::int32_t Bucket, std::int32_t Position)
{
    // The bucket's last record takes the place of the removed one.
    if (auto* grown = Grown()) {
        auto& records = grown->Buckets[Bucket];
        auto const at = static_cast<std::size_t>(Position);
        auto const last = records.size() - 1;
        // The removed record's entry is erased first. The moved record's entry then gets its new
        // position, and this must happen before records[last].Key is moved away, since PlaceOf
        // reads that key.
        grown->Places.erase(PlaceOf(*grown, records[at].Key, Bucket, Position));
        if (at != last) {
            PlaceOf(*grown, records[last].Key, Bucket, static_cast<std::int32_t>(last))->second.Position = Position;
            records[at] = std::move(records[last]);
        }
        records.pop_back();
        return;
    }
    // The flat form finds the array index of the record at Position and of the bucket's last
    // record, then mirrors the grown form's swap. Example: bucket 5 at array indexes 1, 4 and 9;
    // removing position 0 moves index 9 into index 1 and erases 9, leaving the bucket as old
    // positions 2, 1, just as the grown form would.
    std::size_t removed = f_Flat.size();
    std::size_t last = f_Flat.size();
    std::int32_t seen = 0;
    for (std::size_t i = 0; i < f_Flat.size(); ++i) {
        if (BucketOf(f_Flat[i].Hash) != Bucket)
            continue;
        if (seen++ == Position)
            removed = i;
        last = i;
    }
    RTL_ASSERT(removed < f_Flat.size(), "Hash record to remove not found");
    if (removed != last)
        f_Flat[removed] = std::move(f_Flat[last]);
    f_Flat.erase(f_Flat.begin() + static_cast<std::ptrdiff_t>(last));
}

std::int32_t THash::TakeFreeSlot()
{
    // Reuses the most recently freed index first, otherwise one past the store's last slot.
    if (f_Extra && !f_Extra->SpareItems.empty()) {
        auto const index = f_Extra->SpareItems.back();
        f_Extra->SpareItems.pop_back();
        return index;
    }
    return LastItemSlot() + 1;
}

std::int32_t THash::FindItemIndex(std::string_view Key) const
{
    auto const location = LocateKey(Key, KeyHash(Key));
    return location.Found ? location.Record->ItemIndex : -1;
}

std::int32_t THash::AddOrFind(std::string_view Key, bool& Added)
{
    auto const hash = KeyHash(Key);
    auto const location = LocateKey(Key, hash);
    Added = !location.Found;
    if (location.Found)
        return location.Record->ItemIndex;
    // The spare index is read here but popped only after the store and the record are in place, so
    // an exception from ResizeItemStore or AppendRecord leaves the spare list unchanged.
    bool const spare = f_Extra && !f_Extra->SpareItems.empty();
    auto const index = spare ? f_Extra->SpareItems.back() : LastItemSlot() + 1;
    // A fresh index one past the end grows the store by one slot; a spare one already lies inside
    // it.
    if (index > LastItemSlot())
        ResizeItemStore(index + 1);
    AppendRecord(THashRecord{ hash, index, rtl::TByteString(Key) });
    if (spare)
        f_Extra->SpareItems.pop_back();
    EndIteration();
    return index;
}

bool THash::Exists(std::string_view Key) const
{
    return FindItemIndex(Key) >= 0;
}

void THash::Delete(std::string_view Key)
{
    EndIteration();
    auto const location = LocateKey(Key, KeyHash(Key));
    if (!location.Found)
        RaiseNotFound(Key);
    auto const index = location.Record->ItemIndex;
    // Releases the item and offers its index for reuse before removing the record; the next
    // insertion of any key may take this index.
    ReleaseItem(index);
    Extra().SpareItems.push_back(index);
    RemoveRecord(location.Bucket, location.Position);
    CompactWhenSparse();
}

void THash::Rename(std::string_view Key, std::string_view NewName)
{
    EndIteration();
    auto const location = LocateKey(Key, KeyHash(Key));
    if (!location.Found)
        RaiseNotFound(Key);
    // The new name is checked only after Key is found, so a missing Key reports not-found first.
    if (NewName.empty())
        throw EHashInvalidKeyError(std::string(EmptyKeyMessage));
    auto const index = location.Record->ItemIndex;
    std::string name(NewName); // NewName may view the record about to be overwritten
    // The old record goes before NewName is looked up, so renaming a key to itself removes it and
    // adds it back with the same index.
    RemoveRecord(location.Bucket, location.Position);
    auto const hash = KeyHash(name);
    auto const target = LocateKey(name, hash);
    // The existing record under NewName is kept: its own item is released and its index spared,
    // and it now points at the renamed item.
    if (target.Found) {
        ReleaseItem(target.Record->ItemIndex);
        Extra().SpareItems.push_back(target.Record->ItemIndex);
        target.Record->ItemIndex = index;
    } else {
        AppendRecord(THashRecord{ hash, index, rtl::TByteString(name) });
    }
    CompactWhenSparse();
}

void THash::CompactWhenSparse()
{
    // Runs Compact once 100 or more freed indexes wait, and only while compaction is allowed.
    if (AllowCompact() && f_Extra && f_Extra->SpareItems.size() >= SpareLimit)
        Compact();
}

void THash::Compact()
{
    if (!AllowCompact())
        return;
    // n is the current store length, counting spare slots.
    std::int32_t const n = LastItemSlot() + 1;
    std::vector<bool> spare(static_cast<std::size_t>(n), false);
    if (f_Extra)
        for (auto const index : f_Extra->SpareItems)
            if (index >= 0 && index < n)
                spare[static_cast<std::size_t>(index)] = true;
    // map[i] becomes the new index of the item that was at i; items that do not move keep their
    // own index.
    std::vector<std::int32_t> map(static_cast<std::size_t>(n));
    std::iota(map.begin(), map.end(), 0);

    // The item in the highest used slot moves into the lowest spare one, again and again.
    std::int32_t j = 0;
    std::int32_t k = n - 1;
    // Example: n 5, spare {1, 3}. j stops at 1 and k at 4, so item 4 moves to 1 and map[4] is 1. j
    // then reaches 3, k falls to 3 past the now-spare 4, and the loop ends.
    while (j < k) {
        if (spare[static_cast<std::size_t>(j)]) {
            while (j < k && spare[static_cast<std::size_t>(k)])
                --k;
            if (j < k) {
                RelocateItem(k, j);
                spare[static_cast<std::size_t>(j)] = false;
                spare[static_cast<std::size_t>(k)] = true;
                map[static_cast<std::size_t>(k)] = j;
            }
        } else {
            ++j;
        }
    }
    // Trailing spare slots are cut off by the resize; in the example, used ends at 2 and the store
    // keeps 3 slots.
    std::int32_t used = n - 1;
    while (used >= 0 && spare[static_cast<std::size_t>(used)])
        --used;
    ResizeItemStore(used + 1);
    if (f_Extra)
        f_Extra->SpareItems.clear();

    // Records whose index lies outside the old store are left as they are.
    auto renumber = [&](auto& Records) {
        for (auto& record : Records)
            if (record.ItemIndex >= 0 && record.ItemIndex < n)
                record.ItemIndex = map[static_cast<std::size_t>(record.ItemIndex)];
    };
    if (Buckets())
        for (auto& bucket : *Buckets())
            renumber(bucket);
    else
        renumber(f_Flat);
}

void THash::Clear()
{
    // Items go first, then spare indexes and records; dropping Grown returns the table to the flat
    // form, so later insertions start flat again.
    ReleaseAllItems();
    if (f_Extra)
        f_Extra->SpareItems.clear();
    TRecords().swap(f_Flat);
    if (f_Extra)
        f_Extra->Grown.reset(); // an empty table is the same in either form
}

std::int32_t THash::ItemCount() const
{
    // Counts records, that is keys, not store slots; spare slots are not included.
    if (!Buckets())
        return static_cast<std::int32_t>(f_Flat.size());
    std::size_t count = 0;
    for (auto const& bucket : *Buckets())
        count += bucket.size();
    return static_cast<std::int32_t>(count);
}

std::int32_t THash::SpareItemCount() const
{
    return f_Extra ? static_cast<std::int32_t>(f_Extra->SpareItems.size()) : 0;
}

THashIterator THash::CurrentIterator() const
{
    // A table that never made its TExtra reports the before-first cursor.
    return f_Extra ? f_Extra->Cursor : THashIterator{};
}

void THash::SetCurrentIterator(THashIterator Value)
{
    Extra().Cursor = Value;
}

void THash::Restart()
{
    auto& extra = Extra();
    extra.Cursor = THashIterator{};
    extra.NextAllowed = true;
    extra.CurrentKey.clear();
}

bool THash::Next()
{
    // Needs Restart since the last Delete, Rename or new key; a table that never had Restart has
    // no TExtra and is refused too.
    if (!f_Extra || !f_Extra->NextAllowed)
        throw EHashIterateError(std::string(NextNotAllowedMessage));
    auto& cursor = f_Extra->Cursor;
    // ck -1 is before the first key, so the walk starts at bucket 0, position 0.
    if (cursor.ck == -1)
        cursor = THashIterator{ 0, 0 };
    while (cursor.ck <= f_CurrentItemMaxIdx) {
        // A negative position starts at the bucket's first record.
        cursor.cx = std::max(cursor.cx, 0);
        if (cursor.cx < BucketCount(cursor.ck)) {
            f_Extra->CurrentKey = RecordAt(cursor.ck, cursor.cx).Key;
            // cx now points past the returned record, at the one the next forward step visits.
            ++cursor.cx;
            return true;
        }
        // Empty buckets in between are stepped over at once; the cursor ends the same.
        cursor.ck = NextOccupiedBucket(cursor.ck);
        cursor.cx = 0;
    }
    return false;
}

// Right after Next, Previous returns the same key again, since cx points just past it: Next
// returns position 0 and leaves cx at 1, and Previous steps cx back to 0.
bool THash::Previous()
{
    if (!f_Extra || !f_Extra->NextAllowed)
        throw EHashIterateError(std::string(NextNotAllowedMessage));
    auto& cursor = f_Extra->Cursor;
    // A cursor before the first key has nothing behind it.
    if (cursor.ck < 0)
        return false;
    while (cursor.ck >= 0) {
        // Clamping to the bucket's size lets a cursor past the end, at bucket 128 with count 0,
        // fall through to the highest occupied bucket.
        cursor.cx = std::min(cursor.cx, BucketCount(cursor.ck));
        --cursor.cx;
        if (cursor.cx >= 0) {
            f_Extra->CurrentKey = RecordAt(cursor.ck, cursor.cx).Key;
            return true;
        }
        // On entering an earlier bucket, cx starts at its size, so the decrement lands on its last
        // record.
        cursor.ck = PreviousOccupiedBucket(cursor.ck);
        if (cursor.ck >= 0)
            cursor.cx = BucketCount(cursor.ck);
    }
    return false;
}

std::string const& THash::CurrentKey() const
{
    if (!f_Extra || !f_Extra->NextAllowed)
        throw EHashIterateError(std::string(CurrentKeyNotAllowedMessage));
    // Keys are never empty, so an empty CurrentKey means no step has returned a key since Restart.
    if (f_Extra->CurrentKey.empty())
        throw EHashIterateError(std::string(CurrentKeyNotYetMessage));
    return f_Extra->CurrentKey;
}

TObjectHash::~TObjectHash() = default;

TObject* TObjectHash::Items(std::string_view Key) const
{
    // A present key holding a null object returns null; only an absent key raises.
    TObject* item = nullptr;
    if (!TryItems(Key, item))
        RaiseNotFound(Key);
    return item;
}

bool TObjectHash::TryItems(std::string_view Key, TObject*& Item) const
{
    auto const index = FindItemIndex(Key);
    if (index < 0)
        return false;
    Item = f_Items[static_cast<std::size_t>(index)].get();
    return true;
}

void TObjectHash::SetItems(std::string_view Key, std::unique_ptr<TObject> Value)
{
    bool added = false;
    auto const index = AddOrFind(Key, added);
    auto& slot = f_Items[static_cast<std::size_t>(index)];
    // When Value is the object already in the slot, Value gives up ownership instead of being
    // moved in, because moving it in would destroy the object the slot keeps.
    if (slot.get() == Value.get()) {
        (void)Value.release(); // the slot already owns it
        return;
    }
    slot = std::move(Value);
}

void TObjectHash::ReleaseItem(std::int32_t Index)
{
    f_Items[static_cast<std::size_t>(Index)].reset();
}

void TObjectHash::RelocateItem(std::int32_t Source, std::int32_t Target)
{
    // Leaves the source slot null; Compact then marks it spare and may cut it off.
    f_Items[static_cast<std::size_t>(Target)] = std::move(f_Items[static_cast<std::size_t>(Source)]);
}

void TObjectHash::ResizeItemStore(std::int32_t Length)
{
    f_Items.resize(static_cast<std::size_t>(Length));
}

void TObjectHash::ReleaseAllItems()
{
    // Swapping with a fresh store destroys every owned object and gives back the storage.
    decltype(f_Items)().swap(f_Items);
}
