#pragma once
// An owner-drawn list of text lines. Every line is drawn here: a background that alternates
// between two colours, a highlight for the selected line, an optional background picture, an
// optional progress bar per line, a disabled look for lines that begin with a marker text, and
// columns cut out of the line at a separator text. The list can hand its selection and its
// scrolling on to a second list.
//
// Lines are texts as they stand (UTF-8). A sorted list keeps them in the server list's order:
// alphabetical without regard to case.

#include "controls/Qor_base.h"

#include <QAbstractScrollArea>
#include <QImage>

#include <map>
#include <string>
#include <vector>

enum TBorderStyle { bsNone, bsSingle };

class TQor_listbox : public TQor_Visual<QAbstractScrollArea> {
public:
    explicit TQor_listbox(QWidget* parent = nullptr);

    // The lines. Changes keep the selected line selected; deleting it leaves no selection.
    const std::vector<std::string>& Items() const { return FItems; }
    int Count() const { return static_cast<int>(FItems.size()); }
    // At the end, or in a sorted list where the order puts it; returns the new line's index.
    int Add(const std::string& line);
    void Insert(int index, const std::string& line);
    void Delete(int index);
    void Clear();
    // Replaces a line's text where it stands; a sorted list is not sorted again.
    void SetItem(int index, const std::string& line);
    // Replaces all lines (sorted in a sorted list); no line is selected afterwards.
    void SetItems(std::vector<std::string> lines);
    // The selected line, -1 for none; an index outside the lines selects none.
    int ItemIndex() const { return FItemIndex; }
    void SetItemIndex(int index);
    // Sorting a list sorts its lines at once and drops the selection.
    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int value);
    // The first line shown.
    int TopIndex() const;
    void SetTopIndex(int index);
    // The line under a point of the list's drawing area, or -1.
    int ItemAtPos(const QPoint& point) const;
    // A line's rectangle in the drawing area.
    TRect ItemRect(int index) const;

    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle value);

    // The list's height over the height of a line's text, as found by the last drawn line.
    int VisibleLinesCount() const { return FVisibleLinesCount; }
    // Setters store a different value and repaint.
    TColor LineColorSelected() const { return FLineColorSelected; }
    void SetLineColorSelected(TColor value);
    bool LineColoring() const { return FLineColoring; }
    void SetLineColoring(bool value);
    TColor LineColorOdd() const { return FLineColorOdd; }
    void SetLineColorOdd(TColor value);
    TColor LineColorEven() const { return FLineColorEven; }
    void SetLineColorEven(TColor value);
    // True while the pointer is over the list.
    bool MouseIsOver() const { return FMouseIsOver; }
    void SetMouseIsOver(bool value);
    TColor MouseOverColor() const { return FMouseOverColor; }
    void SetMouseOverColor(TColor value);
    const TFont& FontMouseOver() const { return FFontMouseOver; }
    void SetFontMouseOver(const TFont& value);
    const TFont& FontSelected() const { return FFontSelected; }
    void SetFontSelected(const TFont& value);
    const TFont& FontDisabled() const { return FFontDisabled; }
    void SetFontDisabled(const TFont& value);
    // A line that begins with this text is drawn without it in FontDisabled.
    const std::string& DisableString() const { return FDisableString; }
    void SetDisableString(const std::string& value);
    // Drawn behind the lines from the top-left corner of the drawing area.
    const QImage& Picture() const { return FPicture; }
    void SetPicture(const QImage& value);
    bool ProgressExists() const { return FProgressExists; }
    void SetProgressExists(bool value);
    TColor ProgressColor() const { return FProgressColor; }
    void SetProgressColor(TColor value);
    // Cuts a line into columns; empty: one column.
    const std::string& ColumnSeparator() const { return FColumnSeparator; }
    void SetColumnSeparator(const std::string& value);
    // The width of a column without a width of its own; new explicit columns start with it.
    int ColumnDefaultWidth() const { return FColumnDefaultWidth; }
    void SetColumnDefaultWidth(int value);
    // The number of columns with a width of their own (clipped to it).
    int Columns() const { return static_cast<int>(FColumnWidths.size()); }
    void SetColumns(int value);
    const std::vector<int>& ColumnWidths() const { return FColumnWidths; }
    // The list that follows this one's selection and scrolling (nullptr: none).
    TQor_listbox* SynchronizedList() const { return FSynchronizedList; }
    void SetSynchronizedList(TQor_listbox* value) { FSynchronizedList = value; }

    // A line's progress in percent, drawn as a bar behind it while ProgressExists; -1 when the
    // line does not exist or has none.
    double ItemProgress(int index) const;
    void SetItemProgress(int index, double percent);
    void ClearItemProgress();

    // Raised before the selection moves by the keyboard; setting Key to 0 swallows the key.
    TKeyEvent OnKeyDown;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void MouseEntered() override;
    void MouseLeft() override;
    // The list's click: the synchronised list takes the selection and runs its own click,
    // then OnClick is raised.
    void Click() override;

private:
    void DrawItem(int index, const TRect& rect, bool selected);
    void Repaint() { viewport()->update(); }
    int LinesPerPage() const;
    void UpdateScrollRange();
    void ScrollIntoView(int index);
    // A scroll of the user's, passed on to the synchronised list before it is carried out.
    void PassScroll(int action, int position);
    // A scroll passed on from another list.
    void ReceiveScroll(int action, int position);

    std::vector<std::string> FItems;
    int FItemIndex = -1;
    bool FSorted = false;
    int FItemHeight = 16;
    TColor FColor = clWhite;
    TBorderStyle FBorderStyle = bsSingle;
    int FVisibleLinesCount = 0;
    TColor FLineColorSelected = clYellow;
    bool FLineColoring = true;
    TColor FLineColorOdd = RGBColor(204, 204, 204);
    TColor FLineColorEven = clWhite;
    bool FMouseIsOver = false;
    TColor FMouseOverColor = clWhite;
    TFont FFontMouseOver;
    TFont FFontSelected;
    TFont FFontDisabled;
    std::string FDisableString = "<!--";
    QImage FPicture;
    bool FProgressExists = false;
    TColor FProgressColor = clLime;
    std::string FColumnSeparator = "||";
    int FColumnDefaultWidth = 92;
    std::vector<int> FColumnWidths;
    QPointer<TQor_listbox> FSynchronizedList;
    std::map<int, double> FProgress;

    // A left press selected a line; its release is the click.
    bool FLinePressed = false;
    // This list is passing a click or a scroll on; a list passes nothing back to it, so lists
    // that name each other cannot bounce it back and forth.
    bool FPassing = false;
    // A scroll passed on from another list is being carried out.
    bool FReceivingScroll = false;
    QImage FBitmap;
    TCanvas FCanvas{&FBitmap};
};
