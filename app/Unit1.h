#pragma once

#include "app/WindowLogic.h"

#include <QWidget>

#include <memory>

class QDropEvent;
class TCopyDataReceiver;
class QMimeData;

namespace Ui {
class TForm1;
}

/// The main window: the layout of Unit1.ui, the drop target and the clipboard. Every decision
/// is taken by TWindowLogic; this class turns Qt's events into its calls.
class TForm1 : public QWidget, private IFormView
{
    Q_OBJECT

public:
    /// Builds the window from its layout and runs FormCreate; the window is not shown yet.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    /// Converts one metainfo file and shows its report and link; failures change nothing.
    void AddFile(QString const& FileName);

    /// Hands a WM_DROPFILES or WM_COPYDATA message to its handler; Msg.Result holds the answer.
    void Dispatch(TMessage& Msg);

    /// The local files a drop carries, in the order it lists them.
    static QStringList DroppedFiles(QMimeData const* Data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void Button1Click();
    void Button2Click();
    void Button3Click();

private:
    bool HandleDragEvent(QEvent* event);
    void CentreOnDesktop();

    std::u16string VersionText() const override;
    void SetCaption(std::u16string const& Caption) override;
    void SetPageCaption(int Page, std::u16string const& Caption) override;
    void DragAcceptFiles(bool Accept) override;
    void MemoClear() override;
    void MemoAdd(std::u16string const& Line) override;
    void LinkClear() override;
    void LinkSetText(std::u16string const& Text) override;
    void LinkSelectAll() override;
    void LinkCopyToClipboard() override;
    void OpenAddress(std::u16string const& Address) override;
    void Close() override;

    std::unique_ptr<Ui::TForm1> ui_;
    TWindowLogic logic_;
    bool acceptsFiles_ = false;
    std::unique_ptr<TCopyDataReceiver> receiver_; // paths sent by other programs over X11
};
