// Senders that misbehave, against the real quorvane started as a process of its own on a private
// X server. Each path the window takes is seen from outside through inotify: the window opens a
// sent file exactly once, so every answered message shows whether its path was taken, lost or
// taken twice. Every message must be answered, and the window must stay responsive and keep its
// memory.

#include "app/CopyDataProtocol.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// A bare X client that speaks the protocol by hand, and can do what quorvane-send never does.
class TRawSender
{
public:
    TRawSender()
    {
        f_Connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(f_Connection))
            throw std::runtime_error("cannot connect to the X server");
        xcb_screen_t* const screen = xcb_setup_roots_iterator(xcb_get_setup(f_Connection)).data;
        f_Root = screen->root;
        f_Window = xcb_generate_id(f_Connection);
        xcb_create_window(f_Connection, XCB_COPY_FROM_PARENT, f_Window, f_Root, 0, 0, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        f_Property = Atom("_TEST_PAYLOAD");
        f_Bytes = Atom(copydata::BytesTypeAtom);
        f_Message = Atom(copydata::MessageAtom);
        f_Answer = Atom(copydata::AnswerAtom);
    }
    ~TRawSender() { xcb_disconnect(f_Connection); }
    TRawSender(TRawSender const&) = delete;
    TRawSender& operator=(TRawSender const&) = delete;

    xcb_atom_t Atom(std::string_view Name)
    {
        auto* reply = xcb_intern_atom_reply(
            f_Connection, xcb_intern_atom(f_Connection, 0, std::uint16_t(Name.size()), Name.data()), nullptr);
        xcb_atom_t const atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    /// The top-level window whose WM_CLASS class is Quorvane, or 0.
    xcb_window_t FindMainWindow()
    {
        auto* tree = xcb_query_tree_reply(f_Connection, xcb_query_tree(f_Connection, f_Root), nullptr);
        if (tree == nullptr)
            return 0;
        xcb_window_t found = 0;
        xcb_window_t const* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
            auto* reply = xcb_get_property_reply(f_Connection,
                xcb_get_property(f_Connection, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
            if (reply != nullptr) {
                std::string const value(static_cast<char const*>(xcb_get_property_value(reply)),
                    std::size_t(xcb_get_property_value_length(reply)));
                // "instance\0class\0"
                auto const zero = value.find('\0');
                if (zero != std::string::npos && value.compare(zero + 1, copydata::WindowClass.size(), copydata::WindowClass) == 0)
                    found = children[i];
            }
            std::free(reply);
        }
        std::free(tree);
        return found;
    }

    void Store(std::string_view Bytes)
    {
        xcb_change_property(f_Connection, XCB_PROP_MODE_REPLACE, f_Window, f_Property, f_Bytes, 8,
            std::uint32_t(Bytes.size()), Bytes.data());
    }
    void DeleteProperty() { xcb_delete_property(f_Connection, f_Window, f_Property); }

    /// Sends the message with the tag 1337 naming the property (or None without a record).
    void Send(xcb_window_t Target, std::uint32_t Count, bool Record = true)
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = Target;
        message.type = f_Message;
        message.data.data32[0] = 1337;
        message.data.data32[2] = Count;
        message.data.data32[3] = f_Window;
        message.data.data32[4] = Record ? f_Property : xcb_atom_t(XCB_ATOM_NONE);
        xcb_send_event(f_Connection, 0, Target, 0, reinterpret_cast<char const*>(&message));
        xcb_flush(f_Connection);
    }

    /// Waits for the answer; its result, or -1 when none came within Limit.
    int Answer(std::chrono::milliseconds Limit = 10s)
    {
        auto const deadline = std::chrono::steady_clock::now() + Limit;
        for (;;) {
            while (auto* event = xcb_poll_for_event(f_Connection)) {
                auto const* answer = reinterpret_cast<xcb_client_message_event_t const*>(event);
                bool const isAnswer = (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE && answer->type == f_Answer;
                int const result = isAnswer ? int(answer->data.data32[0]) : -1;
                std::free(event);
                if (isAnswer)
                    return result;
            }
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(f_Connection))
                return -1;
            pollfd descriptor{ xcb_get_file_descriptor(f_Connection), POLLIN, 0 };
            ::poll(&descriptor, 1, int(left.count()));
        }
    }

    /// Stores Path and sends it; the answer's result.
    int SendPath(xcb_window_t Target, std::string_view Path)
    {
        Store(Path);
        Send(Target, std::uint32_t(Path.size()));
        return Answer();
    }

private:
    xcb_connection_t* f_Connection;
    xcb_window_t f_Root = 0;
    xcb_window_t f_Window = 0;
    xcb_atom_t f_Property = 0, f_Bytes = 0, f_Message = 0, f_Answer = 0;
};

std::string Torrent(std::string const& Name)
{
    return "d8:announce13:http://t.test4:infod6:lengthi1e4:name" + std::to_string(Name.size()) + ":" + Name
        + "12:piece lengthi16384e6:pieces20:PPPPPPPPPPPPPPPPPPPPee";
}

long ResidentKilobytes(pid_t Process)
{
    std::ifstream status("/proc/" + std::to_string(Process) + "/status");
    for (std::string word; status >> word;)
        if (word == "VmRSS:") {
            long kilobytes = 0;
            status >> kilobytes;
            return kilobytes;
        }
    return -1;
}

/// The real window as a child process, files for it in a folder watched for opens.
class MisbehavingSender : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (std::getenv("DISPLAY") == nullptr)
            return;
        char pattern[] = "/tmp/quorvane-senders-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        s_Dir = pattern;
        s_Window = ::fork();
        ASSERT_GE(s_Window, 0);
        if (s_Window == 0) {
            char* argv[] = { const_cast<char*>(QUORVANE_PATH), nullptr };
            ::execve(QUORVANE_PATH, argv, environ);
            ::_exit(127);
        }
        TRawSender finder;
        for (int i = 0; i < 300 && s_Target == 0; ++i) {
            std::this_thread::sleep_for(50ms);
            s_Target = finder.FindMainWindow();
        }
        ASSERT_NE(s_Target, 0u) << "quorvane showed no window";
        s_Watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(::inotify_add_watch(s_Watch, s_Dir.c_str(), IN_OPEN), 0);
    }
    static void TearDownTestSuite()
    {
        if (s_Window > 0) {
            ::kill(s_Window, SIGTERM);
            ::waitpid(s_Window, nullptr, 0);
        }
        if (s_Watch >= 0)
            ::close(s_Watch);
        if (!s_Dir.empty())
            fs::remove_all(s_Dir);
    }
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display; run under Xvfb";
        ASSERT_NE(s_Target, 0u);
        Opens(); // forget the opens of earlier tests
    }
    void TearDown() override
    {
        // Whatever came before, the window is alive and answers a plain message at once.
        if (s_Target == 0)
            return;
        EXPECT_EQ(::waitpid(s_Window, nullptr, WNOHANG), 0) << "the window ended";
        std::string const path = Make("still-there");
        TRawSender sender;
        EXPECT_EQ(sender.SendPath(s_Target, path), 0) << "the window stopped answering";
    }

    /// Writes a small valid torrent named Name into the watched folder; its path.
    static std::string Make(std::string const& Name)
    {
        std::string const path = (s_Dir / (Name + ".torrent")).string();
        std::ofstream(path, std::ios::binary) << Torrent(Name);
        Opens(); // the write itself is no open by the window
        return path;
    }

    /// The file names opened in the folder since the last call, with how often.
    static std::map<std::string, int> Opens()
    {
        std::map<std::string, int> opens;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t got; (got = ::read(s_Watch, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + got;) {
                auto const* event = reinterpret_cast<inotify_event const*>(at);
                if (event->len > 0)
                    ++opens[event->name];
                at += sizeof(inotify_event) + event->len;
            }
        return opens;
    }

    static inline fs::path s_Dir;
    static inline pid_t s_Window = -1;
    static inline xcb_window_t s_Target = 0;
    static inline int s_Watch = -1;
};

TEST_F(MisbehavingSender, CountsLargerThanThePropertyReadOnlyWhatItHolds)
{
    TRawSender sender;
    for (std::uint32_t extra : { 1u, 1000u, 0xFFFFFFFFu - 200u }) {
        std::string const path = Make("count-" + std::to_string(extra));
        sender.Store(path);
        sender.Send(s_Target, std::uint32_t(path.size()) + extra);
        EXPECT_EQ(sender.Answer(), 0);
        EXPECT_EQ(Opens(), (std::map<std::string, int>{ { "count-" + std::to_string(extra) + ".torrent", 1 } }));
    }
}

TEST_F(MisbehavingSender, PropertiesMissingOrDeletedAreAnsweredAndTakeNothing)
{
    TRawSender sender;
    std::string const path = Make("deleted");
    // Named but never stored.
    sender.DeleteProperty();
    sender.Send(s_Target, 100);
    EXPECT_EQ(sender.Answer(), 0);
    // Stored, then deleted before the message goes.
    sender.Store(path);
    sender.DeleteProperty();
    sender.Send(s_Target, std::uint32_t(path.size()));
    EXPECT_EQ(sender.Answer(), 0);
    // Deleted while the message is on its way: the window may or may not find it, never twice.
    sender.Store(path);
    sender.Send(s_Target, std::uint32_t(path.size()));
    sender.DeleteProperty();
    EXPECT_EQ(sender.Answer(), 0);
    auto const opens = Opens();
    EXPECT_LE(opens.size(), 1u);
    EXPECT_LE(opens.empty() ? 0 : opens.begin()->second, 1);
}

TEST_F(MisbehavingSender, SendersKilledWhileWaitingLeaveTheWindowWorking)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i)
        paths.push_back(Make("killed-" + std::to_string(i)));
    for (auto const& path : paths) {
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TRawSender sender;
            sender.Store(path);
            sender.Send(s_Target, std::uint32_t(path.size()));
            ::pause(); // waits for the answer until killed
            ::_exit(0);
        }
        std::this_thread::sleep_for(20ms);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    // The window answers to windows that are gone, or finds their properties gone; either way
    // it goes on (TearDown sends it one more message).
    for (auto const& [name, count] : Opens())
        EXPECT_EQ(count, 1) << name;
}

TEST_F(MisbehavingSender, TwentySendersAtOnceAreEachAnsweredForEveryPath)
{
    constexpr int Senders = 20, Each = 25;
    std::vector<std::vector<std::string>> paths(Senders);
    for (int s = 0; s < Senders; ++s)
        for (int m = 0; m < Each; ++m)
            paths[s].push_back(Make("s" + std::to_string(s) + "-m" + std::to_string(m)));
    std::vector<pid_t> children;
    for (int s = 0; s < Senders; ++s) {
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TRawSender sender;
            int failures = 0;
            for (auto const& path : paths[s])
                failures += sender.SendPath(s_Target, path) != 0;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a sender went unanswered";
    }
    auto const opens = Opens();
    EXPECT_EQ(opens.size(), std::size_t(Senders * Each)) << "paths lost";
    for (auto const& [name, count] : opens)
        EXPECT_EQ(count, 1) << name;
}

TEST_F(MisbehavingSender, TenThousandMessagesInARowKeepTheWindowsMemory)
{
    constexpr int Messages = 10000, WarmUp = 200;
    std::vector<std::string> paths;
    for (int m = 0; m < Messages + WarmUp; ++m)
        paths.push_back(Make("row-" + std::to_string(m)));
    TRawSender sender;
    for (int m = 0; m < WarmUp; ++m)
        ASSERT_EQ(sender.SendPath(s_Target, paths[std::size_t(m)]), 0);
    long const before = ResidentKilobytes(s_Window);

    int unanswered = 0;
    std::map<std::string, int> opens = Opens();
    for (int m = WarmUp; m < Messages + WarmUp; ++m) {
        unanswered += sender.SendPath(s_Target, paths[std::size_t(m)]) != 0;
        if (m % 1000 == 0) // the watch's queue is bounded: drain it as we go
            for (auto const& [name, count] : Opens())
                opens[name] += count;
    }
    for (auto const& [name, count] : Opens())
        opens[name] += count;
    long const after = ResidentKilobytes(s_Window);
    RecordProperty("VmRSSBeforeKiB", int(before));
    RecordProperty("VmRSSAfterKiB", int(after));

    EXPECT_EQ(unanswered, 0);
    EXPECT_EQ(opens.size(), std::size_t(Messages + WarmUp)) << "paths lost";
    for (auto const& [name, count] : opens)
        EXPECT_EQ(count, 1) << name;
    EXPECT_LE(after - before, 10 * 1024) << "VmRSS in KiB grew from " << before;
}

} // namespace
