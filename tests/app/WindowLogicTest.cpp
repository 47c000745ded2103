// The window's decisions without a display: captions, the home-page address, the report
// table, the decoding of a sent record and the intake of dropped files, over a fake view.

#include "app/WindowLogic.h"
#include "rtl/Text.h"
#include "app/Conversion.h"
#include "tests/app/Fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <memory>

using namespace std::string_literals;
using fixtures::TTempDir;

namespace {

/// The window as the logic sees it: what it shows, and what it was asked to do.
class TFakeView : public IFormView
{
public:
    std::u16string Version = u"1.0.20140804";
    std::u16string Caption;
    std::map<int, std::u16string> PageCaptions;
    bool AcceptsFiles = false;
    std::vector<std::u16string> Memo;
    std::u16string Link;
    bool LinkSelected = false;
    std::u16string Clipboard;
    std::vector<std::u16string> Opened;
    int Closed = 0;

    std::u16string VersionText() const override { return Version; }
    void SetCaption(std::u16string const& Text) override { Caption = Text; }
    void SetPageCaption(int Page, std::u16string const& Text) override { PageCaptions[Page] = Text; }
    void DragAcceptFiles(bool Accept) override { AcceptsFiles = Accept; }
    void MemoClear() override { Memo.clear(); }
    void MemoAdd(std::u16string const& Line) override { Memo.push_back(Line); }
    void LinkClear() override { Link.clear(), LinkSelected = false; }
    void LinkSetText(std::u16string const& Text) override { Link = Text, LinkSelected = false; }
    void LinkSelectAll() override { LinkSelected = true; }
    void LinkCopyToClipboard() override
    {
        if (LinkSelected)
            Clipboard = Link;
    }
    void OpenAddress(std::u16string const& Address) override { Opened.push_back(Address); }
    void Close() override { ++Closed; }

    /// The report and link as they stand, to compare whole states.
    std::vector<std::u16string> Screen() const
    {
        auto screen = Memo;
        screen.push_back(Link);
        return screen;
    }
};

std::u16string U16(std::string_view Utf8)
{
    std::u16string text;
    for (unsigned char c : Utf8) // test data is ASCII
        text.push_back(char16_t(c));
    return text;
}

std::u16string U16(std::string const& Utf8)
{
    return U16(std::string_view(Utf8));
}

std::u16string U16(std::filesystem::path const& Path)
{
    return U16(std::string_view(Path.native()));
}

/// What a successful conversion of a fixture made with Torrent(Name, Length) shows first.
std::u16string NameLine(std::string_view Name)
{
    return u"文件名:" + U16(Name);
}

class WindowLogic : public ::testing::Test
{
protected:
    TFakeView view;
    TWindowLogic logic { view, "http://quorvane.example" };
    TTempDir temp;
};

TEST_F(WindowLogic, FormCreateSetsCaptionsAndRegistersForDrops)
{
    EXPECT_TRUE(logic.SoftName().empty());
    EXPECT_TRUE(logic.SoftTitle().empty());
    logic.FormCreate();
    EXPECT_EQ(view.Caption, u"Quorvane1.0.20140804");
    EXPECT_EQ(view.PageCaptions, (std::map<int, std::u16string> { { 0, u"Quorvane" } }));
    EXPECT_TRUE(view.AcceptsFiles);
    EXPECT_EQ(logic.SoftName(), u"Kelvaro");
    EXPECT_EQ(logic.SoftTitle(), u"Quorvane");
}

TEST_F(WindowLogic, CaptionAndAddressReadTheVersionBoxEachTime)
{
    view.Version = u"9.9";
    logic.FormCreate();
    EXPECT_EQ(view.Caption, u"Quorvane9.9");
    view.Version = u"1.0.20140804";
    logic.Button2Click();
    EXPECT_THAT(view.Opened, ::testing::ElementsAre(u"http://quorvane.example/?qq=Kelvaro1.0.20140804"));
}

TEST_F(WindowLogic, ButtonsCloseAndCopyTheWholeLinkLeavingItSelected)
{
    logic.Button1Click();
    EXPECT_EQ(view.Closed, 1);
    view.Link = u"magnet:?xt=urn:btih:ABC";
    logic.Button3Click();
    EXPECT_EQ(view.Clipboard, u"magnet:?xt=urn:btih:ABC");
    EXPECT_TRUE(view.LinkSelected);
}

TEST(HomePage, AddressHostAndDomain)
{
    EXPECT_EQ(windowlogic::ComposeHomePageAddress("http://quorvane.example", u"Kelvaro", u"1.0.20140804"),
        u"http://quorvane.example/?qq=Kelvaro1.0.20140804");
    EXPECT_EQ(
        windowlogic::ComposeHomePageAddress("http://quorvane.example/", u"K", u"1"), u"http://quorvane.example/?qq=K1");
    EXPECT_EQ(windowlogic::AboutCaption("http://quorvane.example"), u"quorvane.example  免费软件 无偿奉献");

    struct Row
    {
        std::string_view address, host, domain;
    };
    for (Row const& row : {
             Row { "http://quorvane.example", "quorvane.example", "quorvane.example" },
             Row { "https://www.quorvane.example:8443/start", "www.quorvane.example", "quorvane.example" },
             Row { "http://user:secret@host.example?x=1", "host.example", "host.example" },
             Row { "http://[fd00::1]:8080/", "[fd00::1]", "[fd00::1]" },
             Row { "host.example/path", "host.example", "host.example" },
         }) {
        EXPECT_EQ(windowlogic::HostName(row.address), row.host) << row.address;
        EXPECT_EQ(windowlogic::DomainName(row.address), row.domain) << row.address;
    }
}

TEST(Report, SizeRoundsToNearestMegabyteHalvesToEven)
{
    struct Row
    {
        std::int64_t length;
        std::string_view shown;
    };
    for (Row const& row : {
             Row { 0, "0" },
             Row { 524'287, "0" },
             Row { 524'288, "0" }, // 0.5
             Row { 524'289, "1" },
             Row { 1'048'576, "1" },
             Row { 1'572'864, "2" }, // 1.5
             Row { 2'621'440, "2" }, // 2.5
             Row { 3'670'016, "4" }, // 3.5
             Row { 734'003'200, "700" },
             Row { 4'700'000'000, "4482" },
             Row { -1'572'864, "-2" },
             Row { -524'289, "-1" },
             Row { INT64_MAX, "8796093022208" },
             Row { INT64_MIN, "-8796093022208" },
         }) {
        auto const report = conversion::MakeReport("n", "", row.length);
        EXPECT_EQ(report.Lines[2], "文件大小:"s.append(row.shown).append(" MB")) << row.length;
    }
}

TEST(Report, LinesAndLinkUpperCaseOnlyTheHash)
{
    auto const report = conversion::MakeReport("abc x", "0123456789abcdef0123456789abcdef01234567", 1'048'576);
    EXPECT_THAT(report.Lines,
        ::testing::ElementsAre("文件名:abc x", "文件Hash:0123456789ABCDEF0123456789ABCDEF01234567", "文件大小:1 MB"));
    EXPECT_EQ(report.Link, "magnet:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567");

    auto const empty = conversion::MakeReport("", "", 0);
    EXPECT_THAT(empty.Lines, ::testing::ElementsAre("文件名:", "文件Hash:", "文件大小:0 MB"));
    EXPECT_EQ(empty.Link, "magnet:?xt=urn:btih:");
}

// A sent record. The payload lives in a heap block of exactly its own size, so the sanitizer
// build catches any read past cbData.
struct SentRecord
{
    std::string_view name;
    bool hasRecord;
    std::uintptr_t tag;
    std::string payload;
    std::uint32_t cbData;
    bool accepted;
    std::string path;
    friend void PrintTo(SentRecord const& c, std::ostream* os) { *os << c.name; }
};

class DecodeCopyData : public ::testing::TestWithParam<SentRecord>
{
};

TEST_P(DecodeCopyData, TakesBytesUpToFirstZeroWithinTheCount)
{
    auto const& c = GetParam();
    auto block = std::make_unique<char[]>(c.payload.size());
    std::memcpy(block.get(), c.payload.data(), c.payload.size());
    TCopyDataStruct record { c.tag, c.cbData, c.payload.empty() ? nullptr : block.get() };
    std::string path = "left over";
    EXPECT_EQ(windowlogic::DecodeCopyData(c.hasRecord ? &record : nullptr, path), c.accepted);
    EXPECT_EQ(path, c.path);
}

INSTANTIATE_TEST_SUITE_P(Records, DecodeCopyData,
    ::testing::Values(SentRecord { "path_without_zero", true, 1337, "/tmp/a.torrent", 14, true, "/tmp/a.torrent" },
        SentRecord { "path_with_zero_counted", true, 1337, "/tmp/a.torrent\0"s, 15, true, "/tmp/a.torrent" },
        SentRecord { "zero_in_the_middle", true, 1337, "/tmp/a\0.torrent"s, 15, true, "/tmp/a" },
        SentRecord { "count_shorter_than_payload", true, 1337, "/tmp/a.torrent", 6, true, "/tmp/a" },
        SentRecord { "count_zero", true, 1337, "/tmp/a.torrent", 0, true, "" },
        SentRecord { "count_zero_no_payload", true, 1337, "", 0, true, "" },
        SentRecord { "tag_1338", true, 1338, "/tmp/a.torrent", 14, false, "" },
        SentRecord { "tag_0", true, 0, "/tmp/a.torrent", 14, false, "" },
        SentRecord { "tag_high_bits_ignored", true, std::uintptr_t(0xFFFF'FFFF'0000'0539ull), "/x", 2, true, "/x" },
        SentRecord { "no_record", false, 1337, "/tmp/a.torrent", 14, false, "" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(WindowLogic, AddFileShowsExactlyThreeLinesAndTheLink)
{
    view.Memo = { u"typed by the user", u"more", u"and more", u"and more still" };
    view.Link = u"typed";
    logic.AddFile(U16(temp.Write("one.torrent", fixtures::Torrent("one", 1'572'864))));
    ASSERT_EQ(view.Memo.size(), 3u);
    EXPECT_EQ(view.Memo[0], NameLine("one"));
    EXPECT_EQ(view.Memo[1].substr(0, 7), u"文件Hash:");
    EXPECT_EQ(view.Memo[1].size(), 7u + 40u);
    EXPECT_EQ(view.Memo[2], u"文件大小:2 MB");
    EXPECT_EQ(view.Link, u"magnet:?xt=urn:btih:" + view.Memo[1].substr(7));
}

TEST_F(WindowLogic, CorpusFileMatchesTheOracle)
{
    auto const row = fixtures::OracleRow("aria2__single.torrent");
    if (row.empty())
        GTEST_SKIP() << "no shared corpus in this build (QUORVANE_SHARED_DIR)";
    logic.AddFile(U16(fixtures::CorpusDir() / "aria2__single.torrent"));
    std::string const hash = conversion::MakeReport("", row.at("sha1_info_raw"), 0).Link;
    EXPECT_EQ(view.Link, U16(hash));
    EXPECT_EQ(view.Memo.at(0), NameLine("aria2-0.8.2.tar.bz2"));
}

TEST_F(WindowLogic, FailuresLeaveTheWindowAsItWas)
{
    auto const fifo = temp.Path() / "fifo.torrent";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto const deep = temp.Write("sub/not bencode.torrent", "this is not bencode");
    auto const truncated = fixtures::Torrent("cut", 1);
    std::filesystem::path const failing[] = {
        temp.Path() / "missing.torrent",
        temp.Path(), // a folder
        fifo, // no writer: opening or reading it must not wait
        "/dev/zero", // reads forever
        deep,
        temp.Write("truncated.torrent", truncated.substr(0, truncated.size() - 5)),
        "",
    };
    logic.AddFile(U16(temp.Write("good.torrent", fixtures::Torrent("good", 0))));
    auto const before = view.Screen();
    for (auto const& path : failing) {
        logic.AddFile(U16(path));
        EXPECT_EQ(view.Screen(), before) << path;
    }

    TFakeView untouched;
    TWindowLogic fresh(untouched);
    for (auto const& path : failing)
        fresh.AddFile(U16(path));
    EXPECT_TRUE(untouched.Memo.empty());
    EXPECT_TRUE(untouched.Link.empty());
}

TEST_F(WindowLogic, AcceptCopyDataConvertsOnlyTaggedPathsAndAnswersZero)
{
    std::string const path = temp.Write("sent.torrent", fixtures::Torrent("sent", 0)).string();
    auto send = [&](TCopyDataStruct const* record) {
        TMessage message { WM_COPYDATA, 0, reinterpret_cast<std::intptr_t>(record), 77 };
        logic.AcceptCopyData(message);
        EXPECT_EQ(message.Result, 0);
    };
    TCopyDataStruct wrongTag { 1338, std::uint32_t(path.size()), path.data() };
    send(&wrongTag);
    send(nullptr);
    TCopyDataStruct empty { 1337, 0, path.data() };
    send(&empty);
    EXPECT_TRUE(view.Memo.empty());

    std::string const withZero = path + '\0' + "garbage";
    TCopyDataStruct tagged { 1337, std::uint32_t(withZero.size()), withZero.data() };
    send(&tagged);
    EXPECT_THAT(view.Memo, ::testing::Contains(NameLine("sent")));
}

TEST(DropHandle, QueryFileContract)
{
    HDROP drop = NewDropHandle({ u"/a/first.torrent", u"/b" });
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
    EXPECT_EQ(DragQueryFileW(drop, 0, nullptr, 0), 16u);
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(DragQueryFileW(drop, 0, buffer, 8), 7u); // cut to capacity - 1, then a zero
    EXPECT_EQ(std::u16string(buffer), u"/a/firs");
    EXPECT_EQ(DragQueryFileW(drop, 1, buffer, 8), 2u);
    EXPECT_EQ(std::u16string(buffer), u"/b");
    EXPECT_EQ(DragQueryFileW(drop, 2, buffer, 8), 0u);
    EXPECT_EQ(buffer[0], u'\0');
    DragFinish(drop);
    EXPECT_EQ(DragQueryFileW(nullptr, 0xFFFFFFFF, nullptr, 0), 0u);
    DragFinish(nullptr);
}

TEST_F(WindowLogic, DroppedFilesConvertInOrderAndTheLastGoodOneStays)
{
    // Record every first line shown, to see the order of the conversions.
    struct TRecordingView : TFakeView
    {
        std::vector<std::u16string> Shown;
        void MemoAdd(std::u16string const& Line) override
        {
            TFakeView::MemoAdd(Line);
            if (Memo.size() == 1)
                Shown.push_back(Line);
        }
    } recording;
    TWindowLogic dropTarget(recording);

    // A path far longer than the 254 characters a fixed buffer would keep.
    std::string deepFolder;
    while (deepFolder.size() < 600)
        deepFolder += "a folder with a long name/";
    std::vector<std::u16string> const paths = {
        U16(temp.Write("first.torrent", fixtures::Torrent("first", 0))),
        U16(temp.Write(deepFolder + "deep.torrent", fixtures::Torrent("deep", 0))),
        U16(temp.Write("broken.torrent", "d8:announce")),
        U16(temp.Write("last.torrent", fixtures::Torrent("last", 0))),
        U16(temp.Path() / "gone.torrent"),
    };
    ASSERT_GT(paths[1].size(), 600u);
    TMessage message { WM_DROPFILES, reinterpret_cast<std::uintptr_t>(NewDropHandle(paths)), 0, 5 };
    dropTarget.AcceptFiles(message);
    EXPECT_EQ(message.Result, 0);
    EXPECT_THAT(recording.Shown, ::testing::ElementsAre(NameLine("first"), NameLine("deep"), NameLine("last")));
    EXPECT_EQ(recording.Memo.at(0), NameLine("last"));

    TMessage nothing { WM_DROPFILES, reinterpret_cast<std::uintptr_t>(NewDropHandle({})), 0, 0 };
    dropTarget.AcceptFiles(nothing);
    EXPECT_EQ(recording.Memo.at(0), NameLine("last"));
}

TEST(Text, NarrowUtf16)
{
    EXPECT_EQ(rtl::NarrowUtf16(u"/tmp/种子 é.torrent"), "/tmp/种子 é.torrent");
    EXPECT_EQ(rtl::NarrowUtf16(u"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(rtl::NarrowUtf16(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

} // namespace
