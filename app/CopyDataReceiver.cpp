#include "app/CopyDataReceiver.h"

#include "app/CopyDataProtocol.h"
#include "app/Unit1.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct TFreeDeleter
{
    void operator()(void* Block) const noexcept { std::free(Block); }
};
template <class T> using TReply = std::unique_ptr<T, TFreeDeleter>;

xcb_atom_t InternAtom(xcb_connection_t* Connection, std::string_view Name)
{
    auto const cookie = xcb_intern_atom(Connection, 0, std::uint16_t(Name.size()), Name.data());
    TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(Connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

TCopyDataReceiver::TCopyDataReceiver(TForm1& Form)
    : form_(Form)
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr)
        return;
    connection_ = x11->connection();
    window_ = std::uint32_t(form_.winId());
    messageAtom_ = InternAtom(connection_, copydata::MessageAtom);
    answerAtom_ = InternAtom(connection_, copydata::AnswerAtom);
    bytesAtom_ = InternAtom(connection_, copydata::BytesTypeAtom);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TCopyDataReceiver::~TCopyDataReceiver()
{
    if (connection_ != nullptr && QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TCopyDataReceiver::nativeEventFilter(QByteArray const& eventType, void* message, qintptr*)
{
    if (connection_ == nullptr || eventType != "xcb_generic_event_t")
        return false;
    auto const* event = static_cast<xcb_generic_event_t const*>(message);
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
        return false;
    auto const* client = reinterpret_cast<xcb_client_message_event_t const*>(event);
    if (client->type != messageAtom_ || client->window != window_ || client->format != 32)
        return false;

    std::uint64_t const tag = std::uint64_t(client->data.data32[0]) | (std::uint64_t(client->data.data32[1]) << 32);
    std::uint32_t const count = client->data.data32[2];
    xcb_window_t const sender = client->data.data32[3];
    xcb_atom_t const property = client->data.data32[4];

    // The payload is read whole (never more than the count names) and checked before use: a
    // sender is just another client of the X server.
    TReply<xcb_get_property_reply_t> payload;
    bool senderExists = sender != XCB_WINDOW_NONE;
    if (property != XCB_ATOM_NONE && senderExists) {
        // The server counts the bytes asked for as 4 x words in 32 bits; more than a quarter of
        // that range would wrap around to a short read.
        std::uint32_t const words = std::min<std::uint32_t>(count / 4 + (count % 4 != 0 ? 1 : 0), UINT32_MAX / 4);
        xcb_generic_error_t* error = nullptr;
        payload.reset(xcb_get_property_reply(connection_,
            xcb_get_property(connection_, 0, sender, property, XCB_GET_PROPERTY_TYPE_ANY, 0, words), &error));
        if (error != nullptr) {
            senderExists = error->error_code != XCB_WINDOW;
            std::free(error);
        }
        // Only a payload is consumed: a property of any other type is not the sender's to
        // hand over (it may name another client's window), so it stays where it is.
        if (payload && payload->type == bytesAtom_)
            xcb_delete_property(connection_, sender, property);
    }

    TCopyDataStruct record;
    record.dwData = std::uintptr_t(tag);
    if (payload && payload->type == bytesAtom_ && payload->format == 8) {
        auto const held = std::uint32_t(std::max(0, xcb_get_property_value_length(payload.get())));
        record.cbData = std::min(count, held);
        record.lpData = xcb_get_property_value(payload.get());
    }
    // Else: no bytes could be had (a missing property, or one of another type or format), and
    // the record is empty; a path tag then names no file.

    TMessage windowMessage { WM_COPYDATA, std::uintptr_t(sender),
        property != XCB_ATOM_NONE ? reinterpret_cast<std::intptr_t>(&record) : 0, 0 };
    form_.Dispatch(windowMessage);
    payload.reset();

    if (senderExists)
        copydata::SendClientMessage(
            connection_, sender, answerAtom_, { std::uint32_t(windowMessage.Result), property, window_, 0, 0 });
    xcb_flush(connection_);
    return true;
}
