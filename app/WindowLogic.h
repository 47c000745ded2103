#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// The main window's decisions, free of any toolkit: captions, the home-page address, the
/// intake of dropped files and of sent paths, and the conversion of one file onto the screen.
/// The Qt form supplies an IFormView and forwards its events here; tests supply a fake.

inline constexpr std::uint32_t WM_COPYDATA = 0x004A;
inline constexpr std::uint32_t WM_DROPFILES = 0x0233;

/// The tag a sender puts into dwData to hand the window a path.
inline constexpr std::uint32_t CopyDataPathTag = 1337;

/// The record a WM_COPYDATA message points to.
struct TCopyDataStruct
{
    std::uintptr_t dwData = 0; // the tag; only its low 32 bits are compared
    std::uint32_t cbData = 0; // the number of payload bytes at lpData
    void const* lpData = nullptr;
};

/// One window message: its number, two parameters and the result handed back to the sender.
/// For WM_COPYDATA, LParam is a TCopyDataStruct pointer or 0; for WM_DROPFILES, WParam is an HDROP.
struct TMessage
{
    std::uint32_t Msg = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};

/// The paths of one drop, in the order the drag source listed them.
class TDropHandle
{
public:
    explicit TDropHandle(std::vector<std::u16string> Paths)
        : f_Paths(std::move(Paths))
    {
    }
    std::vector<std::u16string> const& Paths() const { return f_Paths; }

private:
    std::vector<std::u16string> f_Paths;
};

using HDROP = TDropHandle*;

/// A drop handle to put into a WM_DROPFILES message; DragFinish frees it.
HDROP NewDropHandle(std::vector<std::u16string> Paths);

/// With Index 0xFFFFFFFF returns the number of dropped files. Otherwise, with a null Buffer or
/// a Capacity of 0, returns the length of the path at Index in UTF-16 units, without its zero;
/// with a buffer, copies the path cut to Capacity - 1 units followed by a zero and returns the
/// units copied. An Index past the last file gives 0 (and an empty string where there is room).
std::uint32_t DragQueryFileW(HDROP Drop, std::uint32_t Index, char16_t* Buffer, std::uint32_t Capacity);

/// Releases the drop handle. Null is allowed.
void DragFinish(HDROP Drop);

/// What the window logic needs of the window on screen. Text is UTF-16.
class IFormView
{
public:
    virtual ~IFormView() = default;
    /// The text of the hidden version box Edit_SoftVer.
    virtual std::u16string VersionText() const = 0;
    virtual void SetCaption(std::u16string const& Caption) = 0;
    virtual void SetPageCaption(int Page, std::u16string const& Caption) = 0;
    /// Registers (or unregisters) the whole window as a target for dropped files.
    virtual void DragAcceptFiles(bool Accept) = 0;
    virtual void MemoClear() = 0;
    virtual void MemoAdd(std::u16string const& Line) = 0;
    virtual void LinkClear() = 0;
    virtual void LinkSetText(std::u16string const& Text) = 0;
    virtual void LinkSelectAll() = 0;
    /// Copies the link box's selection to the clipboard.
    virtual void LinkCopyToClipboard() = 0;
    /// Opens the address with the desktop's default handler; failures are not reported.
    virtual void OpenAddress(std::u16string const& Address) = 0;
    /// Closes the main window, which ends the program.
    virtual void Close() = 0;
};

namespace windowlogic {

inline constexpr std::u16string_view ProgramIdentifier = u"Kelvaro";
inline constexpr std::u16string_view DisplayName = u"Quorvane";
inline constexpr std::u16string_view VersionText = u"1.0.20140804";
inline constexpr std::u16string_view Label1Tail = u"免费软件 无偿奉献";

/// The home page this build was configured with (scheme and host), as UTF-8.
std::string_view BuiltInHomePage();

/// The window's caption: the display name immediately followed by the version text.
std::u16string ComposeCaption(std::u16string_view Title, std::u16string_view Version);

/// HomePage + "/?qq=" + Identifier + Version; a trailing slash of HomePage is not doubled.
std::u16string ComposeHomePageAddress(
    std::string_view HomePage, std::u16string_view Identifier, std::u16string_view Version);

/// The host of an address: what stands between "scheme://" (and any "user@") and the port or
/// the path. An address without a scheme is taken as starting with the host.
std::string HostName(std::string_view Address);

/// The host without a leading "www.": what Button2 shows.
std::string DomainName(std::string_view Address);

/// Label1's caption: the host name, two blanks, then the program's motto.
std::u16string AboutCaption(std::string_view Address);

/// The path bytes a WM_COPYDATA record carries for the path tag: the bytes up to the first zero,
/// never more than cbData and never reading past them. False for a null record or another tag.
bool DecodeCopyData(TCopyDataStruct const* Record, std::string& Path);

} // namespace windowlogic

/// The platform-free half of the main window TForm1.
class TWindowLogic
{
public:
    /// View must outlive the logic. HomePage is scheme and host, UTF-8.
    explicit TWindowLogic(IFormView& View, std::string HomePage = std::string(windowlogic::BuiltInHomePage()));

    /// Sets the identifiers, the window's caption, the first page's caption and the drop registration.
    void FormCreate();
    /// Closes the window.
    void Button1Click();
    /// Opens the home page with the identifier and the version text.
    void Button2Click();
    /// Selects the whole link box and copies it to the clipboard; the text stays selected.
    void Button3Click();

    /// WM_DROPFILES: converts every dropped file in the order of the drop, then frees the handle.
    /// Paths are taken whole, whatever their length. Result stays 0.
    void AcceptFiles(TMessage& Msg);
    /// WM_COPYDATA: converts the sent path when the record's tag is 1337. Result stays 0.
    void AcceptCopyData(TMessage& Msg);

    /// Converts one metainfo file and shows its three report lines and its link. A file that
    /// cannot be read or is rejected leaves the window as it was; nothing is raised or shown.
    void AddFile(std::u16string const& FileName);

    std::u16string const& SoftName() const { return f_SoftName; }
    std::u16string const& SoftTitle() const { return f_SoftTitle; }
    std::string const& HomePage() const { return f_HomePage; }

private:
    IFormView& f_View;
    std::string f_HomePage;
    std::u16string f_SoftName;
    std::u16string f_SoftTitle;
};
