#pragma once

#include "tools/send/Arguments.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

struct xcb_connection_t;

namespace quorvanesend {

/// The X display cannot be reached.
class ENoDisplay : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// One connection to the X server, with a hidden window of its own that carries the payloads
/// and receives the answers (the protocol is described in app/CopyDataProtocol.h).
class TSender
{
public:
    /// Connects to the display named by DISPLAY. Raises ENoDisplay.
    TSender();
    ~TSender();
    TSender(TSender const&) = delete;
    TSender& operator=(TSender const&) = delete;

    /// The main window of a running Quorvane: a window that is not override-redirect and whose
    /// WM_CLASS class is "Quorvane". 0 when there is none.
    std::uint32_t FindWindow();

    /// Sends one message to Window and waits until it is answered. Returns false when no answer
    /// came within TimeoutSeconds or the window went away first.
    bool Send(std::uint32_t Window, TItem const& Item, std::uint64_t Tag, std::optional<std::uint32_t> Count,
        double TimeoutSeconds);

private:
    std::uint32_t Atom(char const* Name, std::size_t Length);
    void StorePayload(std::string const& Payload);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t window_ = 0;
    std::uint32_t messageAtom_ = 0;
    std::uint32_t answerAtom_ = 0;
    std::uint32_t bytesAtom_ = 0;
    std::uint32_t propertyAtom_ = 0;
    std::uint32_t wmClassAtom_ = 0;
};

/// Starts the quorvane program detached from this process: the one beside this executable
/// when there is one, else the one on PATH. Returns false when it could not be started.
bool StartWindowProgram();

} // namespace quorvanesend
