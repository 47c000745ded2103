#pragma once

#include "bencode/Hashes.h"
#include "rtl/ByteString.h"
#include "rtl/TObjectList.h"

#include <cstdint>
#include <memory>
#include <string>

class TStream;

/// Which part of a TIntString carries its value.
enum class TISType : std::uint8_t { tisString = 0, tisInt = 1 };

/// A decoded leaf: a bencoded byte string (StringPart, IntPart 0) or integer (IntPart, empty
/// StringPart). A string decoded from a memory stream views the stream's bytes instead of
/// copying them. The tag sits in the byte after the string, which makes a leaf 32 bytes.
class TIntString : public TObject
{
public:
    rtl::TByteString StringPart;
    TISType ISType = TISType::tisString;
    std::int64_t IntPart = 0;
};
static_assert(sizeof(void*) != 8 || sizeof(TIntString) == 32, "a leaf fills a 32-byte block");

/// Tables and lists nested deeper than this end the decode with an Exception. Real metainfo
/// nests fewer than ten levels; 256 keeps the recursion (two frames a level) far inside the
/// stack of any thread, also with the sanitizers' larger frames.
inline constexpr int MaxDecodeDepth = 256;

/// Where the "info" value of the top-level table lies, as the decoder met it.
struct TInfoSpan
{
    bool Stored = false;      // the top-level value is a table that holds an "info" value
    std::int64_t Start = 0;   // stream position of the value's first byte
    std::int64_t Length = 0;  // bytes consumed for it
    bool CutOff = false;      // the end of the stream came before the value was complete
    bool StringCutShort = false; // some string of the decode declared more bytes than the stream held
};

/// Reads one bencoded value at the stream's position and returns it, owned by the caller, or
/// null when the stream is at its end or the first byte starts no value. The stream is left
/// just after the last byte consumed, also when the decode fails. Lenient: a value cut off by
/// the end of the stream ends there. Raises EConvertError for a table key that does not start
/// with a digit, EOutOfMemory for a string length that cannot be had, and Exception for
/// nesting deeper than MaxDecodeDepth; every value decoded so far is then released.
/// Every table that reads the key "info" also gets "_info_start" and "_info_length", the
/// position and length of that value; they describe the "info" value that the table holds.
std::unique_ptr<TObject> DecodeValue(TStream& Stream);

/// DecodeValue that also tells where the top-level table's "info" value lies and whether the
/// stream ended inside it.
std::unique_ptr<TObject> DecodeValue(TStream& Stream, TInfoSpan& TopInfo);

/// The table that follows a "d" already consumed.
std::unique_ptr<TObjectHash> DecodeDictionary(TStream& Stream);
/// The list that follows an "l" already consumed.
std::unique_ptr<TObjectList<TObject>> DecodeList(TStream& Stream);
/// The integer that follows an "i" already consumed.
std::unique_ptr<TIntString> DecodeInteger(TStream& Stream);
/// The byte string whose first length digit, of value Length, has been consumed. The length
/// wraps as a signed 32-bit number; zero or less gives an empty string. A string that the
/// stream cannot fill still has the declared length, its missing tail zero.
std::unique_ptr<TIntString> DecodeString(TStream& Stream, std::int32_t Length);
