/*
 * Implements the toolkit-free half of the main window. A drop handle carries the dropped paths as
 * a raw pointer in a message's WParam; DragQueryFileW reads them and DragFinish frees the handle.
 * String helpers build the caption, the home-page address and the host shown on Button2 and
 * Label1. TWindowLogic drives an IFormView, and both intake paths, AcceptFiles and AcceptCopyData,
 * end in AddFile, which touches the view only after a conversion has succeeded.
 */
#include "app/WindowLogic.h"

#include "app/Conversion.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"

#include <algorithm>
#include <cstring>

#ifndef QUORVANE_HOME_PAGE
// Used only when the build defines no home page of its own.
#define QUORVANE_HOME_PAGE "http://quorvane.example"
#endif

namespace {

std::u16string Widen(std::string_view Utf8)
{
    return rtl::WidenAnsi(Utf8);
}

} // namespace

HDROP NewDropHandle(std::vector<std::u16string> Paths)
{
    // Ownership passes through the message parameter, as a window message can carry only a
    // number; DragFinish takes it back.
    return std::make_unique<TDropHandle>(std::move(Paths)).release();
}

std::uint32_t DragQueryFileW(HDROP Drop, std::uint32_t Index, char16_t* Buffer, std::uint32_t Capacity)
{
    if (Drop == nullptr)
        return 0;
    auto const& paths = Drop->Paths();
    // The all-ones index asks for the count of paths rather than for one path.
    if (Index == 0xFFFFFFFF)
        return static_cast<std::uint32_t>(paths.size());
    if (Index >= paths.size()) {
        if (Buffer != nullptr && Capacity > 0)
            Buffer[0] = u'\0';
        return 0;
    }
    std::u16string const& path = paths[Index];
    // The cap of 0xFFFFFFFE keeps a caller's length + 1 from wrapping to 0, as it would in
    // AcceptFiles for a path of 0xFFFFFFFF units.
    auto const length = static_cast<std::uint32_t>(std::min<std::size_t>(path.size(), 0xFFFFFFFE));
    if (Buffer == nullptr || Capacity == 0)
        return length;
    // Capacity is at least 1 here, so Capacity - 1 cannot wrap. For example, a 10-unit path with
    // Capacity 4 copies 3 units, writes the zero at index 3 and returns 3.
    std::uint32_t const copied = std::min(length, Capacity - 1);
    std::copy_n(path.data(), copied, Buffer);
    Buffer[copied] = u'\0';
    return copied;
}

void DragFinish(HDROP Drop)
{
    // The handle is deleted when owned leaves scope; a null handle deletes nothing.
    std::unique_ptr<TDropHandle> owned(Drop);
}

namespace windowlogic {

std::string_view BuiltInHomePage()
{
    return QUORVANE_HOME_PAGE;
}

std::u16string ComposeCaption(std::u16string_view Title, std::u16string_view Version)
{
    std::u16string caption(Title);
    caption += Version;
    return caption;
}

std::u16string ComposeHomePageAddress(
    std::string_view HomePage, std::u16string_view Identifier, std::u16string_view Version)
{
    while (!HomePage.empty() && HomePage.back() == '/')
        HomePage.remove_suffix(1);
    std::u16string address = Widen(HomePage);
    address += u"/?qq=";
    address += Identifier;
    address += Version;
    return address;
}

std::string HostName(std::string_view Address)
{
    if (auto const scheme = Address.find("://"); scheme != std::string_view::npos)
        Address.remove_prefix(scheme + 3);
    Address = Address.substr(0, Address.find_first_of("/?#"));
    if (auto const at = Address.rfind('@'); at != std::string_view::npos)
        Address.remove_prefix(at + 1);
    if (!Address.empty() && Address.front() == '[') {
        // An IPv6 literal keeps its colons; only a port after the bracket goes.
        if (auto const close = Address.find(']'); close != std::string_view::npos)
            Address = Address.substr(0, close + 1);
    } else if (auto const colon = Address.find(':'); colon != std::string_view::npos) {
        Address = Address.substr(0, colon);
    }
    return std::string(Address);
}

std::string DomainName(std::string_view Address)
{
    std::string host = HostName(Address);
    if (host.size() > 4 && (host.compare(0, 4, "www.") == 0 || host.compare(0, 4, "WWW.") == 0))
        host.erase(0, 4);
    return host;
}

std::u16string AboutCaption(std::string_view Address)
{
    std::u16string caption = Widen(HostName(Address));
    caption += u"  ";
    caption += Label1Tail;
    return caption;
}

bool DecodeCopyData(TCopyDataStruct const* Record, std::string& Path)
{
    Path.clear();
    // Only the low 32 bits of dwData are compared, so a 64-bit tag whose low half is 1337 matches
    // whatever its high half holds.
    if (Record == nullptr || static_cast<std::uint32_t>(Record->dwData) != CopyDataPathTag)
        return false;
    // The right tag with no bytes still counts as decoded, with an empty Path.
    if (Record->cbData == 0 || Record->lpData == nullptr)
        return true;
    auto const* bytes = static_cast<char const*>(Record->lpData);
    // memchr stops at cbData, so a payload without a zero is never read past its end.
    auto const* zero = static_cast<char const*>(std::memchr(bytes, 0, Record->cbData));
    Path.assign(bytes, zero != nullptr ? static_cast<std::size_t>(zero - bytes) : Record->cbData);
    return true;
}

} // namespace windowlogic

TWindowLogic::TWindowLogic(IFormView& View, std::string HomePage)
    : f_View(View)
    , f_HomePage(std::move(HomePage))
{
}

void TWindowLogic::FormCreate()
{
    f_SoftName = windowlogic::ProgramIdentifier;
    f_SoftTitle = windowlogic::DisplayName;
    f_View.SetCaption(windowlogic::ComposeCaption(f_SoftTitle, f_View.VersionText()));
    f_View.SetPageCaption(0, f_SoftTitle);
    f_View.DragAcceptFiles(true);
}

void TWindowLogic::Button1Click()
{
    f_View.Close();
}

void TWindowLogic::Button2Click()
{
    f_View.OpenAddress(windowlogic::ComposeHomePageAddress(f_HomePage, f_SoftName, f_View.VersionText()));
}

void TWindowLogic::Button3Click()
{
    f_View.LinkSelectAll();
    f_View.LinkCopyToClipboard();
}

void TWindowLogic::AcceptFiles(TMessage& Msg)
{
    auto const drop = reinterpret_cast<HDROP>(Msg.WParam);
    std::uint32_t const count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    std::u16string buffer;
    for (std::uint32_t index = 0; index < count; ++index) {
        // Ask for the length first, so that a path in a deep folder arrives whole.
        std::uint32_t const length = DragQueryFileW(drop, index, nullptr, 0);
        // One extra unit holds the terminating zero; substr then drops it and anything after it.
        buffer.assign(std::size_t(length) + 1, u'\0');
        DragQueryFileW(drop, index, buffer.data(), length + 1);
        AddFile(buffer.substr(0, buffer.find(u'\0')));
    }
    // The handle is freed even when it held no paths, taking back the ownership that NewDropHandle
    // released.
    DragFinish(drop);
    Msg.Result = 0;
}

void TWindowLogic::AcceptCopyData(TMessage& Msg)
{
    std::string path;
    if (windowlogic::DecodeCopyData(reinterpret_cast<TCopyDataStruct const*>(Msg.LParam), path))
        AddFile(rtl::WidenAnsi(path));
    Msg.Result = 0;
}

void TWindowLogic::AddFile(std::u16string const& FileName)
{
    try {
        // A fresh scratch stream for each file; the two-argument ConvertFile clears it again on
        // every exit, including a throw.
        TMemoryStream scratch;
        conversion::TReport const report = conversion::ConvertFile(rtl::NarrowUtf16(FileName), scratch);
        // The view is cleared only after ConvertFile has returned, so a throwing conversion leaves
        // the previous report and link on screen.
        f_View.MemoClear();
        for (auto const& line : report.Lines)
            f_View.MemoAdd(Widen(line));
        f_View.LinkClear();
        f_View.LinkSetText(Widen(report.Link));
    } catch (...) {
        // A file that cannot be read or is rejected changes nothing, and says nothing.
    }
}
