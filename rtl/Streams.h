#pragma once

#include "rtl/ByteString.h"
#include "rtl/TObject.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

/// A seekable byte stream with a 64-bit position. The position may be set anywhere, also past
/// the end; reading there gives nothing.
class TStream : public TObject
{
public:
    /// Copies up to Count bytes from the position into Buffer and moves past them; returns the
    /// number copied, 0 at or past the end.
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;

    /// Moves the position to Offset counted from Origin and returns the new position.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;

    virtual std::int64_t Size() const = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t Value) { Seek(Value, TSeekOrigin::soBeginning); }
};

/// A stream over bytes held in memory, which it owns.
class TMemoryStream : public TStream
{
public:
    TMemoryStream() = default;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() const override { return f_Size; }

    /// Replaces the content with the whole of the regular file at Path (a file-system path in
    /// bytes) and sets the position to 0. Anything but a regular file (a folder, a FIFO, a
    /// device) is refused at once, so nothing blocks or reads forever. Raises Exception with a
    /// message naming the path and the reason; the content is then empty.
    void LoadFromFile(std::string const& Path);

    /// Decides from a file's first byte whether the rest is worth reading.
    using TFirstByteCheck = std::function<bool(std::uint8_t FirstByte)>;

    /// LoadFromFile that first shows Accept the file's first byte and reads the rest only when
    /// Accept takes it, so a large file that cannot be what the caller wants is never read
    /// whole. An empty file loads without asking. Returns false, with the content empty, when
    /// Accept refuses; raises as LoadFromFile does.
    bool LoadFromFile(std::string const& Path, TFirstByteCheck const& Accept);

    /// Replaces the content with a copy of Bytes and sets the position to 0.
    void LoadFromBytes(std::string_view Bytes);

    /// Drops the content and releases its memory; the position returns to 0.
    void Clear();

    /// Drops the content but keeps its memory, which the next LoadFromFile reuses when the file
    /// fits and no string views it any more: a caller that loads many files one after another
    /// then touches no fresh pages for each. The position returns to 0.
    void Empty();

    /// Bytes of memory held for content, at least Size().
    std::int64_t Capacity() const { return f_Memory ? static_cast<std::int64_t>(f_Memory->Capacity()) : 0; }

    /// The content, Size() bytes; valid until the next change of content.
    std::uint8_t const* Memory() const { return f_Memory ? f_Memory->Data() : nullptr; }
    std::string_view Bytes() const
    {
        return { reinterpret_cast<char const*>(Memory()), static_cast<std::size_t>(f_Size) };
    }

    /// The block that holds the content, or null when there is none. Strings may view it and
    /// keep it alive; the stream then never writes into it again but loads into a new block.
    rtl::TSharedBlock* SharedMemory() const { return f_Memory.get(); }

private:
    rtl::TSharedBlockRef f_Memory;
    std::int64_t f_Size = 0;
    std::int64_t f_Position = 0;
};
