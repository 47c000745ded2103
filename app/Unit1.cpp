#include "app/Unit1.h"

#include "app/CopyDataReceiver.h"
#include "ui_Unit1.h"

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

namespace {

QString ToQString(std::u16string const& Text)
{
    return QString::fromUtf16(Text.data(), qsizetype(Text.size()));
}

std::u16string ToText(QString const& Text)
{
    return Text.toStdU16String();
}

// One family, picked here: a list of families set on the window does not reach every control.
QString SongFamily()
{
    QStringList const installed = QFontDatabase::families();
    for (char const* family : { "SimSun", "AR PL UMing CN", "AR PL UMing TW" })
        if (installed.contains(QLatin1String(family), Qt::CaseInsensitive))
            return QLatin1String(family);
    return QStringLiteral("SimSun"); // left to the font configuration's substitutes
}

// The home page's domain can be longer than its 75-pixel button has room for at 15 pixels;
// a smaller type then keeps it whole rather than clipped at both ends.
void FitCaption(QPushButton* Button)
{
    constexpr int Padding = 8;
    QFont font = Button->font();
    int const natural = QFontInfo(font).pixelSize();
    int size = natural;
    for (; size > 8; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(Button->text()) + Padding <= Button->width())
            break;
    }
    if (size != natural)
        Button->setFont(font);
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent)
    , ui_(std::make_unique<Ui::TForm1>())
    , logic_(*this)
{
    ui_->setupUi(this);
    // A fixed border with the system menu and the minimise box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(506, 308);

    // A Song typeface at 15 pixels; AR PL UMing stands in where SimSun is not installed.
    QFont song = font();
    song.setFamily(SongFamily());
    song.setPixelSize(15);
    song.setStyleHint(QFont::Serif);
    // Each control gets it explicitly: under a style sheet a window's font does not reach them all.
    setFont(song);
    for (QWidget* child : findChildren<QWidget*>())
        child->setFont(song);

    // The status bar's one panel, 50 wide; nothing writes to it.
    auto* panel = new QLabel(ui_->StatusBar1);
    panel->setFixedWidth(50);
    ui_->StatusBar1->addWidget(panel);

    ui_->Button2->setText(QString::fromStdString(windowlogic::DomainName(logic_.HomePage())));
    ui_->Button2->setToolTip(QString::fromUtf8(logic_.HomePage()));
    FitCaption(ui_->Button2);
    ui_->Label1->setText(ToQString(windowlogic::AboutCaption(logic_.HomePage())));

    connect(ui_->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui_->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui_->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);

    logic_.FormCreate();
    CentreOnDesktop();
    receiver_ = std::make_unique<TCopyDataReceiver>(*this);
}

TForm1::~TForm1()
{
    receiver_.reset(); // it points at this form
}

void TForm1::AddFile(QString const& FileName)
{
    logic_.AddFile(ToText(FileName));
}

void TForm1::Dispatch(TMessage& Msg)
{
    switch (Msg.Msg) {
    case WM_DROPFILES:
        logic_.AcceptFiles(Msg);
        break;
    case WM_COPYDATA:
        logic_.AcceptCopyData(Msg);
        break;
    default:
        Msg.Result = 0;
        break;
    }
}

QStringList TForm1::DroppedFiles(QMimeData const* Data)
{
    QStringList files;
    if (Data == nullptr || !Data->hasUrls())
        return files;
    for (QUrl const& url : Data->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}

void TForm1::CentreOnDesktop()
{
    if (QScreen const* screen = QGuiApplication::primaryScreen()) {
        QRect const desktop = screen->geometry();
        move(desktop.center() - QPoint(width() / 2, height() / 2));
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        // Text boxes take drops of their own; files dropped anywhere belong to the window.
        if (HandleDragEvent(event))
            return true;
        break;
    case QEvent::ChildAdded:
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) {
            child->installEventFilter(this);
            child->setAcceptDrops(acceptsFiles_);
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool TForm1::HandleDragEvent(QEvent* event)
{
    if (!acceptsFiles_)
        return false;
    auto* drop = static_cast<QDropEvent*>(event);
    QStringList const files = DroppedFiles(drop->mimeData());
    if (files.isEmpty())
        return false;
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (event->type() != QEvent::Drop)
        return true;
    std::vector<std::u16string> paths;
    paths.reserve(std::size_t(files.size()));
    for (QString const& file : files)
        paths.push_back(ToText(file));
    TMessage message { WM_DROPFILES, reinterpret_cast<std::uintptr_t>(NewDropHandle(std::move(paths))), 0, 0 };
    logic_.AcceptFiles(message);
    return true;
}

void TForm1::Button1Click()
{
    logic_.Button1Click();
}

void TForm1::Button2Click()
{
    logic_.Button2Click();
}

void TForm1::Button3Click()
{
    logic_.Button3Click();
}

std::u16string TForm1::VersionText() const
{
    return ToText(ui_->Edit_SoftVer->text());
}

void TForm1::SetCaption(std::u16string const& Caption)
{
    setWindowTitle(ToQString(Caption));
}

void TForm1::SetPageCaption(int Page, std::u16string const& Caption)
{
    ui_->PageControl1->setTabText(Page, ToQString(Caption));
}

void TForm1::DragAcceptFiles(bool Accept)
{
    acceptsFiles_ = Accept;
    setAcceptDrops(Accept);
    // Every control passes drags to the window, so none keeps a dropped file to itself.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) {
        child->installEventFilter(this);
        child->setAcceptDrops(Accept);
    }
}

void TForm1::MemoClear()
{
    ui_->Memo1->clear();
}

void TForm1::MemoAdd(std::u16string const& Line)
{
    ui_->Memo1->appendPlainText(ToQString(Line));
}

void TForm1::LinkClear()
{
    ui_->EDITMagnet->clear();
}

void TForm1::LinkSetText(std::u16string const& Text)
{
    ui_->EDITMagnet->setText(ToQString(Text));
}

void TForm1::LinkSelectAll()
{
    ui_->EDITMagnet->selectAll();
}

void TForm1::LinkCopyToClipboard()
{
    ui_->EDITMagnet->copy();
}

void TForm1::OpenAddress(std::u16string const& Address)
{
    QDesktopServices::openUrl(QUrl(ToQString(Address)));
}

void TForm1::Close()
{
    close();
}
