// The window's intake in a process of its own, so that a test can measure what one conversion
// costs: `hostile_window_probe SHOWN PATH` converts SHOWN through TWindowLogic::AddFile over a
// view that records what it is told, then PATH, and prints (UTF-8, one item a line):
//   calls N        view calls made while PATH was converted (0: the window did not change)
//   line TEXT      the three report lines as the window shows them afterwards
//   link TEXT      the link box afterwards
//   vmdata BEFORE AFTER   the process's data segment in KiB before and after PATH's conversion
// SHOWN may be "-" for none.

#include "app/WindowLogic.h"
#include "rtl/Text.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

/// The window on screen, reduced to its text; counts every change it is asked for.
class TRecordingView : public IFormView
{
public:
    std::u16string VersionText() const override { return std::u16string(windowlogic::VersionText); }
    void SetCaption(std::u16string const&) override {}
    void SetPageCaption(int, std::u16string const&) override {}
    void DragAcceptFiles(bool) override {}
    void MemoClear() override
    {
        ++Calls;
        Lines.clear();
    }
    void MemoAdd(std::u16string const& Line) override
    {
        ++Calls;
        Lines.push_back(Line);
    }
    void LinkClear() override
    {
        ++Calls;
        Link.clear();
    }
    void LinkSetText(std::u16string const& Text) override
    {
        ++Calls;
        Link = Text;
    }
    void LinkSelectAll() override {}
    void LinkCopyToClipboard() override {}
    void OpenAddress(std::u16string const&) override {}
    void Close() override {}

    int Calls = 0;
    std::vector<std::u16string> Lines;
    std::u16string Link;
};

/// VmData of this process in KiB, from /proc/self/status.
long DataKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmData:") {
            long kilobytes = 0;
            status >> kilobytes;
            return kilobytes;
        }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: hostile_window_probe SHOWN|- PATH\n", stderr);
        return 2;
    }
    TRecordingView view;
    TWindowLogic logic(view);
    logic.FormCreate();
    if (std::string(argv[1]) != "-")
        logic.AddFile(rtl::WidenAnsi(argv[1]));

    view.Calls = 0;
    long const before = DataKilobytes();
    logic.AddFile(rtl::WidenAnsi(argv[2]));
    long const after = DataKilobytes();

    std::printf("calls %d\n", view.Calls);
    for (auto const& line : view.Lines)
        std::printf("line %s\n", rtl::NarrowUtf16(line).c_str());
    std::printf("link %s\n", rtl::NarrowUtf16(view.Link).c_str());
    std::printf("vmdata %ld %ld\n", before, after);
    return 0;
}
