// The real window on a real X server: its layout, conversions shown in its boxes, files dropped
// on it, the clipboard as another program reads it, and the buttons.

#include "app/Styles.h"
#include "app/Unit1.h"
#include "tests/app/Fixtures.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using fixtures::TTempDir;

namespace {

QString Path(std::filesystem::path const& Path)
{
    return QString::fromStdString(Path.string());
}

template <class T> T* Control(QWidget const& Form, char const* Name)
{
    auto* control = Form.findChild<T*>(QString::fromLatin1(Name));
    if (control == nullptr)
        qFatal("no control %s", Name);
    return control;
}

/// Drops the files on Target the way a file manager does: a text/uri-list in the order given.
void DropFiles(QWidget* Target, QStringList const& Files)
{
    QByteArray list;
    for (QString const& file : Files)
        list += QUrl::fromLocalFile(file).toEncoded() + "\r\n";
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), list);
    QPointF const centre = QRectF(Target->rect()).center();
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &drop);
    QVERIFY(drop.isAccepted());
}

/// Stands in for the browser: records the addresses the desktop is asked to open.
class TUrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(QUrl const& url) { opened << url; }
};

} // namespace

class WindowTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TTempDir> temp_;

    QPlainTextEdit* memo() const { return Control<QPlainTextEdit>(*form_, "Memo1"); }
    QLineEdit* link() const { return Control<QLineEdit>(*form_, "EDITMagnet"); }
    QString torrent(std::string const& Name, std::int64_t Length = 0) const
    {
        return Path(temp_->Write(Name + ".torrent", fixtures::Torrent(Name, Length)));
    }
    QStringList screen() const { return { memo()->toPlainText(), link()->text() }; }

private slots:
    void initTestCase()
    {
        // As at the program's start: the style is chosen before the window is made.
        QVERIFY(TrySetStyle(QStringLiteral("Turquoise Gray"), true));
    }
    void init()
    {
        temp_ = std::make_unique<TTempDir>();
        form_ = std::make_unique<TForm1>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }
    void cleanup()
    {
        form_.reset();
        temp_.reset();
    }

    void captionsAfterStartUp()
    {
        QCOMPARE(form_->windowTitle(), QStringLiteral("Quorvane1.0.20140804"));
        auto* pages = Control<QTabWidget>(*form_, "PageControl1");
        QCOMPARE(pages->count(), 2);
        QCOMPARE(pages->tabText(0), QStringLiteral("Quorvane"));
        QCOMPARE(pages->tabText(1), QStringLiteral("关于"));
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(Control<QPushButton>(*form_, "Button1")->text(), QStringLiteral("退出"));
        QCOMPARE(Control<QPushButton>(*form_, "Button2")->text(), QStringLiteral("quorvane.example"));
        QCOMPARE(Control<QPushButton>(*form_, "Button3")->text(), QStringLiteral("复制"));
        QCOMPARE(Control<QLabel>(*form_, "Label1")->text(), QStringLiteral("quorvane.example  免费软件 无偿奉献"));
        QCOMPARE(Control<QGroupBox>(*form_, "GroupBox1")->title(), QStringLiteral("请将BT种子文件拖放到本界面."));
        auto* version = Control<QLineEdit>(*form_, "Edit_SoftVer");
        QCOMPARE(version->text(), QStringLiteral("1.0.20140804"));
        QVERIFY(!version->isVisible());
        QVERIFY(memo()->toPlainText().isEmpty());
        QVERIFY(link()->text().isEmpty());
    }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("PageControl1") << "PageControl1" << QRect(0, 0, 506, 249);
        QTest::newRow("GroupBox1") << "GroupBox1" << QRect(0, 0, 498, 289);
        QTest::newRow("Memo1") << "Memo1" << QRect(2, 17, 494, 154);
        QTest::newRow("EDITMagnet") << "EDITMagnet" << QRect(3, 177, 398, 23);
        QTest::newRow("Button3") << "Button3" << QRect(403, 176, 75, 25);
        QTest::newRow("Label1") << "Label1" << QRect(120, 71, 240, 15);
        QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 289, 506, 19);
        QTest::newRow("Button1") << "Button1" << QRect(407, 258, 75, 25);
        QTest::newRow("Edit_SoftVer") << "Edit_SoftVer" << QRect(8, 239, 121, 23);
        QTest::newRow("Button2") << "Button2" << QRect(317, 258, 75, 25);
    }
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        auto* control = form_->findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QCOMPARE(control->geometry(), geometry);
    }

    void windowIsFixedCentredWithMinimiseBoxOnly()
    {
        QCOMPARE(form_->size(), QSize(506, 308));
        QCOMPARE(form_->minimumSize(), QSize(506, 308));
        QCOMPARE(form_->maximumSize(), QSize(506, 308));
        Qt::WindowFlags const flags = form_->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
        QRect const desktop = form_->screen()->geometry();
        QVERIFY(qAbs(form_->geometry().center().x() - desktop.center().x()) <= 1);
        QVERIFY(qAbs(form_->geometry().center().y() - desktop.center().y()) <= 1);
    }

    void songFontOf15Pixels()
    {
        QFontInfo const info(form_->font());
        QCOMPARE(info.pixelSize(), 15);
        QVERIFY2(info.family() == "SimSun" || info.family().startsWith("AR PL UMing"), qPrintable(info.family()));
        for (char const* name : { "Memo1", "EDITMagnet", "Button1", "Button2", "Label1" })
            QCOMPARE(QFontInfo(Control<QWidget>(*form_, name)->font()).family(), info.family());
    }

    void tabOrder()
    {
        // Walk the chain as Tab would from Button1, naming the controls that take focus (the tab
        // bar's own scroll buttons aside).
        QStringList chain;
        QWidget* widget = Control<QPushButton>(*form_, "Button1");
        chain << widget->objectName();
        for (widget = widget->nextInFocusChain(); widget->objectName() != "Button1";
             widget = widget->nextInFocusChain())
            if (widget->focusPolicy() & Qt::TabFocus && !widget->objectName().isEmpty()
                && !widget->objectName().startsWith("qt_") && !qobject_cast<QTabBar*>(widget->parentWidget()))
                chain << widget->objectName();
        QCOMPARE(chain,
            (QStringList { "Button1", "Edit_SoftVer", "Button2", "PageControl1", "Memo1", "EDITMagnet", "Button3" }));
    }

    void validFileShowsThreeLinesAndTheLink()
    {
        memo()->setPlainText("typed\nby\nthe\nuser");
        link()->setText("typed");
        form_->AddFile(torrent("valid", 2'621'440));
        QStringList const lines = memo()->toPlainText().split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("文件名:valid"));
        QVERIFY(lines[1].startsWith(QStringLiteral("文件Hash:")));
        QString const hash = lines[1].mid(7);
        QCOMPARE(hash.size(), 40);
        QCOMPARE(hash, hash.toUpper());
        QCOMPARE(lines[2], QStringLiteral("文件大小:2 MB"));
        QCOMPARE(link()->text(), "magnet:?xt=urn:btih:" + hash);
    }

    void corpusFileMatchesTheOracle()
    {
        auto const row = fixtures::OracleRow("deluge__ubuntu-9.04-desktop-i386.iso.torrent");
        if (row.empty())
            QSKIP("no shared corpus in this build (QUORVANE_SHARED_DIR)");
        form_->AddFile(Path(fixtures::CorpusDir() / "deluge__ubuntu-9.04-desktop-i386.iso.torrent"));
        QString const hash = QString::fromStdString(row.at("sha1_info_raw")).toUpper();
        QCOMPARE(memo()->toPlainText(),
            QStringLiteral("文件名:ubuntu-9.04-desktop-i386.iso\n文件Hash:") + hash
                + QStringLiteral("\n文件大小:699 MB"));
        QCOMPARE(link()->text(), "magnet:?xt=urn:btih:" + hash);
    }

    void corruptAfterValidKeepsTheValidReport()
    {
        form_->AddFile(torrent("valid"));
        QStringList const before = screen();
        form_->AddFile(Path(temp_->Write("corrupt.torrent", "d8:announce3:abc")));
        form_->AddFile(Path(temp_->Path() / "missing.torrent"));
        form_->AddFile(Path(temp_->Path()));
        form_->AddFile(QStringLiteral("/dev/zero"));
        QCOMPARE(screen(), before);
    }

    void droppedFilesConvertInOrderAndTheLastGoodOneStays()
    {
        DropFiles(memo()->viewport(), { torrent("first"), torrent("second"), torrent("third") });
        QVERIFY(memo()->toPlainText().startsWith(QStringLiteral("文件名:third\n")));
        QVERIFY(!link()->text().contains("file:"));

        DropFiles(memo()->viewport(),
            { torrent("fourth"), Path(temp_->Write("bad.torrent", "not bencode")), Path(temp_->Path() / "gone") });
        QVERIFY(memo()->toPlainText().startsWith(QStringLiteral("文件名:fourth\n")));
    }

    void dropsAnywhereReachTheWindow_data()
    {
        QTest::addColumn<QString>("target");
        for (char const* name : { "EDITMagnet", "Button3", "Button1", "GroupBox1", "StatusBar1", "PageControl1" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void dropsAnywhereReachTheWindow()
    {
        QFETCH(QString, target);
        auto* widget = form_->findChild<QWidget*>(target);
        QVERIFY(widget != nullptr);
        DropFiles(widget, { torrent("dropped") });
        QVERIFY(memo()->toPlainText().startsWith(QStringLiteral("文件名:dropped\n")));
        QVERIFY(link()->text().startsWith("magnet:?xt=urn:btih:"));
    }

    void copyLeavesExactlyTheLinkOnTheClipboard()
    {
        form_->AddFile(torrent("copied"));
        QString const expected = link()->text();
        QVERIFY(expected.startsWith("magnet:"));
        QTest::mouseClick(Control<QPushButton>(*form_, "Button3"), Qt::LeftButton);
        QCOMPARE(link()->selectedText(), expected);

        // Read it as another program does; this process answers while the event loop runs.
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), { "-o", "-selection", "clipboard" });
        QVERIFY2(xclip.waitForStarted(), "xclip is needed to read the clipboard from outside");
        QTRY_COMPARE_WITH_TIMEOUT(xclip.state(), QProcess::NotRunning, 10000);
        QCOMPARE(xclip.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(xclip.readAllStandardOutput()), expected);
        QCOMPARE(link()->selectedText(), expected);
    }

    void button1EndsTheProgram()
    {
        // The program's own loop: it must end by itself once the button closes the window.
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
        QTimer::singleShot(0, [this] { QTest::mouseClick(Control<QPushButton>(*form_, "Button1"), Qt::LeftButton); });
        QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!form_->isVisible());
        QCOMPARE(lastClosed.count(), 1);
    }

    void button2OpensTheHomePage()
    {
        TUrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        QTest::mouseClick(Control<QPushButton>(*form_, "Button2"), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(catcher.opened, (QList<QUrl> { QUrl("http://quorvane.example/?qq=Kelvaro1.0.20140804") }));
    }

    void styleIsFoundWithoutRegardToCase()
    {
        QVERIFY(TrySetStyle(QStringLiteral("turquoise GRAY"), true));
        QVERIFY(qApp->styleSheet().contains("QTabBar::tab"));
    }

    void missingStyleShowsTheErrorBox()
    {
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            box->button(QMessageBox::Close)->click();
        });
        QVERIFY(!TrySetStyle(QStringLiteral("Plain <b>%s</b>"), true));
        QCOMPARE(text, QStringLiteral("Style 'Plain <b>%s</b>' not found"));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Close));
        QVERIFY(!TrySetStyle(QStringLiteral("Nothing"), false));
    }
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
