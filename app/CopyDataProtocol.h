#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

/// The X11 form of WM_COPYDATA, spoken by quorvane-send and understood by the main window.
///
/// The sender stores the payload in a property of a window of its own and sends the main
/// window a ClientMessage (format 32):
///
///     message_type  _QUORVANE_COPYDATA
///     data.l[0]     tag, low 32 bits       (dwData)
///     data.l[1]     tag, high 32 bits      (dwData on 64-bit senders; not compared)
///     data.l[2]     count of payload bytes (cbData)
///     data.l[3]     the sender's window: holds the property, receives the answer
///     data.l[4]     the property's atom, or None for a message without a record
///
/// The property has the type _QUORVANE_COPYDATA_BYTES and format 8. The window reads at most
/// the count and at most what the property holds, deletes the property (one of another type is
/// left alone and counts as an empty payload), handles the message, and answers with a
/// ClientMessage (format 32) sent to the sender's window:
///
///     message_type  _QUORVANE_COPYDATA_ANSWER
///     data.l[0]     the result, 0
///     data.l[1]     the property's atom from the message (None if it had none)
///     data.l[2]     the main window that answered
///
/// Every message is answered, whatever became of it; the answer comes once the conversion is
/// over, so a sender that waits for it knows the window shows the outcome.
namespace copydata {

inline constexpr std::string_view MessageAtom = "_QUORVANE_COPYDATA";
inline constexpr std::string_view AnswerAtom = "_QUORVANE_COPYDATA_ANSWER";
inline constexpr std::string_view BytesTypeAtom = "_QUORVANE_COPYDATA_BYTES";
/// The property quorvane-send uses; a sender may name any property of its own window.
inline constexpr std::string_view PayloadPropertyAtom = "_QUORVANE_COPYDATA_PAYLOAD";

/// The WM_CLASS class of the main window, by which a sender finds it.
inline constexpr std::string_view WindowClass = "Quorvane";

/// Sends Target a ClientMessage (format 32) of Type with the five data words; not flushed.
inline void SendClientMessage(
    xcb_connection_t* Connection, xcb_window_t Target, xcb_atom_t Type, std::array<std::uint32_t, 5> const& Data)
{
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = Target;
    message.type = Type;
    std::memcpy(message.data.data32, Data.data(), sizeof message.data.data32);
    xcb_send_event(Connection, 0, Target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&message));
}

} // namespace copydata
