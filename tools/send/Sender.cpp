/*
 * Hands messages to the Quorvane window over an X connection. The constructor connects, interns
 * the protocol atoms and creates a hidden input-only window that holds the payload property and
 * receives answers; the destructor removes it and disconnects. FindWindow finds a target by
 * WM_CLASS, and Send stores an item's payload on the own window, sends the target a client message
 * naming that window and property, and waits for the matching answer, the target's end or the
 * deadline. StartWindowProgram launches the window program detached from this process.
 */
#include "tools/send/Sender.h"

#include "app/CopyDataProtocol.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace quorvanesend {

namespace {

// xcb hands replies and events to the caller to be released with free; TReply does that when it
// leaves scope.
struct TFreeDeleter
{
    void operator()(void* Block) const noexcept { std::free(Block); }
};
template <class T> using TReply = std::unique_ptr<T, TFreeDeleter>;

// Frames of a reparenting window manager put the program's window a level or two below the
// root; nothing deeper is searched.
constexpr int SearchDepth = 4;

} // namespace

TSender::TSender()
{
    int screenNumber = 0;
    connection_ = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even on failure, which still has to be disconnected; the
    // message names the display, or says DISPLAY is unset.
    if (connection_ == nullptr || xcb_connection_has_error(connection_) != 0) {
        if (connection_ != nullptr)
            xcb_disconnect(connection_);
        connection_ = nullptr;
        char const* display = std::getenv("DISPLAY");
        throw ENoDisplay(
            std::string("cannot connect to the X display ") + (display != nullptr ? display : "(DISPLAY is not set)"));
    }
    // xcb_connect set screenNumber from the display name; the loop walks the setup's screens to
    // that one's root.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    root_ = screens.data->root;

    messageAtom_ = Atom(copydata::MessageAtom.data(), copydata::MessageAtom.size());
    answerAtom_ = Atom(copydata::AnswerAtom.data(), copydata::AnswerAtom.size());
    bytesAtom_ = Atom(copydata::BytesTypeAtom.data(), copydata::BytesTypeAtom.size());
    propertyAtom_ = Atom(copydata::PayloadPropertyAtom.data(), copydata::PayloadPropertyAtom.size());
    wmClassAtom_ = XCB_ATOM_WM_CLASS;

    // An unmapped input-only window: it holds the payload and is where the answers arrive.
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(connection_);
}

TSender::~TSender()
{
    if (connection_ == nullptr)
        return;
    xcb_destroy_window(connection_, window_);
    xcb_flush(connection_);
    xcb_disconnect(connection_);
}

std::uint32_t TSender::Atom(char const* Name, std::size_t Length)
{
    TReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::uint16_t(Length), Name), nullptr));
    return reply ? reply->atom : 0;
}

std::uint32_t TSender::FindWindow()
{
    // Breadth-first from the root, one level at a time, at most SearchDepth levels down; the first
    // match in the shallowest level wins, and 0 means none was found.
    std::vector<xcb_window_t> level { root_ };
    for (int depth = 0; depth < SearchDepth && !level.empty(); ++depth) {
        // One round trip per level: every request of the level goes out before any reply is read.
        std::vector<xcb_query_tree_cookie_t> trees;
        for (xcb_window_t window : level)
            trees.push_back(xcb_query_tree(connection_, window));
        std::vector<xcb_window_t> children;
        for (auto cookie : trees) {
            TReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, cookie, nullptr));
            if (!tree)
                continue; // the window went away meanwhile
            xcb_window_t const* first = xcb_query_tree_children(tree.get());
            children.insert(children.end(), first, first + xcb_query_tree_children_length(tree.get()));
        }
        std::vector<xcb_get_property_cookie_t> classes;
        std::vector<xcb_get_window_attributes_cookie_t> attributes;
        for (xcb_window_t window : children) {
            // At most 64 32-bit units, 256 bytes, of WM_CLASS are fetched; a longer value is cut
            // there.
            classes.push_back(xcb_get_property(connection_, 0, window, wmClassAtom_, XCB_ATOM_STRING, 0, 64));
            attributes.push_back(xcb_get_window_attributes(connection_, window));
        }
        std::uint32_t found = 0;
        for (std::size_t i = 0; i < children.size(); ++i) {
            TReply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(connection_, classes[i], nullptr));
            TReply<xcb_get_window_attributes_reply_t> attribute(
                xcb_get_window_attributes_reply(connection_, attributes[i], nullptr));
            // After a match every remaining reply of the level is still read and freed.
            // Override-redirect windows are skipped, and WM_CLASS must be 8-bit text.
            if (found != 0 || !wmClass || !attribute || attribute->override_redirect || wmClass->format != 8)
                continue;
            // WM_CLASS holds the instance name and the class name, each ended by a zero.
            auto const* text = static_cast<char const*>(xcb_get_property_value(wmClass.get()));
            std::string_view const value(text, std::size_t(xcb_get_property_value_length(wmClass.get())));
            // For "inst\0Cls\0", instanceEnd is 4 and className becomes "Cls"; a value with no
            // zero has no class name and is skipped.
            std::size_t const instanceEnd = value.find('\0');
            if (instanceEnd == std::string_view::npos)
                continue;
            std::string_view className = value.substr(instanceEnd + 1);
            className = className.substr(0, className.find('\0'));
            if (className == copydata::WindowClass)
                found = children[i];
        }
        if (found != 0)
            return found;
        level = std::move(children);
    }
    return 0;
}

void TSender::StorePayload(std::string const& Payload)
{
    // Requests have a size limit; a long payload goes in slices appended one after another.
    std::size_t const limit = std::size_t(xcb_get_maximum_request_length(connection_)) * 4 - 64;
    std::size_t done = 0;
    // The first request replaces the earlier payload even when this one is empty, so no bytes of a
    // longer payload sent before remain.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, propertyAtom_, bytesAtom_, 8,
        std::uint32_t(std::min(Payload.size(), limit)), Payload.data());
    done = std::min(Payload.size(), limit);
    while (done < Payload.size()) {
        std::size_t const slice = std::min(Payload.size() - done, limit);
        xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, propertyAtom_, bytesAtom_, 8,
            std::uint32_t(slice), Payload.data() + done);
        done += slice;
    }
}

bool TSender::Send(std::uint32_t Window, TItem const& Item, std::uint64_t Tag, std::optional<std::uint32_t> Count,
    double TimeoutSeconds)
{
    // Hear of the window's end, so that a closed window fails the wait at once.
    std::uint32_t const structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, Window, XCB_CW_EVENT_MASK, &structure);

    if (Item.HasRecord)
        StorePayload(Item.Payload);
    // The answer names the property of its message; None when there was no record.
    std::uint32_t const property = Item.HasRecord ? propertyAtom_ : std::uint32_t(XCB_ATOM_NONE);
    // The five words are the tag's low and high halves, the byte count, this tool's window for the
    // answer and the payload property; --count overrides the count, else the payload length capped
    // at UINT32_MAX is sent.
    copydata::SendClientMessage(connection_, Window, messageAtom_,
        { std::uint32_t(Tag), std::uint32_t(Tag >> 32),
            Count.value_or(std::uint32_t(std::min<std::size_t>(Item.Payload.size(), UINT32_MAX))), window_, property });
    xcb_flush(connection_);

    auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(TimeoutSeconds);
    for (;;) {
        while (TReply<xcb_generic_event_t> event { xcb_poll_for_event(connection_) }) {
            // The top bit only marks an event sent by another client, so it is masked off before
            // the kind is compared.
            std::uint8_t const kind = event->response_type & 0x7F;
            if (kind == XCB_CLIENT_MESSAGE) {
                auto const* answer = reinterpret_cast<xcb_client_message_event_t const*>(event.get());
                // An answer counts only when addressed to this tool's window and its second word
                // names this message's property, None for an item without a record; other answers
                // and events are dropped and do not move the deadline.
                if (answer->type == answerAtom_ && answer->window == window_ && answer->format == 32
                    && answer->data.data32[1] == property)
                    return true;
            } else if (kind == 0) {
                // An error: the window was gone before the message could reach it.
                auto const* error = reinterpret_cast<xcb_generic_error_t const*>(event.get());
                if (error->error_code == XCB_WINDOW && error->resource_id == Window)
                    return false;
            } else if (kind == XCB_DESTROY_NOTIFY) {
                if (reinterpret_cast<xcb_destroy_notify_event_t const*>(event.get())->window == Window)
                    return false;
            }
        }
        if (xcb_connection_has_error(connection_) != 0)
            return false;
        auto const left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        pollfd descriptor { xcb_get_file_descriptor(connection_), POLLIN, 0 };
        // One millisecond is added because the cast rounds down: with 0.4 ms left the wait is 1 ms
        // rather than a zero-timeout poll that would spin until the deadline.
        int const milliseconds = int(
            std::min<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1, INT_MAX));
        ::poll(&descriptor, 1, milliseconds);
    }
}

bool StartWindowProgram()
{
    std::string program = "quorvane";
    std::vector<char> self(4096);
    // readlink does not end the text with a zero, so length is used and one byte stays spare. A
    // "quorvane" next to this executable is preferred; otherwise execvp searches PATH.
    ssize_t const length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length > 0) {
        std::string beside(self.data(), std::size_t(length));
        // With no slash in the path, rfind gives npos and npos + 1 is 0, so beside is just
        // "quorvane".
        beside = beside.substr(0, beside.rfind('/') + 1) + "quorvane";
        if (::access(beside.c_str(), X_OK) == 0)
            program = beside;
    }
    // Twice forked, so the window is nobody's child here and outlives this process quietly.
    pid_t const child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            // Only standard input and output go to /dev/null; standard error stays with the
            // caller's.
            int const null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, STDIN_FILENO);
                ::dup2(null, STDOUT_FILENO);
            }
            char* const arguments[] = { program.data(), nullptr };
            ::execvp(arguments[0], arguments);
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The result only tells that the first child exited with 0; the exit status 127 of a failed
    // exec stays with the grandchild and is not seen here.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace quorvanesend
