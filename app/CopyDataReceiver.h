#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>

class TForm1;

/// Takes the X11 form of WM_COPYDATA (see CopyDataProtocol.h) addressed to the form's window,
/// hands it to the form as a WM_COPYDATA message and answers the sender. Does nothing where
/// the application does not run on X11.
class TCopyDataReceiver : public QAbstractNativeEventFilter
{
public:
    /// Installs itself on the application for as long as it lives. Form must outlive it.
    explicit TCopyDataReceiver(TForm1& Form);
    ~TCopyDataReceiver() override;
    TCopyDataReceiver(TCopyDataReceiver const&) = delete;
    TCopyDataReceiver& operator=(TCopyDataReceiver const&) = delete;

    /// True when it is listening (the application runs on X11).
    bool Active() const { return connection_ != nullptr; }

    bool nativeEventFilter(QByteArray const& eventType, void* message, qintptr* result) override;

private:
    TForm1& form_;
    struct xcb_connection_t* connection_ = nullptr;
    std::uint32_t window_ = 0;
    std::uint32_t messageAtom_ = 0;
    std::uint32_t answerAtom_ = 0;
    std::uint32_t bytesAtom_ = 0;
};
