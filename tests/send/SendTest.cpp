// Sent paths across processes: the real quorvane-send, a process of its own, talks to the real
// window in this process over a private X server. A raw X client of the test's own sends what
// quorvane-send never would.

#include "app/CopyDataProtocol.h"
#include "app/Styles.h"
#include "app/Unit1.h"
#include "tests/app/Fixtures.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>

#include <cstring>
#include <memory>

using fixtures::TTempDir;

namespace {

QString Path(std::filesystem::path const& Path)
{
    return QString::fromStdString(Path.string());
}

QByteArray Hex(QByteArray const& Bytes)
{
    return Bytes.toHex();
}

/// A bare X client that sends one message the way a careless or hostile sender might.
class TRawSender
{
public:
    TRawSender()
    {
        connection_ = xcb_connect(nullptr, nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
            XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    ~TRawSender() { xcb_disconnect(connection_); }

    xcb_atom_t Atom(std::string_view Name)
    {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, std::uint16_t(Name.size()), Name.data()), nullptr);
        xcb_atom_t const atom = reply->atom;
        std::free(reply);
        return atom;
    }

    /// Stores Bytes (when Type is not None) and sends the message; returns once answered, with
    /// the answer's result, or -1 when none came. The window's event loop runs meanwhile.
    int Send(xcb_window_t Target, std::uint32_t Tag, std::uint32_t Count, xcb_atom_t Type, std::uint8_t Format,
        QByteArray const& Bytes, xcb_window_t Sender = 0)
    {
        xcb_atom_t const property = Atom("_TEST_PAYLOAD");
        if (Type != XCB_ATOM_NONE)
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, property, Type, Format,
                std::uint32_t(Bytes.size() / (Format / 8)), Bytes.constData());
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = Target;
        message.type = Atom(copydata::MessageAtom);
        message.data.data32[0] = Tag;
        message.data.data32[2] = Count;
        message.data.data32[3] = Sender != 0 ? Sender : window_;
        message.data.data32[4] = property;
        xcb_send_event(connection_, 0, Target, 0, reinterpret_cast<char const*>(&message));
        xcb_flush(connection_);
        xcb_atom_t const answerAtom = Atom(copydata::AnswerAtom);
        for (int i = 0; i < 500; ++i) {
            QTest::qWait(10);
            while (auto* event = xcb_poll_for_event(connection_)) {
                auto const* answer = reinterpret_cast<xcb_client_message_event_t const*>(event);
                int const result = (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE && answer->type == answerAtom
                    ? int(answer->data.data32[0])
                    : -2;
                std::free(event);
                if (result != -2)
                    return result;
            }
        }
        return -1;
    }

    /// Whether the property is still on the sender's window.
    bool PropertyLeft()
    {
        auto* reply = xcb_get_property_reply(connection_,
            xcb_get_property(connection_, 0, window_, Atom("_TEST_PAYLOAD"), XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
        bool const left = reply != nullptr && reply->type != XCB_ATOM_NONE;
        std::free(reply);
        return left;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_window_t window_;
};

} // namespace

class SendTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TTempDir> temp_;
    std::unique_ptr<TForm1> form_;
    QString before_;

    QString firstLine() const { return form_->findChild<QPlainTextEdit*>("Memo1")->toPlainText().section('\n', 0, 0); }
    QString torrent(std::string const& Name) const
    {
        return Path(temp_->Write(Name + ".torrent", fixtures::Torrent(Name, 0)));
    }

    /// Runs quorvane-send to its end with the window's event loop running meanwhile.
    int send(QStringList const& Arguments)
    {
        QProcess sender;
        sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sender.start(QStringLiteral(QUORVANE_SEND_PATH), Arguments);
        if (!sender.waitForStarted())
            return -1;
        for (int i = 0; i < 1000 && sender.state() != QProcess::NotRunning; ++i)
            QTest::qWait(10);
        return sender.state() == QProcess::NotRunning && sender.exitStatus() == QProcess::NormalExit ? sender.exitCode()
                                                                                                     : -1;
    }

private slots:
    void initTestCase()
    {
        // The window's X11 class, as the program's own main sets it.
        QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
        TrySetStyle(QStringLiteral("Turquoise Gray"), false);
    }
    void init()
    {
        temp_ = std::make_unique<TTempDir>();
        form_ = std::make_unique<TForm1>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        form_->AddFile(torrent("before"));
        before_ = firstLine();
        QCOMPARE(before_, QStringLiteral("文件名:before"));
    }
    void cleanup()
    {
        form_.reset();
        temp_.reset();
    }

    void messagesAreAnsweredAndConvertOnlyWhereTheyShould_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("shown"); // the name shown afterwards
        QString const sent = QStringLiteral("sent");
        QString const before = QStringLiteral("before");
        QByteArray const path = QByteArrayLiteral("@PATH@");
        QTest::newRow("path without zero") << QStringList { "@PATH@" } << sent;
        QTest::newRow("zero counted") << QStringList { "--raw", "@HEX@00" } << sent;
        QTest::newRow("zero in the middle") << QStringList { "--raw", "@HEX@00" + Hex("garbage") } << sent;
        QTest::newRow("count past the payload") << QStringList { "--count", "100000", "@PATH@" } << sent;
        QTest::newRow("tag high bits not compared") << QStringList { "--tag", "0x700000539", "@PATH@" } << sent;
        QTest::newRow("tag 1338") << QStringList { "--tag", "1338", "@PATH@" } << before;
        QTest::newRow("no record") << QStringList { "--no-record" } << before;
        QTest::newRow("count 0") << QStringList { "--count", "0", "@PATH@" } << before;
        QTest::newRow("count cuts the path") << QStringList { "--count", "5", "@PATH@" } << before;
        QTest::newRow("empty payload") << QStringList { "--raw", "" } << before;
        QTest::newRow("path that fails") << QStringList { "/nonexistent/file.torrent" } << before;
        QTest::newRow("several in order") << QStringList { "@OTHER@", "@PATH@", "/nonexistent" } << sent;
    }
    void messagesAreAnsweredAndConvertOnlyWhereTheyShould()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, shown);
        QString const path = torrent("sent");
        QString const other = torrent("other");
        for (QString& argument : arguments)
            argument.replace("@PATH@", path).replace("@OTHER@", other).replace("@HEX@", Hex(path.toUtf8()));
        QCOMPARE(send(arguments), 0);
        QCOMPARE(firstLine(), QStringLiteral("文件名:") + shown);
        QVERIFY(form_->findChild<QLineEdit*>("EDITMagnet")->text().startsWith("magnet:?xt=urn:btih:"));
    }

    void sendsRelativePathsFromItsOwnFolder()
    {
        QString const path = torrent("relative");
        QProcess sender;
        sender.setWorkingDirectory(Path(temp_->Path()));
        sender.start(QStringLiteral(QUORVANE_SEND_PATH), { "relative.torrent" });
        QVERIFY(sender.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(sender.state(), QProcess::NotRunning, 10000);
        QCOMPARE(sender.exitCode(), 0);
        QCOMPARE(firstLine(), QStringLiteral("文件名:relative"));
    }

    void noWindowAndBadUsage()
    {
        form_.reset();
        QCOMPARE(send({ torrent("nobody") }), 1);
        QCOMPARE(send({}), 2);
        QCOMPARE(send({ "--tag" }), 2);
        QCOMPARE(send({ "--count", "4294967296", "x" }), 2);
        QCOMPARE(send({ "--raw", "0g" }), 2);
        QCOMPARE(send({ "--frobnicate", "x" }), 2);
    }

    void untrustedRecordsAreCheckedAndAlwaysAnswered()
    {
        TRawSender raw;
        auto const target = xcb_window_t(form_->winId());
        QByteArray const path = torrent("raw").toUtf8();
        xcb_atom_t const bytes = raw.Atom(copydata::BytesTypeAtom);

        // The property holds the path; wrong type or format is refused as a whole, and a
        // property that is no payload is not the window's to delete.
        QCOMPARE(raw.Send(target, 1337, std::uint32_t(path.size()), XCB_ATOM_STRING, 8, path), 0);
        QCOMPARE(firstLine(), before_);
        QVERIFY(raw.PropertyLeft());
        QByteArray const padded = path + QByteArray(path.size() % 2, '\0');
        QCOMPARE(raw.Send(target, 1337, std::uint32_t(padded.size()), bytes, 16, padded), 0);
        QCOMPARE(firstLine(), before_);
        // A property named but never stored, and a sender window that does not exist.
        QCOMPARE(raw.Send(target, 1337, 100, XCB_ATOM_NONE, 8, {}), 0);
        QCOMPARE(raw.Send(target, 1337, 100, bytes, 8, path, 0x7FFFFFF), -1); // no one to answer
        QCOMPARE(firstLine(), before_);

        // A count far beyond the property reads only what it holds; the property is gone after.
        QCOMPARE(raw.Send(target, 1337, 0xFFFFFFFF, bytes, 8, path), 0);
        QCOMPARE(firstLine(), QStringLiteral("文件名:raw"));
        QVERIFY(!raw.PropertyLeft());
        QCOMPARE(raw.Send(target, 1338, std::uint32_t(path.size()), bytes, 8, path), 0);
        QVERIFY(!raw.PropertyLeft()); // read and deleted, though the tag is not for paths
    }
};

QTEST_MAIN(SendTest)
#include "SendTest.moc"
