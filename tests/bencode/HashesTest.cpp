/*
 * Tests TObjectHash, a table keyed by byte strings that owns TObject items, together with its
 * KeyHash function. TCounted tracks how many items are alive, so each test can see what the table
 * released on replace, delete, rename, clear and destruction. Iteration is checked through the
 * THashIterator cursor that Next, Previous, Restart and SetCurrentIterator read and write, along
 * with which changes end an iteration. Compaction of the item store is tested by its slot counts.
 * Random sequences of adds, deletes and renames are compared, after every step, with TModel, a
 * plain array of 128 buckets.
 */
#include "bencode/Hashes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

// These exception texts must match exactly. Previous before Restart or after a change throws the
// same message as Next.
constexpr char const* NextNotAllowed = "Cannot get Next as the hash has been modified since Restart was called";
constexpr char const* CurrentKeyNotAllowed =
    "Cannot find CurrentKey as the hash has been modified since Restart was called";
constexpr char const* CurrentKeyNotYet = "Cannot find CurrentKey as Next has not yet been called after Restart";

/// Counts the live instances, so a test sees what the table released.
struct TCounted : TObject
{
    // Increments the shared counter on construction and decrements it on destruction, so the
    // counter equals the number of live instances. The counter is held by reference and must
    // outlive every TCounted.
    explicit TCounted(int& Alive, int Id = 0) : alive(Alive), id(Id) { ++alive; }
    ~TCounted() override { --alive; }
    int& alive;
    int id;
};

int IdOf(TObjectHash const& Table, std::string const& Key)
{
    // The key must hold a TCounted. The id shows which object the key reaches.
    return CheckedCast<TCounted>(Table.Items(Key)).id;
}

TEST(KeyHash, GivesTheKnownValuesAndBuckets)
{
    struct Case { std::string key; std::uint32_t hash; int bucket; };
    // The bucket is the hash's low seven bits, for example 0x23456761 & 0x7f = 0x61 = 97. The four
    // keys therefore fall in buckets 97, 67, 95 and 21.
    for (auto const& c : { Case{ "a", 0x23456761u, 97 }, Case{ "abc", 0x456767C3u, 67 },
             Case{ "info", 0x567704DFu, 95 }, Case{ "announce", 0x85670695u, 21 } }) {
        EXPECT_EQ(KeyHash(c.key), c.hash) << c.key;
        EXPECT_EQ(static_cast<int>(KeyHash(c.key) & THash::f_CurrentItemMask), c.bucket) << c.key;
    }
    EXPECT_THAT([] { KeyHash(""); }, ThrowsMessage<EHashInvalidKeyError>(StrEq("Key cannot be an empty string")));
}

// Every keyed call refuses the empty key with the same EHashInvalidKeyError, and Rename refuses it
// on either side.
TEST(ObjectHash, EveryKeyedOperationRefusesTheEmptyKey)
{
    int alive = 0;
    TObjectHash table;
    table.SetItems("a", std::make_unique<TCounted>(alive));
    auto const invalid = ThrowsMessage<EHashInvalidKeyError>(StrEq("Key cannot be an empty string"));
    EXPECT_THAT([&] { table.Exists(""); }, invalid);
    EXPECT_THAT([&] { table.Items(""); }, invalid);
    EXPECT_THAT([&] {
        TObject* item = nullptr;
        table.TryItems("", item);
    }, invalid);
    // SetItems takes the unique_ptr and releases the object even though it refuses the key.
    EXPECT_THAT([&] { table.SetItems("", std::make_unique<TCounted>(alive)); }, invalid);
    EXPECT_THAT([&] { table.Delete(""); }, invalid);
    EXPECT_THAT([&] { table.Rename("", "b"); }, invalid);
    EXPECT_THAT([&] { table.Rename("a", ""); }, invalid);
    EXPECT_EQ(alive, 1); // the refused value was released, a is still there
    EXPECT_TRUE(table.Exists("a"));
    EXPECT_EQ(table.ItemCount(), 1);
}

TEST(ObjectHash, AbsentKeysAreNamedInTheMessage)
{
    TObjectHash table;
    // The message names the missing key in double quotes, spaces included.
    auto const notFound = ThrowsMessage<EHashFindError>(StrEq("Key \"x y\" not found"));
    EXPECT_THAT([&] { table.Items("x y"); }, notFound);
    EXPECT_THAT([&] { table.Delete("x y"); }, notFound);
    EXPECT_THAT([&] { table.Rename("x y", "z"); }, notFound);
    EXPECT_FALSE(table.Exists("x y"));
    // A key is bytes, NUL included, and its case matters.
    table.SetItems(std::string("k\0K", 3), nullptr);
    EXPECT_TRUE(table.Exists(std::string("k\0K", 3)));
    EXPECT_FALSE(table.Exists("k"));
    EXPECT_FALSE(table.Exists(std::string("k\0k", 3)));
}

TEST(ObjectHash, TryItemsTellsAnAbsentKeyFromANullItem)
{
    int alive = 0;
    TObjectHash table;
    // A key may hold null, so TryItems' return value, not the item it yields, tells whether the
    // key exists.
    table.SetItems("null", nullptr);
    table.SetItems("one", std::make_unique<TCounted>(alive, 1));
    // The marker is never dereferenced. It is only an address unlike any item, to show that a
    // failed lookup does not write Item.
    auto* const marker = reinterpret_cast<TObject*>(&alive);
    TObject* item = marker;
    EXPECT_FALSE(table.TryItems("none", item));
    EXPECT_EQ(item, marker) << "an absent key leaves Item alone";
    EXPECT_TRUE(table.TryItems("null", item));
    EXPECT_EQ(item, nullptr);
    EXPECT_TRUE(table.TryItems("one", item));
    EXPECT_EQ(CheckedCast<TCounted>(item).id, 1);
}

TEST(ObjectHash, IterationStatesOfANewAndAnEmptyTable)
{
    TObjectHash table;
    EXPECT_EQ(table.ItemCount(), 0);
    // A new table's cursor is {-1, 0}. Until Restart, Next, Previous and CurrentKey throw as if
    // the table had been modified.
    EXPECT_EQ(table.CurrentIterator(), (THashIterator{ -1, 0 }));
    EXPECT_THAT([&] { table.Next(); }, ThrowsMessage<EHashIterateError>(StrEq(NextNotAllowed)));
    EXPECT_THAT([&] { table.Previous(); }, ThrowsMessage<EHashIterateError>(StrEq(NextNotAllowed)));
    EXPECT_THAT([&] { table.CurrentKey(); }, ThrowsMessage<EHashIterateError>(StrEq(CurrentKeyNotAllowed)));
    table.Restart();
    EXPECT_FALSE(table.Next());
    // After an empty pass the cursor stands at {128, 0}, one past the last bucket, and no key has
    // been visited yet.
    EXPECT_EQ(table.CurrentIterator(), (THashIterator{ 128, 0 }));
    EXPECT_THAT([&] { table.CurrentKey(); }, ThrowsMessage<EHashIterateError>(StrEq(CurrentKeyNotYet)));
}

TEST(ObjectHash, VisitsBucketByBucketAndStepsBothWays)
{
    TObjectHash table;
    // These keys sit in buckets 95, 67 and 97, so Next visits abc, info, a in bucket order,
    // whatever order they were added in.
    for (auto const* key : { "info", "abc", "a" })
        table.SetItems(key, nullptr);
    table.Restart();
    EXPECT_FALSE(table.Previous()); // right after Restart
    struct Step { bool forward; bool result; char const* key; THashIterator cursor; };
    // After Next the cursor's index points past the visited record, and Previous steps it back
    // onto that record. The cursor stands at {128, 0} past the end and at {-1, -1} before the
    // first key.
    for (auto const& s : {
             Step{ true, true, "abc", { 67, 1 } },
             Step{ false, true, "abc", { 67, 0 } }, // Previous after Next gives the same key
             Step{ true, true, "abc", { 67, 1 } },
             Step{ true, true, "info", { 95, 1 } },
             Step{ true, true, "a", { 97, 1 } },
             Step{ true, false, "a", { 128, 0 } }, // the end keeps the current key
             Step{ false, true, "a", { 97, 0 } },  // and Previous from there gives the last key
             Step{ false, true, "info", { 95, 0 } },
             Step{ false, true, "abc", { 67, 0 } },
             Step{ false, false, "abc", { -1, -1 } },
             Step{ true, true, "abc", { 67, 1 } },
         }) {
        EXPECT_EQ(s.forward ? table.Next() : table.Previous(), s.result) << s.key;
        EXPECT_EQ(table.CurrentKey(), s.key);
        EXPECT_EQ(table.CurrentIterator(), s.cursor) << s.key;
    }
    // A saved cursor resumes where it was; writing it leaves the current key alone.
    auto const saved = table.CurrentIterator();
    // This moves from {67, 1} to info. Restoring {67, 1} then makes the next Next land on info
    // again.
    EXPECT_TRUE(table.Next());
    table.SetCurrentIterator(saved);
    EXPECT_EQ(table.CurrentKey(), "info");
    EXPECT_TRUE(table.Next());
    EXPECT_EQ(table.CurrentKey(), "info");
    table.Restart();
    EXPECT_THAT([&] { table.CurrentKey(); }, ThrowsMessage<EHashIterateError>(StrEq(CurrentKeyNotYet)));
}

TEST(ObjectHash, WhatEndsAnIteration)
{
    int alive = 0;
    TObjectHash table;
    table.SetItems("a", std::make_unique<TCounted>(alive));
    table.SetItems("b", std::make_unique<TCounted>(alive));
    struct Case { char const* what; std::function<void()> change; bool ends; };
    // The cases share one table and run in order: Delete removes the c added by the case before
    // it. Changes that keep the set of keys let the iteration go on. Adding a key, deleting one,
    // or even a Delete or Rename that throws ends the iteration.
    std::vector<Case> const cases{
        { "write to a present key", [&] { table.SetItems("a", std::make_unique<TCounted>(alive)); }, false },
        { "read, Exists, ItemCount", [&] { table.Items("a"); table.Exists("z"); table.ItemCount(); }, false },
        { "Compact", [&] { table.Compact(); }, false },
        { "write of CurrentIterator", [&] { table.SetCurrentIterator(table.NewIterator()); }, false },
        { "write that adds a key", [&] { table.SetItems("c", nullptr); }, true },
        { "Delete", [&] { table.Delete("c"); }, true },
        { "Delete that fails", [&] { EXPECT_THROW(table.Delete("absent"), EHashFindError); }, true },
        { "Rename that fails", [&] { EXPECT_THROW(table.Rename("absent", "z"), EHashFindError); }, true },
        { "Rename to empty", [&] { EXPECT_THROW(table.Rename("a", ""), EHashInvalidKeyError); }, true },
    };
    // Each case starts a fresh iteration and takes one step before applying its change, so the
    // check sees an iteration in progress.
    for (auto const& c : cases) {
        table.Restart();
        ASSERT_TRUE(table.Next());
        c.change();
        if (c.ends) {
            EXPECT_THAT([&] { table.Next(); }, ThrowsMessage<EHashIterateError>(StrEq(NextNotAllowed))) << c.what;
            EXPECT_THAT([&] { table.CurrentKey(); }, ThrowsMessage<EHashIterateError>(StrEq(CurrentKeyNotAllowed)))
                << c.what;
        } else {
            EXPECT_NO_THROW(table.Next()) << c.what;
        }
    }
    // Only a and b remain, and the overwrite of a released the object it replaced, so exactly two
    // objects are alive.
    EXPECT_EQ(table.ItemCount(), 2);
    EXPECT_EQ(alive, 2);
}

TEST(ObjectHash, OwnsItsObjects)
{
    int alive = 0;
    {
        TObjectHash table;
        table.SetItems("a", std::make_unique<TCounted>(alive, 1));
        table.SetItems("b", std::make_unique<TCounted>(alive, 2));
        table.SetItems("c", std::make_unique<TCounted>(alive, 3));
        EXPECT_EQ(alive, 3);

        // Writing the object the key already holds keeps it alive.
        table.SetItems("a", std::unique_ptr<TObject>(table.Items("a")));
        EXPECT_EQ(alive, 3);
        EXPECT_EQ(IdOf(table, "a"), 1);

        table.SetItems("a", std::make_unique<TCounted>(alive, 4)); // replaces and releases
        EXPECT_EQ(alive, 3);
        EXPECT_EQ(IdOf(table, "a"), 4);

        table.Delete("c");
        EXPECT_EQ(alive, 2);
        EXPECT_FALSE(table.Exists("c"));

        // Renaming a onto b releases b's object; b then reaches a's.
        table.Rename("a", "b");
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(table.ItemCount(), 1);
        EXPECT_FALSE(table.Exists("a"));
        EXPECT_EQ(IdOf(table, "b"), 4);

        table.Rename("b", "b"); // to itself: content unchanged
        EXPECT_EQ(IdOf(table, "b"), 4);

        table.SetItems("d", std::make_unique<TCounted>(alive, 5));
        table.Restart();
        ASSERT_TRUE(table.Next());
        // After Clear, Next returns false without throwing, and CurrentKey no longer throws.
        table.Clear(); // releases everything, keeps the iteration state
        EXPECT_EQ(alive, 0);
        EXPECT_EQ(table.ItemCount(), 0);
        EXPECT_FALSE(table.Next());
        EXPECT_NO_THROW(table.CurrentKey());

        table.SetItems("e", std::make_unique<TCounted>(alive, 6)); // still usable
        EXPECT_EQ(IdOf(table, "e"), 6);
    }
    EXPECT_EQ(alive, 0); // the destructor releases what is left
}

TEST(ObjectHash, CompactsWhenAHundredSlotsAreSpare)
{
    // The same deletes run with compaction allowed and with it forbidden.
    for (bool const allow : { true, false }) {
        int alive = 0;
        TObjectHash table;
        table.SetAllowCompact(allow);
        for (int i = 0; i < 150; ++i)
            table.SetItems("k" + std::to_string(i), std::make_unique<TCounted>(alive, i));
        // i % 3 != 0 picks 100 of the 150 keys. Deleting the first 99 leaves 99 spare slots.
        std::vector<int> doomed; // two of every three, scattered over the slots
        for (int i = 0; i < 150; ++i)
            if (i % 3 != 0)
                doomed.push_back(i);
        for (int i = 0; i < 99; ++i)
            table.Delete("k" + std::to_string(doomed[i]));
        EXPECT_EQ(table.SpareItemCount(), 99);
        EXPECT_EQ(table.ItemStoreLength(), 150);
        // The 100th spare slot triggers compaction when it is allowed: the store shrinks to the 50
        // live items and no spare slots remain.
        table.Delete("k" + std::to_string(doomed[99]));
        EXPECT_EQ(table.SpareItemCount(), allow ? 0 : 100) << allow;
        EXPECT_EQ(table.ItemStoreLength(), allow ? 50 : 150) << allow;
        table.Compact(); // nothing when not allowed, nothing left to do when it is
        EXPECT_EQ(table.ItemStoreLength(), allow ? 50 : 150) << allow;
        EXPECT_EQ(alive, 50);
        EXPECT_EQ(table.ItemCount(), 50);
        table.Restart();
        // After compaction every key must still reach its own item, checked through the id that
        // was built into its name.
        while (table.Next()) {
            auto const& key = table.CurrentKey();
            EXPECT_EQ("k" + std::to_string(IdOf(table, key)), key);
        }
        // Freed slots are reused last-freed first, compacted or not.
        table.SetItems("new", std::make_unique<TCounted>(alive, -1));
        // A compacted store grows to 51. An uncompacted one reuses a freed slot and stays at 150.
        EXPECT_EQ(table.ItemStoreLength(), allow ? 51 : 150);
        EXPECT_EQ(IdOf(table, "new"), -1);
    }
}

TEST(ObjectHash, CompactsToAnEmptyStore)
{
    int alive = 0;
    TObjectHash table;
    // Compaction is on by default, and Compact on a table that never held anything must leave the
    // store empty.
    table.Compact(); // never held anything
    EXPECT_EQ(table.ItemStoreLength(), 0);
    for (int i = 0; i < 100; ++i)
        table.SetItems("k" + std::to_string(i), std::make_unique<TCounted>(alive, i));
    for (int i = 0; i < 100; ++i)
        table.Delete("k" + std::to_string(i));
    // The 100th delete leaves 100 spare slots out of 100, and compacting them empties the store
    // completely.
    EXPECT_EQ(table.ItemStoreLength(), 0);
    EXPECT_EQ(table.SpareItemCount(), 0);
    EXPECT_EQ(alive, 0);
}

/// The buckets as plain record arrays, to check the table's order and cursors against.
class TModel
{
public:
    // Appends the key to the end of its bucket only if the bucket does not already hold it, so a
    // repeated write keeps its place.
    void Add(std::string const& Key)
    {
        auto& bucket = Buckets[KeyHash(Key) & 127];
        if (std::find(bucket.begin(), bucket.end(), Key) == bucket.end())
            bucket.push_back(Key);
    }
    void Remove(std::string const& Key)
    {
        // The key must be present, because the result of find is dereferenced unchecked. Callers
        // check Has first.
        auto& bucket = Buckets[KeyHash(Key) & 127];
        auto const at = std::find(bucket.begin(), bucket.end(), Key);
        *at = bucket.back(); // the bucket's last record takes its place
        bucket.pop_back();
    }
    bool Has(std::string const& Key) const
    {
        auto const& bucket = Buckets[KeyHash(Key) & 127];
        return std::find(bucket.begin(), bucket.end(), Key) != bucket.end();
    }
    /// Each key in visiting order with the cursor that Next leaves behind it.
    std::vector<std::pair<std::string, THashIterator>> Visits() const
    {
        std::vector<std::pair<std::string, THashIterator>> visits;
        // Buckets are walked from 0 to 127, and records in stored order. The cursor after record x
        // of bucket b is {b, x+1}.
        for (int b = 0; b < 128; ++b)
            for (std::size_t x = 0; x < Buckets[b].size(); ++x)
                visits.emplace_back(Buckets[b][x], THashIterator{ b, static_cast<std::int32_t>(x + 1) });
        return visits;
    }
    std::vector<std::string> Buckets[128];
};

// Small tables keep their records flat and grow into 128 record arrays; whichever form a
// table is in, its buckets, their order and the cursors must be those of the plain buckets,
// through adds, deletes and renames that shuffle records within a bucket.
/// A key like a hexadecimal digest: the table's hash puts such keys into a few buckets.
std::string HexKey(unsigned Number)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string key;
    // Forty hex digits are taken from the top four bits of a 64-bit value that is stepped by a
    // multiply-add after each digit. Number is widened to 64 bits by the unsigned long constant
    // before the product.
    std::uint64_t bits = Number * 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 40; ++i, bits = bits * 6364136223846793005u + 1442695040888963407u)
        key.push_back(Digits[bits >> 60]);
    return key;
}

TEST(ObjectHash, OrderAndCursorsFollowTheBucketsInEveryForm)
{
    // A fixed seed makes every run draw the same operations, so a failure repeats.
    std::mt19937 random(20261215);
    for (int round = 0; round < 80; ++round) {
        int alive = 0;
        TObjectHash table;
        TModel model;
        // Rounds use 1, 3, … 79 keys. Names are drawn from twice as many numbers, so about half
        // the operations hit a key that already exists.
        int const keys = 1 + (round % 40) * 2; // from flat to well past the switch
        bool const hex = round >= 40;           // then with keys that crowd into a few buckets
        auto name = [&] {
            auto const number = static_cast<unsigned>(random() % static_cast<unsigned>(keys * 2));
            return hex ? HexKey(number) : "k" + std::to_string(number);
        };
        for (int step = 0; step < 200; ++step) {
            auto const key = name();
            switch (random() % 4) {
            case 0:
            case 1:
                table.SetItems(key, std::make_unique<TCounted>(alive));
                model.Add(key);
                break;
            case 2:
                if (model.Has(key)) {
                    table.Delete(key);
                    model.Remove(key);
                }
                break;
            case 3:
                // A rename onto an existing key keeps the target's record and releases its item.
                // When the target equals the key, the model removes it and re-adds it at the end
                // of its bucket, and the table must show that same order.
                if (model.Has(key)) {
                    auto const target = name();
                    table.Rename(key, target);
                    model.Remove(key);
                    if (!model.Has(target))
                        model.Add(target);
                }
                break;
            }
            auto const visits = model.Visits();
            // After every step, the count, the live objects and the full forward and backward
            // order must agree with the model.
            ASSERT_EQ(table.ItemCount(), static_cast<std::int32_t>(visits.size()));
            ASSERT_EQ(alive, table.ItemCount());
            table.Restart();
            for (auto const& [key, cursor] : visits) {
                ASSERT_TRUE(table.Next());
                ASSERT_EQ(table.CurrentKey(), key) << "round " << round << " step " << step;
                ASSERT_EQ(table.CurrentIterator(), cursor) << key;
            }
            ASSERT_FALSE(table.Next());
            // And back from the end, key by key.
            for (auto at = visits.rbegin(); at != visits.rend(); ++at) {
                ASSERT_TRUE(table.Previous());
                ASSERT_EQ(table.CurrentKey(), at->first);
                // Stepping back must visit the same keys in reverse, each with the cursor that
                // Next left for it, lowered by one in its second field.
                ASSERT_EQ(table.CurrentIterator(), (THashIterator{ at->second.ck, at->second.cx - 1 }));
            }
            ASSERT_FALSE(table.Previous());
        }
    }
}

// A large table of crowded keys, changed in every way, still finds each key's own item and
// none of the keys it no longer holds.
TEST(ObjectHash, ALargeTableOfCrowdedKeysFindsEveryKey)
{
    int alive = 0;
    TObjectHash table;
    // Keys go through 20000 adds, a delete of every third key, and renames of every seventh key
    // from 1 onto (i·7919) mod 20000.
    std::vector<int> idOf(20000, -1); // the item id each key should have, -1 when absent
    for (unsigned i = 0; i < 20000; ++i) {
        table.SetItems(HexKey(i), std::make_unique<TCounted>(alive, static_cast<int>(i)));
        idOf[i] = static_cast<int>(i);
    }
    for (unsigned i = 0; i < 20000; i += 3) {
        table.Delete(HexKey(i));
        idOf[i] = -1;
    }
    for (unsigned i = 1; i < 20000; i += 7) {
        // A rename is skipped when its source was already deleted, or when the target equals the
        // source.
        if (idOf[i] < 0)
            continue;
        unsigned const target = (i * 7919u) % 20000u;
        if (target == i)
            continue;
        table.Rename(HexKey(i), HexKey(target));
        // A target that already held an item loses it to the rename, so only the moved id is
        // recorded.
        idOf[target] = idOf[i];
        idOf[i] = -1;
    }
    // 5 is not a multiple of 3, so HexKey(5) may still exist or may have been renamed away. Either
    // way it ends up holding id 123456.
    table.SetItems(HexKey(5), std::make_unique<TCounted>(alive, 123456)); // replaces, or adds
    idOf[5] = 123456;
    int present = 0;
    for (unsigned i = 0; i < 20000; ++i) {
        TObject* item = nullptr;
        // Every one of the 20000 keys is looked up, so keys the table no longer holds are checked
        // as well as the present ones.
        bool const found = table.TryItems(HexKey(i), item);
        ASSERT_EQ(found, idOf[i] >= 0) << i;
        if (found) {
            ASSERT_EQ(CheckedCast<TCounted>(item).id, idOf[i]) << i;
            ++present;
        }
    }
    // The present count must match both the table's count and the live TCounted objects, so
    // nothing is lost or leaked.
    EXPECT_EQ(table.ItemCount(), present);
    EXPECT_EQ(alive, present);
    table.Clear();
    EXPECT_FALSE(table.Exists(HexKey(1)));
    EXPECT_EQ(alive, 0);
}

} // namespace
