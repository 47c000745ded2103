#include "rtl/Streams.h"

#include "rtl/Prefault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace {

/// Owns a file descriptor for the length of one load.
class TFileHandle
{
public:
    explicit TFileHandle(int Descriptor) : f_Descriptor(Descriptor) {}
    TFileHandle(TFileHandle const&) = delete;
    TFileHandle& operator=(TFileHandle const&) = delete;
    ~TFileHandle()
    {
        if (f_Descriptor >= 0)
            ::close(f_Descriptor);
    }
    int Get() const { return f_Descriptor; }

private:
    int f_Descriptor;
};

// What the first read of a file takes before any memory is had for the rest.
constexpr std::size_t HeadLength = 16384;

[[noreturn]] void RaiseFileError(std::string const& Path, std::string_view Reason)
{
    std::string message = "Cannot open file \"";
    message.append(Path).append("\". ").append(Reason);
    throw Exception(message);
}

} // namespace

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count)
{
    if (Count <= 0 || f_Position < 0 || f_Position >= f_Size)
        return 0;
    std::int64_t const available = f_Size - f_Position;
    std::int64_t const n = Count < available ? Count : available;
    std::memcpy(Buffer, Memory() + f_Position, static_cast<std::size_t>(n));
    f_Position += n;
    return n;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    switch (Origin) {
    case TSeekOrigin::soBeginning: f_Position = Offset; break;
    case TSeekOrigin::soCurrent: f_Position += Offset; break;
    case TSeekOrigin::soEnd: f_Position = f_Size + Offset; break;
    }
    return f_Position;
}

void TMemoryStream::LoadFromFile(std::string const& Path)
{
    LoadFromFile(Path, TFirstByteCheck{});
}

bool TMemoryStream::LoadFromFile(std::string const& Path, TFirstByteCheck const& Accept)
{
    Empty();
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is refused below anyway.
    TFileHandle file(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0)
        RaiseFileError(Path, std::strerror(errno));
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0)
        RaiseFileError(Path, std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        RaiseFileError(Path, S_ISDIR(info.st_mode) ? "It is a folder." : "It is not a regular file.");
    auto const expected = static_cast<std::size_t>(info.st_size);
    auto const readSome = [&](std::uint8_t* Target, std::size_t Count) {
        for (;;) {
            ssize_t const got = ::read(file.Get(), Target, Count);
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                RaiseFileError(Path, std::strerror(errno));
        }
    };

    // The first read takes the head of the file into a buffer of its own, so that the first
    // byte is judged before any memory is had for the rest; a metainfo file of a few kilobytes
    // then costs one read in all.
    std::uint8_t head[HeadLength];
    std::size_t const headGot = expected == 0 ? 0 : readSome(head, std::min(expected, HeadLength));
    // A file that shrank to nothing meanwhile loads empty; an empty file loads without asking.
    if (Accept && headGot > 0 && !Accept(head[0]))
        return false;

    // A block that strings still view keeps its bytes: the file goes into a new one.
    if (!f_Memory || f_Memory->Shared() || f_Memory->Capacity() < expected) {
        f_Memory.reset(); // the old block goes before the new one is had
        f_Memory = rtl::TSharedBlockRef(rtl::TSharedBlock::Create(expected));
        // A large block is fresh memory: its far end is faulted in on the other core while
        // the reads below fill it from the start.
        if (rtl::AllocatesMapped(expected))
            rtl::PrefaultInBackground(f_Memory->Data(), expected);
    }
    std::uint8_t* const block = f_Memory->Data();
    if (headGot > 0)
        std::memcpy(block, head, headGot);
    std::size_t done = headGot;
    while (done < expected) {
        std::size_t const got = readSome(block + done, expected - done);
        if (got == 0)
            break; // the file shrank while it was read: keep what it held
        done += got;
    }
    f_Size = static_cast<std::int64_t>(done);
    return true;
}

void TMemoryStream::LoadFromBytes(std::string_view Bytes)
{
    Clear();
    rtl::TSharedBlockRef block(rtl::TSharedBlock::Create(Bytes.size()));
    if (!Bytes.empty())
        std::memcpy(block->Data(), Bytes.data(), Bytes.size());
    f_Memory = std::move(block);
    f_Size = static_cast<std::int64_t>(Bytes.size());
}

void TMemoryStream::Clear()
{
    f_Memory.reset();
    Empty();
}

void TMemoryStream::Empty()
{
    f_Size = 0;
    f_Position = 0;
}
