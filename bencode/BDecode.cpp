#include "bencode/BDecode.h"

#include "rtl/Memory.h"
#include "rtl/Streams.h"

#include <cstring>
#include <typeinfo>
#include <string_view>

namespace {

/// Byte-wise reading through the stream's own Read and Seek: works on any seekable stream.
class TStreamSource
{
public:
    explicit TStreamSource(TStream& Stream) : f_Stream(Stream) {}

    bool ReadByte(std::uint8_t& Byte) { return f_Stream.Read(&Byte, 1) > 0; }
    void StepBack() { f_Stream.Seek(-1, TSeekOrigin::soCurrent); }
    std::int64_t Position() { return f_Stream.Position(); }
    bool TryView(std::size_t, rtl::TByteString&) { return false; }
    std::size_t ReadInto(char* Target, std::size_t Count)
    {
        auto const got = f_Stream.Read(Target, static_cast<std::int64_t>(Count));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

private:
    TStream& f_Stream;
};

/// Reading straight from a memory stream's bytes, with the same results as TStreamSource. The
/// stream's position is written back when the decode ends, however it ends.
class TMemorySource
{
public:
    explicit TMemorySource(TMemoryStream& Stream)
        : f_Stream(Stream), f_Block(Stream.SharedMemory()), f_Data(Stream.Memory()), f_Size(Stream.Size()),
          f_Position(Stream.Position())
    {
    }
    TMemorySource(TMemorySource const&) = delete;
    TMemorySource& operator=(TMemorySource const&) = delete;
    ~TMemorySource() { f_Stream.SetPosition(f_Position); }

    bool ReadByte(std::uint8_t& Byte)
    {
        if (f_Position < 0 || f_Position >= f_Size)
            return false;
        Byte = f_Data[f_Position++];
        return true;
    }
    void StepBack() { --f_Position; }
    std::int64_t Position() const { return f_Position; }
    std::int64_t Available() const { return f_Position < 0 || f_Position >= f_Size ? 0 : f_Size - f_Position; }
    /// The next Count bytes, viewed where they lie, when all of them are there; moves past them.
    bool TryView(std::size_t Count, rtl::TByteString& View)
    {
        if (f_Block == nullptr || static_cast<std::uint64_t>(Available()) < Count)
            return false;
        View = rtl::TByteString::View(*f_Block, static_cast<std::size_t>(f_Position), Count);
        f_Position += static_cast<std::int64_t>(Count);
        return true;
    }
    std::size_t ReadInto(char* Target, std::size_t Count)
    {
        auto const available = static_cast<std::uint64_t>(Available());
        std::size_t const n = Count < available ? Count : static_cast<std::size_t>(available);
        if (n > 0)
            std::memcpy(Target, f_Data + f_Position, n);
        f_Position += static_cast<std::int64_t>(n);
        return n;
    }

private:
    TMemoryStream& f_Stream;
    rtl::TSharedBlock* f_Block;
    std::uint8_t const* f_Data;
    std::int64_t f_Size;
    std::int64_t f_Position;
};

bool IsDigit(std::uint8_t Byte)
{
    return Byte >= '0' && Byte <= '9';
}

/// One decode: the recursion over tables and lists, the depth and where the stream ran out.
template <class TSource>
class TDecoder
{
public:
    TDecoder(TSource& Source, TInfoSpan* TopInfo) : f_Source(Source), f_TopInfo(TopInfo) {}

    std::unique_ptr<TObject> Value()
    {
        std::uint8_t byte = 0;
        if (!Read(byte))
            return nullptr;
        if (IsDigit(byte))
            return String(byte - '0');
        switch (byte) {
        case 'd': return Dictionary();
        case 'i': return Integer();
        case 'l': return List();
        default: return nullptr; // the byte starts no value; it stays consumed
        }
    }

    std::unique_ptr<TIntString> String(std::int32_t Start)
    {
        auto leaf = std::make_unique<TIntString>();
        leaf->StringPart = StringBytes(Start);
        return leaf;
    }

    /// The bytes of a string whose first length digit, of value Start, has been consumed.
    rtl::TByteString StringBytes(std::int32_t Start)
    {
        // Signed 32-bit with wrap-around: a length of 2^32 becomes 0, one of 2^31 negative.
        auto length = static_cast<std::uint32_t>(Start);
        std::uint8_t byte = 0;
        while (Read(byte) && IsDigit(byte))
            length = length * 10u + static_cast<std::uint32_t>(byte - '0');
        // The byte that ended the digits (normally ':') is consumed unexamined.

        rtl::TByteString bytes;
        auto const declared = static_cast<std::int32_t>(length);
        if (declared <= 0)
            return bytes;
        auto const count = static_cast<std::size_t>(declared);
        if (f_Source.TryView(count, bytes))
            return bytes;
        // Built without touching pages that the stream cannot fill.
        std::size_t got = 0;
        bytes = rtl::TByteString::Make(count, [&](char* Target, std::size_t Length) {
            got = f_Source.ReadInto(Target, Length);
            return got;
        });
        if (got < count) {
            ++f_EndHits;
            f_StringCutShort = true;
        }
        return bytes;
    }

    std::unique_ptr<TIntString> Integer()
    {
        // Digits accumulate modulo 2^64; a '-' anywhere among them negates the result.
        std::uint64_t value = 0;
        bool negative = false;
        std::uint8_t byte = 0;
        while (Read(byte)) {
            if (IsDigit(byte))
                value = value * 10u + static_cast<std::uint64_t>(byte - '0');
            else if (byte == '-')
                negative = true;
            else
                break; // normally 'e'
        }
        auto leaf = std::make_unique<TIntString>();
        leaf->IntPart = static_cast<std::int64_t>(negative ? 0u - value : value);
        leaf->ISType = TISType::tisInt;
        return leaf;
    }

    std::unique_ptr<TObjectList<TObject>> List()
    {
        TLevel level(*this);
        auto list = std::make_unique<TObjectList<TObject>>();
        std::uint8_t byte = 0;
        while (Read(byte) && byte != 'e') {
            f_Source.StepBack();
            if (auto value = Value())
                list->Add(std::move(value));
        }
        return list;
    }

    std::unique_ptr<TObjectHash> Dictionary()
    {
        TLevel level(*this);
        bool const top = f_Depth == 1;
        auto table = std::make_unique<TObjectHash>();
        TInfoSpan stored; // the "info" value that the table holds, if any
        std::uint8_t byte = 0;
        while (Read(byte) && byte != 'e') {
            if (!IsDigit(byte)) {
                std::string message = "'";
                message.push_back(static_cast<char>(byte));
                message.append("' is not a valid integer value");
                throw EConvertError(message);
            }
            auto const key = StringBytes(byte - '0');
            std::int64_t const start = f_Source.Position();
            auto const hitsBefore = f_EndHits;
            auto value = Value();
            bool const info = key == "info";
            if (value && !key.empty()) {
                table->SetItems(key, std::move(value));
                if (info)
                    stored = TInfoSpan{ true, start, f_Source.Position() - start, f_EndHits != hitsBefore };
            }
            if (info)
                SetSpan(*table, start, f_Source.Position() - start);
        }
        // The file's own keys "_info_start" and "_info_length", or a later "info" without a
        // value, may have replaced the entries; they must describe the "info" value held here.
        if (stored.Stored)
            SetSpan(*table, stored.Start, stored.Length);
        if (top && f_TopInfo != nullptr)
            *f_TopInfo = stored;
        return table;
    }

private:
    /// One level of nesting for the length of a table or list.
    class TLevel
    {
    public:
        explicit TLevel(TDecoder& Decoder) : f_Decoder(Decoder)
        {
            if (++f_Decoder.f_Depth > MaxDecodeDepth) {
                --f_Decoder.f_Depth;
                throw Exception("Bencoded data nested deeper than " + std::to_string(MaxDecodeDepth) + " levels");
            }
        }
        TLevel(TLevel const&) = delete;
        TLevel& operator=(TLevel const&) = delete;
        ~TLevel() { --f_Decoder.f_Depth; }

    private:
        TDecoder& f_Decoder;
    };

    bool Read(std::uint8_t& Byte)
    {
        if (f_Source.ReadByte(Byte))
            return true;
        ++f_EndHits;
        return false;
    }

    static void SetSpan(TObjectHash& Table, std::int64_t Start, std::int64_t Length)
    {
        auto start = std::make_unique<TIntString>();
        start->IntPart = Start;
        start->ISType = TISType::tisInt;
        Table.SetItems("_info_start", std::move(start));
        auto length = std::make_unique<TIntString>();
        length->IntPart = Length;
        length->ISType = TISType::tisInt;
        Table.SetItems("_info_length", std::move(length));
    }

public:
    bool StringCutShort() const { return f_StringCutShort; }

private:
    TSource& f_Source;
    TInfoSpan* f_TopInfo;
    bool f_StringCutShort = false;
    int f_Depth = 0;
    // Reads that found the stream at its end: a value during which this grew was cut off.
    std::uint64_t f_EndHits = 0;
};

/// Runs Work with a decoder over the fastest source that the stream allows.
template <class TWork>
auto WithDecoder(TStream& Stream, TInfoSpan* TopInfo, TWork Work)
{
    // Only a plain TMemoryStream: a descendant may read differently from its bytes.
    if (typeid(Stream) == typeid(TMemoryStream)) {
        auto* memory = static_cast<TMemoryStream*>(&Stream);
        TMemorySource source(*memory);
        TDecoder<TMemorySource> decoder(source, TopInfo);
        return Work(decoder);
    }
    TStreamSource source(Stream);
    TDecoder<TStreamSource> decoder(source, TopInfo);
    return Work(decoder);
}

} // namespace

std::unique_ptr<TObject> DecodeValue(TStream& Stream)
{
    return WithDecoder(Stream, nullptr, [](auto& Decoder) { return Decoder.Value(); });
}

std::unique_ptr<TObject> DecodeValue(TStream& Stream, TInfoSpan& TopInfo)
{
    TopInfo = TInfoSpan{};
    return WithDecoder(Stream, &TopInfo, [&](auto& Decoder) {
        auto value = Decoder.Value();
        TopInfo.StringCutShort = Decoder.StringCutShort();
        return value;
    });
}

std::unique_ptr<TObjectHash> DecodeDictionary(TStream& Stream)
{
    return WithDecoder(Stream, nullptr, [](auto& Decoder) { return Decoder.Dictionary(); });
}

std::unique_ptr<TObjectList<TObject>> DecodeList(TStream& Stream)
{
    return WithDecoder(Stream, nullptr, [](auto& Decoder) { return Decoder.List(); });
}

std::unique_ptr<TIntString> DecodeInteger(TStream& Stream)
{
    return WithDecoder(Stream, nullptr, [](auto& Decoder) { return Decoder.Integer(); });
}

std::unique_ptr<TIntString> DecodeString(TStream& Stream, std::int32_t Length)
{
    return WithDecoder(Stream, nullptr, [Length](auto& Decoder) { return Decoder.String(Length); });
}
